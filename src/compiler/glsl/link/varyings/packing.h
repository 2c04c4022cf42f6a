// Varying packing: small varyings share the components of one generic slot, and arrays, structures and matrices
// spread over consecutive slots. Drivers see only whole-slot variables, so each packed input or output becomes a
// temporary, one "packed:" variable per slot takes its place, and the shader copies between the two.
#pragma once

#include <array>
#include <cstdint>

#include "compiler/nir/core/enums.h"
#include "compiler/types/shader_enums.h"

namespace brelind {

struct context_constants;
struct linked_shader;
struct nir_variable;
struct shader_program;

struct varying_packing_options {
  bool disable_varying_packing;
  bool disable_xfb_packing;
  bool xfb_enabled;
};

bool varying_needs_packing(gl_shader_stage stage, const nir_variable& var, const varying_packing_options& options);

// `components` holds, for each generic slot, how many of its components are used, and `slot_count` is the number of
// ordinary generic slots in use. `vertex_count` is that of the inputs of a geometry shader, else 0.
void varying_pack_stage(const context_constants& constants, shader_program& program, linked_shader& stage,
                        unsigned slot_count, const std::array<uint8_t, 64>& components, nir_variable_mode mode,
                        unsigned vertex_count, const varying_packing_options& options);

}  // namespace brelind
