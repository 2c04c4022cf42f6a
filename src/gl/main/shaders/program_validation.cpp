#include "gl/main/shaders/program_validation.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string_view>
#include <vector>

#include "compiler/program/gl_program.h"
#include "compiler/program/shader_program.h"
#include "gl/main/shaders/link_results.h"
#include "gl/main/shaders/pipeline.h"
#include "util/bits.h"
#include "util/string_format.h"

namespace brelind {
namespace {

using unit_targets = std::array<uint16_t, MAX_COMBINED_TEXTURE_IMAGE_UNITS>;

// Adds the targets that the stage program samples through each unit.
void add_sampled_targets(const gl_program& stage, unit_targets& targets) {
  for (unsigned sampler : set_bits(stage.samplers_used))
    targets[stage.sampler_units[sampler]] |= uint16_t(1u << stage.sampler_targets[sampler]);
  if (!stage.linked.has_bound_bindless_sampler) return;
  for (const bindless_sampler& sampler : stage.linked.bindless_samplers)
    if (sampler.bound) targets[sampler.unit] |= uint16_t(1u << sampler.target);
}

bool starts_with_gl(const resource_name& name) { return std::string_view(name.string).starts_with("gl_"); }

// The type that the two stages must agree on: per-vertex arrays of the stages that take whole primitives are unwrapped.
const glsl_type* matched_type(const shader_variable& variable, const glsl_type* type, gl_shader_stage stage,
                              bool is_consumer) {
  const bool per_vertex_array =
      is_consumer ? stage == VORL_SHADER_TESS_CTRL || stage == VORL_SHADER_TESS_EVAL || stage == VORL_SHADER_GEOMETRY
                  : stage == VORL_SHADER_TESS_CTRL;
  if (per_vertex_array && !variable.patch && type && type->is_array()) return type->array_element;
  return type;
}

glsl_interp_mode effective_interpolation(glsl_interp_mode mode) {
  return mode == INTERP_MODE_NONE ? INTERP_MODE_SMOOTH : mode;
}

std::vector<const shader_variable*> named_variables(const gl_program& stage, GLenum interface) {
  std::vector<const shader_variable*> variables;
  if (!stage.linked.data) return variables;
  for (const program_resource& resource : stage.linked.data->resources)
    if (resource.interface == interface && resource.stage_mask & bit(stage.stage()))
      if (const auto& variable = resource.as<shader_variable>(); !starts_with_gl(variable.name))
        variables.push_back(&variable);
  return variables;
}

bool interfaces_match(const gl_program& producer, const gl_program& consumer) {
  std::vector<const shader_variable*> outputs = named_variables(producer, GL_PROGRAM_OUTPUT);
  for (const shader_variable* input : named_variables(consumer, GL_PROGRAM_INPUT)) {
    const auto match = std::ranges::find_if(outputs, [&](const shader_variable* output) {
      if (input->explicit_location) return output->explicit_location && output->location == input->location;
      return !output->explicit_location && output->name.string == input->name.string;
    });
    if (match == outputs.end()) return false;
    const shader_variable& output = **match;
    *match = outputs.back();
    outputs.pop_back();

    const auto types_of = [](const shader_variable& variable, gl_shader_stage stage, bool is_consumer) {
      const glsl_type* outer = variable.interface_type ? variable.interface_type : variable.type;
      return matched_type(variable, outer, stage, is_consumer);
    };
    // For a member of a block, this compares the arrays of block instances; the member's own type is listed
    // without them.
    if (types_of(*input, consumer.stage(), true) != types_of(output, producer.stage(), false)) return false;
    const auto member_type = [](const shader_variable& variable, gl_shader_stage stage, bool is_consumer) {
      return variable.interface_type ? variable.type : matched_type(variable, variable.type, stage, is_consumer);
    };
    if (member_type(*input, consumer.stage(), true) != member_type(output, producer.stage(), false)) return false;
    if (effective_interpolation(input->interpolation) != effective_interpolation(output.interpolation) ||
        input->precision != output.precision || input->outermost_struct_type != output.outermost_struct_type)
      return false;
  }
  return outputs.empty();
}

}  // namespace

uint32_t linked_stage_mask(const shader_program& program) {
  uint32_t stages = 0;
  for (unsigned stage = 0; stage < VORL_SHADER_STAGES; ++stage)
    if (program.linked_shaders[stage]) stages |= bit(stage);
  return stages;
}

// Every stage is compared with every other, so that a clash is found whichever stage changed, and forgotten once it
// is gone.
void update_shader_textures_used(shader_program& program, gl_program& stage) {
  const gl_shader_stage s = stage.stage();
  stage.textures_used = {};
  if (const std::unique_ptr<linked_shader>& linked = program.linked_shaders[s])
    stage.shadow_samplers = linked->shadow_samplers;
  unit_targets own{};
  add_sampled_targets(stage, own);
  std::ranges::copy(own, stage.textures_used.begin());

  unit_targets all{};
  bool valid = true;
  for (const std::unique_ptr<linked_shader>& linked : program.linked_shaders) {
    if (!linked || !linked->program) continue;
    const gl_program& other = linked->program.get() == &stage ? stage : *linked->program;
    for (unsigned unit = 0; unit < all.size(); ++unit) {
      all[unit] |= other.textures_used[unit];
      valid &= std::has_single_bit(unsigned(all[unit])) || !all[unit];
    }
  }
  program.samplers_validated = valid;
}

bool sampler_uniforms_are_valid(const shader_program& program) {
  return program.data->uniforms.empty() || program.samplers_validated;
}

bool validate_pipeline_samplers(program_pipeline& pipeline) {
  unit_targets targets{};
  unsigned active = 0;
  for (const ref<gl_program>& stage : pipeline.current_program) {
    if (!stage) continue;
    for (unsigned sampler : set_bits(stage->samplers_used)) {
      const unsigned unit = stage->sampler_units[sampler];
      const uint16_t target = uint16_t(1u << stage->sampler_targets[sampler]);
      // Samplers start on unit 0, so a clash there is no mistake of the application's.
      if (!unit) continue;
      if (targets[unit] & ~target) {
        pipeline.info_log = string_printf("Program %d: Texture unit %d is accessed with 2 different types",
                                          int(stage->name), int(unit));
        return false;
      }
      targets[unit] |= target;
    }
    active += unsigned(std::popcount(stage->samplers_used));
  }
  if (active > MAX_COMBINED_TEXTURE_IMAGE_UNITS) {
    pipeline.info_log = string_printf("the number of active samplers %d exceed the maximum %d", int(active),
                                      int(MAX_COMBINED_TEXTURE_IMAGE_UNITS));
    return false;
  }
  return true;
}

bool validate_pipeline_interfaces(const program_pipeline& pipeline) {
  const gl_program* producer = nullptr;
  for (const ref<gl_program>& stage : pipeline.current_program) {
    if (!stage) continue;
    if (stage->stage() == VORL_SHADER_COMPUTE) return true;
    if (producer && producer->linked.data != stage->linked.data && !interfaces_match(*producer, *stage)) return false;
    producer = stage.get();
  }
  return true;
}

}  // namespace brelind
