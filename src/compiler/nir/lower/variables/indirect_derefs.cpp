/*
 * Rewrites a read or store through run-time array indices as a ladder of branches whose leaves use
 * constant indices. lower_selected filters accesses by their root variable and by the number of
 * leaves from indirect_length; build_access then rebuilds the chain, nesting a ladder for each
 * run-time index. The value of a read comes back out of the ladders and takes over its uses.
 */
#include "compiler/nir/lower/variables/indirect_derefs.h"

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"
#include "compiler/nir/lower/index_ladder.h"

namespace brelind {

namespace {

bool is_indirect_step(const nir_deref_instr* step) {
  return step->deref_type == nir_deref_type_array && !step->array_index.ssa->is_const();
}

// The number of cases that the ladders will have: 0 for a direct access, or one into an unsized array.
uint64_t indirect_length(const nir_deref_path& path) {
  uint64_t length = 1;
  bool is_indirect = false;
  for (const nir_deref_instr* step : path.after_root()) {
    if (!is_indirect_step(step)) continue;
    // a[i][2][j] with lengths 4, 3 and 8 gives 4 * 8 = 32. Capping the old length first keeps the
    // product within 64 bits; an unsized array makes it 0.
    length = std::min(length, bit64(32)) * glsl_type_length_of(step->parent_deref()->type);
    is_indirect = true;
  }
  return is_indirect ? length : 0;
}

nir_def* build_access(nir_builder& b, const nir_intrinsic_instr& access, nir_deref_instr* deref,
                      std::span<nir_deref_instr* const> rest) {
  for (; !rest.empty(); rest = rest.subspan(1)) {
    // Everything after this step is built anew in each leaf, so a second run-time index puts a
    // ladder into every leaf of the first.
    if (is_indirect_step(rest[0]))
      return nir_build_if_ladder(b, rest[0]->array_index.ssa, 0, glsl_type_length_of(deref->type), [&](unsigned i) {
        return build_access(b, access, b.deref_array(deref, i), rest.subspan(1));
      });
    deref = b.deref_follower(deref, rest[0]);
  }
  if (access.info().has_dest) return nir_reissue_read(b, access, deref);
  b.store(deref, access.src[1].ssa, access.write_mask(), access.access());
  return nullptr;
}

bool lower_selected(nir_shader* shader, uint32_t max_length, function_ref<bool(const nir_variable&)> is_selected) {
  // No metadata is kept, because the ladders add control flow.
  return nir_run_intrinsic_pass(shader, nir_metadata_none, [&](nir_builder& b, nir_intrinsic_instr& access) {
    if (!nir_is_deref_read(access) && access.intrinsic != nir_intrinsic_store_deref) return false;
    const nir_deref_path path(access.deref());
    const uint64_t length = indirect_length(path);
    // Chains that do not start at a variable offer nothing to select by and are left alone.
    if (!length || length > max_length || path.root()->deref_type != nir_deref_type_var ||
        !is_selected(*path.root()->var))
      return false;

    // Null for a store, which has no uses to rewrite.
    if (nir_def* value = build_access(b, access, path.root(), path.after_root()))
      nir_def_rewrite_uses(&access.def, value);
    nir_instr_remove(&access);
    return true;
  });
}

}  // namespace

bool nir_lower_indirect_derefs(nir_shader* shader, nir_variable_mode modes, uint32_t max_lower_array_len) {
  return lower_selected(shader, max_lower_array_len,
                        [&](const nir_variable& var) { return (var.data.mode & modes) || var.data.compact; });
}

bool nir_lower_indirect_var_derefs(nir_shader* shader, function_ref<bool(const nir_variable&)> is_selected) {
  return lower_selected(shader, UINT32_MAX, [&](const nir_variable& var) {
    return (var.data.mode == nir_var_uniform || var.data.compact) && is_selected(var);
  });
}

}  // namespace brelind
