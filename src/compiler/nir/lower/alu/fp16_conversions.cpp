/*
 * Builds the bits of a half from a 32-bit float with integer instructions, and takes 64-bit
 * sources through 32 bits first. Each conversion is matched to a rounding mode, which decides
 * whether the options select it for full expansion. One that is not selected can still be split
 * into two steps; the instruction then stays and only its source changes. Both paths narrow 64-bit
 * values by rounding to odd, so that the last rounding still sees whether anything was lost.
 */
#include "compiler/nir/lower/alu/fp16_conversions.h"

#include <optional>

#include "compiler/nir/core/pass.h"

namespace brelind {
namespace {

constexpr uint32_t float_sign = 0x80000000, float_infinity = 0x7f800000;
constexpr unsigned float_mantissa_bits = 23, dropped_bits = 13;
constexpr uint32_t half_infinity = 0x7c00, half_max = 0x7bff, half_nan = 0x7e00;
// The difference between the two exponent biases; floats with a greater exponent are normal as halves.
constexpr unsigned exponent_rebias = 127 - 15;

// Rounds an inexact result to the odd neighbour, so that rounding it again, in any mode, is as good as rounding once.
nir_def* narrow_to_odd(nir_builder& b, nir_def* value) {
  // Without exactness the round trip through 32 bits could be simplified away, and with it the
  // test for lost bits.
  const nir_exact_scope exact(b);
  nir_def* nearest = b.f2f32(value);
  nir_def* back = b.f2f64(nearest);
  // Taking one from the bits steps towards zero for either sign. For 1 + 2^-11 + 2^-40 the nearest
  // float is 1 + 2^-11, a tie that would go to the half 1; made odd it is 0x3f801001, which
  // correctly rounds up to 1 + 2^-10.
  nir_def* truncated = b.isub(nearest, b.b2i32(b.alu(nir_op_flt, {b.fabs(value), b.fabs(back)})));
  return b.ior(truncated, b.b2i32(b.fneu(value, back)));
}

nir_def* float_to_half(nir_builder& b, nir_def* value, nir_rounding_mode mode) {
  nir_def* sign = b.iand(value, float_sign);
  nir_def* magnitude = b.iand(value, ~float_sign);
  nir_def* exponent = b.ushr(magnitude, float_mantissa_bits);
  // Zeros and denormals have exponent 0 and so get no leading one.
  nir_def* leading_one = b.ishl(b.umin(exponent, 1), float_mantissa_bits);
  nir_def* significand = b.ior(b.iand(magnitude, bit_mask<uint32_t>(float_mantissa_bits)), leading_one);
  nir_def* rebiased = b.isub(magnitude, exponent_rebias << float_mantissa_bits);
  nir_def* bits = b.bcsel(b.ult(exponent_rebias, exponent), rebiased, significand);
  // Normal halves, from exponent 113 up, shift by 13; each exponent below that shifts one further,
  // so 112 gives 14. The upper clamp keeps the count below 32, where tiny values still leave a
  // zero half and a remainder under halfway.
  nir_def* shift = b.iclamp(b.isub(exponent_rebias + 1 + dropped_bits, exponent), dropped_bits, 31);

  nir_def* half = b.ushr(bits, shift);
  nir_def* remainder = b.isub(bits, b.ishl(half, shift));
  nir_def* limit = b.imm_int(mode == nir_rounding_mode_rtz ? half_max : half_infinity);
  if (mode == nir_rounding_mode_rtne) {
    nir_def* halfway = b.ishl(1, b.isub(shift, 1));
    // An odd half adds one to the remainder, so a tie passes halfway only then. A carry may run
    // into the exponent: 65520 gives 0x7bff with a tie and becomes 0x7c00, infinity.
    half = b.iadd(half, b.b2i32(b.ult(halfway, b.iadd(remainder, b.iand(half, 1)))));
  } else if (mode != nir_rounding_mode_rtz) {
    nir_def* away_from_zero = b.ieq(sign, mode == nir_rounding_mode_ru ? 0 : float_sign);
    half = b.iadd(half, b.b2i32(b.iand(away_from_zero, b.ine(remainder, 0))));
    // Directed rounding overflows to infinity only on the side it rounds to; on the other it stops
    // at the largest finite half.
    limit = b.bcsel(away_from_zero, limit, half_max);
  }

  nir_def* special = b.bcsel(b.ieq(magnitude, float_infinity), half_infinity, half_nan);
  nir_def* is_finite = b.ult(magnitude, float_infinity);
  // The limit applies to finite inputs alone, as it would otherwise turn an infinity into 0x7bff
  // under rounding towards zero.
  half = b.bcsel(is_finite, b.umin(half, limit), special);
  return b.u2u16(b.ior(half, b.ushr(sign, 16)));
}

std::optional<nir_rounding_mode> rounding_to_half(nir_instr& instr, uint32_t float_controls) {
  if (instr.as(nir_op_f2f16_rtne)) return nir_rounding_mode_rtne;
  if (instr.as(nir_op_f2f16_rtz)) return nir_rounding_mode_rtz;
  if (instr.as(nir_op_f2f16)) {
    if (float_controls & FLOAT_MODE_ROUND_TO_ZERO_FP16) return nir_rounding_mode_rtz;
    return float_controls & FLOAT_MODE_ROUND_TO_EVEN_FP16 ? nir_rounding_mode_rtne : nir_rounding_mode_undef;
  }
  const nir_intrinsic_instr* convert = instr.as(nir_intrinsic_convert_alu_types);
  if (convert && convert->dest_type() == nir_type_float16 && nir_alu_type_base(convert->src_type()) == nir_type_float)
    return convert->rounding_mode();
  return std::nullopt;
}

bool is_selected(nir_rounding_mode mode, nir_lower_fp16_options options) {
  // Indexed by rounding mode, so the order must match that enum. An undefined mode needs all four
  // rounding bits, hence the comparison with the whole entry.
  constexpr nir_lower_fp16_options by_mode[] = {nir_lower_fp16_all & ~nir_lower_fp16_split_fp64, nir_lower_fp16_rtne,
                                                nir_lower_fp16_ru, nir_lower_fp16_rd, nir_lower_fp16_rtz};
  return (options & by_mode[mode]) == by_mode[mode];
}

bool lower_conversion(nir_builder& b, nir_instr& instr, nir_lower_fp16_options options) {
  auto* alu = instr.as<nir_alu_instr>();
  nir_intrinsic_instr* convert = instr.as(nir_intrinsic_convert_alu_types);
  if (!alu && !convert) return false;
  nir_src& source = alu ? alu->src[0] : convert->src[0];
  const std::optional<nir_rounding_mode> mode = rounding_to_half(instr, b.shader->info.float_controls_execution_mode);

  if (mode && is_selected(*mode, options) && source.ssa->bit_size > 16) {
    nir_def* value = alu ? nir_builder_alu_src_as_def(b, alu, 0) : source.ssa;
    if (value->bit_size == 64) value = narrow_to_odd(b, value);
    nir_def_replace(nir_instr_def(&instr),
                    float_to_half(b, value, *mode == nir_rounding_mode_undef ? nir_rounding_mode_rtne : *mode));
    return true;
  }

  const bool half_to_double = alu ? alu->op == nir_op_f2f64 && source.ssa->bit_size == 16
                                  : convert->src_type() == nir_type_float16 && convert->dest_type() == nir_type_float64;
  const bool double_to_half = mode && source.ssa->bit_size == 64;
  if (!(options & nir_lower_fp16_split_fp64) || (!half_to_double && !double_to_half)) return false;
  // The instruction stays and applies its own swizzle, so the whole source vector is converted.
  // Half to float is exact and needs no care.
  nir_src_rewrite(&source, half_to_double ? b.f2f32(source.ssa) : narrow_to_odd(b, source.ssa));
  if (convert) convert->set_src_type(nir_type_float32);
  return true;
}

}  // namespace

bool nir_lower_fp16_conversions(nir_shader* shader, nir_lower_fp16_options options) {
  return nir_run_instruction_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_instr& instr) {
    return lower_conversion(b, instr, options);
  });
}

}  // namespace brelind
