// What the stages of one filtered texture lookup share: level of detail, wrapping, fetching and filtering.
#pragma once

#include "pipe/brelvm/core/flow.h"
#include "pipe/brelvm/sample/layout.h"
#include "pipe/brelvm/sample/request.h"

namespace brelind {

struct sample_context {
  jit_module_state& state;
  static_texture_key texture_key;
  static_sampler_key sampler_key;  // with everything that cannot apply to this lookup taken out
  jit_ptr<brelvm_jit_texture> texture;
  jit_ptr<brelvm_jit_sampler> sampler;
  brelvm_sample_params request;  // normalised; for a cube map, coordinates and derivatives are those on the face

  level_range levels{texture_key, texture};
  bool has_derivatives = request.key.lod == lod_control::derivatives;
  jit_value face;    // of a cube map
  jit_value layer;   // of an array, clamped; of a cube array, the layer of its first face
  jit_var resident;  // gathers the residency of every texel read, if that is asked for

  const format_description& format() const { return pixel_format_description(texture_key.format); }
  unsigned dimensions() const { return target_dimensions(texture_key.target); }
  bool is_gather() const { return request.key.op == sample_op::gather; }
  bool filters_differ() const { return sampler_key.min_img_filter != sampler_key.mag_img_filter; }
  bool needs_lod() const { return filters_differ() || sampler_key.min_mip_filter != PIPE_TEX_MIPFILTER_NONE; }
  pipe_tex_wrap wrap(unsigned axis) const {
    return axis == 0 ? sampler_key.wrap_s : axis == 1 ? sampler_key.wrap_t : sampler_key.wrap_r;
  }
};

}  // namespace brelind
