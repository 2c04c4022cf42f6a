// A shader of GL_ATI_fragment_shader: up to two passes of recorded instructions,
// and the fragment program that is made from them when the recording ends.
#pragma once

#include <array>

#include "compiler/program/gl_program.h"

namespace brelind {

struct ati_fragment_shader : ref_counted<ati_fragment_shader> {
  bool has_instructions() const { return num_arith_instructions[0] != 0; }

  GLuint name = 0;
  std::array<uint8_t, 2> num_arith_instructions{};  // by pass
  ref<gl_program> program;
};

// Stands in the name table for a name that has been generated but not yet bound. The table does not count it.
ati_fragment_shader& dummy_ati_shader();

struct gl_context;

// Copies the constants into the program's parameters: the shader's own where it defines them, else the context's.
void load_ati_constants(const gl_context& ctx, gl_program& program);

// Gives the samplers of the shader's NIR the types of the textures that its registers' units have.
bool ati_fragment_shader_lower_samplers(nir_shader* shader, std::span<const gl_texture_index> targets);

}  // namespace brelind
