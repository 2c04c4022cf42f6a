/*
 * Converts between singles and floats with a five-bit exponent, mostly by integer arithmetic on
 * their bits. decode_magnitude and encode_magnitude work on fields without a sign and serve both
 * halves and r11g11b10, while their callers deal with signs and packing. Halves go through F16C
 * where the processor has it.
 */
#include "pipe/brelvm/arith/small_float.h"

#include <cmath>

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/float_bits.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/core/intrinsic.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

using namespace float_bits;

// Every small float has five bits of exponent.
constexpr unsigned small_exponent_size = 5;
constexpr int small_bias = 15, small_exponent_ones = 31;
constexpr uint32_t rebias = (exponent_bias - small_bias) << mantissa_size;
constexpr unsigned half_sign_shift = 16;

struct packed_field {
  unsigned mantissa, shift;
};
constexpr packed_field r11g11b10_fields[] = {{6, 0}, {6, 11}, {5, 22}};

// The number of the least significant bit of a denormal.
double denormal_unit(unsigned mantissa) { return std::ldexp(1.0, 1 - small_bias - int(mantissa)); }

// Neither direction makes a denormal single, so the denormal mode of the thread does not matter.
jit_value decode_magnitude(const jit_value& field, unsigned mantissa) {
  // For a half of 1.0 the exponent field 15 moves up to bit 23 and becomes 15 + 112 = 127.
  const jit_value bits = field.as_int(), normal = (bits << (mantissa_size - mantissa)) + rebias;
  // Only the exponent is filled with ones, so the mantissa still tells infinity from NaN.
  const jit_value large = brelvm_vec_select(bits >= small_exponent_ones << mantissa, normal | exponent_mask, normal);
  return brelvm_vec_select(bits < 1 << mantissa, bits.to_float() * denormal_unit(mantissa), large.as_float());
}

jit_value encode_magnitude(const jit_value& magnitude, unsigned mantissa) {
  const unsigned dropped = mantissa_size - mantissa;
  const int infinity = small_exponent_ones << mantissa;
  const jit_value bits = magnitude.as_int();
  // Shifting out the low bits rounds toward zero, and the minimum stops at the largest finite
  // value: 65536 becomes the half 65504.
  const jit_value normal = brelvm_vec_min((bits - rebias) >> dropped, infinity - 1);
  // Tiny inputs leave `normal` small or negative; they are counted in denormal units instead, so
  // 2^-24 becomes the half with bits 1.
  const jit_value finite =
      brelvm_vec_select(normal < 1 << mantissa, (magnitude * (1 / denormal_unit(mantissa))).to_int(), normal);
  const jit_value special = brelvm_vec_select(bits == exponent_mask, infinity, infinity | quiet_nan_bit >> dropped);
  return brelvm_vec_select(bits >= exponent_mask, special, finite).as_uint();
}

}  // namespace

jit_value brelvm_half_to_float(const jit_value& halves) {
  if (halves.state().cpu.has_f16c) return halves.as_float().to(jit_f32);
  const jit_value bits = halves.as_uint().to(jit_u32);
  return decode_magnitude(bits & (half_sign_bit - 1), half_mantissa_bits) | (bits & half_sign_bit) << half_sign_shift;
}

jit_value brelvm_float_to_half(const jit_value& floats) {
  jit_module_state& state = floats.state();
  // The instructions take 4 or 8 floats, so other lengths use the integer path, which rounds the
  // same way.
  if (!state.cpu.has_f16c || floats.length() % 4) {
    const jit_value sign = floats.as_uint() >> half_sign_shift & half_sign_bit;
    return (encode_magnitude(floats & ~sign_mask, half_mantissa_bits) | sign).to(jit_u16);
  }
  constexpr int toward_zero = 3;
  const bool wide = floats.length() % 8 == 0;
  std::vector<jit_value> pieces = brelvm_split_vector(floats, wide ? 8 : 4);
  for (jit_value& piece : pieces) {
    const char* name = wide ? "llvm.x86.vcvtps2ph.256" : "llvm.x86.vcvtps2ph.128";
    // The 128-bit form returns eight lanes for four floats; the upper four are cut off.
    piece = brelvm_resize_vector(brelvm_call_intrinsic(state, name, {piece, state.i32(toward_zero)}), piece.length());
  }
  return brelvm_concat_vectors(pieces).as_uint();
}

jit_value brelvm_float_to_r11g11b10(const jit_vec4& color) {
  jit_value packed;
  // The format has no sign, so negative numbers become 0; a sign bit left on a zero or NaN would
  // make encode_magnitude read a negative integer.
  for (unsigned c = 0; const packed_field& field : r11g11b10_fields)
    packed |= encode_magnitude(brelvm_vec_max(0, color[c++]) & ~sign_mask, field.mantissa) << field.shift;
  return packed;
}

jit_vec4 brelvm_r11g11b10_to_float(const jit_value& packed) {
  return jit_vec4_of([&](unsigned c) {
    if (c == 3) return packed.state().one(packed.type().to_float());
    const auto [mantissa, shift] = r11g11b10_fields[c];
    return decode_magnitude(brelvm_vec_bit_field(packed.as_uint(), shift, mantissa + small_exponent_size), mantissa);
  });
}

jit_vec4 brelvm_rgb9e5_to_float(const jit_value& packed) {
  constexpr unsigned mantissa = 9;
  const jit_value word = packed.as_uint();
  // The exponent is the top five bits, so the shift needs no mask. The mantissas have no implicit
  // one: exponent 16 gives a scale of 2^-8, and a mantissa of 256 decodes to 1.0.
  const jit_value scale =
      (((word >> 3 * mantissa) + (exponent_bias - small_bias - mantissa)) << mantissa_size).as_float();
  return jit_vec4_of([&](unsigned c) {
    return c == 3 ? scale.like(1.0) : brelvm_vec_bit_field(word, c * mantissa, mantissa).as_int().to_float() * scale;
  });
}

}  // namespace brelind
