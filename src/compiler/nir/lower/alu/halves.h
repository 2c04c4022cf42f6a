// A builder that also takes 64-bit values apart into their 32-bit words and puts them together again.
#pragma once

#include "compiler/nir/core/builder.h"

namespace brelind {

struct nir_halves_builder : nir_builder {
  explicit nir_halves_builder(const nir_builder& b) : nir_builder(b) {}

  nir_def* lo(nir_def* x) { return unpack_64_2x32_split_x(x); }
  nir_def* hi(nir_def* x) { return unpack_64_2x32_split_y(x); }
  nir_def* pack(nir_operand low, nir_operand high) { return pack_64_2x32_split(low, high); }
};

}  // namespace brelind
