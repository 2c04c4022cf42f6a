// What the recorded passes of an ATI fragment shader amount to: its NIR, its constants and its samplers' targets.
#pragma once

#include <span>

#include "compiler/nir/core/compiler_options.h"
#include "compiler/program/texture_index.h"
#include "gl/records/shaders/ati_fragment_shader.h"

namespace brelind {

struct program_state;

// The fragment shader that the recorded passes amount to. Its samplers are three-dimensional until a variant is
// made; then ati_fragment_shader_lower_samplers gives them the targets bound at draw time.
nir_shader* ati_fragment_shader_to_nir(const ati_fragment_shader& shader, const gl_program& program,
                                       const nir_shader_compiler_options* options);

// Copies the constants into the program's parameters: the shader's own where it defines them, else the context's.
void load_ati_constants(const program_state& state, gl_program& program);

// Gives the samplers of the shader's NIR the types of the textures that its registers' units have.
bool ati_fragment_shader_lower_samplers(nir_shader* shader, std::span<const gl_texture_index> targets);

}  // namespace brelind
