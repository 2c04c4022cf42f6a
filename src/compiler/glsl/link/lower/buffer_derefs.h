// Turns access to uniform and storage blocks into access by the block's index in its stage and a byte offset.
#pragma once

namespace brelind {

struct nir_shader;
struct shader_program;

bool glsl_nir_lower_buffer_derefs(nir_shader* shader, const shader_program& program);

}  // namespace brelind
