/*
 * Pairs producer outputs with consumer inputs and collects the pairs, with their packing
 * properties, in a list. varying_match_list_init settles what may be packed, and
 * varying_match_list_add relies on those flags when it rewrites qualifiers. The consumer's inputs
 * must be in varying_consumer_inputs before varying_find_matching_input is asked about an output,
 * because both choose the index by the same test: explicit location, block member, then plain
 * name.
 */
#include "compiler/glsl/link/varyings/match_list.h"

#include "compiler/nir/core/variable.h"
#include "compiler/program/context_constants.h"
#include "compiler/program/extensions.h"
#include "compiler/types/glsl_type_layout.h"

namespace brelind {

namespace {

bool is_tessellation_stage(gl_shader_stage stage) {
  return stage == VORL_SHADER_TESS_CTRL || stage == VORL_SHADER_TESS_EVAL;
}

// Built from the block's type name, not its instance name, with arrays stripped. Member uv of
// block Data gives "Data.uv" on both sides, even if the consumer declares an array of blocks.
std::string block_member_key(const nir_variable& var) {
  return std::string(glsl_type_strip_arrays(var.interface_type)->name) + "." + (var.name ? var.name : "");
}

}  // namespace

bool varying_needs_flat(const nir_variable& var) {
  return glsl_type_contains_integer(var.type) || glsl_type_has_double(var.type);
}

// Types that cannot be interpolated are classed as flat even without the qualifier, so an
// unqualified int and a flat float get the same class if their other flags agree.
unsigned varying_packing_class(const nir_variable& var) {
  const unsigned interpolation =
      var.data.interpolation == INTERP_MODE_FLAT || varying_needs_flat(var) ? INTERP_MODE_FLAT : var.data.interpolation;
  return interpolation | (var.data.centroid ? VARYING_PACKING_CLASS_CENTROID : 0) |
         (var.data.sample ? VARYING_PACKING_CLASS_SAMPLE : 0) | (var.data.patch ? VARYING_PACKING_CLASS_PATCH : 0) |
         (var.data.must_be_shader_input ? VARYING_PACKING_CLASS_MUST_BE_SHADER_INPUT : 0);
}

// Sorts by the components left over in the last slot, with arrays stripped: a vec3 gives 3, a
// dvec3 has 6 and gives 2, a mat3 has 9 and gives 1.
varying_packing_order varying_packing_order_of(const nir_variable& var) {
  switch (glsl_type_component_slots(glsl_type_strip_arrays(var.type)) % 4) {
    case 0: return VARYING_PACKING_ORDER_VEC4;
    case 2: return VARYING_PACKING_ORDER_VEC2;
    case 1: return VARYING_PACKING_ORDER_SCALAR;
    default: return VARYING_PACKING_ORDER_VEC3;
  }
}

varying_match_list varying_match_list_init(const context_constants& constants, const context_extensions& extensions,
                                           gl_shader_stage producer_stage, gl_shader_stage consumer_stage,
                                           bool separate) {
  // The varyings of tessellation stages are indexed, which packing cannot follow.
  const bool tessellation = is_tessellation_stage(consumer_stage) || producer_stage == VORL_SHADER_TESS_CTRL;
  varying_match_list list;
  list.xfb_enabled = extensions.has(gl_extension::EXT_transform_feedback) && !tessellation;
  list.disable_xfb_packing = constants.disable_transform_feedback_packing;
  // A separable program with an open end meets its neighbour only at draw time, so its varyings
  // must keep a layout that the other side can predict.
  list.disable_varying_packing =
      constants.disable_varying_packing || tessellation ||
      (separate && (producer_stage == VORL_SHADER_NONE || consumer_stage == VORL_SHADER_NONE));
  list.enhanced_layouts = extensions.has(gl_extension::ARB_enhanced_layouts);
  list.prefer_pot_aligned = constants.prefer_pot_aligned_varyings;
  list.producer_stage = producer_stage;
  list.consumer_stage = consumer_stage;
  list.matches.reserve(8);
  return list;
}

// At least one variable must be non-null. A pair with a location on either side is left out; -1
// means none has been assigned.
void varying_match_list_add(varying_match_list& list, nir_variable* producer_var, nir_variable* consumer_var) {
  for (const nir_variable* var : {producer_var, consumer_var})
    if (var && (var->data.explicit_location || var->data.location != -1)) return;

  const bool needs_flat = !consumer_var && producer_var && varying_needs_flat(*producer_var);
  if (!list.disable_varying_packing && (!list.disable_xfb_packing || !producer_var || !producer_var->data.is_xfb) &&
      (needs_flat || (list.consumer_stage != VORL_SHADER_NONE && list.consumer_stage != VORL_SHADER_FRAGMENT))) {
    // Only the fragment stage interpolates, so elsewhere flat costs nothing and lets anything share a slot.
    for (nir_variable* var : {producer_var, consumer_var})
      if (var) {
        var->data.centroid = false;
        var->data.sample = false;
        var->data.interpolation = INTERP_MODE_FLAT;
      }
  }

  // The class below comes from the consumer when there is one, so its flag is copied to keep the
  // producer in step.
  if (producer_var && consumer_var && consumer_var->data.must_be_shader_input)
    producer_var->data.must_be_shader_input = true;
  const nir_variable& reference = consumer_var ? *consumer_var : *producer_var;
  list.matches.push_back({.packing_class = varying_packing_class(reference),
                          .packing_order = varying_packing_order_of(reference),
                          .producer_var = producer_var,
                          .consumer_var = consumer_var,
                          .generic_location = 0,
                          .arrival_index = unsigned(list.matches.size())});
}

// An explicit location outside by_location is dropped, and its output then finds no partner.
void varying_consumer_inputs::add(nir_variable& input) {
  if (input.data.explicit_location) {
    if (input.data.location >= 0 && size_t(input.data.location) < by_location.size())
      by_location[size_t(input.data.location)] = &input;
  } else if (input.interface_type) {
    by_block_member.emplace(block_member_key(input), &input);
  } else {
    by_name.emplace(input.name ? input.name : "", &input);
  }
}

nir_variable* varying_find_matching_input(const nir_variable& output, const varying_consumer_inputs& inputs) {
  nir_variable* input = nullptr;
  if (output.data.explicit_location) {
    if (output.data.location >= 0 && size_t(output.data.location) < inputs.by_location.size())
      input = inputs.by_location[size_t(output.data.location)];
  } else if (output.interface_type) {
    auto found = inputs.by_block_member.find(block_member_key(output));
    if (found != inputs.by_block_member.end()) input = found->second;
  } else {
    auto found = inputs.by_name.find(output.name ? output.name : "");
    if (found != inputs.by_name.end()) input = found->second;
  }
  // Inputs are indexed by pointer, so one whose mode is not shader input at this point is treated
  // as no match.
  return input && input->data.mode == nir_var_shader_in ? input : nullptr;
}

}  // namespace brelind
