// Loads and stores at a different address in each lane. No address needs any alignment.
// Offsets are 32-bit byte counts from a base; unsigned ones reach 4 GiB forward, signed ones 2 GiB either way.
#pragma once

#include <vector>

#include "pipe/brelvm/core/module.h"

namespace brelind {

// One `element` for each lane of `offsets`.
jit_value brelvm_gather(brelvm_vec_type element, const jit_value& base, const jit_value& offsets);

// Blocks of `bits` bits, of which exactly those are read: result k holds 32-bit word k of each lane's block.
std::vector<jit_value> brelvm_gather_words(unsigned bits, const jit_value& base, const jit_value& offsets);

// `pointers` is a vector, such as `base + offsets`. Lanes where the condition fails give zero and touch no memory.
jit_value brelvm_masked_gather(brelvm_vec_type element, const jit_value& pointers, const jit_value& condition);
void brelvm_masked_scatter(const jit_value& values, const jit_value& pointers, const jit_value& condition);

}  // namespace brelind
