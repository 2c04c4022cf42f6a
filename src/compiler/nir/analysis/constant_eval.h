// The meaning of every ALU opcode, computed on the host: the reference for folding, loop counting and the back ends.
// Every operand has a result. Division by zero gives 0, NaN converts to 0, and huge floats saturate.
#pragma once

#include "compiler/nir/core/instr.h"
#include "util/function_ref.h"

namespace brelind {

// `srcs` has one array for each input, with swizzles applied. `bit_size` is that of the unsized operands (see
// nir_alu_fold_bit_size) and `float_controls` the shader's float_mode bits. Writes whole slots: `num_components` of
// them, or as many as the opcode fixes. Allocates nothing.
void nir_fold_alu_op(nir_op op, nir_const_value* dest, unsigned num_components, unsigned bit_size,
                     const nir_const_value* const* srcs, uint32_t float_controls);

// One component of a per-component opcode.
nir_const_value nir_fold_scalar(nir_op op, unsigned bit_size, std::initializer_list<nir_const_value> srcs,
                                uint32_t float_controls = FLOAT_MODE_DEFAULT);

// The size of an unsized result, else of the first unsized input, else 32.
unsigned nir_alu_fold_bit_size(const nir_alu_instr* alu);

// Evaluates an instruction; `values_of` gives all the components of a value that it reads.
void nir_fold_alu_instr(const nir_alu_instr* alu, nir_const_value* dest, uint32_t float_controls,
                        function_ref<const nir_const_value*(const nir_def*)> values_of);

}  // namespace brelind
