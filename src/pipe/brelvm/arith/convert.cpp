/*
 * Turns lanes from one number format into another while keeping the value they stand for.
 * brelvm_conv prefers routes that stay in integers: a saturating cast, or a rescale between
 * unsigned normalised sizes. Other pairs pass through floats, by to_real and then from_real, which
 * lean on the unorm and snorm functions further down.
 */
#include "pipe/brelvm/arith/convert.h"

#include <algorithm>
#include <cmath>

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/float_bits.h"
#include "pipe/brelvm/arith/rounding.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/arith/small_float.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// A float holds every integer of this many bits.
constexpr unsigned exact_bits = float_bits::mantissa_size + 1;

double unorm_scale(unsigned bits) { return std::ldexp(1.0, bits) - 1; }

brelvm_vec_type plain_integer(brelvm_vec_type type) { return type.sign ? type.to_sint() : type.to_uint(); }

// LLVM recognises this clamp and truncation as the saturating pack instructions.
jit_value saturate_to(jit_value value, brelvm_vec_type type) {
  const brelvm_vec_type from = plain_integer(value.type()), to = plain_integer(type);
  value = value.as(from);
  // Each bound is emitted only where the target's is tighter: signed 16-bit to unsigned 8-bit gets
  // both 0 and 255, unsigned 32-bit to signed 32-bit only 2^31 - 1.
  if (to.min() > from.min()) value = brelvm_vec_max(value, int64_t(to.min()));
  if (to.max() < from.max()) value = brelvm_vec_min(value, (uint64_t{1} << (to.width - to.sign)) - 1);
  return value.to(type);
}

jit_value to_real(const jit_value& value, brelvm_vec_type real) {
  const brelvm_vec_type type = value.type();
  if (type.floating) return (type.width == 16 ? brelvm_half_to_float(value) : value).to(real);
  if (!type.is_norm_integer()) return value.to(real) * (1 / type.scale());
  const jit_value lanes = value.to_width(32);
  return (type.sign ? brelvm_snorm_to_float(lanes, type.width) : brelvm_unorm_to_float(lanes, type.width)).to(real);
}

jit_value from_real(const jit_value& value, brelvm_vec_type type) {
  if (type.floating) return type.width == 16 ? brelvm_float_to_half(value.to(jit_f32)).as(type) : value.to(type);
  if (type.is_norm_integer()) {
    const jit_value single = value.to(jit_f32);
    if (type.sign) return brelvm_float_to_snorm(single, type.width).to(type);
    // The route below goes through signed 32-bit lanes, which end at 2^31 - 1, too early for this
    // width. brelvm_float_to_unorm expects [0, 1], hence the saturation.
    if (type.width == 32) return brelvm_float_to_unorm(brelvm_vec_saturate(single), type.width).to(type);
    // Negative numbers and NaNs end up as negative integers, which the pack turns into 0.
    return saturate_to(brelvm_vec_iround(brelvm_vec_min(1, single) * type.scale()), type);
  }
  // The largest integer may not be a float, and must not be rounded up to one.
  const brelvm_vec_type integer = plain_integer(type);
  // The bound stands second, so a NaN becomes the smallest integer.
  const jit_value scaled = brelvm_vec_max(value * type.scale(), integer.min());
  // As a 32-bit float, 2^31 - 1 rounds to 2^31, so lanes from there on take the integer literal,
  // ~0 >> 33 for signed 32 bits. The conversion is undefined for such lanes, but the select does
  // not pick it there.
  return brelvm_vec_select(scaled >= integer.max(), ~uint64_t{0} >> (64 - type.width + type.sign), scaled.to(integer))
      .as(type);
}

}  // namespace

jit_value brelvm_conv(const jit_value& value, brelvm_vec_type type) {
  const brelvm_vec_type from = value.type(), to = type.lanes(from.length);
  if (from == to) return value;
  if (!from.floating && !to.floating && !from.unit_shift() && !to.unit_shift()) return saturate_to(value, to);
  if (from.is_norm_integer() && to.is_norm_integer() && !from.sign && !to.sign)
    return brelvm_rescale_unorm(value.to(jit_uint(std::max(from.width, to.width))), from.width, to.width).to(to);

  const jit_value real = to_real(value, std::max(from.width, to.width) > 32 ? jit_f64 : jit_f32);
  // Integer targets are clamped in from_real, and plain floats keep their range.
  const bool clamps = to.floating && to.norm;
  return from_real(!clamps ? real : to.sign ? brelvm_vec_clamp(real, -1, 1) : brelvm_vec_saturate(real), to);
}

std::vector<jit_value> brelvm_conv(jit_list<jit_value> sources, brelvm_vec_type type) {
  // The joined lanes must fill whole vectors of `type`, as four vectors of 4 lanes fill one of 16.
  return brelvm_split_vector(brelvm_conv(brelvm_concat_vectors(sources), type), type.length);
}

jit_value brelvm_float_to_unorm(const jit_value& value, unsigned bits) {
  if (bits <= exact_bits) return brelvm_vec_iround(value * unorm_scale(bits)).as_uint();
  // value * 2^bits, less one for 1.0, where the product wraps to zero.
  const unsigned shift = std::min(bits, 31u);
  // For 32 bits the scale stops at 2^31, which an unsigned lane still holds: 1.0 gives 2^31, the
  // left shift wraps it to 0, and taking 1 away leaves 0xffffffff.
  const jit_value scaled = (value * std::ldexp(1.0, shift)).to(jit_u32);
  return (scaled << (bits - shift)) - (scaled >> shift);
}

jit_value brelvm_unorm_to_float(const jit_value& value, unsigned bits) {
  // Bits that a float cannot hold are dropped, not rounded, so 0xffffffff becomes 2^24 - 1 and
  // then 1.0.
  const unsigned kept = std::min(bits, exact_bits);
  return (value.as_uint() >> (bits - kept)).as_int().to_float() * (1 / unorm_scale(kept));
}

jit_value brelvm_float_to_snorm(const jit_value& value, unsigned bits) {
  // The clamp alone would turn a NaN into 1.
  const jit_value inside = brelvm_vec_select(brelvm_vec_isnan(value), 0, brelvm_vec_clamp(value, -1, 1));
  if (bits <= exact_bits) return brelvm_vec_iround(inside * unorm_scale(bits - 1));
  // Doubles hold 2^31 - 1 exactly, so 1.0 does not round up past the largest integer.
  return brelvm_vec_round(inside.to(jit_f64) * unorm_scale(bits - 1)).to(jit_i32);
}

jit_value brelvm_snorm_to_float(const jit_value& value, unsigned bits) {
  // The lowest integer lies just below -1, as -128 / 127 does, and is raised to it.
  return brelvm_vec_max(value.as_int().to_float() * (1 / unorm_scale(bits - 1)), -1);
}

jit_value brelvm_rescale_unorm(const jit_value& value, unsigned from_bits, unsigned to_bits) {
  if (to_bits == from_bits) return value.as_uint();
  if (to_bits < from_bits) {
    // (value * max_to + max_from / 2) / max_from, in lanes that hold the product. The divisor is odd: no ties.
    const jit_value lanes = value.as_uint();
    const unsigned width = std::max(lanes.width(), from_bits + to_bits > 32 ? 64u : 32u);
    const uint64_t max_from = bit_mask64(from_bits), max_to = bit_mask64(to_bits);
    const jit_value wide = lanes.to_width(width);
    return ((wide * max_to + max_from / 2) / max_from).to(lanes.type());
  }
  jit_value result = value.as_uint() << (to_bits - from_bits);
  // Each pass doubles the bits in place: 8 to 32 bits goes 0xab000000, 0xabab0000, 0xabababab.
  // `from_bits` must not be 0, or the loop never ends.
  for (unsigned filled = from_bits; filled < to_bits; filled *= 2) result |= result >> filled;
  return result;
}

std::array<jit_value, 2> brelvm_unpack2(const jit_value& value) {
  const brelvm_vec_type wide = plain_integer(value.type()).to_wide();
  return {brelvm_extract_range(value, 0, wide.length).to(wide),
          brelvm_extract_range(value, wide.length, wide.length).to(wide)};
}

jit_value brelvm_pack2(const jit_value& low, const jit_value& high, brelvm_vec_type type) {
  return saturate_to(brelvm_concat_vectors({low, high}), type);
}

}  // namespace brelind
