// Makes atomic counter operations name their counter by buffer and byte offset.
#pragma once

namespace brelind {

struct nir_shader;
struct shader_program;

// The buffer is named by its binding, or else by its position among those of the stage.
bool glsl_nir_lower_atomic_counter_derefs(nir_shader* shader, const shader_program& program, bool use_binding_as_index);

}  // namespace brelind
