// Vector and matrix arithmetic that has no single NIR opcode: the matrix forms of the ALU instructions, OpBitcast
// and the integer dot products.
#pragma once

#include "compiler/spirv/module/dispatch.h"

namespace brelind {

// The matrix form of an ALU instruction, on operands already read (and narrowed).
vtn_ssa_value* vtn_matrix_alu(spirv_translation_state& b, spv_op opcode, std::span<vtn_ssa_value* const> sources);

vtn_ssa_value* vtn_matrix_product(spirv_translation_state& b, vtn_ssa_value* left, vtn_ssa_value* right);
vtn_ssa_value* vtn_matrix_scale(spirv_translation_state& b, vtn_ssa_value* matrix, nir_def* scalar);
// A matrix unchanged, a vector as a matrix of one column; null for null.
vtn_ssa_value* vtn_as_column_set(spirv_translation_state& b, vtn_ssa_value* value);

// The same bits as a vector of components of `bit_size` bits.
nir_def* vtn_bitcast_vector_bits(spirv_translation_state& b, nir_def* source, unsigned bit_size);

void vtn_emit_bitcast(spirv_translation_state& b, spv_op opcode, vtn_words w);
void vtn_emit_integer_dot(spirv_translation_state& b, spv_op opcode, vtn_words w);

inline constexpr spv_op vtn_bitcast_opcodes[] = {spv_op::OpBitcast};
inline constexpr vtn_body_family vtn_bitcast_body_family{vtn_emit_bitcast, vtn_bitcast_opcodes};

inline constexpr spv_op vtn_integer_dot_opcodes[] = {
    spv_op::OpSDot, spv_op::OpUDot, spv_op::OpSUDot, spv_op::OpSDotAccSat, spv_op::OpUDotAccSat, spv_op::OpSUDotAccSat,
};
inline constexpr vtn_body_family vtn_integer_dot_body_family{vtn_emit_integer_dot, vtn_integer_dot_opcodes};

}  // namespace brelind
