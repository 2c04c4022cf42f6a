// The ALU opcodes (opcode_list.inc) with the shapes and types of their operands.
#pragma once

#include <cstdint>

#include "compiler/nir/core/constant.h"
#include "compiler/types/glsl_type.h"

namespace brelind {

enum nir_op : uint16_t {
#define NIR_OPCODE(name, ...) nir_op_##name,
#include "compiler/nir/core/opcode_list.inc"
  nir_num_opcodes
};

enum nir_op_property : uint8_t {
  NIR_OP_COMMUTATIVE = 1 << 0,  // in its first two sources
  NIR_OP_ASSOCIATIVE = 1 << 1,
  NIR_OP_SELECTION = 1 << 2,
  NIR_OP_CONVERSION = 1 << 3,
  NIR_OP_COMPARISON = 1 << 4,
};

// A size of 0 means "per component": as many components as the instruction's result has.
struct nir_op_info {
  const char* name;
  uint8_t num_inputs;
  uint8_t output_size;
  nir_alu_type output_type;
  uint8_t input_sizes[NIR_MAX_COMPONENTS];
  nir_alu_type input_types[NIR_MAX_COMPONENTS];
  uint8_t properties;

  bool is_commutative() const { return properties & NIR_OP_COMMUTATIVE; }
  bool is_associative() const { return properties & NIR_OP_ASSOCIATIVE; }
  bool is_selection() const { return properties & NIR_OP_SELECTION; }
  bool is_conversion() const { return properties & NIR_OP_CONVERSION; }
};

extern const nir_op_info nir_op_infos[nir_num_opcodes];

// vecN, or mov for one component.
nir_op nir_op_vec_for_count(unsigned num_components);
constexpr bool nir_op_is_vec(nir_op op) { return op >= nir_op_vec16 && op <= nir_op_vec8; }
constexpr bool nir_op_is_vec_or_mov(nir_op op) { return op == nir_op_mov || nir_op_is_vec(op); }

// The opcode that converts between two sized types; mov when their bits agree. Not for conversions to Boolean
// from another kind, which are comparisons (see nir_type_convert).
nir_op nir_conversion_opcode_for_types(nir_alu_type src, nir_alu_type dest,
                                       nir_rounding_mode rounding = nir_rounding_mode_undef);

// The value that a reduction by `op` starts from.
nir_const_value nir_alu_binop_identity(nir_op op, unsigned bit_size);

// nir_type_invalid for base types that are neither numbers nor Booleans.
nir_alu_type nir_alu_type_for_glsl_base_type(glsl_base_type base_type);
glsl_base_type glsl_base_type_for_nir_alu_type(nir_alu_type type);

}  // namespace brelind
