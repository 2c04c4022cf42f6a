// An upper bound for a component that is read as an unsigned integer of at most 32 bits.
#pragma once

#include "compiler/nir/core/shader.h"
#include "util/containers/hash_table.h"

namespace brelind {

// The target's limits; the defaults hold anywhere.
struct nir_upper_bound_config {
  uint32_t min_subgroup_size = 1;
  uint32_t max_subgroup_size = UINT16_MAX;
  uint32_t max_workgroup_invocations = UINT16_MAX;
  std::array<uint32_t, 3> max_workgroup_count = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
  std::array<uint32_t, 3> max_workgroup_size = {UINT16_MAX, UINT16_MAX, UINT16_MAX};
  std::span<const uint32_t> vertex_attrib_max;  // by driver location; those beyond it are unbounded
};

// For one body and one configuration. It stays right while existing values keep their meaning and their indices.
using nir_upper_bound_cache = hash_table<uint64_t, uint32_t>;

// UINT32_MAX, for a wider value, means that there is no bound.
uint32_t nir_unsigned_upper_bound(const nir_shader* shader, nir_upper_bound_cache& cache, nir_scalar value,
                                  const nir_upper_bound_config& config = {});

}  // namespace brelind
