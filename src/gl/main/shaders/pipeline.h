// Program pipelines: one linked program for each stage. glUseProgram fills one too,
// so that drawing always reads gl_context::shader.current_pipeline.
#pragma once

#include <array>

#include "compiler/types/shader_enums.h"
#include "khronos/gl.h"
#include "util/ref.h"

namespace brelind {

struct gl_context;
struct gl_program;
struct glsl_context;

struct program_pipeline {
  GLuint name = 0;
  std::array<ref<gl_program>, VORL_SHADER_STAGES> current_program;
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

// What the compiler and the linker are told of the context.
glsl_context make_glsl_context(gl_context& ctx);

// Writes the stage's subroutine selections into the uniform storage of its program.
void write_subroutine_indices(gl_context& ctx, gl_program& program);

}  // namespace brelind
