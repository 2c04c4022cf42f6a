// Integer arithmetic, comparisons, selections and bit manipulation.

#include <algorithm>

#include "compiler/nir/analysis/evaluate/evaluation.h"

namespace brelind {
namespace {

using I = nir_integer_operand;
using wide = __int128;

// The clamp works on 128 bits because a 64-bit sum or difference can leave the range of int64_t
// before it is brought back. At 8 bits, 100 + 100 = 200 becomes 127.
uint64_t saturate_signed(wide value, unsigned bits) {
  return uint64_t(std::clamp<wide>(value, int_min_of_width(bits), int_max_of_width(bits)));
}
// A difference below zero arrives as a negative number and becomes 0, which needs `wide` to be
// signed: 3 - 5 gives -2 and then 0.
uint64_t saturate_unsigned(wide value, unsigned bits) {
  return uint64_t(std::clamp<wide>(value, 0, uint_max_of_width(bits)));
}

// The processor traps on both of the divisors that are singled out.
uint64_t signed_quotient(I x, I y) { return y.s == 0 ? 0 : y.s == -1 ? -x.u : uint64_t(x.s / y.s); }
// A nonzero remainder takes the sign of x, as in C++: -7 by 3 gives -1. A remainder by -1 is 0
// whatever x is, so nothing is lost by not dividing.
int64_t signed_remainder(I x, I y) { return y.s == 0 || y.s == -1 ? 0 : x.s % y.s; }
// Gives the remainder the sign of the divisor, by adding the divisor once when the signs of the
// operands differ. For -7 by 3 the remainder -1 becomes 2, and for 7 by -3 the remainder 1 becomes
// -2. A remainder of 0 must stay, since adding the divisor would give a result as large as the
// divisor itself.
int64_t floored_remainder(I x, I y) {
  const int64_t remainder = signed_remainder(x, y);
  return remainder != 0 && (x.s < 0) != (y.s < 0) ? remainder + y.s : remainder;
}

// `value` must have no bits set above `bits`, because the right shift would bring them down into
// the result. The left shift can leave bits above that width, and they are not masked off here.
uint64_t rotate_left(uint64_t value, uint64_t amount, unsigned bits) {
  amount %= bits;
  // Without the test, an amount of 0 at 64 bits would shift right by 64, which C++ leaves
  // undefined.
  return amount ? value << amount | value >> (bits - amount) : value;
}

// The bit width of 0 is 0, so a zero value gives -1. 0x50 has a bit width of 7 and gives 6.
int highest_bit(uint64_t value) { return int(std::bit_width(value)) - 1; }
// Counts from the top of a value `bits` wide: 0x00ffffff at 32 bits has a bit width of 24 and
// gives 8. Zero gives -1, not the full width.
int zeros_above_highest_bit(uint64_t value, unsigned bits) { return value ? int(bits - std::bit_width(value)) : -1; }
// Inverting a negative number turns its leading copies of the sign into zeros, so the highest set
// bit left is the highest one that differs from the sign. -8 becomes 7, whose highest bit is 2.
// Both 0 and -1 become 0, for which the two searches above give -1.
uint64_t bits_unlike_sign(I x) { return x.s < 0 ? ~x.s : x.s; }

// Expects the field to start at bit 0 and replaces what lies above it with zeros or copies of its
// top bit. A width of 0 has no top bit to copy, so it is answered first.
uint64_t extend(uint64_t value, unsigned bits, bool is_signed) {
  return bits == 0 ? 0 : is_signed ? sign_extend(value, bits) : value & bit_mask64(bits);
}

// Refuses negative operands as well as fields that run past bit 31. An offset of 32 passes with a
// width of 0, which extract_checked_field can still shift by, since it shifts a 64-bit value.
bool is_valid_field(I offset, I bits) { return offset.s >= 0 && bits.s >= 0 && offset.s + bits.s <= 32; }

uint64_t insert_field(I base, I insert, I offset, I bits) {
  // This test has to come first: a width of 0 leaves the base as it is even with an offset that
  // the next line would refuse with 0.
  if (bits.s == 0) return base.u;
  if (!is_valid_field(offset, bits)) return 0;
  // With offset 8 and 4 bits the mask is 0xf00. Inserting 0xab then gives 0xab00 & 0xf00 = 0xb00,
  // so excess high bits of the inserted value never reach the base.
  const uint64_t mask = bit_range64(offset.u, bits.u);
  return (base.u & ~mask) | (insert.u << offset.u & mask);
}

bool extract_checked_field(nir_evaluation& e, bool is_signed) {
  return e.integers<3>([&](I base, I offset, I bits) {
    return is_valid_field(offset, bits) ? extend(base.u >> offset.u, bits.u, is_signed) : 0;
  });
}

bool extract_wrapped_field(nir_evaluation& e, bool is_signed) {
  return e.integers<3>([&](I base, I offset, I bits) {
    // Widening to 64 bits first lets a field that runs past bit 31 read copies of the sign in the
    // signed form and zeros in the unsigned one. Both counts wrap at 32, so a width of 32 acts as
    // 0 and gives 0.
    return extend(extend(base.u, 32, is_signed) >> offset.u % 32, bits.u % 32, is_signed);
  });
}

// Values narrower than 32 bits are shifted as 32-bit ones.
unsigned lane_shift(const nir_evaluation& e, I index, unsigned lane_bits) {
  // An index past the last lane wraps around: byte 5 of a 32-bit value is at 40 % 32 = 8, which is
  // byte 1.
  return index.u * lane_bits % std::max(e.bit_size, 32u);
}

bool extract_lane(nir_evaluation& e, unsigned lane_bits, bool is_signed) {
  return e.integers<2>([&](I x, I index) {
    const unsigned shift = lane_shift(e, index, lane_bits);
    // The signed form shifts x.s arithmetically, so a lane above the top of a narrow value reads
    // copies of its sign. The second 16-bit lane of a 16-bit -2 is -1.
    return extend(is_signed ? x.s >> shift : x.u >> shift, lane_bits, is_signed);
  });
}

bool insert_lane(nir_evaluation& e, unsigned lane_bits) {
  // Moves the lowest lane up and leaves zeros elsewhere: 0x1234 with 8-bit lanes and index 2 gives
  // 0x340000.
  return e.integers<2>([&](I x, I index) { return (x.u & bit_mask64(lane_bits)) << lane_shift(e, index, lane_bits); });
}

// The signedness of x also decides how the accumulator is read and to which range the sum
// saturates, so the mixed form, with x signed and y unsigned, accumulates as a signed integer.
bool packed_dot(nir_evaluation& e, unsigned lane_bits, bool x_signed, bool y_signed, bool saturate) {
  return e.integers<3>([&](I x, I y, I accumulator) {
    int64_t sum = x_signed ? accumulator.s : int64_t(accumulator.u);
    // The products are formed as unsigned 64-bit numbers and then read as signed, which also holds
    // for mixed signs: 0xff by 0xff is -1 * 255 = -255. Even two products of 65535 * 65535 and a
    // 32-bit accumulator are far below the limit of int64_t.
    for (unsigned shift = 0; shift < 32; shift += lane_bits)
      sum += int64_t(extend(x.u >> shift, lane_bits, x_signed) * extend(y.u >> shift, lane_bits, y_signed));
    // Clamping once, after the last product, lets a negative product make up for an earlier
    // excess.
    return !saturate ? uint64_t(sum) : x_signed ? saturate_signed(sum, 32) : saturate_unsigned(sum, 32);
  });
}

// Goes by the component count of source 0, so source 1 must have at least as many.
bool all_equal(const nir_evaluation& e) {
  for (unsigned i = 0; i < e.info.input_sizes[0]; i++)
    if (e.integer(0, i).u != e.integer(1, i).u) return false;
  return true;
}

}  // namespace

// Returns false for an opcode without a case here. The other cases pass a function of the operands
// to `e`, and the choice between x.u and x.s in it decides whether the operand counts as unsigned
// or signed.
bool nir_evaluate_integer_op(nir_evaluation& e) {
  const unsigned n = e.bit_size;
  const unsigned shifted_bits = std::max(n, 8u);  // one-bit values are shifted as bytes
  constexpr uint64_t low_24 = bit_mask64(24);

  // clang-format off
  switch (e.op) {
    case nir_op_mov: return e.integers<1>([](I x) { return x.u; });
    case NIR_ANY_COUNT(vec, ): return e.components([&](unsigned i) { return e.integer(i, 0).u; });

    case nir_op_iadd: return e.integers<2>([](I x, I y) { return x.u + y.u; });
    case nir_op_iadd3: return e.integers<3>([](I x, I y, I z) { return x.u + y.u + z.u; });
    case nir_op_isub: return e.integers<2>([](I x, I y) { return x.u - y.u; });
    case nir_op_ineg: return e.integers<1>([](I x) { return -x.u; });
    // The lowest integer has no positive counterpart. Negating x.u wraps around, where negating
    // x.s could overflow, and leaves its bit pattern unchanged.
    case nir_op_iabs: return e.integers<1>([](I x) { return x.s < 0 ? -x.u : x.u; });
    case nir_op_isign: return e.integers<1>([](I x) { return (x.s > 0) - (x.s < 0); });
    case nir_op_iadd_sat: return e.integers<2>([&](I x, I y) { return saturate_signed(wide(x.s) + y.s, n); });
    case nir_op_isub_sat: return e.integers<2>([&](I x, I y) { return saturate_signed(wide(x.s) - y.s, n); });
    case nir_op_uadd_sat: return e.integers<2>([&](I x, I y) { return saturate_unsigned(wide(x.u) + y.u, n); });
    case nir_op_usub_sat: return e.integers<2>([&](I x, I y) { return saturate_unsigned(wide(x.u) - y.u, n); });
    // The sum exceeds the maximum exactly when y exceeds what x leaves of it, and this form cannot
    // overflow at 64 bits. At 8 bits, 200 and 100 compare 100 > 55 and carry.
    case nir_op_uadd_carry: return e.integers<2>([&](I x, I y) { return y.u > uint_max_of_width(n) - x.u; });
    // x + y equals 2 * (x & y) + (x ^ y), so the halved sum is found without forming the sum,
    // which could overflow. 7 and 4 give 4 + (3 >> 1) = 5, rounded down.
    case nir_op_ihadd: return e.integers<2>([](I x, I y) { return (x.s & y.s) + ((x.s ^ y.s) >> 1); });
    case nir_op_uhadd: return e.integers<2>([](I x, I y) { return (x.u & y.u) + ((x.u ^ y.u) >> 1); });
    // x + y also equals 2 * (x | y) - (x ^ y), which rounds the half up: 7 and 4 give 7 - (3 >> 1)
    // = 6.
    case nir_op_irhadd: return e.integers<2>([](I x, I y) { return (x.s | y.s) - ((x.s ^ y.s) >> 1); });
    case nir_op_urhadd: return e.integers<2>([](I x, I y) { return (x.u | y.u) - ((x.u ^ y.u) >> 1); });
    // Compares as signed but subtracts as unsigned, because the distance may not fit the signed
    // type: 127 and -128 are 255 apart.
    case nir_op_uabs_isub: return e.integers<2>([](I x, I y) { return x.s >= y.s ? x.u - y.u : y.u - x.u; });
    case nir_op_uabs_usub: return e.integers<2>([](I x, I y) { return x.u >= y.u ? x.u - y.u : y.u - x.u; });
    case nir_op_imin: return e.integers<2>([](I x, I y) { return std::min(x.s, y.s); });
    case nir_op_imax: return e.integers<2>([](I x, I y) { return std::max(x.s, y.s); });
    case nir_op_umin: return e.integers<2>([](I x, I y) { return std::min(x.u, y.u); });
    case nir_op_umax: return e.integers<2>([](I x, I y) { return std::max(x.u, y.u); });

    case nir_op_imul: case nir_op_amul: case nir_op_imul24_relaxed: case nir_op_umul24_relaxed:
    // The low bits of a product do not depend on the signs of its operands, so one unsigned
    // multiplication serves these opcodes. The 64-bit product of 32-bit operands does depend on
    // them, hence the separate signed case below.
    case nir_op_umul_2x32_64: return e.integers<2>([](I x, I y) { return x.u * y.u; });
    case nir_op_imul_2x32_64: return e.integers<2>([](I x, I y) { return x.s * y.s; });
    case nir_op_imad:
    case nir_op_umad24_relaxed: return e.integers<3>([](I x, I y, I z) { return x.u * y.u + z.u; });
    // The product needs twice the operand's width before its upper half is taken. At 8 bits, -128
    // * 2 = -256, and shifting by 8 gives -1.
    case nir_op_imul_high: return e.integers<2>([&](I x, I y) { return uint64_t(wide(x.s) * y.s >> n); });
    case nir_op_umul_high: return e.integers<2>([&](I x, I y) { return uint64_t(__uint128_t(x.u) * y.u >> n); });
    case nir_op_umul_low: return e.integers<2>([](I x, I y) { return uint64_t(uint16_t(x.u)) * uint16_t(y.u); });
    case nir_op_imul24: return e.integers<2>([](I x, I y) { return sign_extend(x.u, 24) * sign_extend(y.u, 24); });
    case nir_op_umul24: return e.integers<2>([](I x, I y) { return (x.u & low_24) * (y.u & low_24); });
    case nir_op_umad24: return e.integers<3>([](I x, I y, I z) { return (x.u & low_24) * (y.u & low_24) + z.u; });
    case nir_op_imul_32x16: return e.integers<2>([](I x, I y) { return x.s * int16_t(y.u); });
    case nir_op_umul_32x16: return e.integers<2>([](I x, I y) { return x.u * uint16_t(y.u); });
    case nir_op_idiv: return e.integers<2>(signed_quotient);
    case nir_op_irem: return e.integers<2>(signed_remainder);
    case nir_op_imod: return e.integers<2>(floored_remainder);
    case nir_op_udiv: return e.integers<2>([](I x, I y) { return y.u ? x.u / y.u : 0; });
    case nir_op_umod: return e.integers<2>([](I x, I y) { return y.u ? x.u % y.u : 0; });
    case nir_op_udiv_aligned_4: return e.integers<1>([](I x) { return x.u / 4; });

    case nir_op_sdot_4x8_iadd: return packed_dot(e, 8, true, true, false);
    case nir_op_sdot_4x8_iadd_sat: return packed_dot(e, 8, true, true, true);
    case nir_op_sudot_4x8_iadd: return packed_dot(e, 8, true, false, false);
    case nir_op_sudot_4x8_iadd_sat: return packed_dot(e, 8, true, false, true);
    case nir_op_udot_4x8_uadd: return packed_dot(e, 8, false, false, false);
    case nir_op_udot_4x8_uadd_sat: return packed_dot(e, 8, false, false, true);
    case nir_op_sdot_2x16_iadd: return packed_dot(e, 16, true, true, false);
    case nir_op_sdot_2x16_iadd_sat: return packed_dot(e, 16, true, true, true);
    case nir_op_udot_2x16_uadd: return packed_dot(e, 16, false, false, false);
    case nir_op_udot_2x16_uadd_sat: return packed_dot(e, 16, false, false, true);

    case NIR_ANY_BOOL(ieq): return e.integers<2>([](I x, I y) { return x.u == y.u; });
    case NIR_ANY_BOOL(ine): return e.integers<2>([](I x, I y) { return x.u != y.u; });
    case NIR_ANY_BOOL(ilt): return e.integers<2>([](I x, I y) { return x.s < y.s; });
    case NIR_ANY_BOOL(ige): return e.integers<2>([](I x, I y) { return x.s >= y.s; });
    // A subtraction borrows exactly when x is below y, so it shares the unsigned comparison.
    case nir_op_usub_borrow:
    case NIR_ANY_BOOL(ult): return e.integers<2>([](I x, I y) { return x.u < y.u; });
    case NIR_ANY_BOOL(uge): return e.integers<2>([](I x, I y) { return x.u >= y.u; });
    case NIR_ANY_BOOL(bitz): return e.integers<2>([&](I x, I y) { return (x.u >> y.u % n & 1) == 0; });
    case NIR_ANY_BOOL(bitnz): return e.integers<2>([&](I x, I y) { return (x.u >> y.u % n & 1) != 0; });
    case NIR_ANY_REDUCTION(all_iequal): return e.components([&](unsigned) { return all_equal(e); });
    case NIR_ANY_REDUCTION(any_inequal): return e.components([&](unsigned) { return !all_equal(e); });

    case nir_op_bcsel: case nir_op_b8csel: case nir_op_b16csel:
    case nir_op_b32csel: return e.integers<3>([](I c, I x, I y) { return c.u ? x.u : y.u; });
    case nir_op_icsel_eqz: return e.integers<3>([](I c, I x, I y) { return c.u == 0 ? x.u : y.u; });
    case nir_op_i32csel_ge: return e.integers<3>([](I c, I x, I y) { return c.s >= 0 ? x.u : y.u; });
    case nir_op_i32csel_gt: return e.integers<3>([](I c, I x, I y) { return c.s > 0 ? x.u : y.u; });

    case nir_op_inot: return e.integers<1>([](I x) { return ~x.u; });
    case nir_op_iand: return e.integers<2>([](I x, I y) { return x.u & y.u; });
    case nir_op_ior: return e.integers<2>([](I x, I y) { return x.u | y.u; });
    case nir_op_ixor: return e.integers<2>([](I x, I y) { return x.u ^ y.u; });
    case nir_op_ishl: return e.integers<2>([&](I x, I y) { return x.u << y.u % shifted_bits; });
    case nir_op_ishr: return e.integers<2>([&](I x, I y) { return x.s >> y.u % shifted_bits; });
    case nir_op_ushr: return e.integers<2>([&](I x, I y) { return x.u >> y.u % shifted_bits; });
    case nir_op_urol: return e.integers<2>([&](I x, I y) { return rotate_left(x.u, y.u, shifted_bits); });
    // A right rotation is a left one by the negated amount. This holds because the width is a
    // power of two, so wrapping at 2^64 does not disturb the modulo: at 32 bits, right by 8 is
    // left by 24.
    case nir_op_uror: return e.integers<2>([&](I x, I y) { return rotate_left(x.u, -y.u, shifted_bits); });
    case nir_op_shfr: return e.integers<3>([](I high, I low, I by) { return (high.u << 32 | low.u) >> by.u % 32; });

    // Needs zeros above the operand's own width, since any bits set there would be counted.
    case nir_op_bit_count: return e.integers<1>([](I x) { return std::popcount(x.u); });
    case nir_op_bitfield_reverse: return e.integers<1>([](I x) { return reverse_bits(uint32_t(x.u)); });
    case nir_op_find_lsb: return e.integers<1>([](I x) { return x.u ? std::countr_zero(x.u) : -1; });
    case nir_op_ufind_msb: return e.integers<1>([](I x) { return highest_bit(x.u); });
    case nir_op_ifind_msb: return e.integers<1>([](I x) { return highest_bit(bits_unlike_sign(x)); });
    case nir_op_ufind_msb_rev: return e.integers<1>([&](I x) { return zeros_above_highest_bit(x.u, n); });
    case nir_op_ifind_msb_rev:
      return e.integers<1>([](I x) { return zeros_above_highest_bit(bits_unlike_sign(x), 32); });
    // The cast makes the count relative to 32 bits. Zero gives 32 here, where the reversed
    // searches above give -1.
    case nir_op_uclz: return e.integers<1>([](I x) { return std::countl_zero(uint32_t(x.u)); });

    case nir_op_bitfield_select:
      return e.integers<3>([](I mask, I x, I y) { return (mask.u & x.u) | (~mask.u & y.u); });
    // Both counts wrap at 32: a width of 4 at offset 8 gives 0xf00, while a width of 32 acts as 0.
    case nir_op_bfm: return e.integers<2>([](I bits, I offset) { return bit_range64(offset.u % 32, bits.u % 32); });
    case nir_op_bfi:
      return e.integers<3>([](I mask, I insert, I base) {
        // The inserted value is lined up with the lowest set bit of the mask: with mask 0xff0,
        // 0xab becomes 0xab0. An empty mask gives a shift of 32, still valid on 64 bits, and the
        // result is the base.
        return (base.u & ~mask.u) | (insert.u << std::countr_zero(uint32_t(mask.u)) & mask.u);
      });
    case nir_op_bitfield_insert: return e.integers<4>(insert_field);
    case nir_op_ibitfield_extract: return extract_checked_field(e, true);
    case nir_op_ubitfield_extract: return extract_checked_field(e, false);
    case nir_op_ibfe: return extract_wrapped_field(e, true);
    case nir_op_ubfe: return extract_wrapped_field(e, false);
    case nir_op_extract_i8: return extract_lane(e, 8, true);
    case nir_op_extract_u8: return extract_lane(e, 8, false);
    case nir_op_extract_i16: return extract_lane(e, 16, true);
    case nir_op_extract_u16: return extract_lane(e, 16, false);
    case nir_op_insert_u8: return insert_lane(e, 8);
    case nir_op_insert_u16: return insert_lane(e, 16);
    default: return false;
  }
  // clang-format on
}

}  // namespace brelind
