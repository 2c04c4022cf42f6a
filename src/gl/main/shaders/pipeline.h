// Program pipelines: one linked program for each stage. glUseProgram fills one too,
// so that drawing always reads gl_context::shader.current_pipeline.
#pragma once

#include <array>
#include <string>

#include "compiler/types/shader_enums.h"
#include "khronos/gl.h"
#include "util/ref.h"

namespace brelind {

struct gl_context;
struct gl_program;
struct glsl_context;
struct shader_program;

struct program_pipeline {
  GLuint name = 0;
  std::array<ref<gl_program>, VORL_SHADER_STAGES> current_program;
  shader_program* active_program = nullptr;  // what glUniform* sets
  bool validated = false;                    // nothing has changed since it last passed validate_program_pipeline
  std::string label;
};

// What holds for patches when there is no tessellation control shader; the vertex count always does.
struct patch_state {
  unsigned vertices = 3;
  std::array<float, 4> default_outer_level{1, 1, 1, 1};
  std::array<float, 2> default_inner_level{1, 1};
};

struct shader_state {
  patch_state patch;
  program_pipeline binding_point;  // what glUseProgram sets
  program_pipeline* current_pipeline = &binding_point;
};

program_pipeline* lookup_pipeline(gl_context& ctx, GLuint name);
// Whether a pipeline object can be drawn with. Its info log says why not.
bool validate_program_pipeline(gl_context& ctx, program_pipeline& pipeline);
// No two samplers of different types use one texture unit.
bool sampler_uniforms_are_valid(const shader_program& program);

// What the compiler and the linker are told of the context.
glsl_context make_glsl_context(gl_context& ctx);

// Writes the stage's subroutine selections into the uniform storage of its program.
void write_subroutine_indices(gl_context& ctx, gl_program& program);

}  // namespace brelind
