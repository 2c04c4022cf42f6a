// The calls that the state tracker makes into the shader and program objects of gl/main, which lie above it: what
// the GL layer derives from a program that the state tracker has linked, the subroutine selections of a stage, and
// the making, lookup, uniform values and deletion of the programs that the state tracker makes for itself. gl/main
// defines the table, and every program that links the state tracker links gl/main too.
#pragma once

#include "compiler/types/glsl_type.h"
#include "gl/glapi/validation.h"
#include "khronos/gl.h"
#include "util/memory/ref.h"

namespace brelind {

struct gl_context;
struct gl_program;
struct shader_program;

struct program_object_hooks {
  // Points the uniforms at the stage's parameter list and copies their values there. The list's values never move
  // again.
  void (*associate_uniform_storage)(gl_context& ctx, shader_program& program, gl_program& stage);

  // Recomputes the stage's `textures_used` from its samplers, and the program's `samplers_validated`.
  void (*update_shader_textures_used)(shader_program& program, gl_program& stage);

  // Fills in shader_program_data::resources_by_name.
  void (*create_program_resource_hash)(shader_program& program);

  // Writes the stage's subroutine selections into the uniform storage of its program.
  void (*write_subroutine_indices)(gl_context& ctx, gl_program& program);

  // As glCreateShaderProgramv, for a type that the context has and a count that is not negative: the name of the
  // separable program, or 0.
  GLuint (*create_shader_program_from_source)(gl_context& ctx, GLenum type, GLsizei count,
                                              const GLchar* const* strings);

  // Null if the name is free, or a shader's. The state tracker looks up only the programs that it made for itself,
  // which their names keep alive until it deletes them; a reference would need gl/main's release.
  shader_program* (*lookup_own_shader_program)(gl_context& ctx, GLuint name);

  // As glProgramUniform*: `values` holds count × components values of `base`.
  void (*set_uniform)(gl_context& ctx, shader_program* program, GLint location, GLsizei count, const void* values,
                      glsl_base_type base, unsigned components, validation form);

  // As glDeleteProgram.
  void (*delete_shader_program)(gl_context& ctx, GLuint name);
};

extern const program_object_hooks installed_program_object_hooks;

}  // namespace brelind
