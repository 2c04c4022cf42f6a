// What loop analysis leaves in nir_loop::info: exits, induction variables, trip counts and cost.
// Ask for it with nir_metadata_require(impl, nir_metadata_loop_analysis, ...), with continue constructs lowered.
#pragma once

#include <vector>

#include "compiler/nir/core/metadata.h"
#include "util/containers/hash_table.h"

namespace brelind {

// An if at the top level of the body, one branch of which ends with the break.
struct nir_loop_exit {
  nir_if* exit_if = nullptr;
  nir_instr* condition_instr = nullptr;  // of a compound condition: the comparison that bounds the loop
  nir_block* break_block = nullptr;      // the last blocks of the two branches
  nir_block* continue_block = nullptr;
  bool continue_from_then = false;
  bool induction_on_right = false;  // of the comparison
  bool count_inexact = false;       // this exit's count is unknown, or only a bound
};

// A header phi that starts at, and is stepped by, constants or uniforms.
struct nir_loop_induction {
  nir_def* basis = nullptr;           // the phi
  nir_def* def = nullptr;             // the update
  nir_src* init_src = nullptr;        // the phi's source from before the loop
  nir_alu_src* update_src = nullptr;  // the step
};

// What instructions add to the cost of a loop that holds them: the sum of their costs, in instructions, and the number
// of them that software doubles expand.
struct nir_loop_cost {
  int64_t cost = 0;
  size_t soft_fp64_instrs = 0;

  void add(const nir_instr& instr, const nir_shader_compiler_options& options);
};

// Counts say how often an exit is passed before it is taken.
struct nir_loop_info {
  nir_loop_cost instr_cost;    // of all that the loop holds, from which the estimate is drawn
  unsigned cost_estimate = 0;  // in instructions
  bool uses_soft_fp64 = false;
  unsigned guessed_iterations = 0;  // from the sizes of the arrays that the loop indexes; 0 for no guess
  unsigned max_iterations = 0;      // meaningful when there is a limiting_exit
  bool iterations_exact = false;    // every exit was counted
  bool wants_full_unroll = false;   // unrolling would remove an indirect access
  bool is_complex = false;          // it has jumps other than its exits, or a phi as a condition
  nir_loop_exit* limiting_exit = nullptr;
  std::vector<nir_loop_exit> exits;                                 // in the order of the body
  hash_table<const nir_def*, nir_loop_induction*> induction_table;  // under both the phi and the update

  const nir_loop_induction* induction(const nir_def* value) const { return induction_table.search_data(value); }
};

}  // namespace brelind
