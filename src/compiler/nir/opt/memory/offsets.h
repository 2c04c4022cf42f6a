// Moves the constant parts of offsets into the base indices of memory accesses.
#pragma once

#include <cstdint>

#include "util/function_ref.h"

namespace brelind {

struct nir_shader;
struct nir_intrinsic_instr;

// The highest base that each kind of access may get.
struct nir_opt_offsets_limits {
  uint32_t uniform_limit = 0;
  uint32_t ubo_vec4_limit = 0;
  uint32_t shared_limit = 0;
  uint32_t shared_atomic_limit = 0;
  // Asked for the limit of an access whose kind has 0 above; without it that limit is 0.
  function_ref<uint32_t(const nir_intrinsic_instr&)> limit_callback = nullptr;
  bool offset_wrap_allowed = false;  // folds additions that may wrap around
};

bool nir_opt_offsets(nir_shader* shader, const nir_opt_offsets_limits& limits);

}  // namespace brelind
