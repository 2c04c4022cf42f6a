/*
 * Translates every shader of each loaded Khronos case and compares the collected compile errors
 * with the outcome the case expects.
 */
#include <gtest/gtest.h>

#include "support/glsl/khronos_cases.h"
#include "support/glsl/translated_shader.h"

namespace brelind {
namespace {

TEST(khronos_cases, compile_or_fail_as_expected) {
  const std::vector<khronos_case> cases = load_khronos_cases();
  if (cases.empty()) GTEST_SKIP() << "no Khronos cases; set BRELIND_GLSL_CASES to their folder";
  const glsl_test_context es(gl_api::es2), core(gl_api::core);
  const builtin_functions_reference builtins;
  for (const khronos_case& each : cases) {
    // Pooled over all programs of the case, so one failing shader is enough to satisfy
    // compile_fail.
    std::string errors;
    for (const std::vector<khronos_shader>& program : each.programs)
      for (const khronos_shader& source : program) {
        const translated_shader shader((each.api == gl_api::es2 ? es : core).ctx, source.stage, source.source);
        // Must be empty even for shaders that are rightly refused.
        EXPECT_EQ(shader.violation, "") << each.name;
        if (shader.state->error) errors += shader.state->info_log;
      }
    if (each.expect == "compile_fail" && errors.empty()) ADD_FAILURE() << each.name << " was accepted";
    // A case that may fail but isn't marked compile_fail passes either way.
    if (!each.may_fail_to_compile() && !errors.empty()) ADD_FAILURE() << each.name << " was refused: " << errors;
  }
}

}  // namespace
}  // namespace brelind
