/*
 * Classifies intrinsics by opcode, IO semantics and slot, and builds altered copies of them. The
 * predicates only read the instruction; the builders insert at the cursor of the nir_builder and
 * return the new instruction or value. The caller rewires the uses of the old one and removes it.
 */
#include "compiler/nir/lower/access.h"

#include "compiler/nir/core/intrinsic_queries.h"

namespace brelind {

bool nir_is_deref_interpolation(const nir_intrinsic_instr& instr) {
  switch (instr.intrinsic) {
    case nir_intrinsic_interp_deref_at_centroid:
    case nir_intrinsic_interp_deref_at_offset:
    case nir_intrinsic_interp_deref_at_sample:
    case nir_intrinsic_interp_deref_at_vertex: return true;
    default: return false;
  }
}

bool nir_is_deref_read(const nir_intrinsic_instr& instr) {
  return instr.intrinsic == nir_intrinsic_load_deref || nir_is_deref_interpolation(instr);
}

bool nir_is_output_store(const nir_intrinsic_instr& instr) {
  // IO semantics without a result mark a store, so no list of opcodes is needed.
  return instr.has_io_semantics() && !instr.info().has_dest;
}

bool nir_is_input_load(const nir_intrinsic_instr& instr, unsigned location) {
  return (instr.intrinsic == nir_intrinsic_load_input || instr.intrinsic == nir_intrinsic_load_interpolated_input) &&
         instr.io_semantics().location == location;
}

bool nir_is_color_varying(unsigned location) {
  return location == VARYING_SLOT_COL0 || location == VARYING_SLOT_COL1 || location == VARYING_SLOT_BFC0 ||
         location == VARYING_SLOT_BFC1;
}

nir_intrinsic_instr* nir_reissue_intrinsic(nir_builder& b, const nir_intrinsic_instr& instr, unsigned components,
                                           nir_list_arg<nir_def*> sources, unsigned first, unsigned bit_size) {
  nir_intrinsic_instr* copy = nir_intrinsic_instr_create(b.shader, instr.intrinsic);
  copy->num_components = components;
  copy->const_index = instr.const_index;
  copy->name = instr.name;
  for (size_t i = 0; i < instr.src.size(); i++) copy->src[i].ssa = instr.src[i].ssa;
  // These overwrite sources copied just above: with first = 1 and two sources, sources 1 and 2
  // change and source 0 stays.
  for (size_t i = 0; i < sources.size(); i++) copy->src[first + i].ssa = sources[i];
  // The mask copied with const_index fits the old width, so it is reset to cover all the new
  // components.
  if (copy->has_write_mask()) copy->set_write_mask(nir_all_components(components));
  if (copy->info().has_dest)
    nir_def_init(copy, &copy->def, nir_intrinsic_result_num_components(copy), bit_size ? bit_size : instr.def.bit_size);
  nir_builder_instr_insert(b, copy);
  return copy;
}

nir_def* nir_merge_components(nir_builder& b, nir_def* old, nir_def* value, unsigned mask) {
  std::array<nir_scalar, NIR_MAX_COMPONENTS> scalars;
  // Components keep their positions: mask 0x2 on a two-component `old` gives old.x, value.y. Mask
  // bits past the width of `old` have no effect, and `value` must have each component that is
  // taken from it.
  for (unsigned i = 0; i < old->num_components; i++) scalars[i] = {mask & bit(i) ? value : old, i};
  return nir_build_vec(b, {scalars.data(), old->num_components});
}

nir_def* nir_build_components(nir_builder& b, unsigned count, function_ref<nir_def*(unsigned)> component) {
  std::array<nir_def*, NIR_MAX_COMPONENTS> scalars;
  for (unsigned i = 0; i < count; i++) scalars[i] = component(i);
  // A single component is returned as it is, without a vec around it. `count` must not exceed
  // NIR_MAX_COMPONENTS.
  return count == 1 ? scalars[0] : b.vec({scalars.data(), count});
}

nir_def* nir_load_state(nir_builder& b, const glsl_type* type, const char* name, const nir_state_token& token,
                        nir_declaration_mode declaration) {
  for (nir_variable& var : b.shader->variables_of(nir_var_uniform)) {
    // Reuse needs the same single state slot, type and name. The declaration mode is not compared,
    // so a variable that is found keeps its own.
    const bool has_state = var.state_slots.size() == 1 && var.state_slots[0] == token;
    if (has_state && var.type == type && var.name && std::string_view(var.name) == name) return b.load(&var);
  }
  nir_variable* var = nir_state_variable_create(b.shader, type, name, token);
  var->data.declaration_mode = declaration;
  return b.load(var);
}

}  // namespace brelind
