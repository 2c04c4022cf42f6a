/*
 * Answers three questions about memory accesses for passes that track variables: which modes an
 * instruction synchronizes as a whole, which deref it writes, and whether a deref names one
 * component of a vector. The first two classify an instruction by its kind and intrinsic, and give
 * no modes or null for what they do not list. The last is worked out once, in the constructor of
 * nir_vector_access, whose fields then describe the access.
 */
#include "compiler/nir/opt/variables/variable_access.h"

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/intrinsic_queries.h"

namespace brelind {

nir_variable_mode nir_instr_synchronized_modes(const nir_instr& instr, nir_memory_semantics direction) {
  constexpr nir_variable_mode buffers = nir_var_mem_ssbo | nir_var_mem_global;
  // A call counts in both directions, so `direction` is not looked at.
  if (instr.is<nir_call_instr>()) return nir_var_shader_out | nir_var_mem_generic | buffers;
  const auto* intrinsic = instr.as<nir_intrinsic_instr>();
  if (!intrinsic) return nir_var_none;
  switch (intrinsic->intrinsic) {
    case nir_intrinsic_barrier:
      // A barrier with release semantics alone gives no modes when the caller asks about acquire.
      return intrinsic->memory_semantics() & direction ? intrinsic->memory_modes() : nir_var_none;
    case nir_intrinsic_emit_vertex:
    case nir_intrinsic_emit_vertex_with_counter: return nir_var_shader_out;
    case nir_intrinsic_begin_invocation_interlock:
    case nir_intrinsic_end_invocation_interlock: return buffers;
    case nir_intrinsic_demote:
    case nir_intrinsic_demote_if:
    case nir_intrinsic_terminate:
    // Writes made before the invocation ends can still be read by others, so they count for
    // release; ending it brings in no new values, so acquire gets none.
    case nir_intrinsic_terminate_if: return direction & NIR_MEMORY_RELEASE ? buffers : nir_var_none;
    case nir_intrinsic_report_ray_intersection: return buffers | nir_var_shader_call_data | nir_var_ray_hit_attrib;
    case nir_intrinsic_ignore_ray_intersection:
    case nir_intrinsic_terminate_ray: return buffers | nir_var_shader_call_data;
    default: return nir_var_none;
  }
}

nir_deref_instr* nir_reached_deref(const nir_intrinsic_instr& access, nir_deref_instr* deref) {
  const bool block_access = access.intrinsic == nir_intrinsic_load_deref_block_intel ||
                            access.intrinsic == nir_intrinsic_store_deref_block_intel;
  // Each invocation of the subgroup reaches its own element, from the deref onwards.
  return block_access ? nir_deref_path(deref).root() : deref;
}

nir_deref_instr* nir_instr_written_deref(const nir_instr& instr) {
  constexpr nir_intrinsic_op writers[] = {nir_intrinsic_store_deref, nir_intrinsic_copy_deref,
                                          nir_intrinsic_memcpy_deref, nir_intrinsic_deref_atomic,
                                          nir_intrinsic_deref_atomic_swap};
  const auto* intrinsic = instr.as<nir_intrinsic_instr>();
  if (!intrinsic) return nullptr;
  switch (intrinsic->intrinsic) {
    case nir_intrinsic_trace_ray:
    case nir_intrinsic_rt_trace_ray:
    case nir_intrinsic_execute_callable:
    case nir_intrinsic_rt_execute_callable:  // the callee fills the payload
      return nir_get_shader_call_payload_src(intrinsic)->ssa->as<nir_deref_instr>();
    case nir_intrinsic_store_deref_block_intel: return nir_reached_deref(*intrinsic, intrinsic->deref());
    default: return std::ranges::count(writers, intrinsic->intrinsic) ? intrinsic->deref() : nullptr;
  }
}

// Trivial casts are stripped first, so that an index behind one is still recognised. For constant
// index 2 into a vec4, deref becomes the vec4 and first becomes 2. An index that is not constant,
// or that selects from an array, leaves the indexing deref in place with first 0. The index is not
// checked here: 5 into a vec4 is kept as first = 5, and is_out_of_bounds() reports it.
nir_vector_access::nir_vector_access(nir_deref_instr* accessed) : deref(accessed) {
  while (deref->deref_type == nir_deref_type_cast && nir_deref_cast_is_trivial(deref)) deref = deref->parent_deref();
  is_component = deref->deref_type == nir_deref_type_array && deref->array_index.ssa->is_const() &&
                 glsl_type_is_true_vector(deref->parent_deref()->type);
  if (!is_component) return;
  first = deref->array_index.ssa->const_uint();
  deref = deref->parent_deref();
}

}  // namespace brelind
