// Program pipeline objects, the programs in use for each stage, and their subroutine selections.
// The records are in gl/records/shaders/pipeline.h.
#pragma once

#include "gl/records/shaders/pipeline.h"

namespace brelind {

program_pipeline* lookup_pipeline(gl_context& ctx, GLuint name);

// Releases what the pipeline holds; the record itself is the caller's.
void clear_program_pipeline(gl_context& ctx, program_pipeline& pipeline);

// Whether a pipeline object can be drawn with. Its info log says why not.
bool validate_program_pipeline(gl_context& ctx, program_pipeline& pipeline);

// Before the programs of the current pipeline change: held vertices are drawn with the old ones.
void announce_program_change(gl_context& ctx);

// Installs a stage program in a pipeline, or removes one with nulls.
void use_program_stage(gl_context& ctx, gl_shader_stage stage, shader_program* program, gl_program* stage_program,
                       program_pipeline& pipeline);

// The stages of the pipeline whose stage program came from the program.
uint32_t pipeline_stages_from(const program_pipeline& pipeline, const shader_program* program);

// After a link or a loaded binary replaced the program's link results: every pipeline that had stages from the
// program gets the new stage programs of those stages, or none where the new results lack the stage.
void install_new_link_results(gl_context& ctx, shader_program& program);

// Binds a pipeline object, or none; glUseProgram keeps precedence.
void bind_program_pipeline(gl_context& ctx, program_pipeline* pipeline);

// Fills the stage's subroutine selections with defaults, whenever a stage program is installed.
void init_subroutine_defaults(gl_context& ctx, gl_program& program);

// Writes the stage's subroutine selections into the uniform storage of its program.
void write_subroutine_indices(gl_context& ctx, gl_program& program);

}  // namespace brelind
