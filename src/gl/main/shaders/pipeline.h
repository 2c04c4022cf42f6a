// Program pipelines: one linked program for each stage. glUseProgram fills one too,
// so that drawing always reads gl_context::shader.current_pipeline.
#pragma once

#include <array>

#include "compiler/types/shader_enums.h"
#include "khronos/gl.h"
#include "util/ref.h"

namespace brelind {

struct gl_program;

struct program_pipeline {
  GLuint name = 0;
  std::array<ref<gl_program>, VORL_SHADER_STAGES> current_program;
};

struct shader_state {
  program_pipeline binding_point;  // what glUseProgram sets
  program_pipeline* current_pipeline = &binding_point;
};

}  // namespace brelind
