/*
 * Lays out the opcode table at compile time and picks opcodes, identities and types from small
 * tables and switches. For a conversion, the base kinds of the two types choose a family of
 * opcodes, and the destination's size then chooses the member. The enum in the header and the
 * table here expand the same list, so an opcode is its own index into the table. The data is
 * constant, so the functions need no setup and no order of calls.
 */
#include "compiler/nir/core/opcodes.h"

#include <cassert>
#include <cmath>
#include <initializer_list>

namespace brelind {
namespace {

// The vocabulary of opcode_list.inc.
struct operand {
  nir_alu_type type;
  uint8_t size = 0;
  // Fixes the number of components where a bare name leaves it per component: `f32[3]` is three
  // 32-bit floats whatever the size of the result.
  constexpr operand operator[](uint8_t components) const { return {type, components}; }
};

constexpr operand fN{nir_type_float}, f16{nir_type_float16}, f32{nir_type_float32}, f64{nir_type_float64};
constexpr operand iN{nir_type_int}, i1{nir_type_int1}, i8{nir_type_int8}, i16{nir_type_int16}, i32{nir_type_int32},
    i64{nir_type_int64};
constexpr operand uN{nir_type_uint}, u1{nir_type_uint1}, u8{nir_type_uint8}, u16{nir_type_uint16}, u32{nir_type_uint32},
    u64{nir_type_uint64};
constexpr operand bN{nir_type_bool}, b1{nir_type_bool1}, b8{nir_type_bool8}, b16{nir_type_bool16}, b32{nir_type_bool32};
constexpr uint8_t plain = 0, commutes = NIR_OP_COMMUTATIVE, associates = NIR_OP_ASSOCIATIVE, selects = NIR_OP_SELECTION,
                  converts = NIR_OP_CONVERSION, compares = NIR_OP_COMPARISON;

constexpr nir_op_info make_row(const char* name, uint8_t properties, operand result,
                               std::initializer_list<operand> inputs) {
  // num_inputs is left out and so starts at 0, which the loop needs, as it is both the count and
  // the place of the next input. Slots past the last input stay zero.
  nir_op_info row = {.name = name, .output_size = result.size, .output_type = result.type, .properties = properties};
  for (const operand& input : inputs) {
    row.input_sizes[row.num_inputs] = input.size;
    row.input_types[row.num_inputs++] = input.type;
  }
  return row;
}

// By glsl_base_type.
constexpr nir_alu_type alu_types[GLSL_TYPE_BOOL + 1] = {
    nir_type_uint32, nir_type_int32,  nir_type_float32, nir_type_float16, nir_type_float64, nir_type_uint8,
    nir_type_int8,   nir_type_uint16, nir_type_int16,   nir_type_uint64,  nir_type_int64,   nir_type_bool1};

// The conversions between two kinds, to 1, 8, 16, 32 and 64 bits.
using conversion_family = nir_op[5];
// Slots without an opcode of their own repeat a neighbour, so that indexing needs no check: the
// float families give their 16-bit member for 1 and 8 bits, and b2b gives b2b32 for 64.
constexpr conversion_family b2b = {nir_op_b2b1, nir_op_b2b8, nir_op_b2b16, nir_op_b2b32, nir_op_b2b32},
                            b2f = {nir_op_b2f16, nir_op_b2f16, nir_op_b2f16, nir_op_b2f32, nir_op_b2f64},
                            b2i = {nir_op_b2i1, nir_op_b2i8, nir_op_b2i16, nir_op_b2i32, nir_op_b2i64},
                            i2f = {nir_op_i2f16, nir_op_i2f16, nir_op_i2f16, nir_op_i2f32, nir_op_i2f64},
                            i2i = {nir_op_i2i1, nir_op_i2i8, nir_op_i2i16, nir_op_i2i32, nir_op_i2i64},
                            u2f = {nir_op_u2f16, nir_op_u2f16, nir_op_u2f16, nir_op_u2f32, nir_op_u2f64},
                            u2u = {nir_op_u2u1, nir_op_u2u8, nir_op_u2u16, nir_op_u2u32, nir_op_u2u64},
                            f2f = {nir_op_f2f16, nir_op_f2f16, nir_op_f2f16, nir_op_f2f32, nir_op_f2f64},
                            f2i = {nir_op_f2i1, nir_op_f2i8, nir_op_f2i16, nir_op_f2i32, nir_op_f2i64},
                            f2u = {nir_op_f2u1, nir_op_f2u8, nir_op_f2u16, nir_op_f2u32, nir_op_f2u64};

// The member of a family for a destination of `bit_size` bits. A float destination of any other size is 16 bits;
// an integer or Boolean one above 16 bits is 64, and below 16 bits (but 1) is 8.
unsigned conversion_size_slot(unsigned bit_size, bool to_float) {
  // The order has to match that of conversion_family, because the result indexes it.
  enum : unsigned { one_bit, eight_bits, sixteen_bits, thirty_two_bits, sixty_four_bits };
  switch (bit_size) {
    case 1: return to_float ? sixteen_bits : one_bit;
    case 16: return sixteen_bits;
    case 32: return thirty_two_bits;
    case 64: return sixty_four_bits;
    default: return to_float ? sixteen_bits : bit_size > 16 ? sixty_four_bits : eight_bits;
  }
}

// Both types must be base kinds without a size, or the comparisons miss. A source that is neither
// Boolean nor integer counts as float.
const conversion_family& conversions_between(nir_alu_type from, nir_alu_type to) {
  const bool to_float = to == nir_type_float;
  switch (from) {
    case nir_type_bool: return to_float ? b2f : to == nir_type_bool ? b2b : b2i;
    // The source alone settles signed or unsigned, since it decides how a wider result is filled:
    // int32 to uint64 takes i2i64 and extends the sign.
    case nir_type_int: return to_float ? i2f : i2i;
    case nir_type_uint: return to_float ? u2f : u2u;
    default: return to_float ? f2f : to == nir_type_uint ? f2u : f2i;
  }
}

}  // namespace

// constinit makes the build fail if a row can't be computed at compile time, so other static
// initialisers can read the table.
constinit const nir_op_info nir_op_infos[nir_num_opcodes] = {
#define NIR_OPCODE(name, properties, result, ...) make_row(#name, properties, result, {__VA_ARGS__}),
#include "compiler/nir/core/opcode_list.inc"
};

nir_op nir_op_vec_for_count(unsigned num_components) {
  assert(nir_num_components_valid(num_components));
  switch (num_components) {
    case 1: return nir_op_mov;
    case 2: return nir_op_vec2;
    case 3: return nir_op_vec3;
    case 4: return nir_op_vec4;
    case 5: return nir_op_vec5;
    case 8: return nir_op_vec8;
    default: return nir_op_vec16;
  }
}

nir_op nir_conversion_opcode_for_types(nir_alu_type src, nir_alu_type dest, nir_rounding_mode rounding) {
  const nir_alu_type from = nir_alu_type_base(src), to = nir_alu_type_base(dest);
  const unsigned size = nir_alu_type_size(dest);
  auto is_integer = [](nir_alu_type base) { return base == nir_type_int || base == nir_type_uint; };
  // A change of sign alone keeps the bits, so int32 to uint32 is a mov. Boolean to integer is not,
  // even at equal width: bool32 to int32 goes on to b2i32.
  if (src == dest || (is_integer(from) && is_integer(to) && nir_alu_type_size(src) == size)) return nir_op_mov;

  const nir_op op = conversions_between(from, to)[conversion_size_slot(size, to == nir_type_float)];
  if (op == nir_op_f2f16 && rounding == nir_rounding_mode_rtne) return nir_op_f2f16_rtne;
  if (op == nir_op_f2f16 && rounding == nir_rounding_mode_rtz) return nir_op_f2f16_rtz;
  return op;
}

nir_const_value nir_alu_binop_identity(nir_op op, unsigned bit_size) {
  switch (op) {
    case nir_op_fadd: return nir_const_value_for_float(0.0, bit_size);
    case nir_op_fmul: return nir_const_value_for_float(1.0, bit_size);
    case nir_op_fmin: return nir_const_value_for_float(INFINITY, bit_size);
    case nir_op_fmax: return nir_const_value_for_float(-INFINITY, bit_size);
    case nir_op_imul: return nir_const_value_for_int(1, bit_size);
    // At 8 bits these are 127 for imin, -128 for imax and 255, all ones, for iand and umin.
    case nir_op_imin: return nir_const_value_for_int(int_max_of_width(bit_size), bit_size);
    case nir_op_imax: return nir_const_value_for_int(int_min_of_width(bit_size), bit_size);
    case nir_op_iand:
    case nir_op_umin: return nir_const_value_for_int(uint_max_of_width(bit_size), bit_size);
    // Zero, which is right for integer add, or, xor and unsigned max. An opcode that is no
    // reduction gets it too.
    default: return {};
  }
}

nir_alu_type nir_alu_type_for_glsl_base_type(glsl_base_type base_type) {
  return base_type <= GLSL_TYPE_BOOL ? alu_types[base_type] : nir_type_invalid;
}

// The reverse search takes exact matches, so an unsized type or a Boolean wider than one bit gives
// GLSL_TYPE_ERROR.
glsl_base_type glsl_base_type_for_nir_alu_type(nir_alu_type type) {
  for (unsigned base = 0; base <= GLSL_TYPE_BOOL; base++)
    if (alu_types[base] == type) return glsl_base_type(base);
  return GLSL_TYPE_ERROR;
}

}  // namespace brelind
