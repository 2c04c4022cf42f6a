// What the vertex-buffer translator binds in the driver: which buffers and elements pass through, which are rewritten,
// and where the rewritten data goes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "pipe/auxiliary/state_records.h"
#include "pipe/auxiliary/upload_manager.h"
#include "pipe/auxiliary/vertex_buffers/vertex_buffer_translator.h"
#include "support/pipe/mock_driver.h"

namespace brelind {
namespace {

// The elements of every vertex-elements state that the driver made, and the draws it was asked for.
std::vector<std::vector<pipe_vertex_element>> created_elements;
unsigned draws_received = 0;
std::vector<pipe_draw_start_count_bias> ranges_received;
bool indirect_received = false;

struct translator_rig {
  mock_driver driver;
  upload_mgr uploads{driver.pipe};
  std::unique_ptr<vertex_buffer_translator> vbuf;

  // A driver with 4-byte alignment, no user memory and `slots` vertex buffers, which fetches no 16-bit float
  // triples.
  explicit translator_rig(unsigned slots = 16) {
    created_elements.clear();
    draws_received = 0;
    pipe_context& pipe = driver.pipe;
    pipe.stream_uploader = &uploads;
    driver.screen.caps.vertex_input_alignment = PIPE_VERTEX_INPUT_ALIGNMENT_4BYTE;
    driver.screen.caps.max_vertex_buffers = slots;
    driver.screen.is_format_supported = [](pipe_screen*, pipe_format format, pipe_texture_target, unsigned, unsigned,
                                           uint32_t) { return format != PIPE_FORMAT_R16G16B16_FLOAT; };
    static decltype(pipe_context::create_vertex_elements_state) original;
    original = pipe.create_vertex_elements_state;
    pipe.create_vertex_elements_state = [](pipe_context* pipe, std::span<const pipe_vertex_element> elements) {
      created_elements.emplace_back(elements.begin(), elements.end());
      return original(pipe, elements);
    };
    ranges_received.clear();
    indirect_received = false;
    pipe.draw_vbo = [](pipe_context*, const pipe_draw_info&, unsigned, const pipe_draw_indirect_info* indirect,
                       std::span<const pipe_draw_start_count_bias> ranges) {
      ++draws_received;
      indirect_received |= indirect != nullptr;
      ranges_received.insert(ranges_received.end(), ranges.begin(), ranges.end());
    };
    vbuf = vertex_buffer_translator::create(pipe, vbuf_query_limits(driver.screen, true));
  }
  ~translator_rig() {
    vbuf->bind_buffers({});
    vbuf.reset();
  }

  ref<pipe_resource> buffer(uint32_t size) {
    return ref<pipe_resource>::adopt(driver.screen.resource_create(
        &driver.screen, {.target = PIPE_BUFFER, .width0 = size, .height0 = 1, .depth0 = 1}));
  }
  void draw(uint32_t count, uint32_t instances = 1) {
    const pipe_draw_start_count_bias range = {0, count, 0};
    vbuf->draw({.mode = VORL_PRIM_POINTS, .instance_count = instances}, 0, nullptr, {&range, 1});
  }
};

TEST(vertex_buffer_translator, binds_buffers_once_and_keeps_misaligned_ones_from_the_driver) {
  translator_rig rig;
  const ref<pipe_resource> a = rig.buffer(256), b = rig.buffer(256);
  const pipe_vertex_buffer buffers[] = {{.buffer_offset = 4, .buffer = {a}}, {.buffer_offset = 2, .buffer = {b}}};
  rig.vbuf->bind_buffers(buffers);
  EXPECT_EQ(rig.vbuf->vb_bad_offset, 2u);
  EXPECT_EQ(rig.vbuf->driver_buffers[0].buffer.resource, a.get());
  EXPECT_EQ(rig.vbuf->driver_buffers[1].buffer.resource, nullptr);
  EXPECT_TRUE(rig.vbuf->driver_dirty);

  const pipe_vertex_element element = {.src_format = PIPE_FORMAT_R32_FLOAT, .src_stride = 4};
  rig.vbuf->bind_elements({&element, 1});
  rig.draw(3);
  rig.vbuf->bind_buffers(buffers);
  EXPECT_FALSE(rig.vbuf->driver_dirty);
  rig.draw(3);
  EXPECT_EQ(rig.driver.calls("set_vertex_buffers"), 1u);
  EXPECT_EQ(draws_received, 2u);
  EXPECT_EQ(a->reference.count(), 5);  // ours, the binding's, the translator's two copies, the driver's
}

// A driver that reads user memory itself gets it as user memory, untouched, though it needs the translator for
// something else.
TEST(vertex_buffer_translator, user_memory_that_the_driver_reads_passes_through) {
  translator_rig rig;
  rig.driver.screen.caps.user_vertex_buffers = true;
  rig.vbuf = vertex_buffer_translator::create(rig.driver.pipe, vbuf_query_limits(rig.driver.screen, true));
  ASSERT_TRUE(rig.vbuf->limits.always_needed && rig.vbuf->limits.user_memory_ok);
  std::array<float, 8> vertices = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::array<float, 8> original = vertices;
  const pipe_vertex_buffer buffer{.is_user_buffer = true, .buffer = {.user = vertices.data()}};
  const pipe_vertex_element element = {.src_format = PIPE_FORMAT_R32_FLOAT, .src_stride = 4};
  rig.vbuf->bind_buffers({&buffer, 1});
  rig.vbuf->bind_elements({&element, 1});
  rig.draw(3);
  EXPECT_EQ(draws_received, 1u);
  ASSERT_EQ((*rig.driver.vertex_buffers).size(), 1u);
  const pipe_vertex_buffer& bound = (*rig.driver.vertex_buffers)[0];
  EXPECT_TRUE(bound.is_user_buffer);
  EXPECT_EQ(bound.buffer.user, vertices.data());
  EXPECT_EQ(vertices, original);
}

TEST(vertex_buffer_translator, elements_beyond_the_driver_slots_are_all_translated) {
  translator_rig rig(2);
  const pipe_vertex_element elements[] = {{.src_format = PIPE_FORMAT_R32_FLOAT, .src_stride = 4},
                                          {.vertex_buffer_index = 2, .src_format = PIPE_FORMAT_R32_FLOAT}};
  rig.vbuf->bind_elements(elements);
  EXPECT_EQ(rig.vbuf->layout->elem_bad, 3u);
  EXPECT_EQ(rig.vbuf->layout->driver_state, nullptr);
  EXPECT_TRUE(created_elements.empty());
}

// Contexts without GL_MAX_VERTEX_ATTRIB_STRIDE can set strides beyond what the driver fetches, whole 32-bit ones
// too: up to its limit a buffer is the driver's, beyond it the vertices are translated to a stride that it takes.
TEST(vertex_buffer_translator, strides_beyond_the_driver_limit_are_translated) {
  for (const uint32_t stride : {2048u, 2052u, 65540u, (1u << 20) + 4}) {
    SCOPED_TRACE(stride);
    translator_rig rig;
    ASSERT_EQ(rig.driver.screen.caps.max_vertex_attrib_stride, 2048u);
    const ref<pipe_resource> data = rig.buffer(3 * stride);
    const pipe_vertex_buffer buffer{.buffer = {data}};
    const pipe_vertex_element element{.src_format = PIPE_FORMAT_R32_FLOAT, .src_stride = stride};
    rig.vbuf->bind_buffers({&buffer, 1});
    rig.vbuf->bind_elements({&element, 1});
    EXPECT_EQ(rig.vbuf->layout->vb_strides[0], stride);
    rig.draw(3);
    EXPECT_EQ(draws_received, 1u);
    ASSERT_FALSE(created_elements.empty());
    EXPECT_EQ(created_elements.back()[0].src_stride, stride <= 2048 ? stride : 4u);
  }
}

// As without a translator, the driver takes a 64-bit integer attribute as 32-bit words, a dual-slot one as two
// elements.
TEST(vertex_buffer_translator, gives_the_driver_64_bit_integers_as_32_bit_words) {
  translator_rig rig;
  const pipe_vertex_element elements[] = {
      {.src_format = PIPE_FORMAT_R32_FLOAT, .src_stride = 48},
      {.src_offset = 8, .dual_slot = true, .src_format = PIPE_FORMAT_R64G64B64A64_UINT, .src_stride = 48}};
  rig.vbuf->bind_elements(elements);
  ASSERT_EQ(created_elements.size(), 1u);
  const std::vector<pipe_vertex_element>& made = created_elements[0];
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[1].src_format, PIPE_FORMAT_R32G32B32A32_UINT);
  EXPECT_EQ(made[2].src_format, PIPE_FORMAT_R32G32B32A32_UINT);
  EXPECT_EQ(made[2].src_offset, 24);
}

// Per-vertex, per-instance and constant data to translate go to three free slots. With only one free, the constant
// joins the per-vertex data, and the per-instance data still gets a slot of its own: the first buffer, whose
// fetchable element joins the per-vertex data, is translated whole, which frees its slot. With no free slot nothing
// is drawn.
TEST(vertex_buffer_translator, translated_data_takes_the_free_slots) {
  const pipe_vertex_element to_translate[] = {
      {.src_format = PIPE_FORMAT_R16G16B16_FLOAT, .src_stride = 8},
      {.vertex_buffer_index = 1, .src_format = PIPE_FORMAT_R16G16B16_FLOAT, .src_stride = 8, .instance_divisor = 1},
      {.vertex_buffer_index = 2, .src_format = PIPE_FORMAT_R16G16B16_FLOAT}};
  // Fetchable elements of the same buffers keep their slots in use.
  const pipe_vertex_element fetchable[] = {{.src_offset = 4, .src_format = PIPE_FORMAT_R32_FLOAT, .src_stride = 8},
                                           {.src_offset = 4,
                                            .vertex_buffer_index = 1,
                                            .src_format = PIPE_FORMAT_R32_FLOAT,
                                            .src_stride = 8,
                                            .instance_divisor = 1},
                                           {.vertex_buffer_index = 2, .src_format = PIPE_FORMAT_R32_FLOAT}};
  const struct {
    bool shared_buffers;
    std::vector<uint8_t> buffer_indices;
    std::vector<uint16_t> strides;
  } cases[] = {{false, {0, 1, 2}, {12, 12, 0}}, {true, {0, 3, 0}, {28, 12, 28}}};
  for (const auto& each : cases) {
    translator_rig rig(4);
    const ref<pipe_resource> data = rig.buffer(1024);
    std::vector<pipe_vertex_element> elements(std::begin(to_translate), std::end(to_translate));
    if (each.shared_buffers) elements.insert(elements.end(), std::begin(fetchable), std::end(fetchable));
    const pipe_vertex_buffer buffers[] = {{.buffer = {data}}, {.buffer = {data}}, {.buffer = {data}}};
    rig.vbuf->bind_buffers(buffers);
    rig.vbuf->bind_elements(elements);
    rig.draw(4, 2);
    EXPECT_EQ(draws_received, 1u);
    ASSERT_EQ(created_elements.size(), 1u);  // the layout as bound has elements to translate
    const std::vector<pipe_vertex_element>& translated = created_elements.back();
    for (unsigned i = 0; i < 3; ++i) {
      EXPECT_EQ(translated[i].src_format, PIPE_FORMAT_R32G32B32_FLOAT);
      EXPECT_EQ(translated[i].vertex_buffer_index, each.buffer_indices[i]) << i;
      EXPECT_EQ(translated[i].src_stride, each.strides[i]) << i;
      EXPECT_EQ(translated[i].instance_divisor, i == 1 ? 1u : 0u) << i;
    }
    if (each.shared_buffers) {
      // The first buffer's fetchable element, now read from the translated per-vertex data after the constant.
      EXPECT_EQ(translated[3].vertex_buffer_index, 0);
      EXPECT_EQ(translated[3].src_offset, 24);
    }
  }

  // Every slot holds a buffer that a fetchable element reads: there is nowhere to put translated data.
  translator_rig rig(PIPE_MAX_ATTRIBS);
  const ref<pipe_resource> data = rig.buffer(1024);
  std::vector<pipe_vertex_buffer> buffers(PIPE_MAX_ATTRIBS, {.buffer = {data}});
  std::vector<pipe_vertex_element> full;
  for (uint8_t slot = 0; slot < PIPE_MAX_ATTRIBS - 1; ++slot)
    full.push_back({.vertex_buffer_index = slot, .src_format = PIPE_FORMAT_R32_FLOAT, .src_stride = 4});
  full.push_back({.src_offset = 4, .src_format = PIPE_FORMAT_R16G16B16_FLOAT, .src_stride = 4});
  full.push_back({.vertex_buffer_index = 31, .src_format = PIPE_FORMAT_R32_FLOAT, .src_stride = 4});
  rig.vbuf->bind_buffers(buffers);
  rig.vbuf->bind_elements(full);
  rig.draw(4);
  EXPECT_EQ(draws_received, 0u);
}

// A draw of captured vertices whose data must be translated reads the capture's byte count from the driver and
// draws the whole vertices it holds, at the stride they were captured with (not the elements' own), as one range;
// a driver that cannot tell the count gets no draw. One that fetches the data itself draws from the capture on its
// own.
TEST(vertex_buffer_translator, a_draw_of_captured_vertices_to_translate_draws_what_the_capture_holds) {
  for (const bool translated : {true, false})
    for (const bool tells_count : {true, false}) {
      SCOPED_TRACE(std::string(translated ? "translated" : "fetched") + (tells_count ? ", count told" : ""));
      translator_rig rig;
      const ref<pipe_resource> data = rig.buffer(1024);
      const pipe_vertex_element element{.src_format = translated ? PIPE_FORMAT_R16G16B16_FLOAT : PIPE_FORMAT_R32_FLOAT,
                                        .src_stride = 8};
      const pipe_vertex_buffer buffer{.buffer = {data}};
      rig.vbuf->bind_buffers({&buffer, 1});
      rig.vbuf->bind_elements({&element, 1});
      rig.driver.pipe.stream_output_target_offset =
          tells_count ? [](pipe_context*, stream_output_target*) { return 12u * 5 + 4; } : nullptr;
      stream_output_target target{.vertex_stride = 12};
      const pipe_draw_indirect_info indirect{.count_from_stream_output = ref(&target)};
      const pipe_draw_start_count_bias range{0, 0, 0};
      rig.vbuf->draw({.mode = VORL_PRIM_POINTS, .instance_count = 1}, 0, &indirect, {&range, 1});
      if (!translated) {
        EXPECT_EQ(draws_received, 1u);
        EXPECT_TRUE(indirect_received);
      } else if (tells_count) {
        ASSERT_EQ(ranges_received.size(), 1u);
        EXPECT_EQ(ranges_received[0].count, 5u);
        EXPECT_FALSE(indirect_received);
      } else {
        EXPECT_EQ(draws_received, 0u);
      }
    }
}

// Indices 0 and 2^30 - 1 span 2^30 vertices, 12 GiB once translated: more than an upload can hold, so nothing is
// drawn, rather than a piece of the size's low 32 bits being written past.
TEST(vertex_buffer_translator, a_translation_too_large_for_an_upload_draws_nothing) {
  translator_rig rig;
  const ref<pipe_resource> data = rig.buffer(1024);
  const pipe_vertex_element elements[] = {
      {.src_format = PIPE_FORMAT_R32_FLOAT, .src_stride = 4},
      {.vertex_buffer_index = 1, .src_format = PIPE_FORMAT_R16G16B16_FLOAT, .src_stride = 8}};
  const pipe_vertex_buffer buffers[] = {{.buffer = {data}}, {.buffer = {data}}};
  rig.vbuf->bind_buffers(buffers);
  rig.vbuf->bind_elements(elements);
  const uint32_t indices[] = {0, (1u << 30) - 1};
  const pipe_draw_start_count_bias range = {0, 2, 0};
  rig.vbuf->draw({.mode = VORL_PRIM_POINTS,
                  .index_size = 4,
                  .has_user_indices = true,
                  .instance_count = 1,
                  .index = {.user = indices}},
                 0, nullptr, {&range, 1});
  EXPECT_EQ(draws_received, 0u);
  EXPECT_FALSE(rig.vbuf->translating);
}

// Indirect indexed commands whose vertices must be translated are read from their buffer and drawn one by one, each
// with its own bias, as many as the count buffer says up to the draw count, skipping the empty ones.
TEST(vertex_buffer_translator, indirect_commands_to_translate_are_drawn_one_by_one) {
  const pipe_draw_elements_command commands[] = {{3, 2, 0, 5, 1}, {0, 1, 3, 0, 0}, {2, 1, 3, -1, 4}};
  const struct {
    const char* name;
    std::vector<uint32_t> counted;  // the count buffer's word, if there is one
    std::vector<pipe_draw_start_count_bias> expected;
  } cases[] = {{"all commands", {}, {{0, 3, 5}, {3, 2, -1}}},
               {"the count buffer's two", {2}, {{0, 3, 5}}},
               {"the count buffer's ten, clamped to the draw count", {10}, {{0, 3, 5}, {3, 2, -1}}}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    translator_rig rig;
    const ref<pipe_resource> data = rig.buffer(1024), indices = rig.buffer(64), words = rig.buffer(64),
                             count = rig.buffer(16);
    const uint16_t index_values[] = {0, 1, 2, 3, 4};
    std::memcpy(rig.driver.storage(*indices).data(), index_values, sizeof index_values);
    std::memcpy(rig.driver.storage(*words).data() + 4, commands, sizeof commands);
    if (!each.counted.empty()) std::memcpy(rig.driver.storage(*count).data() + 8, each.counted.data(), 4);
    const pipe_vertex_element element{.src_format = PIPE_FORMAT_R16G16B16_FLOAT, .src_stride = 8};
    const pipe_vertex_buffer buffer{.buffer = {data}};
    rig.vbuf->bind_buffers({&buffer, 1});
    rig.vbuf->bind_elements({&element, 1});
    const pipe_draw_indirect_info indirect{.offset = 4,
                                           .stride = sizeof(pipe_draw_elements_command),
                                           .draw_count = 3,
                                           .indirect_draw_count_offset = 8,
                                           .buffer = words,
                                           .indirect_draw_count = ref(each.counted.empty() ? nullptr : count.get())};
    const pipe_draw_start_count_bias range{};
    rig.vbuf->draw({.mode = VORL_PRIM_POINTS, .index_size = 2, .instance_count = 1, .index = {indices}}, 0, &indirect,
                   {&range, 1});
    EXPECT_FALSE(indirect_received);
    ASSERT_EQ(ranges_received.size(), each.expected.size());
    for (size_t i = 0; i < each.expected.size(); ++i) {
      EXPECT_EQ(ranges_received[i].start, each.expected[i].start) << i;
      EXPECT_EQ(ranges_received[i].count, each.expected[i].count) << i;
      EXPECT_EQ(ranges_received[i].index_bias, each.expected[i].index_bias) << i;
    }
  }
}

TEST(vertex_buffer_translator, uploads_only_the_user_memory_that_the_draw_reads) {
  translator_rig rig;
  std::vector<std::byte> memory(256);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = std::byte(i);
  const pipe_vertex_element element = {.src_offset = 4, .src_format = PIPE_FORMAT_R32G32_FLOAT, .src_stride = 16};
  const pipe_vertex_buffer buffer = {.is_user_buffer = true, .buffer = {.user = memory.data()}};
  rig.vbuf->bind_buffers({&buffer, 1});
  rig.vbuf->bind_elements({&element, 1});
  const pipe_draw_start_count_bias range = {5, 3, 0};
  rig.vbuf->draw({.mode = VORL_PRIM_POINTS, .instance_count = 1}, 0, nullptr, {&range, 1});
  const pipe_vertex_buffer& uploaded = (*rig.driver.vertex_buffers)[0];
  ASSERT_NE(uploaded.buffer.resource, nullptr);
  EXPECT_FALSE(uploaded.is_user_buffer);
  // 16 × 2 + 8 bytes from byte 84, where vertex 5 reads; the slot's offset points vertex 0 before it.
  const std::span<std::byte> storage = rig.driver.storage(*uploaded.buffer.resource);
  const uint32_t first = uploaded.buffer_offset + element.src_offset + 5 * element.src_stride;
  EXPECT_EQ(storage[first], std::byte{84});
  EXPECT_EQ(storage[first + 16 * 2 + 7], std::byte{84 + 16 * 2 + 7});
  EXPECT_GE(uploaded.buffer_offset + 84u, 84u);
}

TEST(vertex_buffer_translator, index_bounds_skip_restart_values) {
  const uint16_t indices[] = {5, 0xFFFF, 2};
  uint32_t min = 0, max = 0;
  vbuf_index_bounds_mapped({.index_size = 2, .primitive_restart = true, .restart_index = 0xFFFF}, 3, indices, min, max);
  EXPECT_EQ(min, 2u);
  EXPECT_EQ(max, 5u);
  vbuf_index_bounds_mapped({.index_size = 2}, 3, indices, min, max);
  EXPECT_EQ(max, 0xFFFFu);
}

}  // namespace
}  // namespace brelind
