// Gives sampler and image variables the indices that the linker assigned, takes them out of structures, and records
// in the shader's information which are used. Without a program, variables keep the bindings that they have.
#pragma once

namespace brelind {

struct nir_shader;
struct shader_program;

bool glsl_nir_bind_opaque_derefs(nir_shader* shader, const shader_program* program);

// Then also replaces the derefs of texture instructions by indices.
bool glsl_nir_lower_opaque_derefs(nir_shader* shader, const shader_program* program);

}  // namespace brelind
