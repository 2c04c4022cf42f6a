// Recognises the loads and stores of registers, direct or indirect.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

inline nir_intrinsic_instr* nir_as_register_load(nir_instr* instr) {
  nir_intrinsic_instr* direct = instr->as(nir_intrinsic_load_reg);
  return direct ? direct : instr->as(nir_intrinsic_load_reg_indirect);
}

inline nir_intrinsic_instr* nir_as_register_store(nir_instr* instr) {
  nir_intrinsic_instr* direct = instr->as(nir_intrinsic_store_reg);
  return direct ? direct : instr->as(nir_intrinsic_store_reg_indirect);
}

// The store whose value is the only use of `def`, or null.
inline nir_intrinsic_instr* nir_only_register_store_of(const nir_def* def) {
  const nir_src* use = def->has_single_use() ? def->uses.first() : nullptr;
  nir_intrinsic_instr* store = use && !use->is_if() ? nir_as_register_store(use->parent_instr()) : nullptr;
  return store && use == &store->src[0] ? store : nullptr;
}

}  // namespace brelind
