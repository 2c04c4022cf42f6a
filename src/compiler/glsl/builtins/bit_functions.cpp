// The bit casts, the packing functions and the integer functions (GLSL 4.50, sections 8.3, 8.4 and 8.8).
#include "compiler/glsl/builtins/function_builder.h"

namespace brelind::builtins {
namespace {

// The copy widens a mediump argument, whose bits would otherwise be those of a 16-bit value.
template <ir_op Op>
void bitcast32(const overload& f, type t) {
  f.returns(apply(Op, {f.let("highp_tmp", f.in(t, "x"))}));
}

// An offset or a bit count, with the signedness and size of the field's value.
value field_bound(const overload& f, type t, const char* name) {
  // GLSL declares offset and bits as a single int even when the value is a uvec3, so the parameter
  // stays an int and only the operand is converted: here to uint, then repeated to three
  // components.
  const value bound = f.in(glsl_int_type, name);
  return (t->is_unsigned_integer() ? i2u(bound) : bound).spread(t->vector_elements);
}

// Each f.in also declares a parameter, so the order of these calls is the order of the signature.
// Braces evaluate from left to right, which keeps value, offset, bits; as plain function arguments
// the three could be declared in any order.
void build_bitfield_extract(const overload& f, type t) {
  f.returns(apply(ir_op::bitfield_extract, {f.in(t, "value"), field_bound(f, t, "offset"), field_bound(f, t, "bits")}));
}

// The parameters rely on the order within the braces, as in build_bitfield_extract: base, insert,
// offset, bits.
void build_bitfield_insert(const overload& f, type t) {
  f.returns(apply(ir_op::bitfield_insert,
                  {f.in(t, "base"), f.in(t, "insert"), field_bound(f, t, "offset"), field_bound(f, t, "bits")}));
}

// Op gives the wrapped result and Overflow the carry or borrow, from the same operands.
// uaddCarry(0xFFFFFFFF, 2) returns 1 with a carry of 1; usubBorrow(1, 2) returns 0xFFFFFFFF with a
// borrow of 1.
template <ir_op Op, ir_op Overflow>
void with_overflow(const overload& f, type t) {
  const value x = f.in(t, "x", highp), y = f.in(t, "y", highp);
  // The out parameter takes its name from the operation. It is declared after x and y because the
  // signature ends with it.
  f.assign(f.out(t, ir_op_name(Overflow), lowp), apply(Overflow, {x, y}));
  f.returns(apply(Op, {x, y}), highp);
}

// Returns nothing: the 64-bit product leaves through two out parameters, msb before lsb as the
// signature demands. For umulExtended, 0x10000 * 0x10000 gives msb = 1 and lsb = 0.
void build_mul_extended(const overload& f, type t) {
  const value x = f.in(t, "x", highp), y = f.in(t, "y", highp);
  const value msb = f.out(t, "msb", highp), lsb = f.out(t, "lsb", highp);
  f.assign(msb, imul_high(x, y));
  // The low half is the ordinary wrapping product, whose bits are the same for signed and unsigned
  // operands.
  f.assign(lsb, x * y);
}

// Without a set bit, find_lsb gives -1.
void build_count_trailing_zeros(const overload& f, type t) { f.returns(min(i2u(find_lsb(f.in(t, "a"))), 32)); }

constexpr type_set integers = integers32 | integers64;

// A row gives a name, its condition, the types that get an overload, and the builder that is run
// for such a type. Where unop has two precisions, the first is the argument's and the second the
// result's; bit counts and positions fit in lowp. The casts between 64-bit types test for the type
// they return. countTrailingZeros(0) is 32, because the -1 of find_lsb turns into 0xFFFFFFFF as a
// uint and min cuts it down.
constexpr generic_function bit_functions[] = {
    {"floatBitsToInt", avail_shader_bit_encoding, floats, bitcast32<ir_op::bitcast_f2i>},
    {"floatBitsToUint", avail_shader_bit_encoding, floats, bitcast32<ir_op::bitcast_f2u>},
    {"intBitsToFloat", avail_shader_bit_encoding, ints, bitcast32<ir_op::bitcast_i2f>},
    {"uintBitsToFloat", avail_shader_bit_encoding, uints, bitcast32<ir_op::bitcast_u2f>},
    {"doubleBitsToInt64", avail_int64, doubles, unop<ir_op::bitcast_d2i64>},
    {"doubleBitsToUint64", avail_int64, doubles, unop<ir_op::bitcast_d2u64>},
    {"int64BitsToDouble", avail_fp64, int64s, unop<ir_op::bitcast_i642d>},
    {"uint64BitsToDouble", avail_fp64, uint64s, unop<ir_op::bitcast_u642d>},

    {"bitfieldExtract", avail_integer_functions, integers32, build_bitfield_extract},
    {"bitfieldInsert", avail_integer_functions, integers32, build_bitfield_insert},
    {"bitfieldReverse", avail_integer_functions, integers32, unop<ir_op::bitfield_reverse, highp, highp>},
    {"bitCount", avail_integer_functions, integers32, unop<ir_op::bit_count, GLSL_PRECISION_NONE, lowp>},
    {"findLSB", avail_integer_functions, integers32, unop<ir_op::find_lsb, highp, lowp>},
    {"findMSB", avail_integer_functions, integers32, unop<ir_op::find_msb, highp, lowp>},
    {"uaddCarry", avail_integer_functions, uints, with_overflow<ir_op::add, ir_op::carry>},
    {"usubBorrow", avail_integer_functions, uints, with_overflow<ir_op::sub, ir_op::borrow>},
    {"imulExtended", avail_integer_functions, ints, build_mul_extended},
    {"umulExtended", avail_integer_functions, uints, build_mul_extended},

    {"countLeadingZeros", avail_integer_functions2, uints, unop<ir_op::clz>},
    {"countTrailingZeros", avail_integer_functions2, uints, build_count_trailing_zeros},
    {"absoluteDifference", avail_integer_functions2, integers, binop<ir_op::abs_sub>},
    {"addSaturate", avail_integer_functions2, integers, binop<ir_op::add_sat>},
    {"subtractSaturate", avail_integer_functions2, integers, binop<ir_op::sub_sat>},
    {"average", avail_integer_functions2, integers, binop<ir_op::average>},
    {"averageRounded", avail_integer_functions2, integers, binop<ir_op::average_rounded>},
    {"multiply32x16", avail_integer_functions2, integers32, binop<ir_op::mul_32x16>},
};

// The packing operation works on 32-bit floats, so the half floats are widened first.
value pack_float_2x16(value v) { return pack_half_2x16(f162f(v)); }
// Narrowing loses nothing, since each component was unpacked from 16 bits.
value unpack_float_2x16(value p) { return f2f16(unpack_half_2x16(p)); }

// These functions have one overload each with a fixed parameter type, so a row names that type and
// a formula instead of a type set and a builder.
constexpr struct {
  std::string_view name;
  builtin_availability availability;
  type parameter;
  value (*formula)(value);
  // Rows that give no precision, such as the 16-bit and 64-bit ones, leave both unqualified.
  glsl_precision parameter_precision = GLSL_PRECISION_NONE, return_precision = GLSL_PRECISION_NONE;
} packing_functions[] = {
    {"packUnorm2x16", avail_glsl400_es300_or_gs5_or_packing, glsl_vec2_type, pack_unorm_2x16, highp, highp},
    {"packSnorm2x16", avail_glsl420_es300_or_packing, glsl_vec2_type, pack_snorm_2x16, GLSL_PRECISION_NONE, highp},
    {"packUnorm4x8", avail_glsl400_es310_or_gs5_or_packing, glsl_vec4_type, pack_unorm_4x8, mediump, highp},
    {"packSnorm4x8", avail_glsl400_es310_or_gs5_or_packing, glsl_vec4_type, pack_snorm_4x8, mediump, highp},
    {"packHalf2x16", avail_glsl420_es300_or_packing, glsl_vec2_type, pack_half_2x16, mediump, highp},
    {"unpackUnorm2x16", avail_glsl400_es300_or_gs5_or_packing, glsl_uint_type, unpack_unorm_2x16, highp, highp},
    {"unpackSnorm2x16", avail_glsl420_es300_or_packing, glsl_uint_type, unpack_snorm_2x16, highp, highp},
    // Half precision cannot hold the correctly rounded quotient of a byte and 255 or 127, which an application reads
    // back at highp; so these return their full result.
    {"unpackUnorm4x8", avail_glsl400_es310_or_gs5_or_packing, glsl_uint_type, unpack_unorm_4x8, highp, highp},
    {"unpackSnorm4x8", avail_glsl400_es310_or_gs5_or_packing, glsl_uint_type, unpack_snorm_4x8, highp, highp},
    {"unpackHalf2x16", avail_glsl420_es300_or_packing, glsl_uint_type, unpack_half_2x16, highp, mediump},
    {"packFloat2x16", avail_half_float, glsl_float16_vector_type(2), pack_float_2x16},
    {"unpackFloat2x16", avail_half_float, glsl_uint_type, unpack_float_2x16},
    {"packDouble2x32", avail_fp64, glsl_uvec2_type, pack_double_2x32},
    {"unpackDouble2x32", avail_fp64, glsl_double_type, unpack_double_2x32},
    {"packInt2x32", avail_int64, glsl_ivec2_type, pack_int_2x32},
    {"unpackInt2x32", avail_int64, glsl_int64_type, unpack_int_2x32},
    {"packUint2x32", avail_int64, glsl_uvec2_type, pack_uint_2x32},
    {"unpackUint2x32", avail_int64, glsl_uint64_type, unpack_uint_2x32},
};

}  // namespace

// build_function offers each name to every family of functions, so a name that is in neither table
// must pass through without adding anything; that is how an unknown name ends up with no result.
void add_bit_overloads(function_builder& function) {
  add_generic_overloads(function, bit_functions);
  for (const auto& row : packing_functions) {
    // The search goes on after a match, so a second row with the same name would add a second
    // overload.
    if (row.name != function.name) continue;
    const overload f = function.add(row.availability);
    // The scalar parameters belong to the unpacking functions and the vectors to the packing ones:
    // packUnorm2x16(vec2 v), unpackUnorm2x16(uint p).
    const char* name = glsl_type_is_scalar(row.parameter) ? "p" : "v";
    f.returns(row.formula(f.in(row.parameter, name, row.parameter_precision)), row.return_precision);
  }
}

}  // namespace brelind::builtins
