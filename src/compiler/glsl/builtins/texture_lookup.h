// The generator behind every texture function, and the sets of sampler types that the tables apply it to.
// Private to this folder.
#pragma once

#include "compiler/glsl/builtins/function_builder.h"

namespace brelind::builtins {

// Kinds of sampler. One that is not a shadow or external sampler stands for its float, int and uint types.
enum sampler_set : unsigned {
  tex_1d = 1 << 0,
  tex_2d = 1 << 1,
  tex_3d = 1 << 2,
  tex_cube = 1 << 3,
  tex_1d_array = 1 << 4,
  tex_2d_array = 1 << 5,
  tex_cube_array = 1 << 6,
  tex_rect = 1 << 7,
  tex_buffer = 1 << 8,
  tex_ms = 1 << 9,
  tex_ms_array = 1 << 10,
  tex_external = 1 << 11,
  shadow_1d = 1 << 12,
  shadow_2d = 1 << 13,
  shadow_cube = 1 << 14,
  shadow_1d_array = 1 << 15,
  shadow_2d_array = 1 << 16,
  shadow_cube_array = 1 << 17,
  shadow_rect = 1 << 18,
};

enum lookup_flags : unsigned {
  LOOKUP_PROJECTED = 1 << 0,  // the last component of the coordinate divides the others
  LOOKUP_CONST_OFFSET = 1 << 1,
  LOOKUP_COMPONENT = 1 << 2,  // a gather chooses its component
  LOOKUP_VAR_OFFSET = 1 << 3,
  LOOKUP_OFFSETS = 1 << 4,  // a gather has one for each texel
  LOOKUP_SPARSE = 1 << 5,
  LOOKUP_LOD_CLAMP = 1 << 6,
  LOOKUP_VEC4_SHADOW = 1 << 7,  // the result of a comparison is a colour, as in GLSL 1.10
};

void for_each_sampler(unsigned set, function_ref<void(type sampler)> callback);

// Adds the overload for one sampler type, or both where a projective coordinate may have two sizes.
void add_lookup(function_builder& function, builtin_availability availability, ir_texture_op op, type sampler,
                unsigned flags);

}  // namespace brelind::builtins
