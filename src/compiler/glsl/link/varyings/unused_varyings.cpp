/*
 * Turns varyings that one side of a pair of linked stages does not use into shader temporaries, so
 * that they stop being part of the interface. Generic varyings are compared through per-component
 * slot sets: the outputs against what the consumer reads, the inputs against what the producer
 * writes. The compatibility built-ins (texture coordinates, colours and fog) are compared through
 * small usage masks gathered from both stages before either is changed. A third entry point
 * demotes variables whose location is still -1. Changing a variable's mode leaves its derefs with
 * the old one, so each of the three paths ends by bringing deref modes back in line.
 */
#include "compiler/glsl/link/varyings/unused_varyings.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "compiler/glsl/link/messages.h"
#include "compiler/nir/core/builder.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/metadata.h"
#include "compiler/nir/core/shader.h"
#include "compiler/nir/core/variable.h"
#include "compiler/nir/lower/variables/globals_to_local.h"
#include "compiler/program/shader_program.h"
#include "compiler/types/glsl_type_layout.h"
#include "compiler/types/shader_slots.h"
#include "util/containers/bitset.h"
#include "util/numeric/bits.h"

namespace brelind {

namespace {

// A texture coordinate usage is a uint8_t with one bit per array element, so eight elements are as
// many as it can hold.
constexpr unsigned texcoord_count = 8;
// Also the number of slot sets, since each component has a bitset of its own.
constexpr unsigned components_per_slot = 4;
constexpr int secondary_color = VARYING_SLOT_COL0 + 1;
constexpr int back_secondary_color = VARYING_SLOT_BFC0 + 1;
// The colours of a side, primary and secondary, each a bit of a colour usage.
constexpr unsigned color_count = 2;
constexpr uint8_t primary_color_bit = bit<uint8_t>(0), secondary_color_bit = bit<uint8_t>(1);

// A variable without a name counts as having an empty one, and so not as a built-in.
bool starts_with_gl(const nir_variable& var) { return std::string_view(var.name ? var.name : "").starts_with("gl_"); }

// Drops the outer per-vertex array, because all vertices share the same slots. As a geometry
// shader input, vec4[3] becomes vec4 and covers one slot; as a vertex shader output it stays an
// array and covers three.
const glsl_type* per_vertex_stripped(const nir_variable& var, gl_shader_stage stage) {
  return nir_is_arrayed_io(&var, stage) && var.type->is_array() ? var.type->array_element : var.type;
}

unsigned attribute_slots(const nir_variable& var, gl_shader_stage stage) {
  return glsl_type_count_location_slots(per_vertex_stripped(var, stage), false, false);
}

// Interpolation of an input that is no longer one gives an undefined value.
void undef_demoted_interpolations(nir_shader& shader) {
  for (nir_function_impl& impl : shader.impls()) {
    bool progress = false;
    for (nir_intrinsic_instr& intrin : impl.each<nir_intrinsic_instr>()) {
      if (intrin.intrinsic != nir_intrinsic_interp_deref_at_centroid &&
          intrin.intrinsic != nir_intrinsic_interp_deref_at_offset &&
          intrin.intrinsic != nir_intrinsic_interp_deref_at_sample)
        continue;
      // A variable that has already been demoted has the shader_temp mode, while the deref that
      // leads to it may still carry the old one. The test therefore asks the variable.
      const nir_variable* var = intrin.deref(0)->root_variable();
      if (!var || var->data.mode != nir_var_shader_temp) continue;
      // At the top of the function the undefined value dominates every use that it takes over.
      nir_builder b(&impl, nir_before_impl(&impl));
      nir_def* undef = b.undef(intrin.def.num_components, intrin.def.bit_size);
      nir_def_rewrite_uses(&intrin.def, undef);
      nir_instr_remove(&intrin);
      progress = true;
    }
    // Instructions are replaced but no block is added or removed, so analyses that rest on control
    // flow stay valid.
    nir_metadata_preserve(&impl, progress ? nir_metadata_control_flow : nir_metadata_all);
  }
}

// An input that the other stage does not write reads as zero. Its value is undefined, but an undefined value would
// let the optimisations fold away all arithmetic that it meets, and with it the varyings that the producer does
// write, such as a primary colour to which the unwritten secondary one is added.
void zero_unwritten_inputs(nir_shader& shader, std::span<nir_variable* const> unwritten) {
  // Works on the entry point alone, and does nothing without one or with an empty list.
  nir_function_impl* impl = nir_entrypoint_impl(&shader);
  if (!impl || unwritten.empty()) return;
  bool progress = false;
  for (nir_intrinsic_instr& intrin : impl->each<nir_intrinsic_instr>()) {
    if (intrin.intrinsic != nir_intrinsic_load_deref && intrin.intrinsic != nir_intrinsic_interp_deref_at_centroid &&
        intrin.intrinsic != nir_intrinsic_interp_deref_at_offset &&
        intrin.intrinsic != nir_intrinsic_interp_deref_at_sample)
      continue;
    // Matches by variable and not by mode, since the callers have already changed the variables'
    // modes when they come here.
    if (std::ranges::find(unwritten, intrin.deref(0)->root_variable()) == unwritten.end()) continue;
    nir_builder b(impl, nir_before_instr(&intrin));
    // The zero has the width of the replaced result, such as three components of 32 bits for a
    // vec3 load.
    nir_def_replace(&intrin.def, b.imm_zero(intrin.def.num_components, intrin.def.bit_size));
    progress = true;
  }
  nir_metadata_preserve(impl, progress ? nir_metadata_control_flow : nir_metadata_all);
}

// The order matters. The interpolations are found by the shader_temp mode, which the next step may
// turn into a function-local one, so they go first. Deref modes are fixed last, once the variables
// have their final modes.
void finish_demotion(nir_shader& shader, bool fragment_inputs) {
  if (fragment_inputs) undef_demoted_interpolations(shader);
  nir_lower_global_vars_to_local(&shader);
  nir_fixup_deref_modes(&shader);
}

// One bit per generic slot, for each component of a slot.
using slot_sets = std::array<dynamic_bitset, components_per_slot>;

// The generic slots and components that a variable covers.
struct slot_range {
  // A vec2 at component 2 of generic slot 3 has first_slot 3, slots 1, first_component 2 and
  // components 2, and so stands for bit 3 in sets 2 and 3.
  unsigned first_slot, slots, first_component, components;

  // The part of the range that a set holds. The sets are as long as the variables of both sides reach.
  unsigned slots_in(const dynamic_bitset& set) const {
    // The comparison comes first so that the unsigned subtraction cannot wrap. With a set of 5
    // bits, a range of 3 slots from slot 4 is cut to 1, and a range from slot 5 to 0.
    return first_slot < set.size() ? std::min<unsigned>(slots, unsigned(set.size()) - first_slot) : 0;
  }
  // One shared bit is enough; the range need not be covered in full.
  bool any_set(const slot_sets& sets) const {
    for (unsigned component = first_component; component < first_component + components; component++)
      if (sets[component].any_in_range(first_slot, slots_in(sets[component]))) return true;
    return false;
  }
  void mark(slot_sets& sets) const {
    for (unsigned component = first_component; component < first_component + components; component++)
      sets[component].set_range(first_slot, slots_in(sets[component]));
  }
};

// The location must be VARYING_SLOT_VAR0 or higher, or first_slot wraps to a huge number. A struct
// claims all four components of its slots, while other types claim the length of their vector or
// matrix column. The count is cut at the end of the slot: a vec4 at component 2 gets min(4, 4 - 2)
// = 2.
slot_range range_of(const nir_variable& var, gl_shader_stage stage) {
  const glsl_type* bare = glsl_type_strip_arrays(per_vertex_stripped(var, stage));
  const unsigned components = bare->is_struct_or_interface() ? components_per_slot : bare->vector_elements;
  const unsigned first_component = std::min(unsigned(var.data.component), components_per_slot);
  return {.first_slot = unsigned(var.data.location - int(VARYING_SLOT_VAR0)),
          .slots = attribute_slots(var, stage),
          .first_component = first_component,
          .components = std::min(components, components_per_slot - first_component)};
}

void mark_slots(slot_sets& sets, const nir_variable& var, gl_shader_stage stage) { range_of(var, stage).mark(sets); }

// Whether the other side uses any component of the variable: a varying written in part is written.
bool any_slot_set(const slot_sets& sets, const nir_variable& var, gl_shader_stage stage) {
  return range_of(var, stage).any_set(sets);
}

// Whether the other side uses any component of the variable's slots. Scalar varyings are pieces of one: a piece that
// the other side does not write is demoted, but the varying of which another piece is written is written.
bool any_slot_used(const slot_sets& sets, const nir_variable& var, gl_shader_stage stage) {
  slot_range whole = range_of(var, stage);
  whole.first_component = 0;
  whole.components = components_per_slot;
  return whole.any_set(sets);
}

// Demotes the variables of one mode that the other side's sets do not touch, and returns whether
// there were any. The mode also picks the stage to change: outputs belong to the producer, inputs
// to the consumer. A linker error reported here does not stop the demotion or alter the result.
bool demote_unused_io(shader_program& program, linked_shader& producer, linked_shader& consumer, nir_variable_mode mode,
                      const slot_sets& other_side) {
  linked_shader& own = mode == nir_var_shader_out ? producer : consumer;
  nir_shader& shader = *own.program->nir;
  std::vector<nir_variable*> demoted;
  std::vector<std::string_view> reported;  // once for all the pieces of a scalar varying
  for (nir_variable& var : shader.variables_of(mode)) {
    // Built-ins, variables that must stay active and outputs with an explicit feedback buffer keep
    // their place even if the other stage ignores them. A negative location passes this test, so a
    // variable without a location goes on to be demoted.
    if (starts_with_gl(var) || (var.data.location >= 0 && var.data.location < int(VARYING_SLOT_VAR0)) ||
        var.data.always_active_io || var.data.explicit_xfb_buffer)
      continue;
    const bool located = var.data.location >= 0;
    if (located && any_slot_set(other_side, var, own.stage)) continue;
    // Must be computed before the location is reset below, as the range is derived from it. If a
    // varying is split into x at component 0 and y at component 1 and just x is written, y has no
    // set bit of its own but its slot is used, so y is demoted without a message.
    const bool piece_of_written = located && any_slot_used(other_side, var, own.stage);
    var.data.location = 0;
    var.data.mode = nir_var_shader_temp;
    demoted.push_back(&var);
    const std::string_view name = var.name ? var.name : "";
    if (mode == nir_var_shader_in && !piece_of_written && std::ranges::find(reported, name) == reported.end()) {
      reported.push_back(name);
      // An unwritten input is a linker error in desktop GLSL up to 1.20, and a warning in later
      // versions and in ES.
      constexpr const char* message = "%s shader varying %s not written by %s shader.\n";
      if (program.is_es || program.glsl_version > 120)
        linker_warning_message(program, message, shader_stage_name(consumer.stage), var.name,
                               shader_stage_name(producer.stage));
      else
        linker_error_message(program, message, shader_stage_name(consumer.stage), var.name,
                             shader_stage_name(producer.stage));
    }
  }
  if (demoted.empty()) return false;
  // Zeroing comes before the demotion is finished. Otherwise the interpolations would be made
  // undefined first, and loads would read a temporary that nothing has written.
  if (mode == nir_var_shader_in) zero_unwritten_inputs(shader, demoted);
  finish_demotion(shader, mode == nir_var_shader_in && own.stage == VORL_SHADER_FRAGMENT);
  return true;
}

// The fixed-function varyings of one side of a pair.
struct builtin_varying_usage {
  // Selects the side that this describes: shader_out for the producer, shader_in for the consumer.
  nir_variable_mode mode;
  nir_variable* texcoord_array = nullptr;
  // Bit i stands for element i of the texture coordinate array.
  uint8_t texcoord_usage = 0;
  // Whether the array can be split into separate vec4 variables. It starts out true and is cleared
  // by whatever needs the array whole.
  bool lower_texcoord = true;
  std::array<nir_variable*, color_count> colors{}, back_colors{};
  uint8_t color_usage = 0;
  nir_variable* fog = nullptr;
  bool has_fog = false;
  // Captured colours and fog are kept even when the other stage does not use them.
  uint8_t xfb_color_usage = 0;
  bool xfb_fog = false;

  void gather(nir_shader& shader, std::span<const int> captured_locations);
  void replace(nir_shader& shader, uint8_t external_texcoord_usage, uint8_t external_color_usage,
               bool external_has_fog);
};

// Records what one stage uses, without changing the shader. Colours and fog count as used when
// their variable is declared, but texture coordinates are counted from loads and stores in the
// entry point, element by element.
void builtin_varying_usage::gather(nir_shader& shader, std::span<const int> captured_locations) {
  for (int location : captured_locations) {
    if (location == VARYING_SLOT_COL0 || location == VARYING_SLOT_BFC0) xfb_color_usage |= primary_color_bit;
    if (location == secondary_color || location == back_secondary_color) xfb_color_usage |= secondary_color_bit;
    if (location == VARYING_SLOT_FOGC) xfb_fog = true;
    // A captured texture coordinate keeps the array whole. Both sides are given the same captured
    // locations, so both of them reach this decision.
    if (location >= VARYING_SLOT_TEX0 && location < int(VARYING_SLOT_TEX0 + texcoord_count)) lower_texcoord = false;
  }
  for (nir_variable& var : shader.variables_of(mode)) {
    switch (var.data.location) {
      case VARYING_SLOT_COL0: colors[0] = &var, color_usage |= primary_color_bit; break;
      case secondary_color: colors[1] = &var, color_usage |= secondary_color_bit; break;
      case VARYING_SLOT_FOGC: fog = &var, has_fog = true; break;
      // Front and back colours share a bit, because a consumer that reads the front colour may be
      // given either. A fragment shader that declares the secondary colour input sets bit 1, which
      // keeps both the front and the back secondary outputs of the producer.
      case VARYING_SLOT_BFC0: back_colors[0] = &var, color_usage |= primary_color_bit; break;
      case back_secondary_color: back_colors[1] = &var, color_usage |= secondary_color_bit; break;
      default: break;
    }
  }

  if (nir_function_impl* impl = nir_entrypoint_impl(&shader))
    for (nir_intrinsic_instr& intrin : impl->each<nir_intrinsic_instr>()) {
      if (intrin.intrinsic != nir_intrinsic_load_deref && intrin.intrinsic != nir_intrinsic_store_deref) continue;
      nir_deref_instr* deref = intrin.deref(0);
      if (deref->modes != mode) continue;
      nir_variable* var = deref->root_variable();
      if (!var || !var->type->is_array() || !starts_with_gl(*var) || var->data.location != VARYING_SLOT_TEX0) continue;
      texcoord_array = var;
      // A constant index applied directly to the variable marks one element. An index past the
      // eighth marks nothing.
      if (deref->deref_type == nir_deref_type_array && deref->parent_deref()->deref_type == nir_deref_type_var &&
          deref->array_index.ssa->is_const()) {
        const uint64_t element = deref->array_index.ssa->const_uint();
        if (element < texcoord_count) texcoord_usage |= bit<uint8_t>(unsigned(element));
      } else {
        // A variable index or an access to the whole array can reach any element, so the array
        // stays and its full length counts as used: a length of 3 gives the mask 0b111.
        lower_texcoord = false;
        texcoord_usage |= bit_mask<uint8_t>(std::min(var->type->length, texcoord_count));
      }
    }
  // Without an access there is no array variable on record, and replace() would otherwise put a
  // null pointer on its list of demoted variables.
  if (!texcoord_array) lower_texcoord = false;
}

// Needs the results of gather(). The external masks say what the other stage uses; a built-in that
// is neither in them nor captured becomes a temporary.
void builtin_varying_usage::replace(nir_shader& shader, uint8_t external_texcoord_usage, uint8_t external_color_usage,
                                    bool external_has_fog) {
  const char* direction = mode == nir_var_shader_in ? "in" : "out";
  const auto name_of = [&](const std::string& text) { return text.substr(0, 31); };
  std::array<nir_variable*, texcoord_count> replacements{};
  std::vector<nir_variable*> demoted;

  if (lower_texcoord) {
    for (int i = texcoord_count - 1; i >= 0; i--) {
      if (!(texcoord_usage & bit<uint8_t>(unsigned(i)))) continue;
      nir_variable* var;
      const std::string base = std::string("gl_") + direction + "_TexCoord" + std::to_string(i);
      // An element that both sides use becomes a varying at its own slot, and one that just this
      // side uses becomes a temporary. With own usage 0b0011 and external usage 0b0101, element 0
      // is placed at VARYING_SLOT_TEX0, element 1 becomes a dummy, and element 2 gets no variable
      // here.
      if (external_texcoord_usage & bit<uint8_t>(unsigned(i))) {
        var = nir_variable_create(&shader, mode, glsl_vec4_type, name_of(base).c_str());
        var->data.location = int(VARYING_SLOT_TEX0) + i;
        var->data.explicit_location = true;
      } else {
        var = nir_variable_create(&shader, nir_var_shader_temp, glsl_vec4_type, name_of(base + "_dummy").c_str());
      }
      replacements[size_t(i)] = var;
    }
    demoted.push_back(texcoord_array);
  }
  for (unsigned i = 0; i < color_count; i++) {
    // With an external usage of 0b01 and no capture, the primary colours are kept and the
    // secondary ones, front and back, are demoted.
    if ((external_color_usage | xfb_color_usage) & bit<uint8_t>(i)) continue;
    if (colors[i]) {
      nir_variable_create(
          &shader, nir_var_shader_temp, glsl_vec4_type,
          name_of(std::string("gl_") + direction + "_FrontColor" + std::to_string(i) + "_dummy").c_str());
      demoted.push_back(colors[i]);
    }
    if (back_colors[i]) {
      nir_variable_create(
          &shader, nir_var_shader_temp, glsl_vec4_type,
          name_of(std::string("gl_") + direction + "_BackColor" + std::to_string(i) + "_dummy").c_str());
      demoted.push_back(back_colors[i]);
    }
  }
  if (!external_has_fog && !xfb_fog && fog) {
    nir_variable_create(&shader, nir_var_shader_temp, glsl_float_type,
                        name_of(std::string("gl_") + direction + "_FogFragCoord_dummy").c_str());
    demoted.push_back(fog);
  }
  for (nir_variable* var : demoted) var->data.mode = nir_var_shader_temp;
  if (mode == nir_var_shader_in) {
    // The texture coordinate array has made way for the replacements above; the colours and fog are unwritten.
    std::erase(demoted, texcoord_array);
    zero_unwritten_inputs(shader, demoted);
  }

  // If the array was kept whole, its derefs already lead to the right variable.
  if (!lower_texcoord) return;
  nir_function_impl* impl = nir_entrypoint_impl(&shader);
  if (!impl) return;
  for (nir_deref_instr& deref : impl->each<nir_deref_instr>()) {
    if (deref.deref_type != nir_deref_type_array || !deref.array_index.ssa->is_const()) continue;
    nir_deref_instr* parent = deref.parent_deref();
    if (!parent || parent->deref_type != nir_deref_type_var || parent->var != texcoord_array) continue;
    const uint64_t element = deref.array_index.ssa->const_uint();
    // An element without a replacement keeps its deref, which now leads to the demoted array.
    if (element >= texcoord_count || !replacements[element]) continue;
    // The new deref is put where the old one stood, so it dominates the loads and stores that are
    // moved over to it.
    nir_builder b(impl, nir_before_instr(&deref));
    nir_deref_instr* replacement = b.deref_var(replacements[element]);
    nir_def_rewrite_uses(&deref.def, &replacement->def);
  }
}

}  // namespace

// Location -1 marks a variable that was given no slot. Variables kept just for transform feedback
// are passed over. Unlike the generic removal, this does not replace reads of demoted inputs by
// zero.
void varying_demote_unassigned(shader_program& program, linked_shader& stage, nir_variable_mode mode) {
  nir_shader& shader = *stage.program->nir;
  bool progress = false;
  for (nir_variable& var : shader.variables_of(mode)) {
    if (var.data.is_xfb_only || var.data.location != -1) continue;
    var.data.location = 0;
    var.data.mode = nir_var_shader_temp;
    progress = true;
  }
  if (progress) finish_demotion(shader, mode == nir_var_shader_in && stage.stage == VORL_SHADER_FRAGMENT);
}

// Returns whether a variable was demoted in either stage. Locations must already be assigned, as
// the two sides are matched by slot and component and not by name.
bool varying_remove_unused_generic(shader_program& program, linked_shader& producer, linked_shader& consumer) {
  nir_shader& out_shader = *producer.program->nir;
  nir_shader& in_shader = *consumer.program->nir;
  // One past the last generic slot that either side reaches, which becomes the length of the sets.
  // A variable of 2 slots at VARYING_SLOT_VAR0 + 3 gives 5, for bits 0 to 4.
  unsigned highest = 0;
  for (const nir_variable& var : out_shader.variables_of(nir_var_shader_out))
    if (var.data.location >= int(VARYING_SLOT_VAR0))
      highest = std::max(highest,
                         unsigned(var.data.location - int(VARYING_SLOT_VAR0)) + attribute_slots(var, producer.stage));
  for (const nir_variable& var : in_shader.variables_of(nir_var_shader_in))
    if (var.data.location >= int(VARYING_SLOT_VAR0))
      highest = std::max(highest,
                         unsigned(var.data.location - int(VARYING_SLOT_VAR0)) + attribute_slots(var, consumer.stage));
  slot_sets read;
  read.fill(dynamic_bitset(highest));
  slot_sets written = read;

  for (const nir_variable& var : out_shader.variables_of(nir_var_shader_out))
    if (var.data.location >= int(VARYING_SLOT_VAR0)) mark_slots(written, var, producer.stage);
  for (const nir_variable& var : in_shader.variables_of(nir_var_shader_in))
    if (var.data.location >= int(VARYING_SLOT_VAR0)) mark_slots(read, var, consumer.stage);

  // A tessellation-control shader reads its own outputs.
  if (producer.stage == VORL_SHADER_TESS_CTRL)
    for (nir_function_impl& impl : out_shader.impls())
      for (nir_intrinsic_instr& intrin : impl.each<nir_intrinsic_instr>()) {
        // A read of one element marks the whole variable, so an output that the control shader
        // reads back survives even if the next stage ignores it.
        if (intrin.intrinsic != nir_intrinsic_load_deref || !intrin.deref(0)->mode_may_be(nir_var_shader_out)) continue;
        const nir_variable* var = intrin.deref(0)->root_variable();
        if (var && var->data.location >= int(VARYING_SLOT_VAR0)) mark_slots(read, *var, producer.stage);
      }

  // Both sets are complete before either side is changed, and each call is a statement of its own:
  // joined by || directly, a demoted output would keep the inputs from being looked at.
  const bool outputs = demote_unused_io(program, producer, consumer, nir_var_shader_out, read);
  const bool inputs = demote_unused_io(program, producer, consumer, nir_var_shader_in, written);
  return outputs || inputs;
}

void link_eliminate_builtin_varyings(const context_constants& constants, gl_api api, shader_program& program,
                                     linked_shader* producer, linked_shader* consumer,
                                     std::span<const int> captured_locations) {
  // Run on each way out, because replace() changes variable modes and leaves the derefs to be
  // updated here.
  const auto fix_modes = [&] {
    for (linked_shader* stage : {producer, consumer})
      if (stage) nir_fixup_deref_modes(stage->program->nir.get());
  };
  // These built-ins exist only in the compatibility profile.
  if (api == gl_api::es2 || api == gl_api::core) return fix_modes();

  builtin_varying_usage out{.mode = nir_var_shader_out}, in{.mode = nir_var_shader_in};
  constexpr uint8_t every_texcoord = bit_mask<uint8_t>(texcoord_count), every_color = bit_mask<uint8_t>(color_count);
  if (producer) {
    out.gather(*producer->program->nir, captured_locations);
    // Control shader outputs and the inputs of stages other than the fragment stage can have a
    // per-vertex dimension, which the plain vec4 replacements lack.
    if (producer->stage == VORL_SHADER_TESS_CTRL) out.lower_texcoord = false;
    if (!consumer) {
      // With no stage on the other side, its usage is taken to be complete. Colours and fog are
      // therefore kept, and the array is merely split into the elements that are used. The
      // consumer without a producer is handled the same way.
      if (out.lower_texcoord) out.replace(*producer->program->nir, every_texcoord, every_color, true);
      return fix_modes();
    }
  }
  if (consumer) {
    in.gather(*consumer->program->nir, captured_locations);
    if (consumer->stage != VORL_SHADER_FRAGMENT) in.lower_texcoord = false;
    if (!producer) {
      if (in.lower_texcoord) in.replace(*consumer->program->nir, every_texcoord, every_color, true);
      return fix_modes();
    }
  }

  // The producer is compared with the consumer's usage as gathered above, which replace() does not
  // alter. The second call below can therefore rely on the producer's masks in turn.
  if (out.lower_texcoord || out.color_usage || out.has_fog)
    out.replace(*producer->program->nir, in.texcoord_usage, in.color_usage, in.has_fog);
  // Point sprites may generate any texture coordinate that a fragment shader reads.
  if (consumer->stage == VORL_SHADER_FRAGMENT) out.texcoord_usage = every_texcoord;
  if (in.lower_texcoord || in.color_usage || in.has_fog)
    in.replace(*consumer->program->nir, out.texcoord_usage, out.color_usage, out.has_fog);
  fix_modes();
}

}  // namespace brelind
