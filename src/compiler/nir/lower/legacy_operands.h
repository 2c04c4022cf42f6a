// Shows a shader in register form as a register-based back end sees it: operands with negate and absolute-value
// modifiers, and destinations with a write mask and saturation.
#pragma once

#include "compiler/nir/core/instr.h"

namespace brelind {

// An SSA value, or else an element of a register.
struct nir_legacy_operand {
  nir_def* ssa = nullptr;
  nir_def* handle = nullptr;    // the register's decl_reg
  nir_def* indirect = nullptr;  // added to base_offset, if not null
  unsigned base_offset = 0;

  bool is_ssa() const { return ssa; }
};

struct nir_legacy_alu_src {
  nir_legacy_operand src;
  bool fneg = false;  // applied after fabs
  bool fabs = false;
  nir_swizzle swizzle = NIR_IDENTITY_SWIZZLE;
};

struct nir_legacy_alu_dest {
  nir_legacy_operand dest;
  nir_component_mask write_mask = 0;
  bool fsat = false;
};

// Folds fneg, fabs and fsat into register accesses, and leaves every access where the functions below can absorb it.
// It is the last pass before them.
void nir_legacy_fold_modifiers(nir_shader* shader, bool fuse_fabs);

nir_legacy_operand nir_legacy_chase_src(const nir_src* src);
nir_legacy_operand nir_legacy_chase_dest(nir_def* def);
nir_legacy_alu_src nir_legacy_chase_alu_src(const nir_alu_src* src, bool fuse_fabs);
nir_legacy_alu_dest nir_legacy_chase_alu_dest(nir_def* def);

// Whether an fneg or fabs is absorbed by all its users, and whether an fsat is by the instruction that it reads.
bool nir_def_all_uses_float(const nir_alu_instr* modifier);
bool nir_legacy_fsat_folds(const nir_alu_instr* fsat);

}  // namespace brelind
