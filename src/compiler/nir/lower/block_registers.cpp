#include "compiler/nir/lower/block_registers.h"

#include <algorithm>
#include <vector>

#include "util/containers/hash_set.h"

namespace brelind {
namespace {

nir_instr* instr_before(nir_cursor cursor) {
  switch (cursor.option) {
    case nir_cursor::before_instr: return cursor.instr->prev();
    case nir_cursor::after_instr: return cursor.instr;
    case nir_cursor::after_block: return cursor.block->instrs.last();
    case nir_cursor::before_block: break;
  }
  return nullptr;
}

// Sources of one instruction share a load.
nir_def* load_register(nir_builder& b, nir_def* reg) {
  nir_instr* previous = instr_before(b.cursor);
  nir_intrinsic_instr* load = previous ? previous->as(nir_intrinsic_load_reg) : nullptr;
  if (load && load->src[0].ssa == reg && load->base() == 0) return &load->def;
  nir_def* value = b.load_reg(reg);
  value->divergent = reg->as<nir_intrinsic_instr>()->divergent();
  return value;
}

// Stores as early as it can without affecting another path: above a block that is entered only unconditionally.
// The climb keeps its own stack, since a shader's author chooses how long the paths are; predecessors are taken in
// order, each with all above it before the next.
void place_phi_store(nir_builder& b, nir_def* reg, nir_def* value, nir_block* start,
                     hash_set<const nir_block*>& visited) {
  for (std::vector<nir_block*> pending = {start}; !pending.empty();) {
    nir_block* block = pending.back();
    pending.pop_back();
    const bool can_climb =
        !block->predecessors.empty() &&
        std::ranges::none_of(block->predecessors, [](const nir_block* pred) { return pred->successors[1]; });
    if (can_climb && visited.add(block)) {
      const size_t first = pending.size();
      for (nir_block* pred : block->predecessors) pending.push_back(pred);
      std::reverse(pending.begin() + first, pending.end());
    } else {
      b.cursor = nir_after_block_before_jump(block);
      b.store_reg(value, reg);
    }
  }
}

bool is_used_outside_block(const nir_def& value) {
  return std::ranges::any_of(value.uses, [&](const nir_src& use) {
    return use.is_if() || use.user<nir_phi_instr>() || use.parent_instr()->block != value.block();
  });
}

void value_to_register(nir_builder& b, nir_def& value) {
  nir_def* reg = nir_declare_register_for(b, &value);
  nir_value_uses_to_register_loads(b, &value, reg);
  if (value.is_undef()) return;
  b.cursor = nir_after_def(&value);
  b.store_reg(&value, reg);
}

}  // namespace

nir_def* nir_declare_register_for(nir_builder& b, const nir_def* value, bool divergent) {
  nir_def* reg = b.declare_register(value->num_components, value->bit_size);
  reg->as<nir_intrinsic_instr>()->set_divergent(divergent);
  return reg;
}

void nir_value_uses_to_register_loads(nir_builder& b, nir_def* value, nir_def* reg) {
  for (nir_src& use : removable(value->uses)) {
    if (auto* copy = use.user<nir_parallel_copy_instr>()) {
      for (nir_parallel_copy_entry& entry : copy->entries) entry.src_is_reg |= &entry.src == &use;
      nir_src_rewrite(&use, reg);
    } else {
      b.cursor = nir_before_src(&use);
      nir_src_rewrite(&use, load_register(b, reg));
    }
  }
}

bool nir_block_ssa_rewrite_helper(nir_block* block, nir_function_impl* impl) {
  if (block->phis().empty()) return false;
  nir_builder b(impl, nir_after_phis(block));
  std::vector<std::pair<nir_phi_instr*, nir_def*>> registers;
  for (nir_phi_instr& phi : block->phis())
    registers.emplace_back(&phi, nir_declare_register_for(b, &phi.def, phi.def.divergent));
  // All are loaded before any is stored, since the phis of a loop header may read each other.
  for (const auto& [phi, reg] : registers) nir_def_rewrite_uses(&phi->def, load_register(b, reg));

  for (const auto& [phi, reg] : registers) {
    for (nir_phi_src& source : phi->srcs) {
      // The store must stay below the value's definition, and below the load.
      hash_set<const nir_block*> visited;
      visited.add(source.src.ssa->block());
      visited.add(block);
      place_phi_store(b, reg, source.src.ssa, source.pred, visited);
    }
    nir_instr_remove(phi);
  }
  return true;
}

bool nir_block_values_to_registers(nir_block* block, nir_function_impl* impl) {
  // Chosen first, so that the loads and stores added below are left alone.
  std::vector<nir_def*> values;
  for (nir_instr& instr : block->instrs) {
    if (instr.as(nir_intrinsic_decl_reg)) continue;
    // The results of one instruction (the entries of a parallel copy) go into registers together.
    bool needed_outside = false;
    nir_foreach_def(&instr, [&](nir_def& value) {
      needed_outside |= value.is_const() || value.is_undef() || is_used_outside_block(value);
    });
    if (needed_outside) nir_foreach_def(&instr, [&](nir_def& value) { values.push_back(&value); });
  }
  nir_builder b(impl, nir_before_block(block));
  for (nir_def* value : values) value_to_register(b, *value);
  return !values.empty();
}

}  // namespace brelind
