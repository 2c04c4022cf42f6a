// ARB vertex and fragment programs in NIR: a register for each temporary, written output and the address
// register, one uniform array for the whole parameter list, and each instruction as a few operations.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

struct gl_program;

struct arb_translation_options {
  const nir_shader_compiler_options* nir_options;
  bool frag_coord_is_sysval = false;  // fragment.position is the frag-coord system value
  bool use_dot_products = false;      // for the position of position-invariant programs
};

// The caller owns the shader. The fog and position options add their state to the program's parameters when the
// state tracker finishes the program.
nir_shader* arb_program_to_nir(const gl_program& program, const arb_translation_options& options);

}  // namespace brelind
