// Setting state only records it and marks it dirty. What follows from it is worked out here, when a draw needs it.
#pragma once

#include "drivers/lanepipe/codegen/fragment_variant.h"
#include "drivers/lanepipe/setup/setup.h"
#include "pipe/draw/render_backend.h"
#include "util/enum_flags.h"

namespace brelind {

struct lanepipe_context_state;

enum class lp_dirty : uint32_t {
  none = 0,
  viewports = 1 << 0,
  rasterizer = 1 << 1,
  fragment_shader = 1 << 2,
  blend = 1 << 3,
  scissors = 1 << 4,
  framebuffer = 1 << 5,
  depth_stencil_alpha = 1 << 6,
  vertex_outputs = 1 << 7,       // a shader before the rasteriser
  fragment_textures = 1 << 8,    // samplers, views or images
  fragment_parameters = 1 << 9,  // what lp_jit_context holds
  min_samples = 1 << 10,
  queries = 1 << 11,
  fragment_code = 1 << 12,  // optimised code is ready to replace the variant's quick code
  all = (1 << 13) - 1,
};
BRELIND_ENUM_FLAGS(lp_dirty);

struct lp_derived_state {
  draw_vertex_layout vertex_layout;
  lp_color_slots color_slots;
  lp_setup_state setup;
  ref<lp_fs_variant> fs_variant;
  bool can_shade = false;  // there is a variant, and a sample for it to write
};

void lp_update_derived_state(lanepipe_context_state& context);

}  // namespace brelind
