// The round of clean-up passes that a front end repeats over a freshly translated shader until it makes no progress.
#pragma once

#include "compiler/nir/opt/control_flow/if.h"

namespace brelind {

struct nir_shader;

// What a front end adds to the common round.
struct nir_optimize_round_options {
  nir_opt_if_options if_options = nir_opt_if_default;
  bool find_array_copies = false;  // whole-array copies written out element by element
  bool fold_io_offsets = false;    // constant input and output offsets, into the base
  // Unrolling also where only the fp64 limit is set, for doubles done in software.
  bool unroll_software_fp64 = false;
};

// One round. Passes that only reshape the code for the others do not count as progress, so that the loop ends.
bool nir_optimize_round(nir_shader* shader, const nir_optimize_round_options& options);

}  // namespace brelind
