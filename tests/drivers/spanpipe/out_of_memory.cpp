// A draw that the draw module leaves out for want of memory is told to the state tracker, which reports it as
// GL_OUT_OF_MEMORY; the draws after it draw again.
#include <new>
#include <vector>

#include "drivers/spanpipe/spanpipe.h"
#include "support/allocation/allocation_watch.h"
#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

TEST(spanpipe_out_of_memory, a_draw_left_out_is_told_once_and_the_next_draws) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations cannot be made to fail in this build";
  driver_rig rig(spanpipe_create_screen, 16, 16);
  ASSERT_NE(rig.pipe->take_out_of_memory, nullptr);
  constexpr vec4 white = {1, 1, 1, 1};
  // Enough vertices that the draw module must grow its buffers for them.
  std::vector<rig_vertex> points;
  for (int i = 0; i < 4096; ++i) points.push_back({{float(i % 16) + 0.5f, float(i / 16 % 16) + 0.5f, 0, 1}, white});
  EXPECT_FALSE(rig.pipe->take_out_of_memory(rig.pipe));
  // The rig's own copies of the vertices come first; the draw that gets past them but not through the draw module
  // is the one to be told.
  bool told = false;
  for (size_t allowed = 1; allowed < 256 && !told; ++allowed) try {
      const scoped_failing_allocations failing(allowed);
      rig.draw(VORL_PRIM_POINTS, points);
      told = rig.pipe->take_out_of_memory(rig.pipe);
    } catch (const std::bad_alloc&) {
    }
  EXPECT_TRUE(told);
  EXPECT_FALSE(rig.pipe->take_out_of_memory(rig.pipe));
  rig.draw(VORL_PRIM_POINTS, points);
  EXPECT_FALSE(rig.pipe->take_out_of_memory(rig.pipe));
  EXPECT_TRUE(is_near(rig.pixel(5, 7), white));
}

}  // namespace
}  // namespace brelind
