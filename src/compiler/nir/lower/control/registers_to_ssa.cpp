/*
 * Turns loads and stores of non-array registers into plain SSA values. Each such register becomes
 * a phi builder value that knows the blocks storing to it; a walk over the instructions then
 * replaces a load with the value current in its block and lets a store change that value.
 * Declarations are looked for in the start block only.
 */
#include "compiler/nir/lower/control/registers_to_ssa.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/phi_builder.h"
#include "compiler/nir/lower/access.h"

namespace brelind {

namespace {

std::vector<nir_intrinsic_instr*> declarations(const nir_function_impl& impl) {
  std::vector<nir_intrinsic_instr*> registers;
  for (nir_instr& instr : impl.start_block()->instrs)
    if (nir_intrinsic_instr* decl = instr.as(nir_intrinsic_decl_reg)) registers.push_back(decl);
  return registers;
}

void rewrite_store(nir_builder& b, nir_intrinsic_instr& store, nir_phi_builder_value& reg) {
  nir_def* value = store.src[0].ssa;
  // A store that writes only some components keeps the others from the value current before it:
  // with mask 0b0010 on a four-component register, y is new while x, z and w come from
  // get_block_def.
  if (store.write_mask() != nir_all_components(store.src[1].ssa->as(nir_intrinsic_decl_reg)->reg_num_components())) {
    b.cursor = nir_before_instr(&store);
    value = nir_merge_components(b, reg.get_block_def(store.block), value, store.write_mask());
  }
  reg.set_block_def(store.block, value);
  nir_instr_remove(&store);
}

}  // namespace

bool nir_lower_reg_intrinsics_to_ssa_impl(nir_function_impl* impl) {
  const std::vector<nir_intrinsic_instr*> declared = declarations(*impl);
  std::vector<nir_intrinsic_instr*> registers;
  std::copy_if(declared.begin(), declared.end(), std::back_inserter(registers),
               [](const nir_intrinsic_instr* decl) { return !decl->num_array_elems(); });
  if (registers.empty()) return false;

  nir_metadata_require(impl, nir_metadata_control_flow);
  nir_phi_builder phis(impl);
  // Indexed by SSA def. Entries stay null for array registers, which is how the walk below knows
  // to leave their loads and stores alone.
  std::vector<nir_phi_builder_value*> values(nir_impl_index_ssa_defs(impl));
  dynamic_bitset defining_blocks(impl->num_blocks);
  for (const nir_intrinsic_instr* decl : registers) {
    defining_blocks.reset();
    for (const nir_src& use : decl->def.uses)
      if (use.parent_instr()->as(nir_intrinsic_store_reg)) defining_blocks.set(use.parent_instr()->block->index);
    values[decl->def.index] = phis.add_value(decl->reg_num_components(), decl->reg_bit_size(), defining_blocks);
  }

  nir_builder b(impl);
  for (nir_intrinsic_instr& instr : impl->each<nir_intrinsic_instr>()) {
    if (instr.intrinsic == nir_intrinsic_load_reg) {
      if (auto* reg = values[instr.src[0].ssa->index]) nir_def_replace(&instr.def, reg->get_block_def(instr.block));
    } else if (instr.intrinsic == nir_intrinsic_store_reg) {
      if (auto* reg = values[instr.src[1].ssa->index]) rewrite_store(b, instr, *reg);
    }
  }
  // The sources of the phis depend on the last value in each predecessor, so they can be filled in
  // only after the walk has handled every store.
  phis.finish();
  // Array registers stay, but none that nothing reads or writes.
  for (nir_intrinsic_instr* decl : declared)
    if (decl->def.is_unused()) nir_instr_remove(decl);
  return nir_progress(true, impl, nir_metadata_control_flow);
}

bool nir_lower_reg_intrinsics_to_ssa(nir_shader* shader) {
  bool progress = false;
  for (nir_function_impl& impl : shader->impls()) progress |= nir_lower_reg_intrinsics_to_ssa_impl(&impl);
  return progress;
}

}  // namespace brelind
