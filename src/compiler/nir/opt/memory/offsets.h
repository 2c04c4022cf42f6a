// Moves the constant parts of offsets into the base indices of memory accesses, and into the two element offsets
// of the paired shared-memory accesses.
#pragma once

#include <cstdint>

#include "util/function_ref.h"

namespace brelind {

struct nir_shader;
struct nir_intrinsic_instr;

// The highest base that each kind of access may get.
struct nir_opt_offsets_limits {
  uint32_t uniform_limit = 0;        // load_uniform, load_const_vyre
  uint32_t ubo_vec4_limit = 0;       // load_ubo_vec4
  uint32_t shared_limit = 0;         // load_shared, store_shared and their _vyre forms
  uint32_t shared_atomic_limit = 0;  // shared_atomic, shared_atomic_swap
  uint32_t buffer_limit = 0;         // load_buffer_amd, store_buffer_amd, load_ssbo_vyre, store_ssbo_vyre
  // Asked for the limit of an access whose kind has 0 above, but never for load_buffer_amd, whose limit is always
  // buffer_limit; without it that limit is 0.
  function_ref<uint32_t(const nir_intrinsic_instr&)> limit_callback = nullptr;
  bool offset_wrap_allowed = false;  // folds additions that may wrap around
};

bool nir_opt_offsets(nir_shader* shader, const nir_opt_offsets_limits& limits);

}  // namespace brelind
