// Program pipelines: one linked program for each stage. glUseProgram fills one too,
// so that drawing always reads gl_context::shader.current_pipeline.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "compiler/program/shader_object.h"
#include "compiler/types/shader_enums.h"
#include "gl/records/objects/name_table.h"
#include "khronos/gl.h"
#include "util/memory/ref.h"

namespace brelind {

struct gl_context;
struct gl_program;
struct glsl_context;

// Pipelines belong to one context.
struct program_pipeline {
  GLuint name = 0;
  std::array<ref<gl_program>, VORL_SHADER_STAGES> current_program;
  std::array<ref<shader_program>, VORL_SHADER_STAGES> referenced_program;  // what each stage program was linked from
  ref<shader_program> active_program;                                      // what glUniform* sets
  uint32_t flags = 0;                                                      // glsl_debug_flag, from VORL_GLSL
  bool ever_bound = false;
  bool validated = false;       // nothing has changed since it last passed validate_program_pipeline
  bool user_validated = false;  // by glValidateProgramPipeline
  std::string info_log;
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
  // The binding point while glUseProgram has a program in use, else the bound pipeline object, else the default one.
  program_pipeline* current_pipeline = &binding_point;
  program_pipeline* bound_pipeline = nullptr;  // by glBindProgramPipeline
  std::unique_ptr<program_pipeline> default_pipeline;
  owning_name_table<program_pipeline> pipeline_objects;
  // A bound pipeline object whose name glDeleteProgramPipelines took while it could not unbind it (transform feedback
  // was recording): it lives on until another is bound.
  std::unique_ptr<program_pipeline> deleted_bound_pipeline;
  // The selections of glUniformSubroutinesuiv, by stage and subroutine uniform location.
  std::array<std::vector<GLuint>, VORL_SHADER_STAGES> subroutine_index;
  bool holds_builtin_functions = false;  // a reference, taken at the first compile or link
};

// The flags of VORL_GLSL in force for the current compile or link.
uint32_t current_shader_flags(const gl_context& ctx);
// What the compiler and the linker are told of the context.
glsl_context make_glsl_context(gl_context& ctx);

}  // namespace brelind
