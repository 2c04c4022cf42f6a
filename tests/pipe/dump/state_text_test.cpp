/*
 * Checks the text printed for pipe states, enumerations and scalars, and the life of driver log
 * pages. What is printed goes to a memory stream, and the resulting string is compared whole, or
 * searched for a fragment where only some members matter. The log tests put chunks or loggers into
 * a context by hand, then take the page from it and look at what remains and what was destroyed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "pipe/dump/driver_log.h"
#include "pipe/dump/state_text.h"

namespace brelind {
namespace {

// Runs the callback on a stream in memory and returns what it wrote.
std::string printed(const std::function<void(FILE*)>& print) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  print(stream);
  // open_memstream sets the pointer and size reliably only on a flush or close, so the string must
  // be built after this. The buffer then belongs to the caller, who has to free it.
  std::fclose(stream);
  std::string result(text, size);
  std::free(text);
  return result;
}

// A null record is allowed, but the type must then be spelled out, as it cannot be deduced from
// nullptr.
template <class Record>
std::string dumped(const Record* record) {
  return printed([&](FILE* stream) { dump_record(stream, record); });
}

TEST(state_text, scalar_formats) {
  struct row {
    std::function<void(FILE*)> print;
    const char* expected;
  };
  // Times are cut to whole microseconds, not rounded: 999 ns still prints as zero. Map flags
  // without a name are gathered in hexadecimal with no prefix, so bit 12 prints as 1000 and bit 10
  // as 400.
  const row rows[] = {
      {[](FILE* f) { dump_time_ns(f, 0); }, "0.000000s"},
      {[](FILE* f) { dump_time_ns(f, 999); }, "0.000000s"},
      {[](FILE* f) { dump_time_ns(f, 1000); }, "0.000001s"},
      {[](FILE* f) { dump_time_ns(f, 1'500'000'000); }, "1.500000s"},
      {[](FILE* f) { dump_map_flags(f, 0); }, "0"},
      {[](FILE* f) { dump_map_flags(f, PIPE_MAP_READ | PIPE_MAP_WRITE); }, "PIPE_MAP_READ|PIPE_MAP_WRITE"},
      {[](FILE* f) { dump_map_flags(f, PIPE_MAP_WRITE | 1u << 12); }, "PIPE_MAP_WRITE|1000"},
      {[](FILE* f) { dump_map_flags(f, 1u << 10); }, "400"},
      {[](FILE* f) { dump_query_type(f, pipe_query_type(PIPE_QUERY_DRIVER_SPECIFIC)); },
       "PIPE_QUERY_DRIVER_SPECIFIC + 0"},
      {[](FILE* f) { dump_query_type(f, pipe_query_type(13)); }, "<invalid>"},
      {[](FILE* f) { dump_query_type(f, pipe_query_type(200)); }, "<invalid>"},
      {[](FILE* f) { dump_ptr(f, nullptr); }, "NULL"},
  };
  for (const row& row : rows) EXPECT_EQ(printed(row.print), row.expected);
}

TEST(state_text, long_items_are_cut_rather_than_overrun) {
  const std::string long_text(2000, 'x');
  // One call prints at most 1023 characters, and the rest of the 2000 is dropped.
  EXPECT_EQ(printed([&](FILE* f) { dump_printf(f, "%s", long_text.c_str()); }), long_text.substr(0, 1023));
}

TEST(state_text, every_named_enumeration_has_invalid_past_its_end) {
  EXPECT_STREQ(pipe_enum_name(pipe_blendfactor(27), name_form::brief), "<invalid>");
  // These values lie inside the range of the enumeration but have no name, so a bound on the
  // largest value alone would not catch them.
  for (unsigned gap : {0u, 11u, 16u, 22u}) EXPECT_STREQ(pipe_enum_name(pipe_blendfactor(gap)), "<invalid>");
  EXPECT_STREQ(pipe_enum_name(pipe_logicop(16)), "<invalid>");
  EXPECT_STREQ(pipe_enum_name(pipe_tex_mipfilter(3)), "<invalid>");
  EXPECT_STREQ(pipe_enum_name(pipe_tex_filter(2)), "<invalid>");
  EXPECT_STREQ(pipe_enum_name(pipe_query_type(200)), "<invalid>");
  EXPECT_STREQ(pipe_enum_name(vorl_prim(15)), "<invalid>");
  // The brief form has a spelling of its own: LEQUAL becomes less_equal, which cutting off the
  // prefix would not give.
  EXPECT_STREQ(pipe_enum_name(PIPE_FUNC_LEQUAL, name_form::brief), "less_equal");
}

TEST(state_text, null_records_print_null) {
  EXPECT_EQ(dumped<pipe_resource>(nullptr), "NULL");
  EXPECT_EQ(dumped<pipe_sampler_state>(nullptr), "NULL");
  EXPECT_EQ(printed([](FILE* f) { dump_shader_state(f, nullptr); }), "NULL");
}

TEST(state_text, records_in_brace_notation) {
  const pipe_scissor_state scissor{0, 0, 64, 64};
  // Every member is followed by a comma and a space, the last one included.
  EXPECT_EQ(dumped(&scissor), "{minx = 0, miny = 0, maxx = 64, maxy = 64, }");

  const pipe_box box = box_3d(-1, 2, 3, 4, 5, 6);
  EXPECT_EQ(dumped(&box), "{x = -1, y = 2, z = 3, width = 4, height = 5, depth = 6, }");

  // With a test disabled only its enable flag is printed, once for each of the two stencil faces.
  pipe_depth_stencil_alpha_state disabled{};
  EXPECT_EQ(dumped(&disabled),
            "{depth_enabled = 0, stencil = {{enabled = 0, }, {enabled = 0, }, }, alpha_enabled = 0, }");

  pipe_resource resource{};
  resource.target = PIPE_TEXTURE_2D;
  resource.format = PIPE_FORMAT_R8G8B8A8_UNORM;
  resource.width0 = 16;
  // The target appears under its brief name but the format under its full one.
  EXPECT_EQ(dumped(&resource),
            "{target = 2d, format = PIPE_FORMAT_R8G8B8A8_UNORM, width0 = 16, height0 = 0, depth0 = 0, array_size = 0, "
            "last_level = 0, nr_samples = 0, nr_storage_samples = 0, usage = 0, bind = 0, flags = 0, }");

  pipe_poly_stipple stipple{};
  std::string rows;
  for (int i = 0; i < 32; ++i) rows += "0, ";
  EXPECT_EQ(dumped(&stipple), "{stipple = {" + rows + "}, }");
}

TEST(state_text, blend_states_print_the_targets_they_use) {
  pipe_blend_state logic{};
  logic.logicop_enable = true;
  logic.logicop_func = pipe_logicop(3);
  const std::string logic_text = dumped(&logic);
  // With the logic operation on, the blend members and the list of targets are left out.
  EXPECT_NE(logic_text.find("logicop_func = copy_inverted, }"), std::string::npos) << logic_text;
  EXPECT_EQ(logic_text.find("independent_blend_enable"), std::string::npos);
  EXPECT_EQ(logic_text.find(", rt = "), std::string::npos);

  // Each printed target has one colormask, so counting that word counts the targets.
  auto targets = [](const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find("colormask"); at != std::string::npos; at = text.find("colormask", at + 1)) ++count;
    return count;
  };
  pipe_blend_state blend{};
  // This is the highest index, not a count: independent blending prints 7 + 1 = 8 targets, while
  // without it the first stands for all.
  blend.max_rt = 7;
  EXPECT_EQ(targets(dumped(&blend)), 1u);
  blend.independent_blend_enable = true;
  EXPECT_EQ(targets(dumped(&blend)), 8u);
  blend.rt[0].blend_enable = true;
  blend.rt[0].rgb_func = PIPE_BLEND_REVERSE_SUBTRACT;
  EXPECT_NE(dumped(&blend).find("{blend_enable = 1, rgb_func = rev_sub, "), std::string::npos);
}

TEST(state_text, views_and_draws_choose_their_members) {
  pipe_surface surface{};
  pipe_framebuffer_state framebuffer{};
  framebuffer.nr_cbufs = 1;
  framebuffer.cbufs[0] = ref(&surface);
  const std::string fb = dumped(&framebuffer);
  // All eight colour slots are printed although nr_cbufs is 1. The address differs from run to
  // run, so the expected text is made with dump_ptr.
  EXPECT_NE(fb.find(printed([&](FILE* f) { dump_ptr(f, &surface); }) + ", NULL, NULL, NULL, NULL, NULL, NULL, NULL, }"),
            std::string::npos)
      << fb;

  pipe_sampler_view view{};
  // The target decides which side of the union is printed: a buffer shows its offset and size and
  // no texture members.
  view.target = PIPE_BUFFER;
  view.u.buf = {16, 32};
  const std::string view_text = dumped(&view);
  EXPECT_NE(view_text.find("u.buf.offset = 16, u.buf.size = 32, swizzle_r = 0, "), std::string::npos) << view_text;
  EXPECT_EQ(view_text.find("u.tex"), std::string::npos);

  pipe_draw_info draw{};
  draw.mode = VORL_PRIM_TRIANGLES;
  const std::string draw_text = dumped(&draw);
  EXPECT_NE(draw_text.find("mode = triangles"), std::string::npos);
  EXPECT_EQ(draw_text.find("index."), std::string::npos);
  // A non-zero index size brings in the index member, and has_user_indices then selects between
  // the resource and the user pointer.
  draw.index_size = 2;
  EXPECT_NE(dumped(&draw).find("index.resource = NULL, }"), std::string::npos);
  draw.has_user_indices = true;
  EXPECT_NE(dumped(&draw).find("index.user = NULL, }"), std::string::npos);
}

TEST(state_text, stream_output_has_unlabelled_arrays) {
  pipe_stream_output_info info{};
  info.num_outputs = 2;
  info.stride[0] = 16;
  info.output[0] = {.register_index = 1, .num_components = 4};
  info.output[1] = {.register_index = 2, .num_components = 4};
  // All four strides are printed but only the first num_outputs outputs, and no comma separates
  // the two arrays.
  EXPECT_EQ(printed([&](FILE* f) { dump_stream_output_info(f, &info); }),
            "{num_outputs = 2, {16, 0, 0, 0, }{{register_index = 1, start_component = 0, num_components = 4, "
            "output_buffer = 0, }, {register_index = 2, start_component = 0, num_components = 4, output_buffer = 0, }, "
            "}}");
  pipe_shader_state nir_shader{.type = PIPE_SHADER_IR_NIR};
  EXPECT_EQ(printed([&](FILE* f) { dump_shader_state(f, &nir_shader); }), "{}");
}

// The counter belongs to the test and must outlive the page that holds the chunk.
struct text_chunk {
  std::string text;
  int* destroyed;
};
// The first callback destroys a chunk and the second prints it.
constexpr driver_log_chunk_type text_chunk_type{
    [](void* data) {
      // Takes over the chunk allocated with new, and frees it when the callback returns, after the
      // count has gone up.
      const std::unique_ptr<text_chunk> chunk(static_cast<text_chunk*>(data));
      ++*chunk->destroyed;
    },
    [](void* data, FILE* stream) { std::fputs(static_cast<text_chunk*>(data)->text.c_str(), stream); },
};

TEST(driver_log, pages_pass_to_their_taker) {
  driver_log_context log;
  driver_log_init(&log);
  EXPECT_EQ(driver_log_new_page(&log), nullptr);

  int destroyed = 0;
  log.page = std::make_unique<driver_log_page>();
  // The page owns the chunk from here on and releases it through the type's destroy callback.
  log.page->chunks.push_back({&text_chunk_type, new text_chunk{"a", &destroyed}});
  log.page->chunks.push_back({&text_chunk_type, new text_chunk{"b", &destroyed}});
  std::unique_ptr<driver_log_page> page = driver_log_new_page(&log);
  ASSERT_NE(page, nullptr);
  // Taking the page left the context without one, so a second request finds nothing.
  EXPECT_EQ(driver_log_new_page(&log), nullptr);
  EXPECT_EQ(printed([&](FILE* f) { driver_log_page_print(*page, f); }), "ab");
  // Printing left both chunks alive; they are destroyed with the page.
  page.reset();
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(printed([&](FILE* f) { driver_log_new_page_print(&log, f); }), "");
  driver_log_destroy(&log);
}

TEST(driver_log, auto_loggers_do_not_run_themselves_again) {
  struct counter {
    int runs = 0;
  } count;
  driver_log_context log;
  driver_log_init(&log);
  // While the logger runs it sees an empty list, so the nested request for a page cannot call it
  // again and returns null.
  log.auto_loggers.push_back({[](void* data, driver_log_context* log) {
                                ++static_cast<counter*>(data)->runs;
                                EXPECT_TRUE(log->auto_loggers.empty());
                                EXPECT_EQ(driver_log_new_page(log), nullptr);
                              },
                              &count});
  // The logger added no chunk, so there is still no page to hand over.
  EXPECT_EQ(driver_log_new_page(&log), nullptr);
  EXPECT_EQ(count.runs, 1);
  // The list is put back after the run, ready for the next page, and is cleared only when the
  // context is destroyed.
  EXPECT_EQ(log.auto_loggers.size(), 1u);
  driver_log_destroy(&log);
  EXPECT_TRUE(log.auto_loggers.empty());
}

}  // namespace
}  // namespace brelind
