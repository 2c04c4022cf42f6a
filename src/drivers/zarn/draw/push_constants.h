// The block of values that draws push to zarn's own shader code: one 72-byte range for all graphics stages.
// The byte offsets are what the shaders' "gfx_pushconst" struct declares and what the draw code writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/zarn/shader/shader.h"

namespace brelind {

struct nir_shader;

struct zarn_gfx_push_constant {
  uint32_t draw_mode_is_indexed;
  uint32_t draw_id;
  uint32_t framebuffer_is_layered;
  float default_inner_level[2];
  float default_outer_level[4];
  uint32_t line_stipple_pattern;
  float viewport_scale[2];
  float line_width;
  // With optimal keys: for each graphics stage, the sampler slots whose lookups GL magnifies up to a level of detail
  // of 0.5, which the key has no room for.
  uint32_t half_lod_magnification_masks[ZARN_GFX_STAGES];
};

// Members of the block, as the index that load_push_constant_zarn reads.
enum zarn_gfx_push_constant_member : uint32_t {
  ZARN_GFX_PUSHCONST_DRAW_MODE_IS_INDEXED,
  ZARN_GFX_PUSHCONST_DRAW_ID,
  ZARN_GFX_PUSHCONST_FRAMEBUFFER_IS_LAYERED,
  ZARN_GFX_PUSHCONST_DEFAULT_INNER_LEVEL,
  ZARN_GFX_PUSHCONST_DEFAULT_OUTER_LEVEL,
  ZARN_GFX_PUSHCONST_LINE_STIPPLE_PATTERN,
  ZARN_GFX_PUSHCONST_VIEWPORT_SCALE,
  ZARN_GFX_PUSHCONST_LINE_WIDTH,
  ZARN_GFX_PUSHCONST_HALF_LOD_MAGNIFICATION_MASKS,
  ZARN_GFX_PUSHCONST_MAX,
};

static_assert(offsetof(zarn_gfx_push_constant, framebuffer_is_layered) == 8);
static_assert(offsetof(zarn_gfx_push_constant, default_inner_level) == 12);
static_assert(offsetof(zarn_gfx_push_constant, default_outer_level) == 20);
static_assert(offsetof(zarn_gfx_push_constant, line_stipple_pattern) == 36);
static_assert(offsetof(zarn_gfx_push_constant, viewport_scale) == 40);
static_assert(offsetof(zarn_gfx_push_constant, line_width) == 48);
static_assert(offsetof(zarn_gfx_push_constant, half_lod_magnification_masks) == 52);
static_assert(sizeof(zarn_gfx_push_constant) == 72);

// Adds the block to the shader as the push-constant variable "gfx_pushconst": one array of 32-bit words per
// member (floats as their bits), at the offsets above. Call it once per shader.
void zarn_add_gfx_push_constant_block(nir_shader* shader);

}  // namespace brelind
