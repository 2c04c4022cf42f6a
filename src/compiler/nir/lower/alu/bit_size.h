// Passes that change the bit size at which values are computed or carried between blocks.
#pragma once

#include "util/function_ref.h"

namespace brelind {

struct nir_instr;
struct nir_shader;

// The size to compute an instruction at, larger than its own, or 0 to leave it. Only ALU instructions, phis,
// vote_feq, vote_ieq and intrinsics whose result has the size of their source 0 may be chosen.
using nir_lower_bit_size_callback = function_ref<unsigned(const nir_instr&)>;

// Converts the sources of the chosen instructions up, computes at the wider size and converts the result back.
bool nir_lower_bit_size(nir_shader* shader, nir_lower_bit_size_callback size_for);

// Splits each phi of 64-bit values into phis of their low and high halves.
bool nir_lower_64bit_phis(nir_shader* shader);

}  // namespace brelind
