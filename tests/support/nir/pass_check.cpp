/*
 * Checks that a pass preserves what a shader computes, by interpreting it before and after under
 * the same seeds. The shader is changed in place, so the expected results and the printed text are
 * taken before the pass runs. The random variant repeats this over generated shaders.
 */
#include "support/nir/pass_check.h"

#include "compiler/nir/core/print.h"
#include "compiler/nir/core/validate.h"

namespace brelind {
namespace {

constexpr uint32_t input_seeds = 4;

}  // namespace

testing::AssertionResult nir_pass_keeps_results(nir_shader* shader, nir_test_pass pass, bool* progress) {
  const std::string before = nir_shader_to_string(shader);
  if (const std::string errors = nir_validation_errors(shader); !errors.empty())
    return testing::AssertionFailure() << "invalid before the pass:\n" << errors << before;
  std::vector<nir_run_result> expected;
  for (uint32_t seed = 0; seed < input_seeds; seed++) expected.push_back(nir_interpret(shader, {.seed = seed}));

  const bool changed = pass(shader);
  if (progress) *progress = changed;
  // Prints the shader when called, so it must be used after the pass for the "after" text to be
  // right.
  auto failure = [&](const std::string& what) {
    return testing::AssertionFailure() << what << "\nbefore:\n" << before << "after:\n" << nir_shader_to_string(shader);
  };
  if (const std::string errors = nir_validation_errors(shader); !errors.empty())
    return failure("invalid after the pass:\n" + errors);
  if (!changed && nir_shader_to_string(shader) != before) return failure("changed without reporting progress");
  for (uint32_t seed = 0; seed < input_seeds; seed++) {
    const nir_run_result actual = nir_interpret(shader, {.seed = seed});
    // An error fails the check even when both runs report the same one, since equal errors prove
    // nothing about the results.
    if (actual != expected[seed] || !actual.error.empty())
      return failure("expected" + testing::PrintToString(expected[seed]) + "\nbut got " +
                     testing::PrintToString(actual));
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult nir_pass_keeps_random_results(nir_test_pass pass, const nir_random_shader_options& options,
                                                       unsigned count) {
  // Declared before the shaders, so it outlives each of them.
  const glsl_type_cache_reference types;
  bool any_progress = false;
  for (uint32_t seed = 0; seed < count; seed++) {
    bool progress = false;
    testing::AssertionResult result = nir_pass_keeps_results(nir_random_shader(seed, options).get(), pass, &progress);
    if (!result) return result << "random shader " << seed;
    any_progress |= progress;
  }
  // A pass that never applied would succeed trivially, so at least one shader must change; a count
  // of 0 fails too.
  return any_progress ? testing::AssertionSuccess() : testing::AssertionFailure() << "the pass changed no shader";
}

}  // namespace brelind
