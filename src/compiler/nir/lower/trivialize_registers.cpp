/*
 * Puts moves next to register loads and stores that could not be merged into the instruction that
 * uses or computes their value. Declarations go to the front, then a forward walk of each block
 * checks the loads, then a backward walk checks the stores. The store walk counts a register as
 * read where the load is used, which is right only once the loads are trivial, so the order of the
 * walks must stay.
 */
#include "compiler/nir/lower/trivialize_registers.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/register_access.h"

namespace brelind {
namespace {

nir_def* build_copy(nir_function_impl& impl, nir_cursor at, nir_def* value) {
  nir_def* copy = nir_builder(&impl, at).mov(value);
  // The move is as divergent as its source, so what is known of divergence stays true.
  copy->divergent = value->divergent;
  return copy;
}

void isolate_load(nir_function_impl& impl, nir_intrinsic_instr& load) {
  nir_def* copy = build_copy(impl, nir_after_instr(&load), &load.def);
  // Rewriting a use takes it off the list being walked. The copy's own source must stay on the
  // load, or the copy would read itself.
  for (nir_src& use : removable(load.def.uses))
    if (use.parent_instr() != copy->parent_instr) nir_src_rewrite(&use, copy);
}

void isolate_store(nir_function_impl& impl, nir_intrinsic_instr& store) {
  nir_src_rewrite(&store.src[0], build_copy(impl, nir_before_instr(&store), store.src[0].ssa));
}

// A load is trivial while it is in the block of its use and its register has not been written since.
void trivialize_loads(nir_function_impl& impl, nir_block& block) {
  enum load_state : uint8_t { stale, fresh };
  std::vector<nir_intrinsic_instr*> fresh_loads;
  auto check = [&](nir_src& src) {
    nir_intrinsic_instr* load = nir_as_register_load(src.ssa->parent_instr);
    if (load && (load->block != &block || load->pass_flags == stale)) isolate_load(impl, *load);
  };

  for (nir_instr& instr : removable(block.instrs)) {
    // Sources are checked before the instruction's own write counts, so a store of a value loaded
    // from the same register still finds that load fresh.
    nir_foreach_src(&instr, check);
    if (nir_intrinsic_instr* load = nir_as_register_load(&instr)) {
      load->pass_flags = fresh;
      fresh_loads.push_back(load);
      if (load->intrinsic == nir_intrinsic_load_reg_indirect) isolate_load(impl, *load);
    } else if (const nir_intrinsic_instr* store = nir_as_register_store(&instr)) {
      std::erase_if(fresh_loads, [&](nir_intrinsic_instr* earlier) {
        // Any store to the register makes the load stale, even one that writes other components.
        if (earlier->src[0].ssa == store->src[1].ssa) earlier->pass_flags = stale;
        return earlier->pass_flags == stale;
      });
    }
  }
  // The condition is read at the end of the block, after every store in it.
  if (nir_if* branch = nir_block_following_if(&block)) check(branch->condition);
}

bool producer_can_write_register(const nir_intrinsic_instr& store) {
  const nir_def* value = store.src[0].ssa;
  if (store.intrinsic == nir_intrinsic_store_reg_indirect || value->block() != store.block || value->is_const() ||
      value->is_undef() || !value->has_single_use())
    return false;
  // With four components, mask 0xf is whole and 0x3 is partial. A partial write needs an ALU
  // instruction as its producer, while a whole one takes any but a register load.
  const unsigned whole = nir_all_components(store.src[1].ssa->as<nir_intrinsic_instr>()->reg_num_components());
  return store.write_mask() == whole ? !nir_as_register_load(value->parent_instr)
                                     : value->parent_instr->is<nir_alu_instr>();
}

// A store is trivial when nothing touches its components between the instruction that computes its value and itself.
void trivialize_stores(nir_function_impl& impl, nir_block& block) {
  std::vector<nir_intrinsic_instr*> pending;  // whose values are computed further up
  auto note_access = [&](const nir_def* reg, unsigned mask) {
    std::erase_if(pending, [&](nir_intrinsic_instr* store) {
      const bool conflicts = store->src[1].ssa == reg && (store->write_mask() & mask);
      if (conflicts) isolate_store(impl, *store);
      return conflicts;
    });
  };
  auto note_read = [&](nir_instr* instr) {
    if (const nir_intrinsic_instr* load = nir_as_register_load(instr)) note_access(load->src[0].ssa, ~0u);
  };

  for (nir_instr *instr = block.instrs.last(), *previous; instr; instr = previous) {
    previous = instr->prev();
    // Reaching the producer settles a store. This comes before the reads of the same instruction
    // are noted, so that r = r + 1 may still write r directly.
    std::erase_if(pending, [&](const nir_intrinsic_instr* store) { return store->src[0].ssa->parent_instr == instr; });
    if (nir_intrinsic_instr* decl = instr->as(nir_intrinsic_decl_reg)) note_access(&decl->def, ~0u);
    note_read(instr);
    // A trivial load is read here, at its use, as well as where it stands.
    nir_foreach_src(instr, [&](nir_src& src) { note_read(src.ssa->parent_instr); });
    if (nir_intrinsic_instr* store = nir_as_register_store(instr)) {
      // This comes before the push, so that a store does not conflict with itself. Stores with
      // masks 0x3 and 0xc to one register do not conflict either.
      note_access(store->src[1].ssa, store->write_mask());
      if (producer_can_write_register(*store))
        pending.push_back(store);
      else
        isolate_store(impl, *store);
    }
  }
}

void move_declarations_first(nir_function_impl& impl) {
  nir_cursor cursor = nir_before_impl(&impl);
  for (nir_instr& instr : removable(impl.start_block()->instrs)) {
    if (!instr.as(nir_intrinsic_decl_reg)) continue;
    nir_instr_move(cursor, &instr, &impl);
    cursor = nir_after_instr(&instr);
  }
}

}  // namespace

void nir_trivialize_registers(nir_shader* shader) {
  nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow}, [](nir_function_impl& impl) {
    move_declarations_first(impl);
    // All loads first: isolating one adds an instruction to its own block, which may have been visited.
    for (nir_block& block : impl.blocks()) trivialize_loads(impl, block);
    for (nir_block& block : impl.blocks()) trivialize_stores(impl, block);
    return true;
  });
}

}  // namespace brelind
