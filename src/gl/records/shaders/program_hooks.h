// The calls that the GL state and the state tracker make into the fixed-function and assembly programs of gl/program,
// which lie above them: the shaders generated for fixed-function state, the values of the state that programs refer
// to, and what an ATI fragment shader adds to a draw. gl/program defines the table, and every program that makes a
// context links it.
#pragma once

#include <span>

#include "compiler/program/texture_index.h"

namespace brelind {

struct gl_context;
struct gl_program;
struct program_state;
struct nir_shader;
struct parameter_list;
struct shader_object;

struct program_hooks {
  // The shaders that stand for fixed-function state. They come from the context's caches, which keep the
  // reference; null when one could not be made.
  gl_program* (*generate_ff_vertex_shader)(gl_context& ctx);
  gl_program* (*generate_ff_fragment_shader)(gl_context& ctx);

  // Refreshes the values of the list's state entries.
  void (*load_state_parameters)(gl_context& ctx, parameter_list& list);

  // Copies an ATI fragment shader's constants into its program's parameters.
  void (*load_ati_constants)(const program_state& state, gl_program& program);

  // Gives the samplers of an ATI fragment shader's NIR the types of the textures bound to its units.
  bool (*ati_fragment_shader_lower_samplers)(nir_shader* shader, std::span<const gl_texture_index> targets);

  // Writes a GLSL shader's source, compile status and info log to a file, for the shader debug option.
  void (*dump_shader_to_file)(const shader_object& shader);
};

extern const program_hooks installed_program_hooks;

}  // namespace brelind
