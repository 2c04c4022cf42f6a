// What the shared driver tests need of the program that they are linked into.
#pragma once

#include <gtest/gtest.h>

#include "pipe/interface/fence.h"
#include "support/pipe/driver_rig.h"

namespace brelind {

pipe_screen* create_tested_screen(soft_winsys& winsys);

// What some tests need of a device that the driver interface has no capability for.
enum class suite_requirement {
  logic_operations,
  offset_polygons_drawn_as_lines,
  sprite_coordinates,
  polygon_stipple,
  nan_coordinates_filtered_at_the_last_texel,
};

// Set by a test program whose device lacks some of them: it returns why a test that needs the requirement must skip,
// or null when the device meets it.
inline const char* (*tested_screen_lacks)(pipe_screen* screen, suite_requirement requirement) = nullptr;

inline const char* missing_requirement(pipe_screen* screen, suite_requirement requirement) {
  return tested_screen_lacks ? tested_screen_lacks(screen, requirement) : nullptr;
}

inline testing::AssertionResult is_near(const vec4& actual, const vec4& expected, float tolerance = 1e-4f) {
  for (size_t i = 0; i < actual.size(); ++i)
    if (!(std::abs(actual[i] - expected[i]) <= tolerance))
      return testing::AssertionFailure() << testing::PrintToString(actual) << " is not "
                                         << testing::PrintToString(expected);
  return testing::AssertionSuccess();
}

// Lets every call made so far run to its end, and the records that hold objects for it go.
inline void finish(driver_rig& rig) {
  pipe_fence fence(rig.screen);
  rig.pipe->flush(rig.pipe, fence.receive(), 0);
  ASSERT_TRUE(fence);
  EXPECT_TRUE(fence.finish(PIPE_TIMEOUT_INFINITE, rig.pipe));
}

}  // namespace brelind
