// Constant values: one component (nir_const_value) and the trees that initialise variables (nir_constant).
#pragma once

#include <cstdint>
#include <span>

#include "compiler/nir/core/enums.h"
#include "util/numeric/bits.h"

namespace brelind {

// One component, read and written through the member of its bit size. The bytes beyond that size are zero in
// every constant that the builder or the folder makes. Booleans are 0 or 1 at one bit, 0 or -1 when wider.
union nir_const_value {
  uint64_t as_uint64 = 0;
  int64_t as_int64;
  double as_float64;
  uint32_t as_uint32;
  int32_t as_int32;
  float as_float32;
  uint16_t as_uint16;  // also the bits of a half float
  int16_t as_int16;
  uint8_t as_uint8;
  int8_t as_int8;
  bool as_bool;
};

// Truncates to the bit size.
constexpr nir_const_value nir_const_value_for_int(uint64_t value, unsigned bit_size) {
  return {.as_uint64 = value & bit_mask64(bit_size)};
}
constexpr nir_const_value nir_const_value_for_bool(bool value, unsigned bit_size) {
  return nir_const_value_for_int(value ? ~uint64_t(0) : 0, bit_size);
}
nir_const_value nir_const_value_for_float(double value, unsigned bit_size);

inline uint64_t nir_const_value_as_uint(nir_const_value value, unsigned bit_size) {
  return value.as_uint64 & bit_mask64(bit_size);
}
// Sign-extends, so a true one-bit value is -1.
inline int64_t nir_const_value_as_int(nir_const_value value, unsigned bit_size) {
  return sign_extend(value.as_uint64, bit_size);
}
double nir_const_value_as_float(nir_const_value value, unsigned bit_size);

// A vector or scalar holds `values`; a matrix (by columns), an array or a structure holds `elements`.
struct nir_constant {
  nir_const_value values[NIR_MAX_COMPONENTS];
  bool is_null_constant = false;  // known to be all zero, elements included
  std::span<nir_constant*> elements;
};

}  // namespace brelind
