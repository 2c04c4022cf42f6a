#include "gl/main/shaders/program_validation.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/program/gl_program.h"
#include "compiler/program/shader_program.h"
#include "gl/main/shaders/link_results.h"
#include "gl/records/shaders/pipeline.h"
#include "util/numeric/bits.h"
#include "util/text/string_format.h"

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

// Whether the stage's inputs, or its outputs, hold one element for each vertex of a primitive or patch.
bool has_per_vertex_arrays(gl_shader_stage stage, bool is_consumer) {
  return is_consumer ? stage == VORL_SHADER_TESS_CTRL || stage == VORL_SHADER_TESS_EVAL || stage == VORL_SHADER_GEOMETRY
                     : stage == VORL_SHADER_TESS_CTRL;
}

glsl_interp_mode effective_interpolation(glsl_interp_mode mode) {
  return mode == INTERP_MODE_NONE ? INTERP_MODE_SMOOTH : mode;
}

// An input or output as the neighbouring stage sees it, without the array of vertices of the stages that take whole
// primitives: the name and type that the two stages must agree on, and the type of the block instance or variable
// around it.
struct matched_variable {
  const shader_variable* variable;
  std::string name;
  const glsl_type* type;
  const glsl_type* outer;
};

std::optional<matched_variable> as_matched(const shader_variable& variable, gl_shader_stage stage, bool is_consumer) {
  matched_variable matched = {&variable, variable.name.string, variable.type, variable.type};
  const bool per_vertex = has_per_vertex_arrays(stage, is_consumer) && !variable.patch;
  const auto without_vertices = [&](const glsl_type* type) {
    return per_vertex && type && type->is_array() ? type->array_element : type;
  };
  if (variable.interface_type) {
    // A member of a block is listed without the instance's arrays, which its block type holds.
    matched.outer = without_vertices(variable.interface_type);
  } else if (variable.outermost_struct_type && per_vertex) {
    // A member of a structure is listed for each vertex; the first vertex's stands for the variable.
    const size_t open = matched.name.find('['), close = matched.name.find(']');
    if (open == std::string::npos || close == std::string::npos || matched.name.find('.') < open) return matched;
    if (matched.name.substr(open + 1, close - open - 1) != "0") return std::nullopt;
    matched.name.erase(open, close + 1 - open);
  } else {
    matched.type = matched.outer = without_vertices(variable.type);
  }
  return matched;
}

std::vector<matched_variable> named_variables(const gl_program& stage, GLenum interface) {
  std::vector<matched_variable> variables;
  if (!stage.linked.data) return variables;
  for (const program_resource& resource : stage.linked.data->resources)
    if (resource.interface == interface && resource.stage_mask & bit(stage.stage()))
      if (const auto& variable = resource.as<shader_variable>(); !starts_with_gl(variable.name))
        if (std::optional<matched_variable> matched =
                as_matched(variable, stage.stage(), interface == GL_PROGRAM_INPUT))
          variables.push_back(std::move(*matched));
  return variables;
}

bool interfaces_match(const gl_program& producer, const gl_program& consumer) {
  std::vector<matched_variable> outputs = named_variables(producer, GL_PROGRAM_OUTPUT);
  for (const matched_variable& input : named_variables(consumer, GL_PROGRAM_INPUT)) {
    const auto match = std::ranges::find_if(outputs, [&](const matched_variable& output) {
      if (input.variable->explicit_location)
        return output.variable->explicit_location && output.variable->location == input.variable->location;
      return !output.variable->explicit_location && output.name == input.name;
    });
    if (match == outputs.end()) return false;
    const matched_variable output = std::move(*match);
    *match = std::move(outputs.back());
    outputs.pop_back();

    const shader_variable &in = *input.variable, &out = *output.variable;
    if (input.outer != output.outer || input.type != output.type ||
        effective_interpolation(in.interpolation) != effective_interpolation(out.interpolation) ||
        in.precision != out.precision || in.outermost_struct_type != out.outermost_struct_type)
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
