// Replaces deref access to inputs, outputs and uniforms by intrinsics with a base, an offset and IO semantics.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// The size of a type in the units of the offsets. With `bindless`, samplers and images take room as handles.
using glsl_type_size_func = unsigned (*)(const glsl_type* type, bool bindless);

// Counts vec4 slots as for anything but a vertex input, those of handles always: `bindless` is not consulted.
unsigned nir_type_size_vec4(const glsl_type* type, bool bindless = true);

enum nir_lower_io_options : uint32_t {
  nir_lower_io_default = 0,
  nir_lower_io_split_64bit = 1u << 0,  // into 32-bit accesses
  nir_lower_io_split_64bit_float = 1u << 1,
  nir_lower_io_split_64bit_dual_slot = 1u << 2,  // and a dvec3 or dvec4 vertex input is one slot with a high half
  nir_lower_io_interpolated_inputs = 1u << 3,    // fragment inputs are read through barycentrics
};
BRELIND_ENUM_FLAGS(nir_lower_io_options);

// Compact arrays must be indexed by constants. The derefs stay behind, unused.
bool nir_lower_io(nir_shader* shader, nir_variable_mode modes, glsl_type_size_func type_size,
                  nir_lower_io_options options = nir_lower_io_default);

}  // namespace brelind
