// What the passes that follow loads and stores of variables need to know about an instruction.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

// The modes that others may write (`direction` is acquire) or read (release) at this instruction as a whole: at a
// call, a barrier, a discard, the emission of a vertex or the end of an intersection.
nir_variable_mode nir_instr_synchronized_modes(const nir_instr& instr, nir_memory_semantics direction);

// What an access through `deref`, one of its sources, may reach: the deref, or for a subgroup block access the whole
// chain from its root.
nir_deref_instr* nir_reached_deref(const nir_intrinsic_instr& access, nir_deref_instr* deref);

// The deref through which a store, copy or atomic writes, the whole of what a subgroup block write may reach, or the
// payload that a shader call fills; null for other instructions.
nir_deref_instr* nir_instr_written_deref(const nir_instr& instr);

// A deref, with a constant index into a vector seen as a component of that vector.
struct nir_vector_access {
  explicit nir_vector_access(nir_deref_instr* accessed);

  nir_deref_instr* deref;
  uint64_t first = 0;
  bool is_component = false;

  bool is_out_of_bounds() const { return is_component && first >= deref->type->vector_elements; }
};

}  // namespace brelind
