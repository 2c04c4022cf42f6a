/*
 * Turns the bits of constant operands into numbers, and computed results back into the bits of the
 * opcode's result type. The constructor settles the result's width and component count from the
 * opcode's row, and the encoders depend on that width. Floating-point results are narrowed first
 * and flushed afterwards, so a value that becomes subnormal by rounding is flushed too.
 */
#include "compiler/nir/analysis/evaluate/evaluation.h"

#include "util/numeric/float_rtz.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

constexpr unsigned mantissa_bits(unsigned bit_size) {
  return bit_size == 16 ? half_mantissa_bits : bit_size == 32 ? 23 : 52;
}

// Truncates, and sets the lowest bit if anything was lost, so that a second rounding sees no false tie.
float round_to_odd(double value) {
  if (value != value) return float(value);
  const float truncated = double_to_float_rtz(value);
  // 1 + 2^-11 + 2^-40 cut to a float is exactly halfway between two halves and would round to 1;
  // the odd bit keeps it above the tie.
  return std::bit_cast<float>(std::bit_cast<uint32_t>(truncated) | (truncated != value));
}

}  // namespace

// Members are initialised in declaration order, and size_of() reads bit_size, so bit_size must
// stay declared before result_bits.
nir_evaluation::nir_evaluation(nir_op op, nir_const_value* dest, unsigned num_components, unsigned bit_size,
                               const nir_const_value* const* srcs, uint32_t float_controls)
    : op(op),
      info(nir_op_infos[op]),
      bit_size(bit_size),
      result_bits(size_of(info.output_type)),
      count(info.output_size ? info.output_size : num_components),
      dest_(dest),
      srcs_(srcs),
      float_controls_(float_controls) {}

float nir_evaluation::single(nir_const_value value, unsigned bits) {
  return bits == 16 ? half_to_float(value.as_uint16) : value.as_float32;
}

nir_const_value nir_evaluation::flushed(nir_const_value value, unsigned bits) const {
  if (!has_mode(FLOAT_MODE_FLUSH_DENORMS_FP16, bits)) return value;
  const uint64_t exponent = (value.as_uint64 & bit_mask64(bits - 1)) >> mantissa_bits(bits);
  // A zero exponent field means zero or subnormal, and only the sign is kept: the half 0x8001
  // becomes 0x8000.
  return exponent ? value : nir_const_value{value.as_uint64 & bit64(bits - 1)};
}

float nir_evaluation::flushed_half(uint16_t bits) const { return single(flushed({bits}, 16), 16); }

nir_const_value nir_evaluation::encode_float(double value, bool toward_zero) const {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  if (result_bits == 32) bits = std::bit_cast<uint32_t>(toward_zero ? double_to_float_rtz(value) : float(value));
  if (result_bits == 16) bits = (toward_zero ? float_to_half_rtz : float_to_half)(round_to_odd(value));
  return flushed({bits}, result_bits);
}

nir_const_value nir_evaluation::encode(float value) const {
  // A detour through double would quiet a signalling NaN.
  return result_bits == 32 ? flushed({std::bit_cast<uint32_t>(value)}, 32) : encode(double(value));
}

nir_const_value nir_evaluation::encode(bool value) const {
  switch (nir_alu_type_base(info.output_type)) {
    case nir_type_bool: return nir_const_value_for_bool(value, result_bits);
    case nir_type_float: return encode(float(value));
    default: return {value};
  }
}

}  // namespace brelind
