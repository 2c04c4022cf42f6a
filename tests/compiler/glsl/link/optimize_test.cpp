#include <gtest/gtest.h>

#include "compiler/glsl/link/optimize.h"
#include "compiler/nir/core/shader.h"
#include "support/nir/pass_check.h"

namespace brelind {
namespace {

bool optimize(nir_shader* shader) {
  glsl_nir_optimize_loop(shader);
  return true;
}

// The loop runs its passes to a fixed point; whatever they do, the shader computes what it did.
TEST(optimize_loop, keeps_what_shaders_compute) {
  glsl_type_cache_reference types;
  EXPECT_TRUE(nir_pass_keeps_random_results(optimize, {.ssa = false, .aggregates = true}, 60));
  EXPECT_TRUE(nir_pass_keeps_random_results(optimize, {.discards = true}, 60));
}

TEST(optimize_loop, lowers_flrp_only_once) {
  glsl_type_cache_reference types;
  const tree_ptr<nir_shader> shader = nir_random_shader(7);
  EXPECT_FALSE(shader->info.flrp_lowered);
  glsl_nir_optimize_loop(shader.get());
  EXPECT_TRUE(shader->info.flrp_lowered);
}

}  // namespace
}  // namespace brelind
