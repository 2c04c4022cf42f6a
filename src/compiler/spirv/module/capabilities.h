// The set of SPIR-V capabilities: what a driver supports, what a module declares, and what the translator implements.
// Shared with the GL layer, which builds the set that a context supports.
#pragma once

#include <bitset>

#include "compiler/spirv/grammar.h"

namespace brelind {

// One flag per capability that the grammar knows; an unknown capability reads as false and cannot be set.
class spirv_capability_flags {
 public:
  bool get(spv_capability capability) const {
    const int index = spirv_capability_index(capability);
    return index >= 0 && flags_[unsigned(index)];
  }
  void set(spv_capability capability, bool value = true) {
    if (const int index = spirv_capability_index(capability); index >= 0) flags_[unsigned(index)] = value;
  }
  void clear() { flags_.reset(); }
  bool operator==(const spirv_capability_flags&) const = default;

 private:
  std::bitset<spirv_capability_count> flags_;
};

// The capabilities that the translator implements.
const spirv_capability_flags& spirv_implemented_capabilities();

}  // namespace brelind
