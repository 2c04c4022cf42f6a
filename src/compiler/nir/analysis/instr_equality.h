// When two instructions compute the same value, and when two ALU sources read the same value or its negation.
#pragma once

#include "compiler/nir/core/instr.h"

namespace brelind {

inline bool nir_srcs_equal(const nir_src& a, const nir_src& b) { return a.ssa == b.ssa; }

// These compare the components that `a` reads from its source `i` with those of source `j` of `b`.
bool nir_alu_srcs_equal(const nir_alu_instr* a, const nir_alu_instr* b, unsigned i, unsigned j);
bool nir_alu_srcs_negative_equal(const nir_alu_instr* a, const nir_alu_instr* b, unsigned i, unsigned j);
bool nir_alu_srcs_negative_equal_typed(const nir_alu_instr* a, const nir_alu_instr* b, unsigned i, unsigned j,
                                       nir_alu_type base_type);

// `type` is sized. False for Booleans and NaNs.
bool nir_const_value_negative_equal(nir_const_value a, nir_const_value b, nir_alu_type type);

// Ignores exactness and float controls. Calls, jumps, undefs and parallel copies equal nothing.
bool nir_instrs_equal(const nir_instr* a, const nir_instr* b);
// Equal for equal instructions.
uint32_t nir_instruction_hash(const nir_instr* instr);

}  // namespace brelind
