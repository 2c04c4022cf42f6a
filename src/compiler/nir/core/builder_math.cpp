/*
 * Emits instruction sequences for vector and scalar maths that have to hold up at infinities,
 * signed zeros and extreme magnitudes, and builds queries about an existing texture instruction.
 * The arc tangent of two arguments reduces to a quotient for the one-argument version, which
 * restores its sign through the shared sign copy, as normalising does for infinite components. The
 * texture helpers move the builder's cursor in front of the instruction and leave it in that place
 * rather than restoring it.
 */
#include "compiler/nir/core/builder_math.h"

#include <cmath>
#include <numbers>

namespace brelind {
namespace {

constexpr double half_pi = std::numbers::pi / 2;

uint64_t sign_bit(const nir_def* value) { return bit64(value->bit_size - 1); }

// Relies on the enumerators for texture and sampler sources being contiguous, from the texture
// deref to the sampler handle.
bool names_texture_or_sampler(nir_tex_src_type type) {
  return type >= nir_tex_src_texture_deref && type <= nir_tex_src_sampler_handle;
}

}  // namespace

nir_def* nir_cross3(nir_builder& b, nir_def* x, nir_def* y) {
  auto yzx = [&](nir_def* v) { return b.swizzle(v, {1, 2, 0}); };
  auto zxy = [&](nir_def* v) { return b.swizzle(v, {2, 0, 1}); };
  return b.ffma(yzx(x), zxy(y), b.fneg(b.fmul(zxy(x), yzx(y))));
}

nir_def* nir_cross4(nir_builder& b, nir_def* x, nir_def* y) {
  return b.pad(nir_cross3(b, x, y), 4, b.imm_zero(1, x->bit_size));
}

nir_def* nir_build_vector_length(nir_builder& b, nir_def* vector) { return b.fsqrt(b.fdot(vector, vector)); }

// Both values need the same bit size. The float path treats a sign of -0.0 as positive, because
// -0.0 < 0.0 is false; the bit path copies it.
nir_def* nir_copysign(nir_builder& b, nir_def* magnitude, nir_def* sign) {
  if (b.options().float_sign_transfer) return b.bcsel(b.flt(sign, 0.0), b.fneg(b.fabs(magnitude)), b.fabs(magnitude));
  return b.ior(b.iand(magnitude, ~sign_bit(sign)), b.iand(sign, sign_bit(sign)));
}

nir_def* nir_build_scaled_normalize(nir_builder& b, nir_def* vector) {
  if (vector->num_components == 1) return b.fsign(vector);

  nir_def* magnitudes = b.fabs(vector);
  nir_def* largest = b.channel(magnitudes, 0);
  for (unsigned i = 1; i < vector->num_components; i++) largest = b.fmax(largest, b.channel(magnitudes, i));

  // Beside an infinite component the finite ones vanish.
  nir_def* infinite_parts = nir_copysign(b, b.b2f(b.feq(magnitudes, INFINITY), vector->bit_size), vector);
  nir_def* scaled = b.bcsel(b.feq(largest, INFINITY), infinite_parts, b.fdiv(vector, largest));
  return b.bcsel(b.feq(largest, 0.0), vector, b.fmul(scaled, b.frsq(b.fdot(scaled, scaled))));
}

// Neighbouring floats of one sign have neighbouring bit patterns, so adding 1 to the bits moves
// away from zero and subtracting 1 moves towards it. From -1.0 upwards, both conditions of the xor
// hold, so 0xbf800000 becomes 0xbf7fffff.
nir_def* nir_nextafter(nir_builder& b, nir_def* x, nir_def* towards) {
  nir_def* is_equal = b.feq(x, towards);
  nir_def* goes_up = b.flt(x, towards);
  nir_def* is_zero = b.feq(x, 0.0);

  uint64_t smallest = 1;
  if (float_mode_has(b.shader->info.float_controls_execution_mode, FLOAT_MODE_FLUSH_DENORMS_FP16, x->bit_size)) {
    const unsigned mantissa_bits = x->bit_size == 16 ? 10 : x->bit_size == 32 ? 23 : 52;
    // With denormals flushed, the nearest value to zero is the smallest normal one, with an
    // exponent field of 1. The multiplication by 1.0 flushes `x` itself, so that a denormal is not
    // returned when both inputs compare equal.
    smallest = bit64(mantissa_bits);
    x = b.fmul(x, 1.0);
  }
  // Zero needs its own case, as subtracting 1 from the bits of +0.0 would give a NaN and adding 1
  // to those of -0.0 a negative number.
  nir_def* lower_bits = b.bcsel(is_zero, sign_bit(x) | smallest, b.isub(x, 1));
  nir_def* higher_bits = b.bcsel(is_zero, smallest, b.iadd(x, 1));
  nir_def* result = b.bcsel(is_equal, x, b.bcsel(b.ixor(goes_up, b.flt(x, 0.0)), higher_bits, lower_bits));

  auto is_nan = [&](nir_def* value) {
    // Without exactness, the comparison of a value with itself could be folded to false.
    const nir_exact_scope exact(b);
    return b.fneu(value, value);
  };
  return b.bcsel(is_nan(x), x, b.bcsel(is_nan(towards), towards, result));
}

nir_def* nir_smoothstep(nir_builder& b, nir_def* edge0, nir_def* edge1, nir_def* x) {
  // For edges 2 and 6, x = 3 gives t = 0.25 and the result 0.0625 * 2.5 = 0.15625.
  nir_def* t = b.fsat(b.fdiv(b.fsub(x, edge0), b.fsub(edge1, edge0)));
  return b.fmul(t, b.fmul(t, b.ffma(-2.0, t, 3.0)));
}

nir_def* nir_upsample(nir_builder& b, nir_def* hi, nir_def* lo) {
  std::array<nir_def*, NIR_MAX_COMPONENTS> joined;
  for (unsigned i = 0; i < lo->num_components; i++) {
    nir_def *low = b.channel(lo, i), *high = b.channel(hi, i);
    // The low part goes first, as the pack opcodes put the first component in the low bits. Bytes
    // are widened before the shift, which would otherwise push the high byte out: 0x12 and 0x34
    // give 0x1234.
    joined[i] = lo->bit_size == 32   ? b.pack_64_2x32(b.vec2(low, high))
                : lo->bit_size == 16 ? b.pack_32_2x16(b.vec2(low, high))
                                     : b.ior(b.u2u16(low), b.ishl(b.u2u16(high), 8));
  }
  return b.vec({joined.data(), lo->num_components});
}

nir_def* nir_build_atan(nir_builder& b, nir_def* x) {
  // An odd polynomial on [-1, 1]; beyond it, atan |x| = pi/2 - atan(1 / |x|).
  static constexpr float coefficients[] = {-0.012132321484386921f, 0.053681377321481705f, -0.11735031753778458f,
                                           0.1938924938440323f,    -0.33267563581466675f, 0.9999793171882629f};
  nir_def* in_range = b.fge(1.0, b.fabs(x));
  nir_def* t = b.bcsel(in_range, x, b.frcp(x));
  nir_def* square = b.fmul(t, t);
  nir_def* sum = b.imm_float(coefficients[0], x->bit_size);
  for (float coefficient : std::span(coefficients).subspan(1)) sum = b.ffma(sum, square, coefficient);
  // Beyond 1, the sum is atan(1 / |x|) - pi/2, the negative of the wanted angle. That works
  // because the sign copy ignores the sign of its magnitude.
  return nir_copysign(b, b.ffma(b.fabs(t), sum, b.bcsel(in_range, b.imm_float(0.0, x->bit_size), -half_pi)), x);
}

nir_def* nir_build_atan2(nir_builder& b, nir_def* y, nir_def* x) {
  // The left half-plane is turned a quarter, which keeps the division away from the branch cut.
  nir_def* is_left = b.fge(0.0, x);
  nir_def* numerator = b.bcsel(is_left, b.fabs(x), y);
  nir_def* denominator = b.bcsel(is_left, y, b.fabs(x));

  // The reciprocal of a huge denominator would be flushed to zero.
  const double huge = x->bit_size < 32 ? 16384.0 : 1e18;
  // Numerator and denominator are both quartered, so the quotient stays the same.
  nir_def* scale = b.bcsel(b.fge(b.fabs(denominator), huge), b.imm_float(0.25, x->bit_size), 1.0);
  nir_def* reciprocal = b.frcp(b.fmul(denominator, scale));
  nir_def* quotient = b.fmul(b.fabs(b.fmul(numerator, scale)), b.fabs(reciprocal));

  // Two infinities would multiply infinity by a zero reciprocal and give NaN; equal magnitudes use
  // 1 instead.
  nir_def* arc = nir_build_atan(b, b.bcsel(b.feq(b.fabs(x), b.fabs(y)), 1.0, quotient));
  nir_def* angle = b.ffma(b.b2f(is_left, x->bit_size), half_pi, arc);
  // The reciprocal carries the sign of y = -0.0, which the comparison of y misses: for x = -1 it
  // is minus infinity, so the result is -pi. On the right the denominator is |x|, leaving y to
  // decide. For x = -1 and y = 1, the angle is pi/2 + pi/4.
  return b.bcsel(b.flt(b.fmin(y, reciprocal), 0.0), b.fneg(angle), angle);
}

// Reuses the operand values of `tex`, so the cursor must be where they are already defined.
// Sources such as a bias are left out.
nir_def* nir_build_texture_query(nir_builder& b, const nir_tex_instr* tex, nir_texop op, nir_alu_type dest_type,
                                 bool keep_coord, bool add_zero_lod) {
  std::vector<nir_tex_operand> srcs;
  for (const nir_tex_src& src : tex->src)
    if (names_texture_or_sampler(src.src_type) || (keep_coord && src.src_type == nir_tex_src_coord))
      srcs.push_back({src.src_type, src.ssa});
  if (add_zero_lod) srcs.push_back({nir_tex_src_lod, b.imm_int(0)});
  return b.tex({.op = op,
                .sampler_dim = tex->sampler_dim,
                .dest_type = dest_type,
                .is_array = tex->is_array,
                .is_shadow = tex->is_shadow,
                .is_new_style_shadow = tex->is_new_style_shadow,
                .texture_index = tex->texture_index,
                .sampler_index = tex->sampler_index},
               srcs);
}

nir_def* nir_build_texture_size_query(nir_builder& b, nir_tex_instr* tex) {
  b.cursor = nir_before_instr(tex);
  return nir_build_texture_query(b, tex, nir_texop_txs, nir_type_int32, false, true);
}

nir_def* nir_build_texture_lod_query(nir_builder& b, nir_tex_instr* tex) {
  b.cursor = nir_before_instr(tex);
  // The query needs the coordinate, and its second component is the computed level of detail; the
  // first is the mip level that would be accessed.
  return b.channel(nir_build_texture_query(b, tex, nir_texop_lod, nir_type_float32, true, false), 1);
}

}  // namespace brelind
