// Combines loads, and stores, of neighbouring memory into wider ones.
#pragma once

#include "compiler/nir/core/instr.h"
#include "util/function_ref.h"

namespace brelind {

// The access that would replace `low` and `high`.
struct nir_mem_vectorize_candidate {
  unsigned align_mul;
  unsigned align_offset;
  unsigned bit_size;
  unsigned num_components;
  int64_t hole_size;  // bytes between the two; negative when they overlap
  const nir_intrinsic_instr* low;
  const nir_intrinsic_instr* high;
};

struct nir_mem_vectorize_options {
  function_ref<bool(const nir_mem_vectorize_candidate&)> callback;  // whether the target can do it
  nir_variable_mode modes = nir_var_none;
  nir_variable_mode robust_modes = nir_var_none;  // not combined where the address might wrap around
  // Two shared accesses of 4 or 8 bytes each that lie too far apart for one vector become one load_shared2_amd or
  // store_shared2_amd, where their distance fits its element offsets; shared loads then leave no holes.
  bool shared2_amd = false;
};

bool nir_opt_load_store_vectorize(nir_shader* shader, const nir_mem_vectorize_options& options);

}  // namespace brelind
