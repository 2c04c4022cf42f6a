// What the translator asks of NIR, and the passes that bring a shader into that form. This header needs no LLVM.
#pragma once

#include "util/tree_alloc.h"

namespace brelind {

struct nir_shader;
struct nir_shader_compiler_options;

// For pipe_screen::get_compiler_options. Inputs and outputs stay variables, and uniforms go to constant buffer 0.
const nir_shader_compiler_options& brelvm_nir_options();

// For pipe_screen::finalize_nir: the work that no variant needs to repeat. It may run more than once.
void brelvm_nir_optimize(nir_shader* shader);

// A copy as the translator reads it: one function of scalar arithmetic, with its divergence marked, for vectors of
// `lanes` invocations.
tree_ptr<nir_shader> brelvm_nir_prepare(const nir_shader& shader, unsigned lanes);

}  // namespace brelind
