/*
 * Checks fragment shader rewrites that add a polygon stipple texture or scale colours by coverage.
 * The stipple test puts one table of used sampler units through both the TGSI and the NIR rewrite,
 * which must agree on the unit they pick. The coverage test builds a small NIR shader, lowers it
 * for points or lines, and looks at which colour stores changed. A fresh shader is built for each
 * case, since the NIR lowerings change theirs in place.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "compiler/nir/core/shader.h"
#include "pipe/draw/fragment/rewrites.h"
#include "pipe/interface/limits.h"
#include "support/nir/test_shader.h"
#include "support/tgsi/assembled.h"

namespace brelind {
namespace {

// The units that a shader samples through, and the one that the stipple sampler should get: none when all are taken.
struct stipple_unit_case {
  std::vector<unsigned> used;
  std::optional<unsigned> expected;
};

TEST(polygon_stipple_rewrite, takes_a_free_sampler_unit_or_none) {
  std::vector<unsigned> all(PIPE_MAX_SAMPLERS);
  std::iota(all.begin(), all.end(), 0u);
  std::vector<unsigned> all_but_last(all.begin(), all.end() - 1);
  // The lowest free unit wins, not the one after the highest used: {31} gives 0 and {0, 31} gives
  // 1. With units 0 to 30 taken, only 31 is left.
  const std::vector<stipple_unit_case> cases = {{{}, 0},   {{0, 1, 2}, 3}, {all_but_last, 31},
                                                {{31}, 0}, {{0, 31}, 1},   {all, std::nullopt}};
  for (const auto& [used, expected] : cases) {
    SCOPED_TRACE(testing::Message() << used.size() << " units used, the last "
                                    << (used.empty() ? -1 : int(used.back())));

    std::string text = "FRAG\n";
    for (unsigned unit : used) text += "DCL SAMP[" + std::to_string(unit) + "]\n";
    const tgsi_tokens tokens =
        tgsi_assembled(text + "DCL OUT[0], COLOR\nIMM[0] FLT32 {1, 1, 1, 1}\nMOV OUT[0], IMM[0]\nEND\n");
    ASSERT_FALSE(tokens.empty());
    const draw_rewritten_tokens rewritten = pstipple_create_fragment_shader(tokens.data(), false, false);
    // Empty tokens are how the TGSI rewrite reports that no unit was free, so `index` is checked
    // only when there is a result.
    EXPECT_EQ(rewritten.tokens.empty(), !expected);
    if (expected) EXPECT_EQ(rewritten.index, *expected);

    nir_test_shader nir;
    // The NIR shader has no sampler declarations here, and its used units are given through
    // `textures_used`.
    for (unsigned unit : used) nir.shader->info.textures_used[unit] = true;
    EXPECT_EQ(lower_pstipple_fs(nir.shader.get(), true, false), expected);
    // When no unit is free, no texture instruction may have been added.
    if (!expected) EXPECT_EQ(nir.count<nir_tex_instr>(), 0);
  }
}

// A smooth point's coverage scales the alpha of colour 0 alone; a smooth line's that of every colour.
TEST(coverage_rewrites, a_smooth_points_coverage_scales_only_colour_0) {
  for (const bool point : {true, false}) {
    SCOPED_TRACE(point ? "point" : "line");
    nir_test_shader nir;
    const std::array colors = {FRAG_RESULT_DATA0, FRAG_RESULT_DATA1};
    for (const gl_frag_result location : colors) {
      nir_variable* output = nir_variable_create(nir.shader.get(), nir_var_shader_out, glsl_vec4_type, "color");
      output->data.location = location;
      // Each colour starts as a stored constant, so a store whose value no longer comes straight
      // from a constant has been scaled.
      nir.b.store(output, nir.b.imm_fvec({1, 1, 1, 0.5}));
    }
    point ? lower_aapoint_fs(nir.shader.get()) : lower_aaline_fs(nir.shader.get());
    std::vector<gl_frag_result> scaled;
    for (nir_instr& instr : nir.b.impl->each())
      if (auto* store = instr.as<nir_intrinsic_instr>(); store && store->intrinsic == nir_intrinsic_store_deref)
        if (!store->src[1].ssa->parent_instr->is<nir_load_const_instr>())
          scaled.push_back(gl_frag_result(store->deref()->root_variable()->data.location));
    EXPECT_EQ(scaled, point ? std::vector{FRAG_RESULT_DATA0} : std::vector(colors.begin(), colors.end()));
  }
}

}  // namespace
}  // namespace brelind
