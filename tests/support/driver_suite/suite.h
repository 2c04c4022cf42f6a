// What the shared driver tests need of the program that they are linked into.
#pragma once

#include <gtest/gtest.h>

#include "support/pipe/driver_rig.h"

namespace brelind {

pipe_screen* create_tested_screen(soft_winsys& winsys);

inline testing::AssertionResult is_near(const vec4& actual, const vec4& expected, float tolerance = 1e-4f) {
  for (size_t i = 0; i < actual.size(); ++i)
    if (!(std::abs(actual[i] - expected[i]) <= tolerance))
      return testing::AssertionFailure() << testing::PrintToString(actual) << " is not "
                                         << testing::PrintToString(expected);
  return testing::AssertionSuccess();
}

}  // namespace brelind
