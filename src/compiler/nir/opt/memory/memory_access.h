// A load, store or atomic seen as an address of the form resource + sum of (value * factor) + constant, so that
// accesses that lie a known distance apart can be found.
#pragma once

#include <optional>

#include "compiler/nir/core/shader.h"

namespace brelind {

struct nir_address_term {
  unsigned value_index;
  unsigned component;
  uint64_t factor;

  auto operator<=>(const nir_address_term&) const = default;
};

// All of an address but its constant.
struct nir_address_key {
  nir_variable_mode mode;
  unsigned resource_index = NIR_NO_INDEX;
  unsigned variable_index = NIR_NO_INDEX;    // of the variable at the root of a deref path, as last numbered
  std::vector<nir_address_term> terms = {};  // sorted

  auto operator<=>(const nir_address_key&) const = default;
};

struct nir_memory_access {
  static constexpr unsigned stored_boolean_bits = 32;

  nir_intrinsic_instr* instr;
  nir_address_key key;
  int offset_src = -1;  // -1 for an access through a deref
  // Of an access through a deref; its address is known when each step of the path has a byte offset.
  nir_deref_instr* deref = nullptr;
  const nir_variable* variable = nullptr;
  bool is_addressed = false;  // the key and `offset` give the address
  nir_def* resource = nullptr;
  int64_t offset = 0;  // bytes
  uint32_t align_mul = 1;
  uint32_t align_offset = 0;
  gl_access_qualifier access = ACCESS_NONE;
  // Of an access that stands for two apart, as a shared pair does: the bits from `offset` to the end of the higher.
  unsigned spanned_bits = 0;

  bool writes() const { return !instr->info().can_eliminate; }
  nir_def* data() const {
    return instr->info().has_dest ? &instr->def : instr->src[instr->intrinsic == nir_intrinsic_store_deref].ssa;
  }
  // Of each component in memory, where a boolean takes a 32-bit word.
  unsigned bit_size() const { return data()->bit_size == 1 ? stored_boolean_bits : data()->bit_size; }
  // Of a load, only up to the last component that is read; of a shared pair, all that it spans.
  unsigned size_in_bits() const;
};

// Empty for an intrinsic that accesses no memory. Keys of deref paths name their variables by `nir_variable::index`,
// so the caller numbers the variables first.
std::optional<nir_memory_access> nir_describe_memory_access(nir_intrinsic_instr& instr);

bool nir_memory_accesses_may_alias(const nir_shader* shader, const nir_memory_access& a, const nir_memory_access& b);

}  // namespace brelind
