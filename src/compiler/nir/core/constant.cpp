/*
 * Converts between a double and the bits of one float component, treating every size but 64 and 32
 * as half.
 */
#include "compiler/nir/core/constant.h"

#include "util/numeric/half_float.h"

namespace brelind {

nir_const_value nir_const_value_for_float(double value, unsigned bit_size) {
  if (bit_size == 64) return {.as_uint64 = std::bit_cast<uint64_t>(value)};
  // Widening from uint32_t zeroes the upper bytes: 1.0 becomes 0x000000003f800000.
  if (bit_size == 32) return {.as_uint64 = std::bit_cast<uint32_t>(float(value))};
  return {.as_uint64 = float_to_half(float(value))};
}

double nir_const_value_as_float(nir_const_value value, unsigned bit_size) {
  if (bit_size == 64) return value.as_float64;
  return bit_size == 32 ? value.as_float32 : half_to_float(value.as_uint16);
}

}  // namespace brelind
