// Reads the default uniform block from uniform buffer 0, and moves the shader's own buffers up by one.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// `dword_packed`: uniform offsets count words, not vec4s. `load_vec4` asks for load_ubo_vec4.
bool nir_lower_uniforms_to_ubo(nir_shader* shader, bool dword_packed, bool load_vec4);

}  // namespace brelind
