// The sampler dimension of each texture target, as programs that name targets rather than samplers sample them.
#pragma once

#include "compiler/program/texture_index.h"
#include "compiler/types/glsl_type.h"

namespace brelind {

// Keeping the array flag apart lets a layered target share the dimension of its plain form: a cube
// array is the cube dimension with the flag set.
struct target_sampler_dim {
  glsl_sampler_dim dim;
  bool is_array;
};

// Depends on nothing but its argument and can be evaluated at compile time. Each listed target has
// its own pair.
constexpr target_sampler_dim sampler_dim_for_target(gl_texture_index target) {
  switch (target) {
    case TEXTURE_2D_MULTISAMPLE_INDEX: return {GLSL_SAMPLER_DIM_MS, false};
    case TEXTURE_2D_MULTISAMPLE_ARRAY_INDEX: return {GLSL_SAMPLER_DIM_MS, true};
    case TEXTURE_CUBE_ARRAY_INDEX: return {GLSL_SAMPLER_DIM_CUBE, true};
    case TEXTURE_BUFFER_INDEX: return {GLSL_SAMPLER_DIM_BUF, false};
    case TEXTURE_2D_ARRAY_INDEX: return {GLSL_SAMPLER_DIM_2D, true};
    case TEXTURE_1D_ARRAY_INDEX: return {GLSL_SAMPLER_DIM_1D, true};
    case TEXTURE_EXTERNAL_INDEX: return {GLSL_SAMPLER_DIM_EXTERNAL, false};
    case TEXTURE_CUBE_INDEX: return {GLSL_SAMPLER_DIM_CUBE, false};
    case TEXTURE_3D_INDEX: return {GLSL_SAMPLER_DIM_3D, false};
    case TEXTURE_RECT_INDEX: return {GLSL_SAMPLER_DIM_RECT, false};
    case TEXTURE_2D_INDEX: return {GLSL_SAMPLER_DIM_2D, false};
    case TEXTURE_1D_INDEX: return {GLSL_SAMPLER_DIM_1D, false};
    // An index not listed above is treated as a 2D array, so the caller gets a defined pair rather
    // than an error.
    default: return {GLSL_SAMPLER_DIM_2D, true};
  }
}

}  // namespace brelind
