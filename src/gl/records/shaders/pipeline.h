// Program pipelines: one linked program for each stage. glUseProgram fills one too,
// so that drawing always reads gl_context::shader.current_pipeline.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "compiler/types/shader_enums.h"
#include "gl/records/objects/name_table.h"
#include "gl/records/shaders/shader_objects.h"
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

program_pipeline* lookup_pipeline(gl_context& ctx, GLuint name);
// Releases what the pipeline holds; the record itself is the caller's.
void clear_program_pipeline(gl_context& ctx, program_pipeline& pipeline);
// Whether a pipeline object can be drawn with. Its info log says why not.
bool validate_program_pipeline(gl_context& ctx, program_pipeline& pipeline);
// No two samplers of different types use one texture unit.
bool sampler_uniforms_are_valid(const shader_program& program);

// Before the programs of the current pipeline change: held vertices are drawn with the old ones.
void announce_program_change(gl_context& ctx);
// Installs a stage program in a pipeline, or removes one with nulls.
void use_program_stage(gl_context& ctx, gl_shader_stage stage, shader_program* program, gl_program* stage_program,
                       program_pipeline& pipeline);
// Binds a pipeline object, or none; glUseProgram keeps precedence.
void bind_program_pipeline(gl_context& ctx, program_pipeline* pipeline);

// Fills the stage's subroutine selections with defaults, whenever a stage program is installed.
void init_subroutine_defaults(gl_context& ctx, gl_program& program);

// What the compiler and the linker are told of the context.
glsl_context make_glsl_context(gl_context& ctx);

// Writes the stage's subroutine selections into the uniform storage of its program.
void write_subroutine_indices(gl_context& ctx, gl_program& program);

}  // namespace brelind
