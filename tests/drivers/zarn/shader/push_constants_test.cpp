// The driver's push-constant block, as the translator declares it, against the layout that the draw code writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "compiler/nir/core/builder.h"
#include "drivers/zarn/compiler/nir_to_spirv.h"
#include "drivers/zarn/draw/push_constants.h"
#include "support/spirv/module_builder.h"

namespace brelind {
namespace {

#define REQUIRE_VALIDATOR()                                     \
  if (std::system("command -v spirv-val >/dev/null 2>&1") != 0) \
  GTEST_SKIP() << "spirv-val is not installed (tools/setup installs spirv-tools)"

// A vertex shader with the driver's block, whose position `body` writes from the block's members.
std::unique_ptr<spirv_shader> vertex_module(const std::function<nir_def*(nir_builder&)>& body) {
  glsl_type_cache_reference types;
  nir_shader_compiler_options options;
  nir_builder b = nir_builder_init_simple_shader(VORL_SHADER_VERTEX, &options);
  zarn_add_gfx_push_constant_block(b.shader);
  nir_variable* pos = nir_variable_create(b.shader, nir_var_shader_out, glsl_vec4_type, "gl_Position");
  pos->data.location = VARYING_SLOT_POS;
  b.store(pos, body(b));
  zarn_spirv_target target;
  std::unique_ptr<spirv_shader> module = nir_to_spirv(*b.shader, {}, target);
  tree_free(b.shader);
  if (module) EXPECT_EQ(spirv_validation_errors(module->words, "vulkan1.0"), "");
  return module;
}

// A member's offset that other uses make a signed constant still names the member with a constant, as a struct
// index must be: base vertex lowering compares against constants that the offset shares.
TEST(gfx_push_constants, an_offset_shared_with_signed_uses_stays_a_constant) {
  REQUIRE_VALIDATOR();
  EXPECT_TRUE(vertex_module([](nir_builder& b) {
    nir_def* offset = b.imm_int(ZARN_GFX_PUSHCONST_DRAW_ID);
    nir_def* draw = b.load_push_constant_zarn(offset, {.components = 1, .bit_size = 32});
    return b.replicate(b.i2f32(b.iadd(draw, offset)), 4);
  }));
}

TEST(gfx_push_constants, module_offsets_match_the_draw_layout) {
  REQUIRE_VALIDATOR();
  const std::unique_ptr<spirv_shader> module = vertex_module([](nir_builder& b) {
    nir_def* layered = b.load_push_constant_zarn(b.imm_int(ZARN_GFX_PUSHCONST_FRAMEBUFFER_IS_LAYERED),
                                                 {.components = 1, .bit_size = 32});
    nir_def* outer =
        b.load_push_constant_zarn(b.imm_int(ZARN_GFX_PUSHCONST_DEFAULT_OUTER_LEVEL), {.components = 4, .bit_size = 32});
    return b.iadd(outer, b.replicate(layered, 4));
  });
  ASSERT_TRUE(module);

  // The Offset decorations of the block's members.
  std::map<uint32_t, std::map<uint32_t, uint32_t>> offsets;
  for (size_t at = 5; at < module->words.size();) {
    const uint32_t count = module->words[at] >> 16;
    const auto op = spv_op(module->words[at] & 0xffff);
    if (op == spv_op::OpMemberDecorate && module->words[at + 3] == uint32_t(spv_decoration::Offset))
      offsets[module->words[at + 1]][module->words[at + 2]] = module->words[at + 4];
    at += count;
  }
  const std::map<uint32_t, uint32_t> expected = {
      {ZARN_GFX_PUSHCONST_DRAW_MODE_IS_INDEXED, offsetof(zarn_gfx_push_constant, draw_mode_is_indexed)},
      {ZARN_GFX_PUSHCONST_DRAW_ID, offsetof(zarn_gfx_push_constant, draw_id)},
      {ZARN_GFX_PUSHCONST_FRAMEBUFFER_IS_LAYERED, offsetof(zarn_gfx_push_constant, framebuffer_is_layered)},
      {ZARN_GFX_PUSHCONST_DEFAULT_INNER_LEVEL, offsetof(zarn_gfx_push_constant, default_inner_level)},
      {ZARN_GFX_PUSHCONST_DEFAULT_OUTER_LEVEL, offsetof(zarn_gfx_push_constant, default_outer_level)},
      {ZARN_GFX_PUSHCONST_LINE_STIPPLE_PATTERN, offsetof(zarn_gfx_push_constant, line_stipple_pattern)},
      {ZARN_GFX_PUSHCONST_VIEWPORT_SCALE, offsetof(zarn_gfx_push_constant, viewport_scale)},
      {ZARN_GFX_PUSHCONST_LINE_WIDTH, offsetof(zarn_gfx_push_constant, line_width)},
      {ZARN_GFX_PUSHCONST_HALF_LOD_MAGNIFICATION_MASKS, offsetof(zarn_gfx_push_constant, half_lod_magnification_masks)},
  };
  bool found = false;
  for (const auto& [structure, members] : offsets) found |= members == expected;
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace brelind
