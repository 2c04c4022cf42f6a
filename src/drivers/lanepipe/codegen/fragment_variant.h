// A fragment shader compiled together with the tests, the blending and the formats of one draw.
#pragma once

#include "drivers/lanepipe/codegen/fragment_shader.h"
#include "drivers/lanepipe/codegen/jit_records.h"
#include "drivers/lanepipe/codegen/linear_records.h"
#include "pipe/interface/state.h"

namespace brelind {

// The bound state that selects a variant.
struct lp_fs_bound_state {
  const pipe_framebuffer_state& framebuffer;
  const pipe_rasterizer_state& rasterizer;
  const pipe_depth_stencil_alpha_state& depth_stencil_alpha;
  const pipe_blend_state& blend;
  lp_stage_bindings bindings;
  unsigned min_samples = 1;
  bool occlusion_count = false;   // an occlusion query is counting
  bool invocation_count = false;  // a pipeline statistics query is
};

// State without effect is zero, so that it makes no variants. Hashed as bytes.
struct lp_fs_state_key {
  pipe_format zsbuf_format;
  pipe_format cbuf_format[PIPE_MAX_COLOR_BUFS];  // none for an absent buffer
  pipe_rt_blend_state rt[PIPE_MAX_COLOR_BUFS];
  pipe_stencil_state stencil[2];
  bool depth_enabled, depth_writemask;
  pipe_compare_func depth_func;
  bool depth_clamp;
  bool alpha_enabled;
  pipe_compare_func alpha_func;
  bool logicop_enable;
  pipe_logicop logicop_func;
  bool alpha_to_coverage, alpha_to_coverage_dither, alpha_to_one;
  bool flatshade;
  bool resource_1d;
  bool occlusion_count, invocation_count;
  bool multisample;  // samples have their own coverage and position
  bool per_sample_shading, force_persample_interp;
  bool no_ms_sample_mask_out;
  uint8_t samples;  // of the framebuffer

  bool operator==(const lp_fs_state_key&) const = default;
};

struct lp_fs_variant_key {
  lp_fs_state_key state;
  lp_resource_keys resources;

  bool operator==(const lp_fs_variant_key&) const = default;
};

// What the linear path of a variant needs to know of its shader.
struct lp_linear_plan {
  std::vector<lp_linear_texture_op> textures;
  std::array<lp_shader_input, LP_LINEAR_MAX_INPUTS> inputs = {};
  unsigned constant_count = 0;  // the words of constant buffer 0 that it reads
  uint16_t input_mask = 0;      // the inputs that the span function fetches
  jit_entry<lp_linear_span_function> span;
};

struct lp_fs_variant : ref_counted<lp_fs_variant>, list_node<> {
  jit_entry<lp_fs_jit_function> function;
  // For rectangles of colour buffer 0 that every pixel of a tile's part of a primitive covers: null without one.
  lp_fs_linear_function* linear = nullptr;
  lp_linear_plan linear_plan;
  bool opaque = false;         // nothing shows of what a covered pixel of the only colour buffer held before
  bool writes_memory = false;  // to buffers or images

  lp_fs_variant_key key;
  lp_variant_code code;
  unsigned shader_number = 0;
};

// One for each context.
class lp_fs_variants {
 public:
  explicit lp_fs_variants(const draw_disk_cache& disk_cache = {}) : disk_cache_(disk_cache) {}

  // Null if the shader cannot be compiled. Take a reference to keep the variant beyond the next call.
  lp_fs_variant* get(const lp_fs_shader_state& shader, const lp_fs_bound_state& state);
  void forget(const lp_fs_shader_state& shader) { cache_.forget(shader); }
  size_t size() const { return cache_.size(); }

 private:
  draw_disk_cache disk_cache_;
  lp_variant_cache<lp_fs_variant> cache_;
  lp_fs_variant_key wanted_;  // kept for its memory
};

}  // namespace brelind
