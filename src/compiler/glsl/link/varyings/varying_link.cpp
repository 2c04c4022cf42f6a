/*
 * Links the varyings of a program in two rounds of location assignment. The first round walks the
 * stages from last to first, gives matched outputs and inputs a shared temporary location, and
 * optimises each pair of stages while those locations tie the two sides together. The second round
 * pairs the survivors again by those locations, sorts and places them at component granularity,
 * and hands them to the packing code. Transform feedback declarations are shared state across both
 * rounds: they are collected first, matched in the first round, placed in the second and recorded
 * at the end. Stage limits are checked only after the final placement, and a failing step ends the
 * link with false.
 */
#include "compiler/glsl/link/varyings/varying_link.h"

#include <algorithm>
#include <bit>

#include "compiler/glsl/link/memory_failure.h"
#include "compiler/glsl/link/messages.h"
#include "compiler/glsl/link/optimize.h"
#include "compiler/glsl/link/resource_list.h"
#include "compiler/glsl/link/varyings/match_list.h"
#include "compiler/glsl/link/varyings/packing.h"
#include "compiler/glsl/link/varyings/transform_feedback_decls.h"
#include "compiler/glsl/link/varyings/unused_varyings.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/variable.h"
#include "compiler/nir/lower/alu/pack.h"
#include "compiler/nir/lower/io/io_vars_to_scalar.h"
#include "compiler/nir/lower/variables/globals_to_local.h"
#include "compiler/nir/opt/io/propagate_outputs.h"
#include "compiler/nir/opt/variables/dead_variables.h"
#include "compiler/program/context_constants.h"
#include "compiler/program/extensions.h"
#include "compiler/program/shader_program.h"
#include "compiler/types/glsl_type_layout.h"
#include "compiler/types/shader_slots.h"

namespace brelind {

namespace {

// Interfaces with this many variables or more are left in their existing order by
// sort_interface_variables.
constexpr unsigned max_sorted_interface_variables = 256;

// A missing side of an interface is described to varying_match_list_init as VORL_SHADER_NONE, so
// callers can pass null for it.
gl_shader_stage stage_of(const linked_shader* stage) { return stage ? stage->stage : VORL_SHADER_NONE; }

// The outer array of a per-vertex variable counts vertices and takes no locations of its own, so
// it is removed before slots are counted. A geometry input vec4 v[3] therefore counts as one vec4,
// not as three.
const glsl_type* per_vertex_stripped(const nir_variable& var, gl_shader_stage stage) {
  return nir_is_arrayed_io(&var, stage) && var.type->is_array() ? var.type->array_element : var.type;
}

// Bit i stands for VARYING_SLOT_VAR0 + i, and only variables with an explicit location contribute.
// A mat3 at VARYING_SLOT_VAR0 + 2 takes three slots and sets bits 2, 3 and 4, which gives 0x1c. A
// null stage reserves nothing.
uint64_t reserved_slot_mask(const linked_shader* stage, nir_variable_mode mode) {
  if (!stage) return 0;
  uint64_t mask = 0;
  const bool vertex_inputs = mode == nir_var_shader_in && stage->stage == VORL_SHADER_VERTEX;
  for (const nir_variable& var : stage->program->nir->variables_of(mode)) {
    if (!var.data.explicit_location || var.data.location < int(VARYING_SLOT_VAR0)) continue;
    const unsigned slots = glsl_type_count_location_slots(per_vertex_stripped(var, stage->stage), vertex_inputs, false);
    const unsigned first = unsigned(var.data.location - int(VARYING_SLOT_VAR0));
    // Slots from 64 upwards have no bit in the mask, and shifting by 64 or more would be
    // undefined, so they are dropped.
    for (unsigned i = 0; i < slots; i++)
      if (first + i < 64) mask |= uint64_t{1} << (first + i);
  }
  return mask;
}

bool is_aggregate(const glsl_type* type) { return type->is_array() || type->is_struct() || glsl_type_is_matrix(type); }

// Holds the state of a single link. The references must outlive the object, and the two feedback
// members carry results from one pass to the next.
class varying_linker {
 public:
  varying_linker(const context_constants& constants, const context_extensions& extensions, gl_api api,
                 shader_program& program)
      : constants_(constants), extensions_(extensions), api_(api), program_(program) {}

  bool run();

 private:
  bool assign_temporary_locations(linked_shader* producer, linked_shader* consumer, bool with_decls);
  bool assign_final_locations(linked_shader* producer, linked_shader* consumer, bool with_decls, uint64_t reserved);
  void optimize_pair(linked_shader& producer, linked_shader& consumer);
  void place_matches(varying_match_list& list, uint64_t reserved, std::array<uint8_t, 64>& components,
                     unsigned& slot_count);
  void store_locations(varying_match_list& list);
  bool check_limits(linked_shader* producer, linked_shader& consumer, uint64_t reserved_out, uint64_t reserved_in);
  void sort_interface_variables(nir_shader& shader, nir_variable_mode mode);

  const context_constants& constants_;
  const context_extensions& extensions_;
  gl_api api_;
  shader_program& program_;
  // Filled by xfb_collect_declarations in run(). An empty list makes both assignment passes skip
  // their feedback steps.
  xfb_declarations decls_;
  // Gathered from the producer's outputs during the temporary pass and then searched by
  // xfb_match_declarations.
  xfb_candidate_table candidates_;
};

// Gives both ends of each match the same provisional location. Outputs and inputs that find no
// match are not numbered here, and run() relies on that: varying_demote_unassigned then turns
// those still at -1 into temporaries. Either stage may be null when the interface is open on that
// side.
bool varying_linker::assign_temporary_locations(linked_shader* producer, linked_shader* consumer, bool with_decls) {
  varying_match_list list =
      varying_match_list_init(constants_, extensions_, stage_of(producer), stage_of(consumer), program_.separable);
  varying_consumer_inputs inputs;
  if (consumer)
    for (nir_variable& input : consumer->program->nir->variables_of(nir_var_shader_in)) inputs.add(input);

  with_decls = with_decls && !decls_.decls.empty();
  if (producer) {
    for (nir_variable& output : producer->program->nir->variables_of(nir_var_shader_out)) {
      if (with_decls && (!program_.is_es || producer->stage != VORL_SHADER_TESS_CTRL))
        xfb_generate_candidates(candidates_, output, producer->stage);
      nir_variable* input = varying_find_matching_input(output, inputs);
      // An output without a matching input still gets a location in two cases: the reader may be
      // in another program when this one is separable and has no consumer here, and tessellation
      // control outputs can be read back by the stage that writes them.
      if (input || (program_.separable && !consumer) || producer->stage == VORL_SHADER_TESS_CTRL)
        varying_match_list_add(list, &output, input);
      // Only vertex stream 0 continues down the pipeline; the other streams exist for feedback
      // alone, so an output on one of them cannot supply an input.
      if (input && varying_stream(output) != 0)
        return linker_error_message(program_,
                                    "output %s is assigned to stream=%d but is linked to an input, which requires "
                                    "stream=0",
                                    output.name, int(varying_stream(output)));
    }
  } else if (consumer) {
    // With no producer in the program there is nothing to match against, so each input is listed
    // alone and keeps a location for whatever will supply it.
    for (nir_variable& input : consumer->program->nir->variables_of(nir_var_shader_in))
      varying_match_list_add(list, nullptr, &input);
  }

  if (with_decls && producer &&
      !xfb_match_declarations(constants_, program_, decls_, candidates_, list, *producer, consumer ? &inputs : nullptr))
    return false;

  // These locations only let the optimisations pair the outputs with the inputs.
  const uint64_t reserved =
      reserved_slot_mask(producer, nir_var_shader_out) | reserved_slot_mask(consumer, nir_var_shader_in);
  // One number per match is enough here, whatever size the type has, because the value serves as
  // an identifier and not as storage. With slots 0 and 2 reserved (mask 0b101), three matches get
  // 1, 3 and 4. The test against 64 keeps the shift within the width of the mask.
  unsigned counter = 0;
  for (varying_match& match : list.matches) {
    while (counter < 64 && (reserved >> counter & 1)) counter++;
    for (nir_variable* var : {match.producer_var, match.consumer_var})
      if (var) var->data.location = int(VARYING_SLOT_VAR0 + counter);
    counter++;
  }
  // Has to happen while the temporary values are in place, since store_locations overwrites them
  // later.
  if (with_decls) xfb_remember_initial_locations(decls_);
  return true;
}

// Walks the sorted matches and gives each a generic_location counted in components, that is 4 *
// slot + component. The order of the list decides the result, so sorting must be finished before.
// On return, components holds how many components of each slot are in use and slot_count covers
// the non-patch slots.
void varying_linker::place_matches(varying_match_list& list, uint64_t reserved, std::array<uint8_t, 64>& components,
                                   unsigned& slot_count) {
  // Patch varyings have their own cursor in a separate range, so they never use up per-vertex
  // slots.
  unsigned ordinary = 0, patch = varying_patch_components_start;
  unsigned previous_class = ~0u;
  bool previous_xfb = false, previous_xfb_only = false;
  // With this set, a vec3 begins a new slot and is not placed behind the components left over by
  // its predecessor.
  const bool dont_pack_vec3 =
      (program_.xfb_buffer_mode == GL_SEPARATE_ATTRIBS && !program_.xfb_varying_names.empty()) ||
      list.prefer_pot_aligned;
  const bool tessellation = list.consumer_stage == VORL_SHADER_TESS_CTRL ||
                            list.consumer_stage == VORL_SHADER_TESS_EVAL ||
                            list.producer_stage == VORL_SHADER_TESS_CTRL;

  for (varying_match& match : list.matches) {
    // When both sides exist, the consumer's variable supplies the type and the qualifiers.
    const nir_variable* var = match.consumer_var ? match.consumer_var : match.producer_var;
    if (!var) continue;
    const gl_shader_stage stage = match.consumer_var ? list.consumer_stage : list.producer_stage;
    const glsl_type* type = per_vertex_stripped(*var, stage);
    const bool vertex_input = match.consumer_var && list.consumer_stage == VORL_SHADER_VERTEX;
    unsigned& location = var->data.patch ? patch : ordinary;

    // Starts a new slot when this varying may not share one with its predecessor: it must stay a
    // plain input, packing is off for it, or its packing class differs. Rounding moves 5 to 8 and
    // leaves 8 unchanged.
    if (var->data.must_be_shader_input || (list.disable_xfb_packing && (previous_xfb || var->data.is_xfb)) ||
        (list.disable_varying_packing && !(previous_xfb_only && var->data.is_xfb_only)) ||
        match.packing_class != previous_class || (match.packing_order == VARYING_PACKING_ORDER_VEC3 && dont_pack_vec3))
      location = (location + 3) & ~3u;
    previous_xfb = var->data.is_xfb;
    previous_xfb_only = var->data.is_xfb_only;
    previous_class = match.packing_class;

    // Even with packing disabled, aggregates and varyings that only feedback captures are still
    // counted tightly, provided that feedback is enabled and no tessellation stage takes part in
    // the interface.
    const bool packing_safe = !tessellation && list.xfb_enabled && (is_aggregate(type) || var->data.is_xfb_only);
    unsigned count;
    // Counts either whole slots, where a vec3 costs 4 components, or just the components the type
    // needs from the current location on.
    if (vertex_input)
      count = 4 * glsl_type_count_location_slots(type, true, false);
    else if ((list.disable_varying_packing && !packing_safe) ||
             (list.disable_xfb_packing && var->data.is_xfb && !is_aggregate(type)) || var->data.must_be_shader_input)
      count = 4 * glsl_type_count_location_slots(type, false, false);
    else
      count = glsl_type_component_slots_aligned(type, location);

    unsigned last = location + count - 1;
    // Moves the varying forward one slot at a time until its whole range avoids the reserved
    // slots. With 8 components at location 0 and slot 1 reserved, slots 0-1 collide, then slots
    // 1-2 collide, and slots 2-3 are free, so it lands on location 8. The loop ends once the range
    // reaches the patch area, and so does not run for patch varyings.
    while (last < varying_patch_components_start) {
      uint64_t slots = 0;
      for (unsigned s = location / 4; s <= last / 4 && s < 64; s++) slots |= uint64_t{1} << s;
      if (!(slots & reserved)) break;
      location = (location + 1 + 3) & ~3u;
      last = location + count - 1;
    }
    // Placement carries on after this message; run() tests the link state near its end.
    if (!var->data.patch && last >= varying_patch_components_start)
      linker_error_message(program_,
                           "insufficient contiguous locations available for %s it is possible an array or struct "
                           "could not be packed between varyings with explicit locations. Try using an explicit "
                           "location for arrays and structs.",
                           var->name);
    // Slots before the last one are filled completely, and the last one up to its highest used
    // component. Location 5 with 6 components ends at 10, which sets slot 1 to 4 and slot 2 to 3.
    // A later varying in the same slot raises the entry, because locations only grow.
    if (last < varying_components_end) {
      for (unsigned s = location / 4; s < last / 4; s++) components[s] = 4;
      components[last / 4] = uint8_t(last % 4 + 1);
    }
    match.generic_location = location;
    location = last + 1;
  }
  // A partly used slot counts as whole, so 5 components give 2. Patch slots are not included.
  slot_count = (ordinary + 3) / 4;
}

// Splits each generic_location into slot and component, so 6 becomes slot 1, component 2, and
// writes them to both variables. With enhanced layouts it then looks for slots that can be shared
// through explicit components and so need no packed variable.
void varying_linker::store_locations(varying_match_list& list) {
  struct slot_types {
    bool needs_packing = false;
    // Indexed by the component at which the varying starts; null where none starts.
    std::array<const glsl_type*, 4> types{};
  };
  std::array<slot_types, 64> slots{};

  for (varying_match& match : list.matches) {
    const unsigned slot = match.generic_location / 4, component = match.generic_location % 4;
    for (nir_variable* var : {match.producer_var, match.consumer_var})
      if (var) {
        var->data.location = int(VARYING_SLOT_VAR0 + slot);
        var->data.component = component;
      }
    if (!list.enhanced_layouts) continue;
    const nir_variable* reference = match.producer_var ? match.producer_var : match.consumer_var;
    const gl_shader_stage stage = match.producer_var ? list.producer_stage : list.consumer_stage;
    const glsl_type* type = per_vertex_stripped(*reference, stage);
    // The starting component counts too: 8 components starting at component 2 make 10 and touch 3
    // slots.
    const unsigned total = glsl_type_component_slots(type) + component;
    const unsigned covered = total / 4 + (total % 4 ? 1 : 0);
    const bool one_side = !match.producer_var || !match.consumer_var;
    // Sharing by explicit components is kept to plain vectors of 32 bits or less that exist on
    // both sides. Anything else marks each slot it touches as needing a packed variable.
    if (one_side || type->is_array() || glsl_type_is_matrix(type) || type->is_struct() || type->is_64bit()) {
      for (unsigned s = slot; s < slot + covered && s < slots.size(); s++) slots[s].needs_packing = true;
    } else if (component + type->vector_elements > 4) {
      for (unsigned s = slot; s < slot + 2 && s < slots.size(); s++) slots[s].needs_packing = true;
    } else if (slot < slots.size()) {
      slots[slot].types[component] = type;
    }
  }
  if (!list.enhanced_layouts) return;

  // A slot whose varyings share one base type needs no packed variable: both sides take explicit components.
  for (varying_match& match : list.matches) {
    if (!match.producer_var || !match.consumer_var) continue;
    const unsigned slot = match.generic_location / 4;
    if (slot >= slots.size() || slots[slot].needs_packing) continue;
    const glsl_base_type base = per_vertex_stripped(*match.producer_var, list.producer_stage)->base_type;
    // Empty entries are ignored; one differing base type keeps the whole slot in the packed path.
    const bool same = std::all_of(slots[slot].types.begin(), slots[slot].types.end(),
                                  [&](const glsl_type* type) { return !type || type->base_type == base; });
    if (!same) continue;
    // From here on the pair counts as fixed: reserved_slot_mask includes it and
    // assign_final_locations passes over it.
    match.producer_var->data.explicit_location = true;
    match.consumer_var->data.explicit_location = true;
  }
}

// Builds a new match list, because optimisation may have split or removed variables since the
// temporary pass. The steps depend on each other: pair, sort, place, store, resolve feedback,
// pack. Built-in and explicitly located variables are left out; the latter take part only through
// the reserved mask.
bool varying_linker::assign_final_locations(linked_shader* producer, linked_shader* consumer, bool with_decls,
                                            uint64_t reserved) {
  varying_match_list list =
      varying_match_list_init(constants_, extensions_, stage_of(producer), stage_of(consumer), program_.separable);
  with_decls = with_decls && !decls_.decls.empty();
  if (producer) {
    for (nir_variable& output : producer->program->nir->variables_of(nir_var_shader_out))
      if (output.data.location >= int(VARYING_SLOT_VAR0) && !output.data.explicit_location)
        list.matches.push_back({.packing_class = varying_packing_class(output),
                                .packing_order = varying_packing_order_of(output),
                                .producer_var = &output,
                                .consumer_var = nullptr,
                                .generic_location = 0,
                                .arrival_index = 0});
    // Looks at the producer while its variables still carry the temporary locations.
    if (with_decls) xfb_find_placed_variables(decls_, *producer->program->nir);
  }
  if (consumer) {
    for (nir_variable& input : consumer->program->nir->variables_of(nir_var_shader_in)) {
      if (input.data.location < int(VARYING_SLOT_VAR0) || input.data.explicit_location) continue;
      // The temporary location identifies the partner. The component is compared as well, because
      // splitting into scalars leaves several variables at one location: the halves of a vec2
      // share the location and differ as components 0 and 1. An output already paired is not taken
      // again.
      auto match = std::find_if(list.matches.begin(), list.matches.end(), [&](const varying_match& m) {
        return m.producer_var && !m.consumer_var && m.producer_var->data.location == input.data.location &&
               m.producer_var->data.component == input.data.component;
      });
      if (match != list.matches.end())
        match->consumer_var = &input;
      else
        list.matches.push_back({.packing_class = varying_packing_class(input),
                                .packing_order = varying_packing_order_of(input),
                                .producer_var = nullptr,
                                .consumer_var = &input,
                                .generic_location = 0,
                                .arrival_index = 0});
    }
  }
  // std::sort is not stable, so the original position serves as the last key and makes the order,
  // and with it the locations, repeatable.
  for (size_t i = 0; i < list.matches.size(); i++) list.matches[i].arrival_index = unsigned(i);

  std::vector<varying_match>& matches = list.matches;
  const auto by_class = [](const varying_match& a, const varying_match& b) {
    if (a.packing_class != b.packing_class) return a.packing_class < b.packing_class;
    if (a.packing_order != b.packing_order) return a.packing_order < b.packing_order;
    return a.arrival_index < b.arrival_index;
  };
  if (list.disable_varying_packing) {
    // Varyings that only feedback captures go last; the others keep their order.
    std::stable_partition(matches.begin(), matches.end(),
                          [](const varying_match& m) { return !m.producer_var || !m.producer_var->data.is_xfb_only; });
  } else if (list.disable_xfb_packing) {
    // Captured varyings keep their order, after those that may be packed.
    auto packable = std::stable_partition(matches.begin(), matches.end(), [](const varying_match& m) {
      // Inputs without a producer also go to the unsorted tail, next to the captured varyings.
      return m.producer_var && !m.producer_var->data.is_xfb;
    });
    std::sort(matches.begin(), packable, by_class);
  } else {
    std::sort(matches.begin(), matches.end(), by_class);
  }

  std::array<uint8_t, 64> components{};
  unsigned slot_count = 0;
  // Locations must be stored before feedback is resolved, and both must come before packing, which
  // replaces variables that those steps still refer to.
  place_matches(list, reserved, components, slot_count);
  store_locations(list);
  if (with_decls && !xfb_place_declarations(constants_, program_, decls_, list)) return false;

  // Both stages are packed with the same slot_count, components and options, so that the packed
  // variables they create line up.
  const varying_packing_options options{list.disable_varying_packing, list.disable_xfb_packing, list.xfb_enabled};
  if (producer) {
    varying_pack_stage(constants_, program_, *producer, slot_count, components, nir_var_shader_out, 0, options);
    nir_lower_pack(producer->program->nir.get());
  }
  if (consumer) {
    nir_shader& shader = *consumer->program->nir;
    // Geometry inputs are arrays over the vertices of the input primitive, so packing needs their
    // number; 0 is passed for other stages.
    const unsigned vertices = consumer->stage == VORL_SHADER_GEOMETRY ? shader.info.gs.vertices_in : 0;
    varying_pack_stage(constants_, program_, *consumer, slot_count, components, nir_var_shader_in, vertices, options);
    nir_lower_pack(&shader);
  }
  return true;
}

// Trims the interface of one pair of stages. It relies on the temporary locations being set, since
// the passes that look at both shaders pair variables through them.
void varying_linker::optimize_pair(linked_shader& producer, linked_shader& consumer) {
  nir_shader* out_shader = producer.program->nir.get();
  nir_shader* in_shader = consumer.program->nir.get();
  // Scalar varyings let the passes below drop or fold each component on its own; packing puts them together again.
  const varying_match_list list =
      varying_match_list_init(constants_, extensions_, producer.stage, consumer.stage, program_.separable);
  // Splitting is worthwhile only if the pieces can be packed again. With packing disabled,
  // place_matches starts a new slot for each piece, so a split vec4 would take four slots and not
  // one.
  if (out_shader->options->lower_to_scalar && !list.disable_varying_packing && !list.disable_xfb_packing) {
    nir_lower_io_vars_to_scalar(out_shader, nir_var_shader_out);
    nir_lower_io_vars_to_scalar(in_shader, nir_var_shader_in);
  }
  glsl_nir_optimize_loop(out_shader);
  glsl_nir_optimize_loop(in_shader);
  // Progress here changes the consumer's code, so it gets another round of optimisation before
  // dead variables are looked for.
  if (nir_link_propagate_outputs(out_shader, in_shader)) glsl_nir_optimize_loop(in_shader);
  nir_remove_dead_variables(out_shader, nir_var_shader_out);
  nir_remove_dead_variables(in_shader, nir_var_shader_in);
  // Demoted varyings are now shader temporaries. Turning them into locals lets the optimiser
  // remove the code that fed them, which may leave further interface variables dead.
  if (varying_remove_unused_generic(program_, producer, consumer)) {
    nir_lower_global_vars_to_local(out_shader);
    nir_lower_global_vars_to_local(in_shader);
    glsl_nir_optimize_loop(out_shader);
    glsl_nir_optimize_loop(in_shader);
    nir_remove_dead_variables(out_shader, nir_var_shader_out);
    nir_remove_dead_variables(in_shader, nir_var_shader_in);
  }
  nir_link_unify_output_precision(out_shader, in_shader);
}

// Puts explicitly located variables first, by location, and the rest after them by name. Separable
// programs are linked without seeing each other, so an order that does not depend on declaration
// order helps two matching interfaces get the same locations. assign_final_locations picks up this
// order through arrival_index.
void varying_linker::sort_interface_variables(nir_shader& shader, nir_variable_mode mode) {
  unsigned count = 0;
  for ([[maybe_unused]] const nir_variable& var : shader.variables_of(mode)) count++;
  if (count >= max_sorted_interface_variables) return;
  nir_sort_variables_with_modes(
      &shader,
      [](const nir_variable& a, const nir_variable& b) {
        if (a.data.explicit_location != b.data.explicit_location) return bool(a.data.explicit_location);
        if (a.data.explicit_location) return a.data.location < b.data.location;
        return std::string_view(a.name ? a.name : "") < std::string_view(b.name ? b.name : "");
      },
      mode);
}

// Must run after the final locations are stored. The reserved masks are joined with the assigned
// slots by OR, so a slot shared by several packed varyings counts once.
bool varying_linker::check_limits(linked_shader* producer, linked_shader& consumer, uint64_t reserved_out,
                                  uint64_t reserved_in) {
  const bool es = api_ == gl_api::es2 || program_.is_es;
  // Slots are counted as vec4s, while the limits are in components. With a maximum of 64, 17
  // vectors fail as 68 > 64; ES reports that as 17 > 16 vectors.
  const auto check = [&](gl_shader_stage stage, unsigned vectors, unsigned maximum, const char* direction) {
    if (vectors * 4 <= maximum) return true;
    if (es)
      return linker_error_message(program_, "%s shader uses too many %s vectors (%u > %u)\n", shader_stage_name(stage),
                                  direction, vectors, maximum / 4);
    return linker_error_message(program_, "%s shader uses too many %s components (%u > %u)\n", shader_stage_name(stage),
                                direction, vectors * 4, maximum);
  };

  // Every assigned slot counts, not only the explicitly located ones.
  const auto assigned_slots = [](const linked_shader& stage, nir_variable_mode mode) {
    uint64_t mask = 0;
    for (const nir_variable& var : stage.program->nir->variables_of(mode)) {
      if (var.data.location < int(VARYING_SLOT_VAR0)) continue;
      const unsigned slots = glsl_type_count_location_slots(per_vertex_stripped(var, stage.stage), false, false);
      const unsigned first = unsigned(var.data.location - int(VARYING_SLOT_VAR0));
      for (unsigned i = 0; i < slots; i++)
        if (first + i < 64) mask |= uint64_t{1} << (first + i);
    }
    return mask;
  };
  // The masks give generic slots from bit 0 and patch slots from the bit of VARYING_SLOT_PATCH0. Per-patch
  // components have a limit of their own.
  constexpr unsigned first_patch_bit = VARYING_SLOT_PATCH0 - VARYING_SLOT_VAR0;
  constexpr uint64_t per_vertex_bits = (uint64_t{1} << first_patch_bit) - 1;
  // Splits one mask into its per-vertex and patch parts and tests each against its own limit. The
  // extra slots count towards the per-vertex part only.
  const auto check_slots = [&](gl_shader_stage stage, uint64_t slots, unsigned extra, unsigned maximum,
                               bool is_output) {
    return check(stage, unsigned(std::popcount(slots & per_vertex_bits)) + extra, maximum,
                 is_output ? "output" : "input") &&
           check(stage, unsigned(std::popcount(slots >> first_patch_bit)), constants_.max_tess_patch_components,
                 is_output ? "patch output" : "patch input");
  };

  if (producer && !check_slots(producer->stage, reserved_out | assigned_slots(*producer, nir_var_shader_out), 0,
                               constants_.stage[producer->stage].max_output_components, true))
    return false;
  // Built-in fragment inputs lie below VARYING_SLOT_VAR0 and so are absent from the masks, yet
  // they use input components. Position, facing and point coordinate are exempt.
  unsigned built_in_inputs = 0;
  if (consumer.stage == VORL_SHADER_FRAGMENT)
    for (const nir_variable& var : consumer.program->nir->variables_of(nir_var_shader_in))
      if (!var.data.explicit_location && var.data.location < int(VARYING_SLOT_VAR0) &&
          var.data.location != VARYING_SLOT_POS && var.data.location != VARYING_SLOT_FACE &&
          var.data.location != VARYING_SLOT_PNTC)
        built_in_inputs += glsl_type_count_location_slots(var.type, false, false);
  return check_slots(consumer.stage, reserved_in | assigned_slots(consumer, nir_var_shader_in), built_in_inputs,
                     constants_.stage[consumer.stage].max_input_components, false);
}

// Drives both rounds. The loops over stages run backwards, so each stage has its outputs trimmed
// as a producer before it acts as consumer for the stage ahead of it.
bool varying_linker::run() {
  link_clear_program_resource_list(program_);
  int first = -1, last = -1;
  for (gl_shader_stage stage : gl_shader_stages)
    if (program_.linked_shaders[stage]) {
      if (first < 0) first = stage;
      last = stage;
    }
  const auto linked = [&](int stage) { return stage >= 0 ? program_.linked_shaders[stage].get() : nullptr; };

  // Programs whose last stage lies beyond the fragment stage have no varyings to link and go
  // straight to the feedback flags below.
  if (first >= 0 && last <= VORL_SHADER_FRAGMENT) {
    if (!xfb_collect_declarations(constants_, extensions_, program_, gl_shader_stage(first), decls_)) return false;
    const bool has_decls = !decls_.decls.empty();
    linked_shader* first_stage = linked(first);
    linked_shader* last_stage = linked(last);

    // Outputs that leave the program need locations when feedback captures them or another program
    // may read them. This comes before the demotion below, which would otherwise find them still
    // at -1.
    if (last < VORL_SHADER_FRAGMENT && (has_decls || program_.separable) &&
        !assign_temporary_locations(last_stage, nullptr, true))
      return false;
    if (!program_.separable) {
      varying_demote_unassigned(program_, *first_stage, nir_var_shader_in);
      varying_demote_unassigned(program_, *last_stage, nir_var_shader_out);
    } else if (!assign_temporary_locations(nullptr, first_stage, false)) {
      return false;
    }

    if (first == last) {
      glsl_nir_optimize_loop(first_stage->program->nir.get());
    } else {
      linked_shader* next = last_stage;
      // Dropping an output can make the inputs it was computed from dead as well. Going backwards
      // means that those inputs are gone before the next pair is matched.
      for (int i = last - 1; i >= first; i--) {
        linked_shader* producer = linked(i);
        if (!producer) continue;
        // Feedback captures from the stage that feeds the fragment shader, so declarations are
        // matched at that interface only.
        if (!assign_temporary_locations(producer, next, next->stage == VORL_SHADER_FRAGMENT)) return false;
        optimize_pair(*producer, *next);
        varying_demote_unassigned(program_, *producer, nir_var_shader_out);
        varying_demote_unassigned(program_, *next, nir_var_shader_in);
        next = producer;
      }
    }

    if (program_.separable) {
      // Vertex inputs and fragment outputs do not connect to another shader stage, so they are not
      // sorted.
      if (first != VORL_SHADER_VERTEX) sort_interface_variables(*first_stage->program->nir, nir_var_shader_in);
      if (last != VORL_SHADER_FRAGMENT) sort_interface_variables(*last_stage->program->nir, nir_var_shader_out);
    } else {
      nir_remove_dead_variables(first_stage->program->nir.get(), nir_var_shader_in);
      nir_remove_dead_variables(last_stage->program->nir.get(), nir_var_shader_out);
    }

    if (last < VORL_SHADER_FRAGMENT && (has_decls || program_.separable) &&
        !assign_final_locations(last_stage, nullptr, true, reserved_slot_mask(last_stage, nir_var_shader_out)))
      return false;
    if (program_.separable &&
        !assign_final_locations(nullptr, first_stage, false, reserved_slot_mask(first_stage, nir_var_shader_in)))
      return false;

    // link_eliminate_builtin_varyings takes a span over this vector, so the vector has to stay
    // alive during the call.
    std::vector<int> captured;
    if (first == last) {
      link_eliminate_builtin_varyings(constants_, api_, program_, nullptr, first_stage, {});
      captured = decls_.captured_locations();
      link_eliminate_builtin_varyings(constants_, api_, program_, first_stage, nullptr, captured);
    } else {
      linked_shader* next = last_stage;
      // Runs down to stage 0 and not just to the first stage. If the program has no vertex shader,
      // the last round has a null producer and settles the inputs of the first stage.
      for (int i = last - 1; i >= 0; i--) {
        linked_shader* producer = linked(i);
        if (!producer && i != 0) continue;
        const bool to_fragment = next->stage == VORL_SHADER_FRAGMENT;
        captured = to_fragment ? decls_.captured_locations() : std::vector<int>{};
        link_eliminate_builtin_varyings(constants_, api_, program_, producer, next, captured);
        // Both masks are taken before the final assignment, which can mark more variables as
        // explicit. Their union keeps a slot fixed on one side from being given to a varying of
        // the other.
        const uint64_t reserved_out = reserved_slot_mask(producer, nir_var_shader_out);
        const uint64_t reserved_in = reserved_slot_mask(next, nir_var_shader_in);
        if (!assign_final_locations(producer, next, to_fragment, reserved_out | reserved_in)) return false;
        if (!check_limits(producer, *next, reserved_out, reserved_in)) return false;
        if (producer) next = producer;
      }
    }

    // Needs the final locations of the captured outputs, so it follows all the placement above.
    if (!xfb_record(constants_, program_, decls_)) return false;
    if (!program_.data->is_linked()) return false;
  }

  const linked_transform_feedback* record =
      program_.last_vert_program ? program_.last_vert_program->linked.transform_feedback.get() : nullptr;
  // Captures can be named through the API or come from the recorded feedback information; either
  // one sets the flag on each linked stage.
  const bool captures = !program_.xfb_varying_names.empty() || (record && !record->varyings.empty());
  for (gl_shader_stage stage : gl_shader_stages)
    if (linked_shader* shader = program_.linked_shaders[stage].get())
      shader->program->nir->info.has_transform_feedback_varyings = captures;
  // Tries the stages from latest to earliest and stops at the first one present, so the feedback
  // information is attached to just one shader.
  for (gl_shader_stage stage : {VORL_SHADER_GEOMETRY, VORL_SHADER_TESS_EVAL, VORL_SHADER_VERTEX})
    if (linked_shader* shader = program_.linked_shaders[stage].get()) {
      nir_shader* nir = shader->program->nir.get();
      nir->xfb_info = xfb_info_to_nir(record, nir);
      break;
    }

  link_nir_optimize_varyings(constants_, program_, false);
  return true;
}

}  // namespace

// Each call creates a new varying_linker, so feedback declarations and candidates do not carry
// over from an earlier link.
bool link_program_varyings(const context_constants& constants, const context_extensions& extensions, gl_api api,
                           shader_program& program) {
  return link_step_or_out_of_memory(program, [&] { return varying_linker(constants, extensions, api, program).run(); });
}

}  // namespace brelind
