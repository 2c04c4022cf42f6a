// The families of formats and types that come with an extension or with a version, and whether a context has them.
#pragma once

#include <cstdint>

namespace brelind {

struct context_profile;

enum class format_feature : uint8_t {
  always,
  never,
  legacy,  // alpha, luminance and intensity, which the core profile dropped
  rg,
  half_float,
  single_float,
  integer,
  rgb10_a2ui,
  snorm,
  srgb,
  srgb_r8,
  srgb_rg8,
  packed_float,
  shared_exponent,
  rgb565,
  depth_float,
  stencil8,
  ycbcr,

  s3,
  dxt1,
  s3tc,
  s3tc_srgb,
  rgtc,
  latc,
  latc_3dc,
  fxt1,
  etc1,
  etc2,
  bptc,
  astc,
  astc_3d,
  atc,

  // Of OpenGL ES only.
  norm16,
  unsized_float,
  unsized_half_float,
  unsized_rgb10,
  float_linear,
  render_half_float,
  render_half_float_or_float,
  render_float,
  render_snorm,
  render_snorm16,
};

bool has_format_feature(const context_profile& ctx, format_feature feature);

}  // namespace brelind
