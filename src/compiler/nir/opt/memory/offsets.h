// Moves the constant parts of offsets into the base indices of memory accesses.
#pragma once

#include <cstdint>

namespace brelind {

struct nir_shader;

// The highest base that each kind of access may get.
struct nir_opt_offsets_limits {
  uint32_t uniform_limit = 0;
  uint32_t ubo_vec4_limit = 0;
  uint32_t shared_limit = 0;
  uint32_t shared_atomic_limit = 0;
  bool offset_wrap_allowed = false;
};

bool nir_opt_offsets(nir_shader* shader, const nir_opt_offsets_limits& limits);

}  // namespace brelind
