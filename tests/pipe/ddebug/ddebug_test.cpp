#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "compiler/nir/core/shader.h"
#include "drivers/lanepipe/lanepipe.h"
#include "drivers/spanpipe/spanpipe.h"
#include "pipe/ddebug/ddebug.h"
#include "pipe/ddebug/ddebug_objects.h"
#include "pipe/interface/fence.h"
#include "support/allocation/allocation_watch.h"
#include "support/main/scoped_environment.h"
#include "support/main/temporary_folder.h"
#include "support/pipe/driver_rig.h"
#include "support/tgsi/assembled.h"

namespace brelind {
namespace {

// A driver that does nothing, and whose fences made while the test says so never signal: a device that hangs on
// demand.
struct fake_fence : fence_handle, ref_counted<fake_fence> {
  explicit fake_fence(bool signals) : signals(signals) {}
  bool signals;
};

struct fake_driver {
  static inline std::atomic<bool> fences_signal = true;
  // Work that the driver left out for want of memory since it was last asked.
  static inline std::atomic<bool> left_out_work = false;
  static inline std::atomic<unsigned> draws = 0, flushes = 0, shaders_made = 0, shaders_deleted = 0;
  static inline std::atomic<unsigned> contexts_destroyed = 0, queries_made = 0, queries_destroyed = 0;
  // The driver's queries are never allocated, so that one can be made while allocations fail.
  static inline query_object query_storage;
  static inline std::vector<pipe_draw_start_count_bias> last_ranges;
  static inline blend_handle last_blend;
  static inline std::vector<sampler_handle> last_samplers;
  // When set, new contexts run callbacks only when the test calls run_callbacks, or at a flush when
  // flush_runs_callbacks is set too: as a driver thread would once it is handed the calls before them.
  static inline bool defers_callbacks = false, flush_runs_callbacks = false;
  static inline std::vector<std::pair<void (*)(void*), void*>> callbacks;

  static void run_callbacks() {
    for (auto [function, data] : std::exchange(callbacks, {})) function(data);
  }

  struct screen : pipe_screen {
    bool* destroyed = nullptr;
  };

  static pipe_screen* make_screen(bool* destroyed = nullptr) {
    auto* made = new screen;
    made->destroyed = destroyed;
    made->destroy = [](pipe_screen* s) {
      const std::unique_ptr<screen> owned(static_cast<screen*>(s));
      if (owned->destroyed) *owned->destroyed = true;
    };
    made->get_name = [](pipe_screen*) { return "fake"; };
    made->get_vendor = [](pipe_screen*) { return "fake vendor"; };
    made->get_device_vendor = [](pipe_screen*) { return "fake device"; };
    made->get_shader_param = [](pipe_screen*, gl_shader_stage, pipe_shader_cap) { return 3; };
    made->resource_create = [](pipe_screen* s, const pipe_resource& templ) -> pipe_resource* {
      auto* resource = new pipe_resource(templ);
      resource->reference.reset(1);
      resource->screen = s;
      resource->next = nullptr;
      return resource;
    };
    made->resource_destroy = [](pipe_screen*, pipe_resource* resource) {
      const std::unique_ptr<pipe_resource> destroyed(resource);
    };
    made->fence_reference = [](pipe_screen*, fence_handle** slot, fence_handle* fence) {
      store_driver_fence(slot, ref(static_cast<fake_fence*>(fence)));
    };
    // A fence that never signals keeps its waiter for the whole timeout, as a hung device does.
    made->fence_finish = [](pipe_screen*, pipe_context*, fence_handle* fence, uint64_t timeout) {
      if (!fence || static_cast<fake_fence*>(fence)->signals) return true;
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<uint64_t>(timeout, 1'000'000'000)));
      return false;
    };
    made->context_create = [](pipe_screen* s, void*, uint32_t flags) -> pipe_context* {
      EXPECT_TRUE(flags & PIPE_CONTEXT_DEBUG);
      auto* pipe = new pipe_context;
      pipe->screen = s;
      pipe->destroy = [](pipe_context* p) {
        ++contexts_destroyed;
        const std::unique_ptr<pipe_context> destroyed(p);
      };
      pipe->flush = [](pipe_context* p, fence_handle** fence, uint32_t) {
        ++flushes;
        if (fence) store_driver_fence(fence, ref<fake_fence>::adopt(new fake_fence(fences_signal)));
        if (flush_runs_callbacks) run_callbacks();
      };
      pipe->draw_vbo = [](pipe_context*, const pipe_draw_info&, unsigned, const pipe_draw_indirect_info*,
                          std::span<const pipe_draw_start_count_bias> ranges) {
        ++draws;
        last_ranges.assign(ranges.begin(), ranges.end());
      };
      pipe->clear_buffer = [](pipe_context*, pipe_resource*, uint32_t, uint32_t, const void*, unsigned) {};
      pipe->set_vertex_buffers = [](pipe_context*, std::span<const pipe_vertex_buffer>) {};
      pipe->create_blend_state = [](pipe_context*, const pipe_blend_state&) {
        static int object;
        return blend_handle::of(&object);
      };
      pipe->bind_blend_state = [](pipe_context*, blend_handle state) { last_blend = state; };
      pipe->delete_blend_state = [](pipe_context*, blend_handle) {};
      pipe->create_sampler_state = [](pipe_context*, const pipe_sampler_state&) {
        static int object;
        return sampler_handle::of(&object);
      };
      pipe->bind_sampler_states = [](pipe_context*, gl_shader_stage, unsigned, std::span<const sampler_handle> states) {
        last_samplers.assign(states.begin(), states.end());
      };
      pipe->delete_sampler_state = [](pipe_context*, sampler_handle) {};
      pipe->create_vs_state = [](pipe_context*, pipe_shader_state) {
        static int object;
        ++shaders_made;
        return vs_handle::of(&object);
      };
      pipe->bind_vs_state = [](pipe_context*, vs_handle) {};
      pipe->delete_vs_state = [](pipe_context*, vs_handle) { ++shaders_deleted; };
      pipe->create_query = [](pipe_context*, pipe_query_type, unsigned) {
        ++queries_made;
        return &query_storage;
      };
      pipe->create_batch_query = [](pipe_context*, std::span<const pipe_query_type>) {
        ++queries_made;
        return &query_storage;
      };
      pipe->destroy_query = [](pipe_context*, query_object*) { ++queries_destroyed; };
      pipe->render_condition = [](pipe_context*, query_object*, bool, pipe_render_cond_mode) {};
      pipe->emit_string_marker = [](pipe_context*, std::string_view) {};
      pipe->take_out_of_memory = [](pipe_context*) { return left_out_work.exchange(false); };
      if (defers_callbacks)
        pipe->callback = [](pipe_context*, void (*function)(void*), void* data, bool) {
          callbacks.emplace_back(function, data);
        };
      pipe->buffer_map = [](pipe_context*, pipe_resource*, unsigned, uint32_t, const pipe_box&,
                            pipe_transfer** transfer) -> void* {
        *transfer = nullptr;
        return nullptr;
      };
      return pipe;
    };
    return made;
  }
};

// A home directory of its own, whose dump files the test reads.
class dump_home {
 public:
  const char* path() const { return root_.path().c_str(); }

  // The contents of the dump files, in the order of their names.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    const std::filesystem::path directory = std::filesystem::path(root_.path()) / "ddebug_dumps";
    if (!std::filesystem::exists(directory)) return {};
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path());
    std::ranges::sort(names);
    std::vector<std::string> texts;
    for (const std::string& name : names) {
      std::stringstream text;
      text << std::ifstream(name).rdbuf();
      texts.push_back(text.str());
    }
    return texts;
  }

 private:
  temporary_folder root_;
};

TEST(ddebug_options, parse_as_the_grammar_says) {
  struct row {
    const char* text;
    uint32_t timeout;
    ddebug_dump_mode mode;
    bool flush, transfers, verbose;
    uint32_t call;
  };
  const row rows[] = {
      {"", 1000, ddebug_dump_mode::hangs, false, false, false, 0},
      {" \t\n", 1000, ddebug_dump_mode::hangs, false, false, false, 0},
      {"0", 0, ddebug_dump_mode::hangs, false, false, false, 0},
      {"250 always flush", 250, ddebug_dump_mode::always, true, false, false, 0},
      {"always always transfers verbose", 1000, ddebug_dump_mode::always, false, true, true, 0},
      {"apitrace 123", 1000, ddebug_dump_mode::apitrace, false, false, false, 123},
      {"apitrace 0x10", 1000, ddebug_dump_mode::apitrace, false, false, false, 16},
      {"500 750", 750, ddebug_dump_mode::hangs, false, false, false, 0},
      {"-1", 0xffffffffu, ddebug_dump_mode::hangs, false, false, false, 0},
      {"010 flush", 8, ddebug_dump_mode::hangs, true, false, false, 0},
  };
  for (const row& row : rows) {
    const auto parsed = ddebug_parse_options(row.text);
    ASSERT_TRUE(std::holds_alternative<ddebug_options>(parsed)) << row.text << ": " << std::get<std::string>(parsed);
    const ddebug_options& options = std::get<ddebug_options>(parsed);
    EXPECT_EQ(options.timeout_ms, row.timeout) << row.text;
    EXPECT_EQ(options.dump_mode, row.mode) << row.text;
    EXPECT_EQ(options.flush_always, row.flush) << row.text;
    EXPECT_EQ(options.transfers, row.transfers) << row.text;
    EXPECT_EQ(options.verbose, row.verbose) << row.text;
    EXPECT_EQ(options.apitrace_dump_call, row.call) << row.text;
  }
}

TEST(ddebug_options, refuse_with_their_messages) {
  const std::pair<const char*, const char*> rows[] = {
      {"apitrace", "ddebug: expected call number after 'apitrace'"},
      {"apitrace flush", "ddebug: expected call number after 'apitrace'"},
      {"always apitrace 5", "ddebug: 'apitrace' can only appear once and not mixed with 'always'"},
      {"apitrace 5 apitrace 6", "ddebug: 'apitrace' can only appear once and not mixed with 'always'"},
      {"apitrace 5 always", "ddebug: both 'always' and 'apitrace' specified"},
      {"flushy verbose", "ddebug: bad options: flushy verbose"},
      {"250 1000ms flush", "ddebug: bad options: 1000ms flush"},
      {"-", "ddebug: bad options: -"},
  };
  for (auto [text, message] : rows) {
    const auto parsed = ddebug_parse_options(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
    EXPECT_EQ(std::get<std::string>(parsed), message) << text;
  }
}

TEST(ddebug_options, call_numbers_of_markers) {
  const std::tuple<std::string_view, uint32_t, uint32_t> rows[] = {
      {"1234", 7, 1234}, {"", 7, 7}, {"draw", 7, 0}, {" 42 glDraw", 7, 42}, {"99999999999999999999", 7, 7}};
  for (auto [marker, before, after] : rows) {
    uint32_t number = before;
    ddebug_parse_call_number(marker, number);
    EXPECT_EQ(number, after) << marker;
  }
}

TEST(ddebug_screen, exits_on_help_and_bad_options) {
  EXPECT_EXIT(
      {
        setenv("BRELIND_DDEBUG", "help", 1);
        ddebug_screen_create(fake_driver::make_screen());
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("BRELIND_DDEBUG", "always apitrace 3", 1);
        ddebug_screen_create(fake_driver::make_screen());
      },
      testing::ExitedWithCode(1), "");
}

TEST(ddebug_screen, wraps_only_when_asked_and_offers_what_the_driver_has) {
  scoped_environment environment;
  environment.unset("BRELIND_DDEBUG");
  pipe_screen* driver = fake_driver::make_screen();
  EXPECT_EQ(ddebug_screen_create(driver), driver);
  driver->destroy(driver);

  environment.set("BRELIND_DDEBUG", "0");
  environment.set("BRELIND_DDEBUG_SKIP", "100");
  testing::internal::CaptureStderr();
  bool destroyed = false;
  driver = fake_driver::make_screen(&destroyed);
  driver->caps.max_texture_2d_size = 2048;
  pipe_screen* screen = ddebug_screen_create(driver);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Brelind debugger active.\nHang detection is disabled.\n"
            "Brelind debugger skipping the first 100 draw calls.\n");
  ASSERT_NE(screen, driver);
  EXPECT_EQ(ddebug_screen_of(screen).options.skip_count, 100u);
  EXPECT_EQ(screen->caps.max_texture_2d_size, 2048u);
  EXPECT_EQ(screen->get_shader_param(screen, VORL_SHADER_VERTEX, PIPE_SHADER_CAP_MAX_INPUTS), 3);
  // The driver lacks these, and so does its wrapper, whatever the wrapper would offer.
  EXPECT_EQ(screen->query_dmabuf_modifiers, nullptr);
  EXPECT_EQ(screen->resource_create_with_modifiers, nullptr);
  EXPECT_EQ(screen->get_compute_param, nullptr);
  EXPECT_EQ(screen->query_memory_info, nullptr);
  EXPECT_EQ(screen->get_driver_pipe_screen(screen), driver);

  ref<pipe_resource> resource =
      ref<pipe_resource>::adopt(screen->resource_create(screen, {.target = PIPE_BUFFER, .width0 = 16}));
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->screen, screen);  // so that its release comes back through the wrapper
  resource = nullptr;
  screen->destroy(screen);
  EXPECT_TRUE(destroyed);
}

TEST(ddebug_screen, banners_by_mode) {
  const std::pair<const char*, const char*> rows[] = {
      {"", "Brelind debugger active.\nHang detection timeout is 1000ms.\n"},
      {"250 always", "Brelind debugger active. Logging all calls.\nHang detection timeout is 250ms.\n"},
      {"apitrace 4", "Brelind debugger active. Going to dump an apitrace call.\nHang detection timeout is 1000ms.\n"},
  };
  for (auto [text, banner] : rows) {
    scoped_environment environment;
    environment.set("BRELIND_DDEBUG", text);
    testing::internal::CaptureStderr();
    pipe_screen* screen = ddebug_screen_create(fake_driver::make_screen());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), banner);
    screen->destroy(screen);
  }
}

class ddebug_context : public testing::Test {
 protected:
  void SetUp() override {
    environment.set("BRELIND_DDEBUG", "0");
    testing::internal::CaptureStderr();
    screen = ddebug_screen_create(fake_driver::make_screen());
    testing::internal::GetCapturedStderr();
    pipe = screen->context_create(screen, nullptr, 0);
    ASSERT_NE(pipe, nullptr);
  }
  void TearDown() override {
    pipe->destroy(pipe);
    screen->destroy(screen);
  }
  draw_state& state() { return ddebug_context_of(pipe).state; }

  scoped_environment environment;
  pipe_screen* screen;
  pipe_context* pipe;
};

TEST_F(ddebug_context, records_bound_state_objects_and_passes_the_drivers_on) {
  EXPECT_EQ(state().sample_mask, ~0u);
  // Only what the driver has is offered.
  EXPECT_EQ(pipe->set_sample_mask, nullptr);
  EXPECT_EQ(pipe->create_fs_state, nullptr);
  EXPECT_NE(pipe->draw_vbo, nullptr);

  const pipe_blend_state blend_template = {.rt = {{.colormask = PIPE_MASK_RGB}}};
  blend_handle blend = pipe->create_blend_state(pipe, blend_template);
  pipe->bind_blend_state(pipe, blend);
  ASSERT_NE(state().blend, nullptr);
  EXPECT_EQ(state().blend->rt[0].colormask, PIPE_MASK_RGB);
  EXPECT_NE(fake_driver::last_blend, blend_handle{});
  EXPECT_NE(fake_driver::last_blend, blend);  // the driver sees its own object
  pipe->bind_blend_state(pipe, nullptr);
  EXPECT_EQ(state().blend, nullptr);
  EXPECT_EQ(fake_driver::last_blend, blend_handle{});
  pipe->delete_blend_state(pipe, blend);

  sampler_handle sampler = pipe->create_sampler_state(pipe, {});
  const sampler_handle three[] = {sampler, sampler, sampler};
  pipe->bind_sampler_states(pipe, VORL_SHADER_FRAGMENT, 2, three);
  const sampler_handle unbind[] = {nullptr};
  pipe->bind_sampler_states(pipe, VORL_SHADER_FRAGMENT, 3, unbind);
  const auto& slots = state().sampler_states[VORL_SHADER_FRAGMENT];
  EXPECT_EQ(slots[1], nullptr);
  EXPECT_NE(slots[2], nullptr);
  EXPECT_EQ(slots[3], nullptr);
  EXPECT_NE(slots[4], nullptr);
  EXPECT_EQ(fake_driver::last_samplers, std::vector<sampler_handle>{sampler_handle{}});
  pipe->delete_sampler_state(pipe, sampler);

  const pipe_query_type types[] = {PIPE_QUERY_PRIMITIVES_GENERATED, PIPE_QUERY_OCCLUSION_COUNTER, PIPE_QUERY_TIMESTAMP};
  query_object* batch = pipe->create_batch_query(pipe, types);
  EXPECT_EQ(static_cast<ddebug_query*>(batch)->type, PIPE_QUERY_PRIMITIVES_GENERATED);
  pipe->render_condition(pipe, batch, true, PIPE_RENDER_COND_NO_WAIT);
  EXPECT_EQ(state().render_cond.query, batch);
  pipe->render_condition(pipe, nullptr, false, PIPE_RENDER_COND_BY_REGION_WAIT);
  EXPECT_EQ(state().render_cond.query, nullptr);
  EXPECT_EQ(state().render_cond.mode, PIPE_RENDER_COND_BY_REGION_WAIT);
  pipe->destroy_query(pipe, batch);

  pipe->emit_string_marker(pipe, "1234");
  EXPECT_EQ(state().apitrace_call_number, 1234u);
  pipe->emit_string_marker(pipe, "");
  EXPECT_EQ(state().apitrace_call_number, 1234u);
}

// Work that the driver left out for want of memory is what the state tracker reports as GL_OUT_OF_MEMORY: the wrapper
// must pass the question on, or nothing is reported under it.
TEST_F(ddebug_context, passes_on_the_work_the_driver_left_out_for_want_of_memory) {
  ASSERT_NE(pipe->take_out_of_memory, nullptr);
  fake_driver::left_out_work = true;
  EXPECT_TRUE(pipe->take_out_of_memory(pipe));
  EXPECT_FALSE(pipe->take_out_of_memory(pipe));
}

// The handle keeps its own tokens, so that the shader can be printed after the caller has freed its own.
TEST_F(ddebug_context, shaders_keep_their_own_tokens) {
  tgsi_tokens tokens = tgsi_assembled("VERT\nDCL IN[0]\nDCL OUT[0], POSITION\nMOV OUT[0], IN[0]\nEND\n");
  ASSERT_FALSE(tokens.empty());
  auto caller_tokens = std::make_unique<tgsi_tokens>(tokens);
  vs_handle shader = pipe->create_vs_state(pipe, {.type = PIPE_SHADER_IR_TGSI, .tokens = caller_tokens->data()});
  caller_tokens.reset();
  pipe->bind_vs_state(pipe, shader);
  const kept_shader* kept = state().shaders[VORL_SHADER_VERTEX];
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->tokens, tokens);
  EXPECT_EQ(kept->state.tokens, kept->tokens.data());
  pipe->bind_vs_state(pipe, nullptr);
  pipe->delete_vs_state(pipe, shader);

  const kept_shader compute(pipe_compute_state{.ir_type = PIPE_SHADER_IR_NIR, .static_shared_mem = 64});
  EXPECT_EQ(compute.state.type, PIPE_SHADER_IR_NIR);
  EXPECT_EQ(compute.state.tokens, nullptr);
  EXPECT_TRUE(compute.tokens.empty());
}

TEST_F(ddebug_context, records_only_the_first_range_and_forwards_all) {
  const pipe_draw_start_count_bias ranges[] = {{0, 3, 0}, {3, 6, 1}, {9, 3, 2}};
  std::unique_ptr<ddebug_call_record> record = ddebug_new_record(ddebug_context_of(pipe));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->state.sample_mask, ~0u);
  record.reset();
  pipe->draw_vbo(pipe, {.mode = VORL_PRIM_TRIANGLES, .instance_count = 1}, 0, nullptr, ranges);
  EXPECT_EQ(fake_driver::last_ranges.size(), 3u);
  EXPECT_EQ(ddebug_context_of(pipe).num_calls, 1u);
  // With the transfers option off a map is not recorded.
  pipe_transfer* transfer = nullptr;
  pipe->buffer_map(pipe, nullptr, 0, PIPE_MAP_READ, box_1d(0, 4), &transfer);
  EXPECT_EQ(ddebug_context_of(pipe).num_calls, 1u);
}

// A stage that the draw state has no slots for reaches the driver and changes no recorded state.
TEST_F(ddebug_context, stages_without_slots_only_reach_the_driver) {
  const sampler_handle sampler = pipe->create_sampler_state(pipe, {});
  const sampler_handle samplers[] = {sampler, sampler};
  const draw_state& state = ddebug_context_of(pipe).state;
  std::vector<std::byte> before(sizeof state);
  std::memcpy(before.data(), &state, sizeof state);
  for (gl_shader_stage stage : {VORL_SHADER_TASK, VORL_SHADER_MESH}) {
    fake_driver::last_samplers.clear();
    pipe->bind_sampler_states(pipe, stage, 0, samplers);
    EXPECT_EQ(fake_driver::last_samplers.size(), 2u);
  }
  EXPECT_EQ(std::memcmp(before.data(), &state, sizeof state), 0);
  for (gl_shader_stage stage : {VORL_SHADER_TASK, VORL_SHADER_MESH}) pipe->bind_sampler_states(pipe, stage, 0, {});
  pipe->delete_sampler_state(pipe, sampler);
}

// Out of memory, a call still reaches the driver. A shader that cannot be kept fails, and its NIR goes with the
// template.
TEST_F(ddebug_context, without_memory_calls_still_reach_the_driver) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations cannot be made to fail in this build";
  fake_driver::last_ranges.reserve(4);
  const unsigned draws = fake_driver::draws, made = fake_driver::shaders_made, deleted = fake_driver::shaders_deleted;
  const pipe_draw_start_count_bias ranges[] = {{0, 3, 0}};
  vs_handle shader;
  {
    const scoped_failing_allocations failing;
    pipe->draw_vbo(pipe, {.mode = VORL_PRIM_TRIANGLES, .instance_count = 1}, 0, nullptr, ranges);
    shader = pipe->create_vs_state(pipe, {.type = PIPE_SHADER_IR_NIR});
  }
  EXPECT_EQ(fake_driver::draws, draws + 1);
  EXPECT_EQ(ddebug_context_of(pipe).num_calls, 0u);  // nothing was recorded
  EXPECT_EQ(shader, vs_handle{});
  EXPECT_EQ(fake_driver::shaders_made, made);
  EXPECT_EQ(fake_driver::shaders_deleted, deleted);
}

// Each of the driver's queries goes once, with the caller's, or at once when the caller's cannot be made; a recorded
// draw that copied the render condition leaves the query to the caller. The driver's context goes with the ddebug
// context, once its records have been retired.
TEST(ddebug_lifetime, the_drivers_context_and_queries_go_once_with_the_callers) {
  scoped_environment environment;
  environment.set("BRELIND_DDEBUG", "0");
  testing::internal::CaptureStderr();
  pipe_screen* screen = ddebug_screen_create(fake_driver::make_screen());
  testing::internal::GetCapturedStderr();
  pipe_context* pipe = screen->context_create(screen, nullptr, 0);
  ASSERT_NE(pipe, nullptr);
  const unsigned contexts = fake_driver::contexts_destroyed, made = fake_driver::queries_made,
                 destroyed = fake_driver::queries_destroyed;

  query_object* query = pipe->create_query(pipe, PIPE_QUERY_OCCLUSION_PREDICATE, 0);
  ASSERT_NE(query, nullptr);
  pipe->render_condition(pipe, query, true, PIPE_RENDER_COND_WAIT);
  const pipe_draw_start_count_bias ranges[] = {{0, 3, 0}};
  pipe->draw_vbo(pipe, {.mode = VORL_PRIM_TRIANGLES, .instance_count = 1}, 0, nullptr, ranges);
  pipe->render_condition(pipe, nullptr, false, PIPE_RENDER_COND_WAIT);
  pipe->destroy_query(pipe, query);
  EXPECT_EQ(fake_driver::queries_destroyed, destroyed + 1);

  if (allocations_are_watched) {
    {
      const scoped_failing_allocations failing;
      EXPECT_EQ(pipe->create_query(pipe, PIPE_QUERY_OCCLUSION_COUNTER, 0), nullptr);
    }
    EXPECT_EQ(fake_driver::queries_made, made + 2);
    EXPECT_EQ(fake_driver::queries_destroyed, destroyed + 2);
  }

  pipe->destroy(pipe);
  EXPECT_EQ(fake_driver::contexts_destroyed, contexts + 1);
  EXPECT_EQ(fake_driver::queries_made, fake_driver::queries_destroyed);
  screen->destroy(screen);
}

// A forked child has no watcher of its parent's: it watches its own calls, more of them than the parent's watcher
// would let wait, and ends without waiting for the parent's thread.
TEST_F(ddebug_context, a_forked_child_watches_its_own_calls) {
  const pipe_draw_start_count_bias ranges[] = {{0, 3, 0}};
  const pipe_draw_info info = {.mode = VORL_PRIM_TRIANGLES, .instance_count = 1};
  pipe->draw_vbo(pipe, info, 0, nullptr, ranges);
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);  // a wait for a thread that the child does not have
    const unsigned before = fake_driver::draws;
    for (int i = 0; i < 10'002; ++i) pipe->draw_vbo(pipe, info, 0, nullptr, ranges);
    pipe->destroy(pipe);
    _exit(fake_driver::draws == before + 10'002 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "");
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  pipe->draw_vbo(pipe, info, 0, nullptr, ranges);
}

size_t count_of(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != text.npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Every call in "always" mode gets a file of its own; its text shows the arguments and the state.
TEST(ddebug_dumps, always_writes_each_call) {
  dump_home home;
  scoped_environment environment;
  environment.set("HOME", home.path());
  environment.set("BRELIND_DDEBUG", "always transfers");
  testing::internal::CaptureStderr();
  pipe_screen* screen = ddebug_screen_create(fake_driver::make_screen());
  pipe_context* pipe = screen->context_create(screen, nullptr, 0);
  blend_handle blend = pipe->create_blend_state(pipe, {.rt = {{.colormask = PIPE_MASK_RGBA}}});
  pipe->bind_blend_state(pipe, blend);
  // One vertex buffer in the caller's memory, and one a resource.
  constexpr float vertices[4] = {};
  {
    const pipe_vertex_buffer buffers[] = {
        {.is_user_buffer = true, .buffer = {.user = vertices}},
        {.buffer = {.resource = ref<pipe_resource>::adopt(
                        screen->resource_create(screen, {.target = PIPE_BUFFER, .width0 = sizeof vertices}))}}};
    pipe->set_vertex_buffers(pipe, buffers);
  }
  const pipe_draw_start_count_bias ranges[] = {{5, 7, 0}, {30, 3, 0}};
  pipe->draw_vbo(pipe, {.mode = VORL_PRIM_TRIANGLES, .instance_count = 1}, 0, nullptr, ranges);
  pipe->bind_blend_state(pipe, nullptr);
  pipe->delete_blend_state(pipe, blend);  // the record keeps its own copy
  ref<pipe_resource> buffer =
      ref<pipe_resource>::adopt(screen->resource_create(screen, {.target = PIPE_BUFFER, .width0 = 64}));
  const uint8_t value[] = {0x80, 0x01, 0xff, 0x00};
  pipe->clear_buffer(pipe, buffer.get(), 0, 16, value, sizeof value);
  buffer = nullptr;  // the record holds its own reference until it is written
  pipe_transfer* transfer = nullptr;
  pipe->buffer_map(pipe, nullptr, 0, PIPE_MAP_READ, box_1d(0, 4), &transfer);  // the driver makes no transfer
  pipe->flush(pipe, nullptr, 0);
  pipe->destroy(pipe);
  screen->destroy(screen);
  testing::internal::GetCapturedStderr();

  const std::vector<std::string> files = home.files();
  ASSERT_EQ(files.size(), 4u);
  for (const std::string& text : files) {
    EXPECT_NE(text.find("Driver vendor: fake vendor\nDevice vendor: fake device\nDevice name: fake\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("\33[1;33mtime before (API call)\33[0m = "), std::string::npos);
  }
  EXPECT_NE(files[0].find("\33[1;33mdraw_info: \33[0m{index_size = 0, has_user_indices = 0, mode = triangles, "),
            std::string::npos)
      << files[0];
  EXPECT_NE(files[0].find("draw_start_count_bias: \33[0m{start = 5, count = 7, index_bias = 0, }"), std::string::npos)
      << files[0];
  for (const char* slot : {"\33[1;33mvertex_buffer 0: \33[0m{is_user_buffer = 1, ",
                           "\33[1;33mvertex_buffer 1: \33[0m{is_user_buffer = 0, "})
    EXPECT_NE(files[0].find(slot), std::string::npos) << files[0];
  EXPECT_EQ(count_of(files[0], "  buffer.resource: "), 1u) << files[0];
  EXPECT_NE(files[0].find("\33[1;33mblend_state: \33[0m{"), std::string::npos);
  EXPECT_EQ(files[0].find("begin shader"), std::string::npos);
  EXPECT_NE(files[0].find("\33[1;33msample_mask\33[0m = 0xffffffff\n"), std::string::npos);
  EXPECT_NE(files[1].find("clear_buffer:\n"), std::string::npos);
  EXPECT_NE(files[1].find("  clear_value: 80 01 ff 00\n"), std::string::npos) << files[1];
  EXPECT_NE(files[2].find("transfer_map:\n  transfer: {resource = NULL, level = 0, usage = 0, "), std::string::npos)
      << files[2];
  EXPECT_NE(files[3].find("flush:\n  flags: 0x0\n"), std::string::npos) << files[3];
}

// The draws of a real driver come out with their shaders, and with the same pixels as without the wrapper.
// A home where no dump can be written: each file that is not written is said, on standard error, and the run goes on.
TEST(ddebug_dumps, say_each_file_that_cannot_be_written) {
  scoped_environment environment;
  environment.set("HOME", "/proc/no-such-home");
  environment.set("BRELIND_DDEBUG", "always");
  testing::internal::CaptureStderr();
  pipe_screen* screen = ddebug_screen_create(fake_driver::make_screen());
  pipe_context* pipe = screen->context_create(screen, nullptr, 0);
  const pipe_draw_start_count_bias range = {0, 3, 0};
  for (int draw = 0; draw < 2; ++draw)
    pipe->draw_vbo(pipe, {.mode = VORL_PRIM_TRIANGLES, .instance_count = 1}, 0, nullptr, {&range, 1});
  pipe->flush(pipe, nullptr, 0);
  pipe->destroy(pipe);
  screen->destroy(screen);
  std::istringstream printed(testing::internal::GetCapturedStderr());

  // Each name made is followed by the failure to open it.
  unsigned names = 0;
  for (std::string line; std::getline(printed, line);) {
    if (!line.starts_with("dd: can't create a directory (")) continue;
    ++names;
    std::string next;
    ASSERT_TRUE(std::getline(printed, next));
    const std::string path = "/proc/no-such-home/ddebug_dumps/";
    EXPECT_TRUE(next.starts_with("dd: failed to open " + path) || next.starts_with("dd: can't open file " + path))
        << next;
  }
  EXPECT_GE(names, 2u);
}

TEST(ddebug_dumps, spanpipe_draws_the_same_pixels_and_dumps_its_shaders) {
  const rig_vertex triangle[] = {
      {{0, 0, 0, 1}, {1, 0.5f, 0, 1}}, {{16, 0, 0, 1}, {1, 0.5f, 0, 1}}, {{0, 16, 0, 1}, {1, 0.5f, 0, 1}}};
  auto draw = [&] {
    driver_rig rig(spanpipe_create_screen);
    rig.fill({0, 0, 1, 1});
    rig.draw(VORL_PRIM_TRIANGLES, triangle);
    return rig.read(*rig.color);
  };
  const std::vector<vec4> plain = draw();
  dump_home home;
  scoped_environment environment;
  environment.set("HOME", home.path());
  environment.set("BRELIND_DDEBUG", "always");
  testing::internal::CaptureStderr();
  const std::vector<vec4> wrapped = [&] {
    driver_rig rig([](soft_winsys& winsys) { return ddebug_screen_create(spanpipe_create_screen(winsys)); });
    rig.fill({0, 0, 1, 1});
    rig.draw(VORL_PRIM_TRIANGLES, triangle);
    return rig.read(*rig.color);
  }();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(plain, wrapped);
  const std::vector<std::string> files = home.files();
  const auto draw_file = std::ranges::find_if(
      files, [](const std::string& text) { return text.find("\33[1;33mdraw_info: \33[0m") != std::string::npos; });
  ASSERT_NE(draw_file, files.end());
  EXPECT_NE(draw_file->find("begin shader: VERTEX"), std::string::npos);
  EXPECT_NE(draw_file->find("begin shader: FRAGMENT"), std::string::npos);
  EXPECT_EQ(draw_file->find("begin shader: GEOMETRY"), std::string::npos);
  EXPECT_NE(draw_file->find("framebuffer_state: "), std::string::npos);
  EXPECT_NE(draw_file->find("cbufs[0]:"), std::string::npos);
  EXPECT_NE(draw_file->find("rasterizer_state: "), std::string::npos);
}

// A device whose fences never signal: the watcher declares a hang after the timeout, lists the draw in flight, writes
// its file and ends the process with status 1.
TEST(ddebug_hang, reports_the_draw_in_flight) {
  dump_home home;
  auto hang = [&] {
    setenv("HOME", home.path(), 1);
    setenv("BRELIND_DDEBUG", "300", 1);
    pipe_screen* screen = ddebug_screen_create(fake_driver::make_screen());
    pipe_context* pipe = screen->context_create(screen, nullptr, 0);
    const pipe_draw_start_count_bias first[] = {{0, 3, 0}};
    pipe->draw_vbo(pipe, {.mode = VORL_PRIM_TRIANGLES, .instance_count = 1}, 0, nullptr, first);
    fake_driver::fences_signal = false;
    // The report shows the shader that hung, though its NIR went to the driver.
    pipe_shader_state shader{.type = PIPE_SHADER_IR_NIR};
    shader.ir.reset(nir_shader_create(nullptr, VORL_SHADER_VERTEX, nullptr));
    nir_function_create(shader.ir.get(), "endless_vertex_main");
    pipe->bind_vs_state(pipe, pipe->create_vs_state(pipe, std::move(shader)));
    const pipe_draw_start_count_bias hung[] = {{42, 9, 0}};
    pipe->draw_vbo(pipe, {.mode = VORL_PRIM_TRIANGLES, .instance_count = 1}, 0, nullptr, hung);
    pipe->draw_vbo(pipe, {.mode = VORL_PRIM_TRIANGLES, .instance_count = 1}, 0, nullptr, first);
    for (;;) pause();
  };
  EXPECT_EXIT(hang(), testing::ExitedWithCode(1),
              "GPU hang detected, collecting information...\n\n"
              "Draw #   driver  prev BOP  TOP  BOP  dump file\n"
              "-+\n"
              "1         YES      NO      NO   NO   .*ddebug_dumps/.*_[0-9]{8}\n"
              "... and 1 additional draws.\n\nDone.\ndd: Aborting the process...");
  const std::vector<std::string> files = home.files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0].find("{start = 42, count = 9, index_bias = 0, }"), std::string::npos) << files[0];
  EXPECT_NE(files[0].find("shader_state: \33[0m{nir = \"\n"), std::string::npos) << files[0];
  EXPECT_NE(files[0].find("endless_vertex_main"), std::string::npos) << files[0];
  EXPECT_NE(files[1].find("Last 60 lines of dmesg:"), std::string::npos);
}

// A fragment shader that never ends keeps lanepipe's rasteriser busy for ever: the draw is reported, where glFinish
// would otherwise wait without a word.
TEST(ddebug_hang, an_endless_shader_on_lanepipe) {
  dump_home home;
  auto hang = [&] {
    setenv("HOME", home.path(), 1);
    setenv("BRELIND_DDEBUG", "200", 1);
    // On a machine, or under an affinity, of one processor lanepipe has no workers and runs the shader inside the
    // application's flush, so that the call itself hangs: the hang under test is the workers'.
    setenv("LP_NUM_THREADS", "2", 1);
    driver_rig rig([](soft_winsys& winsys) { return ddebug_screen_create(lanepipe_create_screen(winsys)); });
    rig.use_fragment_shader(
        "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nIMM[0] FLT32 {1.0, 0.0, 0.0, 0.0}\n"
        "MOV OUT[0], IN[0]\nBGNLOOP\nADD OUT[0].x, OUT[0].xxxx, IMM[0].xxxx\nENDLOOP\nEND\n");
    // lanepipe compiles the shaders at their first draw, which on a loaded machine can take longer than the timeout,
    // and the call would be reported. A first draw outside the target, straight to the driver, is not watched.
    const rig_vertex outside[] = {
        {{-32, 0, 0, 1}, {1, 0, 0, 1}}, {{-16, 0, 0, 1}, {1, 0, 0, 1}}, {{-32, 16, 0, 1}, {1, 0, 0, 1}}};
    rig.bind(outside);
    pipe_context* driver = ddebug_unwrap_context(rig.pipe);
    const pipe_draw_start_count_bias range[] = {{0, 3, 0}};
    driver->draw_vbo(driver, {.mode = VORL_PRIM_TRIANGLES, .instance_count = 1}, 0, nullptr, range);
    const rig_vertex triangle[] = {
        {{0, 0, 0, 1}, {1, 0, 0, 1}}, {{16, 0, 0, 1}, {1, 0, 0, 1}}, {{0, 16, 0, 1}, {1, 0, 0, 1}}};
    rig.draw(VORL_PRIM_TRIANGLES, triangle);
    rig.pipe->flush(rig.pipe, nullptr, 0);
    rig.read(*rig.color);  // waits for the rasteriser, which never finishes
    std::_Exit(3);
  };
  EXPECT_EXIT(hang(), testing::ExitedWithCode(1),
              "GPU hang detected.*\n[0-9]+ +YES +YES +(YES|NO ) +NO .*ddebug_dumps");
  const std::vector<std::string> files = home.files();
  ASSERT_GE(files.size(), 2u);
  EXPECT_NE(files[0].find("\33[1;33mdraw_info: \33[0m"), std::string::npos) << files[0];
  EXPECT_NE(files[0].find("BGNLOOP"), std::string::npos) << files[0];
}

// A driver that runs completion steps on its own thread reaches them only once it is handed the calls before them,
// at a flush. The application draws after its last flush, idles longer than the hang timeout and destroys the
// context: that is neither a hang nor a wait without end, with hang detection on or off.
TEST(ddebug_deferred_completion, neither_hangs_nor_waits_for_ever_after_the_last_flush) {
  for (const char* options : {"0", "200"}) {
    SCOPED_TRACE(options);
    dump_home home;
    auto run = [&] {
      alarm(20);  // a destruction that waits for ever ends here, by the signal
      setenv("HOME", home.path(), 1);
      setenv("BRELIND_DDEBUG", options, 1);
      fake_driver::defers_callbacks = fake_driver::flush_runs_callbacks = true;
      pipe_screen* screen = ddebug_screen_create(fake_driver::make_screen());
      pipe_context* pipe = screen->context_create(screen, nullptr, 0);
      const pipe_draw_start_count_bias range[] = {{0, 3, 0}};
      pipe->draw_vbo(pipe, {.mode = VORL_PRIM_TRIANGLES, .instance_count = 1}, 0, nullptr, range);
      pipe->flush(pipe, nullptr, 0);
      pipe->draw_vbo(pipe, {.mode = VORL_PRIM_TRIANGLES, .instance_count = 1}, 0, nullptr, range);
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      pipe->destroy(pipe);
      screen->destroy(screen);
      std::fprintf(stderr, "destroyed\n");
      std::_Exit(0);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "active\\.\n(Hang detection[^\n]*\n)?destroyed\n$");
  }
}

// Draws calls 5 to 9 on a new wrapped fake screen, each after a marker that gives its number, as a traced program's
// markers do.
void draw_numbered_calls() {
  pipe_screen* screen = ddebug_screen_create(fake_driver::make_screen());
  pipe_context* pipe = screen->context_create(screen, nullptr, 0);
  for (unsigned call = 5; call < 10; ++call) {
    pipe->emit_string_marker(pipe, std::to_string(call));
    const pipe_draw_start_count_bias range[] = {{call, 3, 0}};
    pipe->draw_vbo(pipe, {.mode = VORL_PRIM_TRIANGLES, .instance_count = 1}, 0, nullptr, range);
  }
}

// With the target's number in a marker, the process writes that call's file and ends with status 0.
TEST(ddebug_apitrace, dumps_the_target_call_and_exits) {
  dump_home home;
  auto run = [&] {
    setenv("HOME", home.path(), 1);
    setenv("BRELIND_DDEBUG", "0 apitrace 7", 1);
    draw_numbered_calls();
    std::_Exit(3);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
  const std::vector<std::string> files = home.files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find("Last apitrace call: 7\n\n"), std::string::npos);
  EXPECT_NE(files[0].find("{start = 7, count = 3, index_bias = 0, }"), std::string::npos) << files[0];
}

// When the driver runs the completion steps on a thread of its own, the exit at the target must not wait for the steps
// of later calls, which that thread would run only after it.
TEST(ddebug_apitrace, exits_from_the_drivers_thread_without_waiting_for_later_calls) {
  dump_home home;
  auto run = [&] {
    setenv("HOME", home.path(), 1);
    setenv("BRELIND_DDEBUG", "0 apitrace 7", 1);
    fake_driver::defers_callbacks = true;
    draw_numbered_calls();
    std::thread driver_thread(fake_driver::run_callbacks);
    driver_thread.join();
    std::_Exit(3);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
  const std::vector<std::string> files = home.files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find("{start = 7, count = 3, index_bias = 0, }"), std::string::npos) << files[0];
}

}  // namespace
}  // namespace brelind
