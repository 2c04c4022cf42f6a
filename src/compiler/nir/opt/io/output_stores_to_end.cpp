/*
 * Counts how often each output component is loaded or stored across all functions, then gathers at
 * the end of the entry point those of its stores whose components have no other access. Counting
 * must finish before a store is judged, since a later load or an access in another function also
 * holds it back. An entry point with another way to its end is left as it is.
 */
#include "compiler/nir/opt/io/output_stores_to_end.h"

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"

namespace brelind {
namespace {

constexpr unsigned components_per_slot = 4;

// The components that an access may touch, counted through all slots.
bit_run components_of(const nir_intrinsic_instr& access) {
  const nir_io_semantics io = access.io_semantics();
  const nir_def& value = access.info().has_dest ? access.def : *access.src[0].ssa;
  const unsigned words = value.num_components * (value.bit_size == 64 ? 2 : 1);
  const nir_def* offset = nir_io_offset_src(&access)->ssa;
  // An offset known only at run time may reach any slot of the range, so location 2 with three
  // slots covers components 8 to 19.
  if (!offset->is_const()) return {io.location * components_per_slot, io.num_slots * components_per_slot};
  return {unsigned(io.location + offset->const_uint()) * components_per_slot + access.component(), words};
}

}  // namespace

bool nir_move_single_output_stores_to_end(nir_shader* shader) {
  nir_function_impl* entry = nir_entrypoint_impl(shader);
  std::vector<unsigned> accesses;  // by component
  std::vector<nir_intrinsic_instr*> stores;
  for (nir_function_impl& impl : shader->impls()) {
    for (nir_intrinsic_instr& instr : impl.each<nir_intrinsic_instr>()) {
      if (nir_io_intrinsic_mode(&instr) != nir_var_shader_out) continue;
      const auto [first, count] = components_of(instr);
      accesses.resize(std::max<size_t>(accesses.size(), first + count));
      for (unsigned i = 0; i < count; i++) accesses[first + i]++;
      if (instr.intrinsic == nir_intrinsic_store_output && instr.block->parent == entry) stores.push_back(&instr);
    }
  }
  // With an early return, the end is not where every invocation arrives.
  if (entry->end_block->predecessors.size() != 1 || !entry->end_block->predecessors.contains(entry->last_block()))
    return false;

  std::erase_if(stores, [&](const nir_intrinsic_instr* store) {
    const auto [first, count] = components_of(*store);
    // The store itself accounts for one, so a total of 2 means that some other access shares the
    // component.
    return std::ranges::any_of(std::span(accesses).subspan(first, count), [](unsigned total) { return total > 1; });
  });
  // False sorts before true, which puts the position last. Each store then lands behind the one
  // moved before it.
  std::ranges::sort(stores, {}, [](const nir_intrinsic_instr* store) {
    return std::pair(store->io_semantics().location == VARYING_SLOT_POS, components_of(*store).first);
  });
  for (nir_intrinsic_instr* store : stores)
    nir_instr_move(nir_after_block_before_jump(entry->last_block()), store, entry);
  return nir_progress(!stores.empty(), entry, nir_metadata_control_flow);
}

}  // namespace brelind
