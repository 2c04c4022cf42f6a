// The calls that the driver behind the threaded context receives, compared with those that a context called directly
// receives: the same calls with the same arguments in the same order, on the driver thread unless a wait drained them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <thread>

#include "pipe/auxiliary/threaded_context/wrapper.h"
#include "pipe/interface/fence.h"
#include "recording_driver.h"
#include "support/main/scoped_environment.h"

namespace brelind {
namespace {

using script = std::function<void(pipe_context*, pipe_resource* buffer, pipe_surface* surface)>;

// A few of every kind of call that is only copied into the batch.
void copied_calls(pipe_context* pipe, pipe_resource* buffer, pipe_surface* surface) {
  // The three state objects are made first, because the binds and deletes below use their handles.
  // Creation is forwarded at once while binds and deletes are queued, so a recorded delete must
  // stay behind the binds that precede it in the batch.
  const auto blend = pipe->create_blend_state(pipe, {});
  const auto rasterizer = pipe->create_rasterizer_state(pipe, {});
  const auto sampler = pipe->create_sampler_state(pipe, {});
  pipe->bind_blend_state(pipe, blend);
  pipe->bind_rasterizer_state(pipe, rasterizer);
  // The same sampler fills two slots from slot 3 on, so both a start other than zero and a count
  // above one have to survive the copy.
  const decltype(sampler) samplers[] = {sampler, sampler};
  pipe->bind_sampler_states(pipe, VORL_SHADER_FRAGMENT, 3, samplers);
  pipe->set_blend_color(pipe, {{0.25f, 0.5f, 0.75f, 1}});
  pipe->set_stencil_ref(pipe, {{7, 9}});
  pipe->set_sample_mask(pipe, 0xf0f0);
  pipe->set_min_samples(pipe, 4);
  pipe_clip_state clip{};
  // A value near the end of the array, like the last stipple word below, shows up a record that
  // copies only the front of a larger state.
  clip.ucp[3][2] = 2.5f;
  pipe->set_clip_state(pipe, clip);
  pipe_poly_stipple stipple{};
  stipple.stipple[31] = 0xdeadbeef;
  pipe->set_polygon_stipple(pipe, stipple);
  const pipe_scissor_state scissors[] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  pipe->set_scissor_states(pipe, 2, scissors);
  pipe->set_window_rectangles(pipe, true, scissors);
  pipe_viewport_state viewport{};
  viewport.scale[0] = 3;
  pipe->set_viewport_states(pipe, 1, std::span(&viewport, 1));
  const float outer[4] = {1, 2, 3, 4}, inner[2] = {5, 6};
  pipe->set_tess_state(pipe, outer, inner);
  pipe->set_patch_vertices(pipe, 3);
  // Arrays such as this one live on the stack and are gone once the function returns, while the
  // replay may come later. The arguments can match only if the wrapper copied the contents and not
  // the pointer.
  const uint32_t constants[] = {11, 22, 33};
  pipe->set_inlinable_constants(pipe, VORL_SHADER_VERTEX, constants);
  const uint8_t locations[] = {0x12, 0x34, 0x56};
  pipe->set_sample_locations(pipe, locations);
  pipe->texture_barrier(pipe, PIPE_TEXTURE_BARRIER_SAMPLER);
  pipe->memory_barrier(pipe, PIPE_BARRIER_ALL);
  pipe->set_frontend_noop(pipe, true);
  pipe->set_active_query_state(pipe, false);
  pipe->emit_string_marker(pipe, "a marker");
  pipe->clear_render_target(pipe, surface, {{0.5f, 0, 0, 1}}, 1, 2, 3, 4, true);
  pipe->clear_depth_stencil(pipe, surface, PIPE_CLEAR_DEPTH, 0.25, 3, 4, 5, 6, 7, false);
  pipe->clear(pipe, PIPE_CLEAR_COLOR0 | PIPE_CLEAR_DEPTH, nullptr, {{1, 0, 0, 1}}, 0.3, 5);
  // The clear above passes no scissor and the one below passes a pointer to this local, so that
  // the optional argument is compared both absent and present.
  const pipe_scissor_state scissor{9, 9, 20, 20};
  pipe->clear(pipe, PIPE_CLEAR_STENCIL, &scissor, {}, 1, 255);
  const uint32_t value = 0xabcdef01;
  pipe->clear_buffer(pipe, buffer, 16, 32, &value, sizeof value);
  pipe->flush_resource(pipe, buffer);
  pipe_grid_info grid{};
  grid.grid[0] = 7;
  pipe->launch_grid(pipe, grid);
  pipe->delete_texture_handle(pipe, 77);
  pipe->make_image_handle_resident(pipe, 78, PIPE_IMAGE_ACCESS_WRITE, true);
  // The blend state is unbound before its delete, which also puts a null handle through the
  // record.
  pipe->bind_blend_state(pipe, nullptr);
  pipe->delete_blend_state(pipe, blend);
  pipe->delete_rasterizer_state(pipe, rasterizer);
  pipe->delete_sampler_state(pipe, sampler);
}

// Calls that the wrapper records by hand, because they hold references or track the buffers.
void bound_calls(pipe_context* pipe, pipe_resource* buffer, pipe_surface* surface) {
  pipe_framebuffer_state framebuffer{.width = 16, .height = 16, .layers = 1, .nr_cbufs = 1};
  framebuffer.cbufs[0] = ref(surface);
  pipe->set_framebuffer_state(pipe, framebuffer);
  // The second view is empty, so one call carries both a slot that binds the buffer and a slot
  // that binds nothing.
  const pipe_image_view images[] = {{.resource = ref(buffer),
                                     .format = PIPE_FORMAT_R32_UINT,
                                     .access = PIPE_IMAGE_ACCESS_WRITE,
                                     .u = {.buf = {16, 32}}},
                                    {}};
  pipe->set_shader_images(pipe, VORL_SHADER_COMPUTE, 1, images, 2);
  const pipe_shader_buffer buffers[] = {{ref(buffer), 0, 64}, {ref(buffer), 64, 16}};
  pipe->set_shader_buffers(pipe, VORL_SHADER_FRAGMENT, 2, buffers, 1, 0b10);
  const pipe_vertex_buffer vertices[] = {{false, 8, {.resource = ref(buffer)}}};
  pipe->set_vertex_buffers(pipe, vertices);
  // Source and destination are the same buffer but do not overlap: bytes 0 to 63 are copied to 128
  // to 191, inside the 256 that the rig allocates.
  pipe->resource_copy_region(pipe, buffer, 0, 128, 0, 0, buffer, 0, box_1d(0, 64));
  pipe_blit_info blit{};
  blit.dst.resource = blit.src.resource = surface->texture;
  blit.dst.box = blit.src.box = box_2d(0, 0, 4, 4);
  blit.mask = PIPE_MASK_RGBA;
  pipe->blit(pipe, blit);
  pipe->generate_mipmap(pipe, surface->texture.get(), surface->texture->format, 0, 0, 0, 0);
  // An empty framebuffer goes through as well, after the one that holds a reference to the
  // surface.
  pipe->set_framebuffer_state(pipe, {});
}

// Runs one script on a bare recording context and on a wrapped one from the same screen, so that
// two logs can be compared. Members are initialised in the order of declaration and each uses
// those above it, so the order matters.
struct replay_rig {
  recording_screen screen;
  recording_context* direct = screen.context();
  // Must stay above `wrapped`, whose initialiser writes through this pointer's address. Declared
  // below it, the null initialiser would wipe out the result, and `behind` would then dereference
  // null.
  tc_context_wrapper* wrapper = nullptr;
  pipe_context* wrapped = screen.wrapped(nullptr, nullptr, &wrapper);
  recording_context& behind = recording_of(wrapper->driver);
  ref<pipe_resource> buffer = ref<pipe_resource>::adopt(screen.buffer(256));
  ref<pipe_resource> texture = ref<pipe_resource>::adopt(screen.texture(PIPE_FORMAT_R8G8B8A8_UNORM, 16, 16));
  ref<pipe_surface> surface = ref<pipe_surface>::adopt(direct->create_surface(direct, texture.get(), {}));

  // The body of a destructor runs before the members go, so the wrapped context is destroyed while
  // the surface, the texture, the buffer and the screen still exist.
  ~replay_rig() { wrapped->destroy(wrapped); }

  // The script goes to the direct context first and then to the wrapped one, with the same buffer
  // and surface. Only the wrapped context is flushed, so its log ends up one call longer. The
  // tests read that log right after this returns, so they rely on the flush coming back only when
  // the replay is done.
  void run(const script& calls) {
    calls(direct, buffer.get(), surface.get());
    calls(wrapped, buffer.get(), surface.get());
    wrapped->flush(wrapped, nullptr, 0);
  }
};

// Compares position by position. The equality of two recorded calls covers the operation and the
// arguments but not the thread, which necessarily may differ between the two logs.
TEST(threaded_context_replay, copied_calls_reach_the_driver_unchanged_and_in_order) {
  replay_rig rig;
  rig.run(copied_calls);
  const std::vector<recorded_call> expected = rig.direct->replayed(), seen = rig.behind.replayed();
  // An assertion and not an expectation, because the loop indexes `seen` by the length of
  // `expected` and would run past the end of a shorter log.
  ASSERT_EQ(seen.size(), expected.size() + 1);  // and the flush
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(seen[i], expected[i]) << seen[i].operation << " " << seen[i].arguments << "\nis not\n"
                                    << expected[i].operation << " " << expected[i].arguments;
  EXPECT_EQ(seen.back().operation, "flush");
}

TEST(threaded_context_replay, calls_that_track_what_they_bind_reach_the_driver_unchanged) {
  replay_rig rig;
  rig.run(bound_calls);
  std::vector<recorded_call> expected = rig.direct->replayed(), seen = rig.behind.replayed();
  // The extra call is again the flush that the rig adds after the script.
  ASSERT_EQ(seen.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(seen[i], expected[i]) << seen[i].operation << " " << seen[i].arguments << "\nis not\n"
                                    << expected[i].operation << " " << expected[i].arguments;
}

// Each of the four calls has a count of zero. The sampler, viewport and sampler view calls leave
// no record, while the scissor call is passed on even when empty.
TEST(threaded_context_replay, calls_that_the_wrapper_drops_are_those_that_do_nothing) {
  replay_rig rig;
  rig.wrapped->bind_sampler_states(rig.wrapped, VORL_SHADER_FRAGMENT, 0, {});
  rig.wrapped->set_viewport_states(rig.wrapped, 0, {});
  rig.wrapped->set_scissor_states(rig.wrapped, 0, {});
  rig.wrapped->set_sampler_views(rig.wrapped, VORL_SHADER_FRAGMENT, 0, {}, 0);
  rig.wrapped->flush(rig.wrapped, nullptr, 0);
  const std::vector<recorded_call> seen = rig.behind.replayed();
  // The two are the empty scissor call and the flush.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].operation, "set_scissor_states");
}

// Ten batches circulate; more calls than they hold make the driver thread replay while the application records.
TEST(threaded_context_replay, calls_beyond_every_batch_are_replayed_in_order_on_the_driver_thread) {
  replay_rig rig;
  // A sample mask takes one slot, so this is at least three times what the whole ring can hold.
  // Recording therefore has to go round and reuse batches that the driver thread has already
  // replayed.
  constexpr uint32_t count = TC_SLOTS_PER_BATCH * TC_BATCH_COUNT * 3;
  for (uint32_t i = 0; i < count; ++i) rig.wrapped->set_sample_mask(rig.wrapped, i);
  rig.wrapped->flush(rig.wrapped, nullptr, 0);
  const std::vector<recorded_call> seen = rig.behind.of("set_sample_mask");
  ASSERT_EQ(seen.size(), count);
  unsigned on_driver_thread = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The recorder writes a space after the argument, so the call for 5 reads "5 ". Asserting
    // stops at the first call out of place, as those after it would probably fail too.
    ASSERT_EQ(seen[i].arguments, std::to_string(i) + " ");
    // The comparison adds one for each call that ran on a thread other than this one.
    on_driver_thread += seen[i].thread != std::this_thread::get_id();
  }
  // Not all of them need to be: whatever is still queued at the final flush may be drained by the
  // waiting thread itself. More than half leaves room for that.
  EXPECT_GT(on_driver_thread, count / 2);
  EXPECT_GT(rig.wrapper->generation, 1u);
}

// A program that still records while the process exits, from a static destructor say: every queue has stopped by
// then and dropped the batches it held, and takes no more.
namespace recording_at_exit {

// Three batches' worth of one-slot records, so that each side fills whole batches and submits them
// instead of staying within the open one.
constexpr uint32_t calls_each_side = TC_SLOTS_PER_BATCH * 3;
// Namespace variables, because a handler given to `atexit` takes no arguments.
pipe_context* wrapped = nullptr;
recording_context* behind = nullptr;

// Numbers the calls from `first`, so the two sides form one run: 0 to n - 1 before the exit begins
// and n to 2n - 1 from within it.
void record(uint32_t first) {
  for (uint32_t i = first; i < first + calls_each_side; ++i) wrapped->set_sample_mask(wrapped, i);
}

// Runs as an exit handler, records the second half and judges both. The size is checked first,
// which catches calls that were lost or replayed twice; then each argument must equal its
// position.
void record_and_check() {
  record(calls_each_side);
  wrapped->flush(wrapped, nullptr, 0);
  const std::vector<recorded_call> seen = behind->of("set_sample_mask");
  bool in_order = seen.size() == 2 * calls_each_side;
  for (uint32_t i = 0; in_order && i < seen.size(); ++i) in_order = seen[i].arguments == std::to_string(i) + " ";
  std::fprintf(stderr, "%zu calls%s\n", seen.size(), in_order ? " in order" : " out of order");
  // Ends the process at once with the verdict as its status, which replaces the one given to
  // `exit`. No further handlers or static destructors run after it.
  std::_Exit(in_order ? 0 : 1);
}

}  // namespace recording_at_exit

TEST(threaded_context_replay, calls_recorded_while_the_process_exits_are_replayed_in_order) {
  // A fresh process, so that the check below is registered before the first queue registers its stop.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit handlers run in the reverse order of registration, so the check registered first runs
  // after the stop that the queue registers later. The status 2 passed to `exit` would come
  // through only if the check did not end the process, and the test would then fail.
  EXPECT_EXIT(
      {
        std::atexit(recording_at_exit::record_and_check);
        auto* screen = new recording_screen;  // lives on into the exit
        tc_context_wrapper* wrapper = nullptr;
        recording_at_exit::wrapped = screen->wrapped(nullptr, nullptr, &wrapper);
        recording_at_exit::behind = &recording_of(wrapper->driver);
        recording_at_exit::record(0);  // some of it may still be queued when the queue stops
        std::exit(2);
      },
      testing::ExitedWithCode(0), std::to_string(2 * recording_at_exit::calls_each_side) + " calls in order\n");
}

TEST(threaded_context_replay, a_flush_from_another_thread_replays_what_this_one_recorded) {
  replay_rig rig;
  for (uint32_t i = 0; i < 1000; ++i) rig.wrapped->set_sample_mask(rig.wrapped, i);
  // Joining at once means that the two threads never use the context at the same time, and that
  // the log may be read here afterwards.
  std::thread([&] { rig.wrapped->flush(rig.wrapped, nullptr, PIPE_FLUSH_END_OF_FRAME); }).join();
  EXPECT_EQ(rig.behind.of("set_sample_mask").size(), 1000u);
  ASSERT_EQ(rig.behind.of("flush").size(), 1u);
  EXPECT_EQ(rig.behind.of("flush")[0].arguments, std::to_string(PIPE_FLUSH_END_OF_FRAME));
}

TEST(threaded_context_replay, destruction_replays_the_queued_work_before_the_driver_goes) {
  recording_screen screen;
  tc_context_wrapper* wrapper = nullptr;
  pipe_context* wrapped = screen.wrapped(nullptr, nullptr, &wrapper);
  // Fetched while the wrapper still exists. The screen owns the recording context, so its log can
  // be read after the destruction below.
  recording_context& behind = recording_of(wrapper->driver);
  for (uint32_t i = 0; i < TC_SLOTS_PER_BATCH * 4; ++i) wrapped->set_sample_mask(wrapped, i);
  wrapped->destroy(wrapped);
  EXPECT_TRUE(behind.destroyed);
  const std::vector<recorded_call> calls = behind.replayed();
  // No flush was asked for, so the one call beyond the masks is the destruction, and it has to
  // come last.
  ASSERT_EQ(calls.size(), TC_SLOTS_PER_BATCH * 4 + 1);
  EXPECT_EQ(calls.back().operation, "destroy");
}

// Fills one batch to its limit and checks that it is left only when the next record no longer
// fits, not at the moment it becomes full.
TEST(threaded_context_replay, a_full_batch_keeps_its_last_slot_for_the_end_marker) {
  replay_rig rig;
  tc_call_batch& batch = rig.wrapper->current_batch();
  // One-slot records until exactly one fits no more.
  while (batch.used_slots < TC_MAX_RECORD_SLOTS) rig.wrapped->set_sample_mask(rig.wrapped, 1);
  EXPECT_EQ(&rig.wrapper->current_batch(), &batch);
  // This record does not fit, so the full batch is submitted and the record becomes the first in
  // the next one, which then has one slot in use.
  rig.wrapped->set_sample_mask(rig.wrapped, 2);
  EXPECT_NE(&rig.wrapper->current_batch(), &batch);
  EXPECT_EQ(rig.wrapper->current_batch().used_slots, 1u);
}

// The second wait finds nothing recorded since the first, so it must neither raise the count nor
// replay the mask again.
TEST(threaded_context_replay, two_synchronisations_in_a_row_count_once) {
  replay_rig rig;
  rig.wrapped->set_sample_mask(rig.wrapped, 1);
  tc_wait_and_drain(*rig.wrapper);
  const uint32_t after_first = rig.wrapper->ring.stats.sync_count;
  tc_wait_and_drain(*rig.wrapper);
  EXPECT_EQ(rig.wrapper->ring.stats.sync_count, after_first);
  EXPECT_EQ(rig.behind.of("set_sample_mask").size(), 1u);
}

TEST(threaded_context_replay, an_asap_callback_on_an_idle_wrapper_runs_at_once_and_a_late_one_in_order) {
  replay_rig rig;
  int ran = 0;
  // Nothing is recorded yet, so there is no order to keep and the callback runs inside the call,
  // without a flush.
  rig.wrapped->callback(rig.wrapped, [](void* data) { ++*static_cast<int*>(data); }, &ran, true);
  EXPECT_EQ(ran, 1);
  rig.wrapped->set_sample_mask(rig.wrapped, 1);
  // Now a mask is waiting in the open batch, and running the callback at once would overtake it.
  // It is queued instead, and the count stays at 1 until the flush submits the batch.
  rig.wrapped->callback(rig.wrapped, [](void* data) { ++*static_cast<int*>(data); }, &ran, true);
  EXPECT_EQ(ran, 1);
  rig.wrapped->flush(rig.wrapped, nullptr, 0);
  EXPECT_EQ(ran, 2);
}

TEST(threaded_context_replay, without_the_thread_the_driver_context_comes_back_itself) {
  scoped_environment environment;
  // Has to be set before the context is wrapped below.
  environment.set("BRELIND_THREAD", "false");
  recording_screen screen;
  tc_context_wrapper* wrapper = nullptr;
  // What comes back is the driver's own context, which the screen owns, so the test has nothing to
  // destroy.
  pipe_context* pipe = screen.wrapped(nullptr, nullptr, &wrapper);
  EXPECT_FALSE(tc_is_wrapper(pipe));
  EXPECT_EQ(wrapper, nullptr);
  EXPECT_EQ(tc_sync_and_unwrap(pipe), pipe);
}

TEST(threaded_context_replay, operations_that_the_driver_lacks_are_absent_from_the_wrapper) {
  recording_screen screen;
  recording_context* driver = screen.context();
  // The entries are cleared before wrapping, because the wrapper's table is filled from what the
  // driver offers at that time.
  driver->set_min_samples = nullptr;
  driver->create_fence_fd = nullptr;
  driver->set_context_param = nullptr;
  // Static, so that the pool outlives the context that is wrapped with it.
  static slab_parent_pool pool(TC_TRANSFER_POOL_ITEM_SIZE, TC_TRANSFER_POOL_ITEMS_PER_PAGE);
  pipe_context* wrapped = tc_context_wrap(driver, pool, nullptr, nullptr, nullptr);
  EXPECT_EQ(wrapped->set_min_samples, nullptr);
  EXPECT_EQ(wrapped->create_fence_fd, nullptr);
  // An exception to the rule: the wrapper offers this operation even where the driver has none.
  EXPECT_NE(wrapped->set_context_param, nullptr);
  EXPECT_NE(wrapped->set_sample_mask, nullptr);
  EXPECT_EQ(wrapped->render_condition_mem, nullptr);
  wrapped->destroy(wrapped);
}

// A driver whose clears run out of memory, and which may have a report of its own.
std::atomic<bool> driver_left_out_work = false;

// Wraps a driver whose `clear` throws, to see how a failure during the replay gets back to the
// caller. The driver's entries are replaced before it is wrapped, and `driver_report` may be null.
struct exhausted_rig {
  explicit exhausted_rig(bool (*driver_report)(pipe_context*)) {
    driver->take_out_of_memory = driver_report;
    driver->clear = [](pipe_context*, uint32_t, const pipe_scissor_state*, const color_union&, double, unsigned) {
      throw std::bad_alloc();
    };
    pipe = tc_context_wrap(driver, pool, nullptr, nullptr, nullptr);
  }
  ~exhausted_rig() { pipe->destroy(pipe); }

  // Drains first, since a recorded clear fails only when it is replayed. Asked earlier, the
  // wrapper could not know of the loss yet.
  bool replay_and_take() {
    tc_wait_and_drain(tc_wrapper_of(pipe));
    return pipe->take_out_of_memory(pipe);
  }

  // Shared by the rigs and never destroyed before them, as it has static storage.
  inline static slab_parent_pool pool{TC_TRANSFER_POOL_ITEM_SIZE, TC_TRANSFER_POOL_ITEMS_PER_PAGE};
  recording_screen screen;
  recording_context* driver = screen.context();
  pipe_context* pipe = nullptr;
};

// Two clears fail in each round, yet the report is given once and then reset. The second round
// shows that a later failure is reported afresh.
TEST(threaded_context_replay, a_call_dropped_for_want_of_memory_is_reported_once_and_the_calls_after_it_run) {
  exhausted_rig rig(nullptr);  // the driver has no report of its own
  ASSERT_NE(rig.pipe->take_out_of_memory, nullptr);
  EXPECT_FALSE(rig.replay_and_take());
  for (int round = 0; round < 2; ++round) {
    rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, {}, 1, 0);
    rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, {}, 1, 0);
    rig.pipe->set_blend_color(rig.pipe, {{0.25f, 0.5f, 0.75f, 1}});
    EXPECT_TRUE(rig.replay_and_take()) << "round " << round;
    EXPECT_FALSE(rig.pipe->take_out_of_memory(rig.pipe)) << "round " << round;
    // The blend colour recorded behind the failing clears still arrives: one after the first
    // round, two after the second.
    EXPECT_EQ(rig.driver->of("set_blend_color").size(), size_t(round + 1));
  }
  rig.pipe->set_blend_color(rig.pipe, {{1, 1, 1, 1}});
  EXPECT_FALSE(rig.replay_and_take());
}

TEST(threaded_context_replay, the_drivers_own_report_of_work_left_out_comes_with_the_wrappers) {
  // Reading and resetting in one step makes the driver's report one that can be taken once, like
  // the wrapper's.
  exhausted_rig rig([](pipe_context*) { return driver_left_out_work.exchange(false); });
  struct {
    bool dropped, left_out;
  } const cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    if (c.dropped) rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, {}, 1, 0);
    driver_left_out_work = c.left_out;
    EXPECT_EQ(rig.replay_and_take(), c.dropped || c.left_out) << c.dropped << c.left_out;
    // Matters most when both are true: if the wrapper's own report cut the question short, the
    // driver's would remain and turn up as a second loss at the next call.
    EXPECT_FALSE(driver_left_out_work) << "the driver's report is taken with the wrapper's";
    EXPECT_FALSE(rig.pipe->take_out_of_memory(rig.pipe));
  }
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// The token handed over with the latest fence, kept here so that the tests can see which wrapper,
// if any, still owns its batch.
ref<tc_batch_token> made_for;

void make_fence(pipe_context*, tc_batch_token* token, fence_handle** slot) {
  made_for.reset(token);
  *slot = new_recording_fence();
}

struct fence_rig {
  fence_rig() {
    options.make_fence = make_fence;
    pipe = screen.wrapped(&options, nullptr, &wrapper);
  }
  // The token is let go first, so that this variable does not carry it over into the next test.
  ~fence_rig() {
    made_for.reset();
    pipe->destroy(pipe);
  }

  recording_screen screen;
  tc_wrap_options options;
  tc_context_wrapper* wrapper = nullptr;
  pipe_context* pipe = nullptr;
};

// Follows a fence from a deferred flush to its wait. The flush is only recorded, the token names
// the wrapper as owner while the batch is open, and waiting through the same context submits the
// batch and clears the owner.
TEST(threaded_context_fences, a_deferred_flush_leaves_the_batch_open_until_its_fence_is_waited_for) {
  fence_rig rig;
  recording_context& driver = recording_of(rig.wrapper->driver);
  rig.pipe->set_sample_mask(rig.pipe, 1);
  pipe_fence fence(&rig.screen.screen);
  rig.pipe->flush(rig.pipe, fence.receive(), PIPE_FLUSH_DEFERRED);
  ASSERT_TRUE(fence);
  EXPECT_EQ(recording_fence_references(fence.get()), 2);  // the caller's and the record's
  EXPECT_GT(rig.wrapper->current_batch().used_slots, 0u);
  EXPECT_EQ(made_for->owner, rig.wrapper);

  // Without a preference for an asynchronous flush this returns after the replay, so the driver's
  // log can be read directly below.
  tc_flush_for_fence(rig.pipe, made_for.get(), false);
  EXPECT_EQ(made_for->owner, nullptr);
  const std::vector<recorded_call> calls = driver.replayed();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].operation, "flush");
  EXPECT_EQ(calls[1].arguments, std::to_string(PIPE_FLUSH_DEFERRED));
  // The replayed record has given up its reference and the caller's is left.
  EXPECT_EQ(recording_fence_references(fence.get()), 1);
}

// Only the thread that records into a context may submit its batch: a wait that passes another context, the driver's
// own, or none must leave the batch open, whatever the timeout.
TEST(threaded_context_fences, a_wait_through_any_other_context_leaves_the_batch_open) {
  fence_rig rig;
  recording_context& driver = recording_of(rig.wrapper->driver);
  recording_screen other_screen;
  pipe_context* other = other_screen.wrapped();
  rig.pipe->set_sample_mask(rig.pipe, 1);
  pipe_fence fence(&rig.screen.screen);
  rig.pipe->flush(rig.pipe, fence.receive(), PIPE_FLUSH_DEFERRED);
  const ref<tc_batch_token> token = made_for;
  // The index of the open batch. As long as it and the slot count stay the same, nothing was
  // submitted and nothing further was recorded.
  const uint32_t batch = rig.wrapper->ring.next;
  const uint16_t recorded = rig.wrapper->current_batch().used_slots;

  // Three waiters with two preferences each make six attempts, and none may touch the batch. The
  // cast gives the list a single element type, which a bare null would not.
  for (pipe_context* waiter : {static_cast<pipe_context*>(nullptr), other, rig.wrapper->driver})
    for (const bool prefer_async : {false, true}) tc_flush_for_fence(waiter, token.get(), prefer_async);
  EXPECT_EQ(rig.wrapper->ring.next, batch);
  EXPECT_EQ(rig.wrapper->current_batch().used_slots, recorded);
  EXPECT_EQ(token->owner, rig.wrapper);
  EXPECT_TRUE(driver.replayed().empty());

  // The context that recorded the batch may submit it. As an asynchronous flush is preferred here,
  // only the submission is checked and not the replay.
  tc_flush_for_fence(rig.pipe, token.get(), true);
  EXPECT_NE(rig.wrapper->ring.next, batch);
  EXPECT_EQ(token->owner, nullptr);
  other->destroy(other);
}

TEST(threaded_context_fences, an_asynchronous_flush_submits_without_waiting) {
  fence_rig rig;
  recording_context& driver = recording_of(rig.wrapper->driver);
  rig.pipe->set_sample_mask(rig.pipe, 1);
  const uint32_t batch = rig.wrapper->ring.next;
  pipe_fence fence(&rig.screen.screen);
  rig.pipe->flush(rig.pipe, fence.receive(), PIPE_FLUSH_ASYNC);
  // The batch has moved on and the token has lost its owner by the time the call returns. Neither
  // depends on how far the driver thread has come, so both can be checked before the wait.
  EXPECT_NE(rig.wrapper->ring.next, batch);
  EXPECT_EQ(made_for->owner, nullptr);
  tc_sync_and_unwrap(rig.pipe);
  EXPECT_EQ(driver.of("flush").size(), 1u);
}

TEST(threaded_context_fences, a_driver_that_signals_its_flushes_releases_the_buffer_lists) {
  recording_screen screen;
  tc_wrap_options options{.driver_signals_flush = true};
  tc_context_wrapper* wrapper = nullptr;
  pipe_context* pipe = screen.wrapped(&options, nullptr, &wrapper);
  // Read before anything is submitted, since the wrapper may move to another list afterwards.
  const uint32_t list = wrapper->next_list;
  pipe->set_sample_mask(pipe, 1);
  tc_wait_and_drain(*wrapper);
  // The batch has been replayed, but with this option that is not enough to signal its list. It
  // stays unsignalled until the driver reports its flush below.
  EXPECT_FALSE(wrapper->buffer_lists[list].flushed.is_signalled());
  tc_notify_driver_flush(wrapper);
  EXPECT_TRUE(wrapper->buffer_lists[list].flushed.is_signalled());
  pipe->destroy(pipe);
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

struct sized_call {
  const char* name;
  std::function<void(pipe_context*, pipe_resource* buffer)> call;
  unsigned slots;
};

// Measures a record by how far it advances the open batch. Unbinding needs no room for a buffer,
// so it costs one slot, where binding 16 bytes of a buffer costs three.
TEST(threaded_context_records, unbinding_forms_take_one_slot) {
  const sized_call calls[] = {
      {"no vertex buffers", [](pipe_context* pipe, pipe_resource*) { pipe->set_vertex_buffers(pipe, {}); }, 1},
      {"no constant buffer",
       [](pipe_context* pipe, pipe_resource*) { pipe->set_constant_buffer(pipe, VORL_SHADER_VERTEX, 0, {}); }, 1},
      {"an empty constant buffer",
       [](pipe_context* pipe, pipe_resource*) {
         // A description without a buffer or user data counts as unbinding, the same as passing
         // none at all.
         const pipe_constant_buffer none{};
         pipe->set_constant_buffer(pipe, VORL_SHADER_VERTEX, 0, none);
       },
       1},
      {"a constant buffer",
       [](pipe_context* pipe, pipe_resource* buffer) {
         const pipe_constant_buffer bound{ref(buffer), 0, 16, nullptr};
         pipe->set_constant_buffer(pipe, VORL_SHADER_VERTEX, 0, bound);
       },
       3},
      {"a sample mask", [](pipe_context* pipe, pipe_resource*) { pipe->set_sample_mask(pipe, 1); }, 1},
  };
  for (const sized_call& sized : calls) {
    // A new rig for each case gives it a nearly empty batch, so the record cannot spill into the
    // next one and upset the difference.
    replay_rig rig;
    const unsigned before = rig.wrapper->current_batch().used_slots;
    sized.call(rig.wrapped, rig.buffer.get());
    EXPECT_EQ(rig.wrapper->current_batch().used_slots - before, sized.slots) << sized.name;
  }
}

TEST(threaded_context_records, user_constants_are_copied_into_an_upload) {
  replay_rig rig;
  const float values[4] = {1, 2, 3, 4};
  // There is no buffer here, only a pointer to 16 bytes on the stack. The caller may reuse them
  // after the call, so the driver must be given a buffer with a copy.
  const pipe_constant_buffer user{nullptr, 0, sizeof values, values};
  rig.wrapped->set_constant_buffer(rig.wrapped, VORL_SHADER_FRAGMENT, 2, user);
  rig.wrapped->flush(rig.wrapped, nullptr, 0);
  const std::vector<recorded_call> binds = rig.behind.of("set_constant_buffer");
  ASSERT_EQ(binds.size(), 1u);
  EXPECT_EQ(binds[0].arguments, "4 2 1");  // the stage, the slot, and the upload's buffer
}

// Counts the driver's calls without flushing, so that a rise in the count shows which call had to
// wait.
TEST(threaded_context_records, what_needs_the_driver_at_once_waits_and_what_can_fail_first_does_not) {
  replay_rig rig;
  rig.wrapped->set_sample_mask(rig.wrapped, 1);
  // At 512 characters the marker is still copied into the batch; one character more, below, makes
  // the wrapper drain the queue and call the driver itself.
  rig.wrapped->emit_string_marker(rig.wrapped, std::string(512, 'm'));
  EXPECT_EQ(rig.behind.replayed().size(), 0u);
  const ref<pipe_resource> texture = rig.texture;
  // Refused before anything is recorded or drained: the log stays empty, and the call is not among
  // those counted below either.
  EXPECT_FALSE(rig.wrapped->generate_mipmap(rig.wrapped, texture.get(), PIPE_FORMAT_NONE, 0, 1, 0, 0));
  EXPECT_EQ(rig.behind.replayed().size(), 0u);
  rig.wrapped->emit_string_marker(rig.wrapped, std::string(513, 'm'));
  // The mask and the short marker are drained first and the long marker follows, which makes
  // three.
  EXPECT_EQ(rig.behind.replayed().size(), 3u);
  rig.wrapped->set_sample_mask(rig.wrapped, 2);
  rig.wrapped->get_timestamp(rig.wrapped);
  // The second mask and the timestamp query make five, as a call that returns a value has to wait
  // for what was recorded before it.
  EXPECT_EQ(rig.behind.replayed().size(), 5u);
}

// The driver thread may send a message at any time, which only a callback that allows other threads may take.
TEST(threaded_context_records, a_debug_callback_reaches_the_driver_only_if_it_may_be_called_from_any_thread) {
  const struct {
    bool async;
    bool reaches_driver;
  } cases[] = {{false, false}, {true, true}};
  for (const auto& [async, reaches_driver] : cases) {
    replay_rig rig;
    rig.wrapped->set_sample_mask(rig.wrapped, 1);
    const debug_callback callback{.async = async};
    // Goes to the driver without a flush, but only after the recorded mask has been replayed. A
    // callback that is not marked `async` is replaced by none, which the recorder writes as "0 ".
    rig.wrapped->set_debug_callback(rig.wrapped, &callback);
    const std::vector<recorded_call> replayed = rig.behind.replayed();
    ASSERT_EQ(replayed.size(), 2u) << "the recorded mask comes first";
    EXPECT_EQ(replayed[1].operation, "set_debug_callback");
    EXPECT_EQ(replayed[1].arguments == "0 ", !reaches_driver) << replayed[1].arguments;
  }
}

}  // namespace
}  // namespace brelind
