// Calls for which lanepipe runs out of memory on the driver thread are dropped and reported, and the calls after them
// still run.
#include <memory>
#include <thread>

#include "pipe/auxiliary/threaded_context/wrapper.h"
#include "support/allocation/allocation_watch.h"
#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

constexpr vec4 white = {1, 1, 1, 1}, black = {0, 0, 0, 0};

// Made and ended by callbacks, on the thread that replays them.
std::unique_ptr<scoped_failing_allocations> failing;
std::thread::id failing_thread;

void start_failing(void*) {
  failing_thread = std::this_thread::get_id();
  failing = std::make_unique<scoped_failing_allocations>();
}
void stop_failing(void*) { failing.reset(); }

// The draw module drops a draw it cannot allocate for by itself; a clear that must open a new scene throws.
TEST(out_of_memory, calls_the_driver_cannot_allocate_for_on_its_thread_are_dropped_and_drawing_goes_on) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched under the thread sanitiser";
  driver_rig rig(create_tested_screen);
  ASSERT_NE(rig.pipe->callback, nullptr);
  const rig_vertex left[] = {{{0, 0, 0, 1}, white}, {{8, 0, 0, 1}, white},  {{0, 16, 0, 1}, white},
                             {{8, 0, 0, 1}, white}, {{8, 16, 0, 1}, white}, {{0, 16, 0, 1}, white}};
  const rig_vertex right[] = {{{8, 0, 0, 1}, white},  {{16, 0, 0, 1}, white},  {{8, 16, 0, 1}, white},
                              {{16, 0, 0, 1}, white}, {{16, 16, 0, 1}, white}, {{8, 16, 0, 1}, white}};
  for (int round = 0; round < 2; ++round) {
    rig.pipe->flush(rig.pipe, nullptr, 0);  // so that the clear needs a new scene
    rig.pipe->callback(rig.pipe, start_failing, nullptr, false);
    rig.pipe->clear(rig.pipe, PIPE_CLEAR_COLOR0, nullptr, {.f = {1, 0, 0, 1}}, 1, 0);
    rig.draw(VORL_PRIM_TRIANGLES, left);
    rig.pipe->callback(rig.pipe, stop_failing, nullptr, false);
    rig.draw(VORL_PRIM_TRIANGLES, right);
    tc_submit_batch(tc_wrapper_of(rig.pipe), false);  // to the driver thread
    rig.pipe->flush(rig.pipe, nullptr, 0);
    EXPECT_NE(failing_thread, std::this_thread::get_id()) << "round " << round;
    EXPECT_TRUE(is_near(rig.pixel(3, 5), black)) << "round " << round;
    EXPECT_TRUE(is_near(rig.pixel(12, 5), white)) << "round " << round;
    EXPECT_TRUE(rig.pipe->take_out_of_memory(rig.pipe)) << "round " << round;
    EXPECT_FALSE(rig.pipe->take_out_of_memory(rig.pipe)) << "round " << round;
  }
}

}  // namespace
}  // namespace brelind
