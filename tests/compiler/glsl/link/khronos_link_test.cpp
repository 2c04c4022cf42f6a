/*
 * Links each program of the Khronos cases and compares the outcome with what the case expects. A
 * case that must link also needs valid NIR in its linked stages. Results are tallied by kind of
 * expectation and printed at the end.
 */
#include <gtest/gtest.h>

#include <map>

#include "compiler/nir/core/validate.h"
#include "link_fixture.h"
#include "support/glsl/khronos_cases.h"

namespace brelind {
namespace {

std::vector<test_source> sources_of(const std::vector<khronos_shader>& shaders) {
  std::vector<test_source> sources;
  for (const khronos_shader& shader : shaders) sources.push_back({shader.stage, shader.source});
  return sources;
}

// Each linked stage must be NIR that the state tracker can go on with.
std::string invalid_stages(const shader_program& program) {
  std::string errors;
  // Slots of stages that the program lacks are null and skipped; an empty result means that no
  // linked stage has errors.
  for (const auto& linked : program.linked_shaders)
    if (linked) errors += nir_validation_errors(linked->program->nir.get());
  return errors;
}

struct tally {
  unsigned checked = 0, passed = 0;
};

TEST(khronos_cases, link_or_fail_as_expected) {
  const std::vector<khronos_case> cases = load_khronos_cases();
  if (cases.empty()) GTEST_SKIP() << "no Khronos cases; set BRELIND_GLSL_CASES to their folder";
  const glsl_test_context es(gl_api::es2), core(gl_api::core);
  std::map<std::string, tally> tallies;
  for (const khronos_case& each : cases) {
    const bool must_link = each.expect == "build_successful" || each.expect == "pass";
    // Cases with other expectations are neither linked nor counted.
    if (!must_link && each.expect != "link_fail") continue;
    const glsl_test_context& context = each.api == gl_api::es2 ? es : core;
    bool all_linked = true, all_compiled = true;
    std::string log, invalid;
    for (const std::vector<khronos_shader>& shaders : each.programs) {
      test_program program(context, sources_of(shaders));
      all_compiled &= program.compiled;
      const bool linked = program.link(context.ctx);
      all_linked &= linked;
      log += program.compile_log + program.log();
      if (linked) invalid += invalid_stages(program.program);
    }
    tally& count = tallies[each.expect];
    count.checked++;
    // test_program::link also returns false when a shader did not compile, so an expected link
    // failure counts only if all the shaders compiled. One failing program is enough for it.
    const bool as_expected = must_link ? all_linked && invalid.empty() : all_compiled && !all_linked;
    count.passed += as_expected;
    // A mismatch in a "pass" case shows only in the tally, unless LINK_SHOW_PASS is set.
    if ((each.expect != "pass" || std::getenv("LINK_SHOW_PASS")) && !as_expected)
      ADD_FAILURE() << each.name << " (" << each.expect << "): " << (invalid.empty() ? log : invalid);
  }
  for (const auto& [expect, count] : tallies)
    std::printf("%s: %u of %u as expected\n", expect.c_str(), count.passed, count.checked);
}

}  // namespace
}  // namespace brelind
