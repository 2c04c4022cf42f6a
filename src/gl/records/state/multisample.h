// The multisample group:
// coverage, sample masks and sample shading.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct gl_context;

struct multisample_state {
  bool enabled = true;
  bool alpha_to_coverage = false, alpha_to_one = false;
  bool sample_coverage = false, sample_coverage_invert = false;
  bool sample_shading = false;
  bool sample_mask = false;
  float sample_coverage_value = 1;
  float min_sample_shading_value = 0;
  GLbitfield sample_mask_value = ~0u;
  GLenum alpha_to_coverage_dither_mode = GL_ALPHA_TO_COVERAGE_DITHER_DEFAULT_NV;
};

// Of programmable sample locations in the draw framebuffer.
struct programmable_sample_caps {
  unsigned subpixel_bits = 4;
  unsigned grid_width = 1, grid_height = 1;
};

}  // namespace brelind
