// Opcodes that stand for single instructions of particular hardware.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "compiler/nir/analysis/evaluate/evaluation.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

using I = nir_integer_operand;

// The trigonometric forms take their angle in turns or quarter turns, by these approximations.
constexpr double turn = 6.2831853;
constexpr double quarter_turn = turn / 4;

// The cast drops what lies above the byte, so the word may be up to 64 bits wide and the index up
// to 7. Returning int lets callers subtract bytes and get negative differences.
int byte_of(uint64_t word, unsigned index) { return uint8_t(word >> 8 * index); }

// Zero bytes of the reference do not count.
uint64_t masked_byte_differences(uint64_t reference, uint64_t window) {
  uint64_t sum = 0;
  // Reference bytes 16 and 5 against window bytes 7 and 3 add 9 + 2 = 11. The window may carry
  // bits above 32, as nir_op_mqsad_4x8 passes it, since four bytes are read.
  for (unsigned i = 0; i < 4; i++)
    if (byte_of(reference, i)) sum += std::abs(byte_of(reference, i) - byte_of(window, i));
  return sum;
}

// Each nibble of the selector picks one of eight bytes, or with its top bit that byte's sign.
uint64_t permute_bytes(I selector, I low, I high) {
  uint64_t result = 0;
  for (unsigned i = 0; i < 4; i++) {
    // Bytes 0 to 3 come from `low` and 4 to 7 from `high`, so `low` must have nothing set above
    // bit 31. A nibble of 12 picks byte 4 and gives 0xff if that byte is 0x80 or more, and 0
    // otherwise.
    const unsigned nibble = extract_bits(selector.u, 4 * i, 4);
    // The byte has to be signed for the shift by 7 below to spread its top bit over the whole
    // byte.
    const int8_t byte = int8_t(byte_of(high.u << 32 | low.u, nibble % 8));
    result |= uint64_t(uint8_t(nibble >= 8 ? byte >> 7 : byte)) << 8 * i;
  }
  return result;
}

// Bit i of `even` goes to bit 2i and bit i of `odd` to bit 2i + 1, for the low 16 bits of both.
// With even = 3 and odd = 1 the result is 5 | 2 = 7.
uint64_t interleave_bits(I even, I odd) {
  uint64_t result = 0;
  for (unsigned i = 0; i < 16; i++) result |= (even.u >> i & 1) << 2 * i | (odd.u >> i & 1) << (2 * i + 1);
  return result;
}

uint64_t funnel_extract(I low, I high, I shift, I bits) {
  // The shift counts modulo 128, and from 64 on nothing of the joined pair is left. C++ does not
  // define such a shift, so it is answered here; 128 itself acts as 0 again.
  if (shift.u % 128 >= 64) return 0;
  // A width of 0 stands for 32.
  return (high.u << 32 | low.u) >> shift.u % 64 & bit_mask64(bits.u ? bits.u : 32);
}

// (t, s, twice the major coordinate, face). On a tie the later axis is major; with a NaN none is.
std::array<float, 4> select_cube_face(float x, float y, float z) {
  // NaN fails each comparison it takes part in, so with a NaN coordinate the three tests below
  // fail and the result is all zeros.
  auto is_major = [](float a, float b, float c) { return std::abs(a) >= std::abs(b) && std::abs(a) >= std::abs(c); };
  // For (1, 2, -4) z is major and negative, which gives (-2, -1, -8, 5). The third value keeps the
  // sign of the major coordinate.
  if (is_major(z, x, y)) return {-y, z >= 0 ? x : -x, 2 * z, z >= 0 ? 4.0f : 5.0f};
  if (is_major(y, x, z)) return {y >= 0 ? z : -z, x, 2 * y, y >= 0 ? 2.0f : 3.0f};
  if (is_major(x, y, z)) return {-y, x >= 0 ? -z : z, 2 * x, x >= 0 ? 0.0f : 1.0f};
  return {};
}

// NaN fails the comparison and gives 0, as do negative numbers. The limit has to be applied before
// the conversion, which C++ leaves undefined for a value out of range.
uint32_t saturate_to_uint32(double x) { return x > 0 ? uint32_t(std::min<double>(x, UINT32_MAX)) : 0; }

// The small unsigned floats of the packed 11-11-10 format: a 5-bit exponent of bias 15 over `mantissa_bits`.
uint64_t small_unsigned_float(float v, unsigned mantissa_bits) {
  constexpr unsigned exponent_bias = 15, special_exponent = 31;
  // With 6 mantissa bits infinity is 31 << 6 = 0x7c0. The pattern just below it, 0x7bf, is the
  // largest finite number, and a nonzero mantissa under the same exponent is a NaN.
  const uint64_t infinity = uint64_t(special_exponent) << mantissa_bits;
  const uint64_t largest = infinity - 1;
  if (std::isnan(v)) return infinity | 1;
  if (v == INFINITY) return infinity;
  // The format has no sign, so negative numbers become 0, including negative infinity and -0. NaN
  // has been dealt with above, so its sign bit plays no part.
  if (std::signbit(v)) return 0;
  // The largest finite number is (2 - 1/64) * 2^15 = 65024 with 6 mantissa bits. Finite values
  // above it stay finite and do not become infinity.
  if (v > std::ldexp(2.0f - std::ldexp(1.0f, -int(mantissa_bits)), int(special_exponent - 1 - exponent_bias)))
    return largest;
  constexpr int smallest_normal_exponent = 1 - int(exponent_bias);
  const uint64_t implicit_one = bit64(mantissa_bits);
  // Below 2^-14 the exponent field is 0 and the mantissa counts units of the smallest subnormal. A
  // value that rounds up to `implicit_one` is already the encoding of the smallest normal number.
  // Zero is also handled here and so never reaches ilogb.
  if (v < std::ldexp(1.0f, smallest_normal_exponent)) {
    const auto m = uint64_t(std::nearbyint(std::ldexp(v, int(mantissa_bits) - smallest_normal_exponent)));
    return std::min(m, implicit_one);
  }
  int exponent = std::ilogb(v);
  auto m = uint64_t(std::nearbyint(std::ldexp(v, int(mantissa_bits) - exponent)));
  // Rounding can carry into the next power of two: 1.996 with 6 mantissa bits gives m = 128, which
  // becomes 64 with exponent 1, or 2.0. The earlier limit keeps this carry from reaching the
  // exponent of infinity.
  if (m == 2 * implicit_one) {
    m /= 2;
    exponent++;
  }
  // The leading one of the mantissa is implied and masked off: 1.0 has m = 64 and exponent 0,
  // which gives 15 << 6 = 0x3c0.
  return uint64_t(exponent + int(exponent_bias)) << mantissa_bits | (m & (implicit_one - 1));
}

uint64_t pack_r11g11b10(I red_green, I blue) {
  // Red is the low half of the first word and green the high half, while blue is the low half of
  // the second. They land at bits 0, 11 and 22.
  auto channel = [](uint64_t word, unsigned half) { return half_to_float(uint16_t(word >> 16 * half)); };
  return small_unsigned_float(channel(red_green.u, 0), 6) | small_unsigned_float(channel(red_green.u, 1), 6) << 11 |
         small_unsigned_float(channel(blue.u, 0), 5) << 22;
}

// Each half of the pair clamped to [0, 1], then scaled by a multiplier held as a half float. The multipliers are
// subnormal, so each product's bits count units of the normalised value.
uint64_t scale_half_pair(I pair, uint16_t low_multiplier, uint16_t high_multiplier) {
  uint64_t result = 0;
  for (unsigned lane = 0; lane < 2; lane++) {
    const float v = half_to_float(uint16_t(pair.u >> 16 * lane));
    // Written as v > 0 so that NaN gives 0.
    const float clamped = v > 0 ? std::min(v, 1.0f) : 0.0f;
    const uint16_t multiplier = lane ? high_multiplier : low_multiplier;
    // A half has 11 significant bits and the multiplier at most 10, so the float product is exact
    // and the conversion to half is the one place that rounds. An input of 1.0 gives the
    // multiplier's own bits, 0x03ff or 0x0003.
    result |= uint64_t(float_to_half(clamped * half_to_float(multiplier))) << 16 * lane;
  }
  return result;
}
constexpr uint16_t ten_bit_unit = 0x03ff, two_bit_unit = 0x0003;  // 1023 and 3 units of the smallest subnormal

// Normalised to `scale` after clamping to [lowest, 1]; NaN gives the lowest.
int64_t normalised(float v, float lowest, float scale) {
  // NaN has to be caught first, because std::clamp passes it through and its conversion to an
  // integer is undefined.
  if (std::isnan(v)) return int64_t(lowest * scale);
  // The signed form is symmetric: with a scale of 127, -1 gives -127 and never -128.
  return int64_t(std::nearbyint(std::clamp(v, lowest, 1.0f) * scale));
}

// The two halves of a word as bytes at bits 0 and 16.
uint64_t pack_half_pair_as_bytes(I pair, float lowest, float scale) {
  // The cast to uint8_t keeps the two's complement of a negative result, so -127 is stored as 0x81
  // and does not spill into the other lane. nir_op_pack_low_8_4x16 reads bytes from these same
  // positions.
  uint64_t result = 0;
  for (unsigned lane = 0; lane < 2; lane++)
    result |= uint64_t(uint8_t(normalised(half_to_float(uint16_t(pair.u >> 16 * lane)), lowest, scale))) << 16 * lane;
  return result;
}

// The four bytes of two words, paired off by `combine`.
uint64_t bytewise(I x, I y, auto combine) {
  uint64_t result = 0;
  for (unsigned i = 0; i < 4; i++) result |= uint64_t(uint8_t(combine(byte_of(x.u, i), byte_of(y.u, i)))) << 8 * i;
  return result;
}

// A float truncated toward zero into T; C++ leaves a value outside T's range undefined, so NaN gives 0 and the rest
// saturate.
template <class T>
T saturating_truncation(double v) {
  if (std::isnan(v)) return 0;
  // The upper bound is 2^digits, which a double holds exactly. The maximum of a 64-bit type would
  // be rounded up to that number anyway, so the test below has to be >=.
  const double low = double(std::numeric_limits<T>::min()), high = std::ldexp(1.0, std::numeric_limits<T>::digits);
  if (v <= low) return std::numeric_limits<T>::min();
  if (v >= high) return std::numeric_limits<T>::max();
  return T(v);
}

// The selected float as the unsigned integer of the result's size, truncated toward zero.
uint64_t truncated_selection(double v, unsigned bits) {
  // The narrow sizes go through a wider signed type, so the result wraps: at 16 bits 70000.0 gives
  // 4464 and -1.0 gives 0xffff. At 64 bits there is no wider type, and -1.0 saturates to 0.
  if (bits == 16) return uint16_t(saturating_truncation<int32_t>(v));
  if (bits == 32) return uint32_t(saturating_truncation<int64_t>(v));
  return saturating_truncation<uint64_t>(v);
}

}  // namespace

// Follows the same contract as nir_evaluate_integer_op: false means that the opcode has no case
// here.
bool nir_evaluate_vendor_op(nir_evaluation& e) {
  const unsigned shifted_bits = std::max(e.bit_size, 32u);

  // clang-format off
  switch (e.op) {
    // The angle is multiplied out as a double and rounded to float before the sine is taken, so
    // the result has the precision of a float sine.
    case nir_op_fsin_amd: return e.floats<1>([](double x) { return std::sin(float(x * turn)); });
    case nir_op_fcos_amd: return e.floats<1>([](double x) { return std::cos(float(x * turn)); });
    case nir_op_fsin_orx: return e.floats<1>([](double x) { return std::sin(float(x * quarter_turn)); });
    // fmin and fmax return the other operand when one is NaN. With two NaNs the conversion gives
    // 0.
    case nir_op_fmin_orx: return e.floats<2>([](double x, double y) { return saturate_to_uint32(std::fmin(x, y)); });
    case nir_op_fmax_orx: return e.floats<2>([](double x, double y) { return saturate_to_uint32(std::fmax(x, y)); });
    case nir_op_cube_amd: {
      // The face is chosen once from all three coordinates, and the components then read from that
      // one result.
      const auto face = select_cube_face(e.real<float>(0, 0), e.real<float>(0, 1), e.real<float>(0, 2));
      return e.components([&](unsigned i) { return face[i]; });
    }

    case nir_op_bounds_orx: return e.integers<3>([](I x, I offset, I bound) { return offset.s <= bound.s ? x.u : 0; });
    case nir_op_imadshl_orx:
      return e.integers<4>([&](I x, I y, I z, I w) { return x.u * y.u + (z.u << w.u % shifted_bits); });
    case nir_op_imsubshl_orx:
      return e.integers<4>([&](I x, I y, I z, I w) { return x.u * y.u - (z.u << w.u % shifted_bits); });
    // Widening x with its sign lets a negative index step back: base 0x1000, x = -2 and a shift of
    // 3 give 0xff0. Shifting it as unsigned keeps the shift defined. The unsigned form below would
    // take the same 32-bit x as a large positive index.
    case nir_op_ilea_orx: return e.integers<3>([](I base, I x, I by) { return base.u + (uint64_t(x.s) << by.u % 64); });
    case nir_op_ulea_orx: return e.integers<3>([](I base, I x, I by) { return base.u + (x.u << by.u % 64); });
    case nir_op_extr_orx: return e.integers<4>(funnel_extract);
    case nir_op_interleave_orx: return e.integers<2>(interleave_bits);
    case nir_op_prmt_nv: return e.integers<3>(permute_bytes);
    case nir_op_alignbyte_amd:
      // Shifts the joined pair by whole bytes, 0 to 3: 0x11223344 and 0x55667788 by 1 have
      // 0x44556677 in their low 32 bits.
      return e.integers<3>([](I high, I low, I by) { return (high.u << 32 | low.u) >> 8 * (by.u % 4); });
    // Nothing here emits it, and only its addend is defined.
    case nir_op_imadsh_mix16: return e.integers<3>([](I, I, I addend) { return addend.u; });
    case nir_op_msad_4x8:
      return e.integers<3>([](I x, I y, I sum) { return sum.u + masked_byte_differences(x.u, y.u); });
    case nir_op_and_or: return e.integers<3>([](I x, I y, I z) { return (x.u & y.u) | z.u; });
    // Masking with the size less one equals a modulo, as sizes are powers of two.
    case nir_op_shr_and: return e.integers<3>([&](I x, I y, I z) { return (x.u >> (y.u & (e.bit_size - 1))) & z.u; });
    case nir_op_shr_or: return e.integers<3>([&](I x, I y, I z) { return (x.u >> (y.u & (e.bit_size - 1))) | z.u; });
    case nir_op_shl_and: return e.integers<3>([&](I x, I y, I z) { return (x.u << (y.u & (e.bit_size - 1))) & z.u; });
    case nir_op_shl_or: return e.integers<3>([&](I x, I y, I z) { return (x.u << (y.u & (e.bit_size - 1))) | z.u; });
    case nir_op_half_to_r11g11b10: return e.integers<2>(pack_r11g11b10);
    case nir_op_fcsel_b32:
      return e.components([&](unsigned i) {
        // The condition is tested as an integer, so any nonzero pattern selects source 1.
        const unsigned src = e.integer(0, i).s ? 1 : 2;
        const double selected = e.bit_size == 64 ? e.real<double>(src, i) : e.real<float>(src, i);
        return truncated_selection(selected, e.bit_size);
      });
    case nir_op_pack_half_unorm_10_10:
      return e.integers<1>([](I pair) { return scale_half_pair(pair, ten_bit_unit, ten_bit_unit); });
    case nir_op_pack_half_unorm_10_2:
      return e.integers<1>([](I pair) { return scale_half_pair(pair, ten_bit_unit, two_bit_unit); });

    case nir_op_umax_4x8: return e.integers<2>([](I x, I y) { return bytewise(x, y, [](int a, int b) { return std::max(a, b); }); });
    case nir_op_umin_4x8: return e.integers<2>([](I x, I y) { return bytewise(x, y, [](int a, int b) { return std::min(a, b); }); });
    case nir_op_uadd_sat_4x8: return e.integers<2>([](I x, I y) { return bytewise(x, y, [](int a, int b) { return std::min(a + b, 255); }); });
    case nir_op_usub_sat_4x8: return e.integers<2>([](I x, I y) { return bytewise(x, y, [](int a, int b) { return std::max(a - b, 0); }); });
    // The division truncates: 128 * 128 / 255 gives 64, and 255 * 255 / 255 gives 255, so full
    // intensity is kept.
    case nir_op_umul_unorm_4x8: return e.integers<2>([](I x, I y) { return bytewise(x, y, [](int a, int b) { return a * b / 255; }); });
    case nir_op_f2snorm_16: return e.components([&](unsigned i) { return uint16_t(normalised(e.real<float>(0, i), -1.0f, 32767.0f)); });
    case nir_op_f2unorm_16: return e.components([&](unsigned i) { return uint16_t(normalised(e.real<float>(0, i), 0.0f, 65535.0f)); });
    case nir_op_pack_low_16_2x32:
      return e.components([&](unsigned) { return (e.integer(0, 0).u & 0xffff) | e.integer(1, 0).u << 16; });
    case nir_op_pack_low_8_4x16:
      // Bytes 0 and 2 of each word are the low bytes of its two 16-bit halves. The last one is
      // widened before the shift by 24, which as an int could reach the sign bit and extend over
      // the upper half of the result.
      return e.integers<2>([](I x, I y) { return byte_of(x.u, 0) | byte_of(x.u, 2) << 8 | byte_of(y.u, 0) << 16 | uint64_t(byte_of(y.u, 2)) << 24; });
    case nir_op_pack_10_10_10_2:
      return e.integers<2>([](I x, I y) {
        return extract_bits(x.u, 0, 10) | extract_bits(x.u, 16, 10) << 10 | extract_bits(y.u, 0, 10) << 20 | extract_bits(y.u, 16, 2) << 30;
      });
    case nir_op_pack_half_unorm_2x8: return e.integers<1>([](I pair) { return pack_half_pair_as_bytes(pair, 0.0f, 255.0f); });
    case nir_op_pack_half_snorm_2x8: return e.integers<1>([](I pair) { return pack_half_pair_as_bytes(pair, -1.0f, 127.0f); });
    case nir_op_imad24:
      return e.integers<3>([](I x, I y, I addend) { return uint64_t(sign_extend(x.u, 24) * sign_extend(y.u, 24)) + addend.u; });
    case nir_op_mqsad_4x8:
      // The eight window bytes are joined once in the capture. Component i compares the reference
      // with bytes i to i + 3 and adds its own component of the accumulator.
      return e.components([&, bytes = e.integer(1, 1).u << 32 | e.integer(1, 0).u](unsigned i) {
        return e.integer(2, i).u + masked_byte_differences(e.integer(0, 0).u, bytes >> 8 * i);
      });
    default: return false;
  }
  // clang-format on
}

}  // namespace brelind
