// The checks that a program or pipeline passes before it is drawn with: no two sampler types on one texture unit,
// and outputs that meet the inputs of the next stage.
#pragma once

#include <cstdint>

namespace brelind {

struct program_pipeline;
struct shader_program;

// Bit s for each stage that the last link produced.
uint32_t linked_stage_mask(const shader_program& program);

// False with the pipeline's info log set.
bool validate_pipeline_samplers(program_pipeline& pipeline);
bool validate_pipeline_interfaces(const program_pipeline& pipeline);

// No two samplers of different types use one texture unit.
bool sampler_uniforms_are_valid(const shader_program& program);

}  // namespace brelind
