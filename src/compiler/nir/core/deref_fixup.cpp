/*
 * Brings deref chains back in order after changes around them: removes unused ones, recomputes the
 * types and modes of steps from their variables and parents, and copies chains into the blocks
 * that use them. Rematerialization clones a chain in front of a user, redirects that use, and then
 * removes the original if nothing else needs it. Two further functions emit code from a chain: the
 * same steps on another variable, or its byte offset.
 */
#include "compiler/nir/core/deref_fixup.h"

#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/pass.h"

namespace brelind {

namespace {

constexpr nir_metadata kept_by_fixups = nir_metadata_control_flow | nir_metadata_live_defs | nir_metadata_instr_index;

const glsl_type* expected_type(const nir_deref_instr& deref) {
  switch (deref.deref_type) {
    case nir_deref_type_var: return deref.var->type;
    case nir_deref_type_array:
    case nir_deref_type_array_wildcard: return glsl_type_element(deref.parent_deref()->type);
    case nir_deref_type_ptr_as_array: return deref.parent_deref()->type;
    case nir_deref_type_struct: return glsl_struct_field_type_at(deref.parent_deref()->type, deref.field_index);
    case nir_deref_type_cast: break;
  }
  return deref.type;
}

// One known mode may spread into a generic chain, never the other way.
nir_variable_mode expected_modes(const nir_deref_instr& deref) {
  if (deref.deref_type == nir_deref_type_var) return deref.var->data.mode;
  const nir_deref_instr* parent = deref.parent_deref();
  // A parent with one mode bit overrides the child, even a cast; a parent with several leaves the
  // child's modes alone.
  const bool inherits = parent && std::has_single_bit(+parent->modes);
  return inherits ? parent->modes : deref.modes;
}

// One run corrects a whole chain only if parents are visited before their children, since
// `expected` reads the parent's field as it stands.
template <typename Field>
void recompute(nir_shader* shader, Field nir_deref_instr::* field, Field (*expected)(const nir_deref_instr&)) {
  nir_run_instruction_pass<nir_deref_instr>(shader, kept_by_fixups, [&](nir_builder&, nir_deref_instr& deref) {
    const Field value = expected(deref);
    return std::exchange(deref.*field, value) != value;
  });
}

nir_deref_instr* rematerialize(nir_builder& b, nir_deref_instr* deref, const nir_block* block) {
  if (deref->block == block) return deref;
  auto* copy = &nir_instr_clone(b.shader, deref)->to<nir_deref_instr>();
  // What made the index known to lie in bounds holds where the original stands, not necessarily at the new place.
  copy->in_bounds = false;
  // The recursion inserts the parents before the copy, so the new chain stands in order. Index
  // values need no copy: they dominate the original and therefore the user.
  if (nir_deref_instr* parent = deref->parent_deref()) copy->parent.ssa = &rematerialize(b, parent, block)->def;
  nir_builder_instr_insert(b, copy);
  return copy;
}

}  // namespace

bool nir_remove_unused_derefs_impl(nir_function_impl* impl) {
  bool progress = false;
  // Visiting a parent while a child still uses it does nothing; it goes when its last child is
  // removed further on, so one walk is enough.
  for (nir_deref_instr& deref : impl->each<nir_deref_instr>()) progress |= nir_deref_instr_remove_if_unused(&deref);
  return nir_progress(progress, impl, nir_metadata_control_flow);
}

bool nir_remove_unused_derefs(nir_shader* shader) {
  bool progress = false;
  for (nir_function_impl& impl : shader->impls()) progress |= nir_remove_unused_derefs_impl(&impl);
  return progress;
}

void nir_fixup_deref_modes(nir_shader* shader) { recompute(shader, &nir_deref_instr::modes, expected_modes); }

void nir_fixup_deref_types(nir_shader* shader) { recompute(shader, &nir_deref_instr::type, expected_type); }

void nir_deref_fixup_child_types(nir_deref_instr* deref) {
  for (const nir_src& use : deref->def.uses) {
    auto* child = use.user<nir_deref_instr>();
    // A cast states its own type, which the steps below it build on, so the walk down ends there.
    if (!child || child->deref_type == nir_deref_type_cast) continue;
    child->type = expected_type(*child);
    nir_deref_fixup_child_types(child);
  }
}

bool nir_deref_rematerialize_uses(nir_deref_instr* deref, nir_function_impl* impl) {
  bool progress = false;
  for (nir_src& use : removable(deref->def.uses)) {
    nir_instr* user = use.parent_instr();
    // A phi reads its source at the end of a predecessor, so no copy can go in front of it.
    if (!user || user->block == deref->block || user->is<nir_phi_instr>()) continue;
    nir_builder b(impl, nir_before_instr(user));
    nir_src_rewrite(&use, &rematerialize(b, deref, user->block)->def);
    progress = true;
  }
  if (progress) nir_deref_instr_remove_if_unused(deref);
  return progress;
}

bool nir_deref_remove_or_rematerialize(nir_deref_instr* deref, nir_function_impl* impl) {
  return nir_deref_instr_remove_if_unused(deref) || nir_deref_rematerialize_uses(deref, impl);
}

bool nir_rematerialize_derefs_in_use_blocks(nir_function_impl* impl) {
  bool progress = false;
  for (nir_deref_instr& deref : impl->each<nir_deref_instr>())
    progress |= nir_deref_remove_or_rematerialize(&deref, impl);
  return progress;
}

nir_deref_instr* nir_rebuild_deref_on_var(nir_builder& b, nir_deref_instr* deref, nir_variable* var) {
  // The recursion ends only at a variable, so the chain must be rooted in one.
  if (deref->deref_type == nir_deref_type_var) return b.deref_var(var);
  return b.deref_follower(nir_rebuild_deref_on_var(b, deref->parent_deref(), var), deref);
}

nir_def* nir_build_deref_offset(nir_builder& b, nir_deref_instr* deref, glsl_type_size_align_func size_align) {
  const nir_deref_path path(deref);
  nir_def* offset = b.imm_int(0, deref->def.bit_size);
  for (const nir_deref_instr* step : path.after_root()) {
    if (step->deref_type == nir_deref_type_struct) {
      const glsl_type* record = step->parent_deref()->type;
      offset = b.iadd_imm(offset, nir_deref_struct_field_offset(record, size_align, step->field_index));
    } else if (step->has_index()) {
      const auto [size, align] = size_align(step->type);
      // Elements of size 12 and alignment 16 lie 16 apart, so index 2 adds 32. An alignment of 0
      // leaves the size unrounded.
      offset = b.iadd(offset, b.amul_imm(step->array_index.ssa, align ? round_up(size, align) : size));
    }
  }
  return offset;
}

}  // namespace brelind
