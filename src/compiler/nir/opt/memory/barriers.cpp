/*
 * Two separate passes work on the barrier intrinsics. One looks at a barrier's direct predecessor
 * and, if that is a barrier too, folds the later one into it, by the caller's merge function or
 * else by uniting both. The other handles entry points only: it lists the instructions that name
 * memory, then clears from each barrier the modes whose listed instructions all run after it. That
 * test needs valid dominance and instruction indices, which the pass requests before it starts.
 */
#include "compiler/nir/opt/memory/barriers.h"

#include "compiler/nir/core/dominance.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/opt/control_flow/restructure.h"

namespace brelind {
namespace {

// Only these four modes can be dropped from a barrier; weaken() leaves every other mode bit as it
// was.
constexpr nir_variable_mode memory_modes = nir_var_image | nir_var_mem_ssbo | nir_var_mem_shared | nir_var_mem_global;

bool merge_into_strongest(nir_intrinsic_instr& earlier, nir_intrinsic_instr& later) {
  earlier.set_memory_modes(earlier.memory_modes() | later.memory_modes());
  earlier.set_memory_semantics(earlier.memory_semantics() | later.memory_semantics());
  earlier.set_memory_scope(std::max(earlier.memory_scope(), later.memory_scope()));
  earlier.set_execution_scope(std::max(earlier.execution_scope(), later.execution_scope()));
  return true;
}

// The memory that the instruction names. An access comes no earlier than its deref.
nir_variable_mode named_memory(const nir_instr& instr) {
  // Atomic counters count as SSBO memory whatever mode their deref has, so a barrier on SSBOs
  // stays if they were touched before it.
  if (const auto* deref = instr.as<nir_deref_instr>())
    return glsl_type_is_atomic_or_array_of(deref->type) ? nir_var_mem_ssbo : deref->modes & memory_modes;
  if (instr.is<nir_call_instr>()) return memory_modes;
  const auto* intrinsic = instr.as<nir_intrinsic_instr>();
  return intrinsic && intrinsic->has_image_dim() ? nir_var_image : nir_var_none;
}

// In a loop that holds both, an access placed after the barrier still runs before the barrier of
// the next iteration, so a shared loop at any nesting depth rules the answer out.
bool always_follows(const nir_instr& instr, const nir_instr& barrier) {
  for (const nir_loop* loop = barrier.block->enclosing_loop(); loop; loop = loop->enclosing_loop())
    if (nir_cf_node_contains(*loop, instr.block)) return false;
  return instr.index > barrier.index && nir_block_dominance_test(barrier.block, instr.block);
}

bool weaken(nir_intrinsic_instr& barrier, std::span<const nir_instr* const> accesses) {
  // Starting from the modes outside memory_modes makes the mask below keep them unconditionally.
  nir_variable_mode needed = ~memory_modes;
  for (const nir_instr* access : accesses)
    if (!always_follows(*access, barrier)) needed |= named_memory(*access);

  const auto before = barrier.const_index;
  barrier.set_memory_modes(barrier.memory_modes() & needed);
  // Shared memory is visible only within a workgroup, so a wider memory scope adds nothing once it
  // is the sole mode left. The minimum leaves a narrower scope alone.
  if (barrier.execution_scope() == SCOPE_NONE && barrier.memory_modes() == nir_var_mem_shared)
    barrier.set_memory_scope(std::min(barrier.memory_scope(), SCOPE_WORKGROUP));
  return barrier.const_index != before;
}

bool weaken_barriers(nir_function_impl& impl) {
  // What the callers of a function have accessed is not known.
  if (!impl.function->is_entrypoint) return false;
  std::vector<const nir_instr*> accesses;
  for (const nir_instr& instr : impl.each())
    if (named_memory(instr)) accesses.push_back(&instr);
  bool progress = false;
  for (nir_instr& instr : impl.each())
    if (nir_intrinsic_instr* barrier = instr.as(nir_intrinsic_barrier)) progress |= weaken(*barrier, accesses);
  return progress;
}

}  // namespace

bool nir_opt_combine_barriers(nir_shader* shader, nir_barrier_merge merge) {
  return nir_run_intrinsic_pass(
      shader, nir_metadata_control_flow | nir_metadata_live_defs, [&](nir_builder&, nir_intrinsic_instr& later) {
        // In a run A, B, C, once B has been folded into A and removed, C has A as its predecessor
        // and folds into it as well.
        nir_intrinsic_instr* earlier = later.prev() ? later.prev()->as(nir_intrinsic_barrier) : nullptr;
        if (!earlier || later.intrinsic != nir_intrinsic_barrier ||
            !(merge ? merge(*earlier, later) : merge_into_strongest(*earlier, later)))
          return false;
        nir_instr_remove(&later);
        return true;
      });
}

bool nir_opt_barrier_memory_modes(nir_shader* shader) {
  return nir_run_on_impls(shader,
                          {.needs = nir_metadata_control_flow | nir_metadata_instr_index, .keeps = nir_metadata_all},
                          weaken_barriers);
}

}  // namespace brelind
