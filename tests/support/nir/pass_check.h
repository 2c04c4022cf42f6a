// Checks a pass against the interpreter: `EXPECT_TRUE(nir_pass_keeps_results(shader, nir_opt_dead_code));`.
#pragma once

#include <gtest/gtest.h>

#include "support/nir/interpreter.h"
#include "support/nir/random_shader.h"

namespace brelind {

using nir_test_pass = function_ref<bool(nir_shader*)>;

// Runs the pass once. The shader must be valid before and after and give the same results for several seeds, and
// must print the same if the pass reports no progress. `progress`, if given, receives what the pass returned.
testing::AssertionResult nir_pass_keeps_results(nir_shader* shader, nir_test_pass pass, bool* progress = nullptr);

// The same on `count` random shaders, at least one of which the pass must change.
testing::AssertionResult nir_pass_keeps_random_results(nir_test_pass pass,
                                                       const nir_random_shader_options& options = {},
                                                       unsigned count = 100);

}  // namespace brelind
