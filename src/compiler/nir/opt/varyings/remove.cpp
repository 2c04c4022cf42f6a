/*
 * Removes varyings that lack a writer or a reader, one removable scalar slot at a time. The
 * accesses listed in a slot's record decide the case: loads without stores become constants or
 * undefined values, stores without loads go unless fixed function or transform feedback needs
 * them, and outputs that only the producer reads back stay but stop being varyings. The slot's
 * bits in the shared link state are then brought into line.
 */
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/opt/varyings/link_state.h"

namespace brelind {
namespace {

constexpr unsigned tex_coord_z = 4;  // scalar slot of the low half of component z within a slot
constexpr unsigned tex_coord_w = 6;

// What a fragment shader reads from a varying that no stage writes.
nir_def* unwritten_value(varying_link_state& state, nir_builder& b, nir_intrinsic_instr& load, unsigned slot) {
  const unsigned location = location_of_scalar_slot(slot);
  const unsigned bit_size = load.def.bit_size;
  if (state.fragment_consumer()) {
    b.cursor = nir_before_instr(&load);
    const unsigned within = slot % scalar_slots_per_slot;
    if (location == VARYING_SLOT_LAYER || location == VARYING_SLOT_VIEWPORT ||
        (is_tex_coord_slot(location) && within == tex_coord_z))
      return b.imm_zero(1, bit_size);
    if (is_tex_coord_slot(location) && within == tex_coord_w) return b.imm_float(1.0, bit_size);
  }
  return b.undef(1, bit_size);
}

void replace_unwritten_loads(varying_link_state& state, unsigned slot) {
  varying_scalar_slot& record = state.slots[slot];
  for (nir_intrinsic_instr* load : record.consumer_loads) {
    nir_def_replace(&load->def, unwritten_value(state, state.consumer_builder, *load, slot));
    state.progress.consumer = true;
  }
  for (nir_intrinsic_instr* load : record.producer_loads) {
    nir_def_replace(&load->def, unwritten_value(state, state.producer_builder, *load, slot));
    state.progress.producer = true;
  }
  record.consumer_loads.clear();
  record.producer_loads.clear();
}

void mark_no_varying(nir_intrinsic_instr& access) {
  nir_io_semantics io = access.io_semantics();
  io.no_varying = true;
  access.set_io_semantics(io);
}

// Removes the stores that feed neither fixed function nor transform feedback; returns whether a kept one feeds
// transform feedback.
bool remove_slot_stores(varying_link_state& state, unsigned slot) {
  bool uses_xfb = false;
  std::erase_if(state.slots[slot].producer_stores, [&](nir_intrinsic_instr* store) {
    // The assignment doubles as the result: true makes erase_if drop the pointer to the store just
    // removed.
    if (nir_remove_varying(store, state.consumer_stage)) return state.progress.producer = true;
    if (varying_store_has_xfb_component(*store)) {
      uses_xfb = true;
      // A store that also feeds fixed function does not exist for transform feedback alone, so it
      // stays out of the set.
      const nir_io_semantics io = store->io_semantics();
      if (!nir_varying_slot_is_fixed_function_output(io.location, state.consumer_stage) || io.no_sysval_output)
        state.sized(set_xfb_only_32, store->src[0].ssa->bit_size).set(slot);
    }
    return false;
  });
  return uses_xfb;
}

// While transform feedback still reads the slot, its array length, indirect bit and removable bit
// are kept.
void forget_slot(varying_link_state& state, unsigned slot, bool uses_xfb) {
  varying_slot_clear_masks(state, slot);
  if (uses_xfb) return;
  state.slots[slot].array_length = 0;
  state[set_indirect].reset(slot);
  state[set_removable].reset(slot);
}

}  // namespace

// Spares the transform feedback sets, where remove_slot_stores may just have put the slot, and the
// removable and indirect sets, which forget_slot resets itself.
void varying_slot_clear_masks(varying_link_state& state, unsigned slot) {
  for (unsigned set = 0; set < num_varying_sets; set++) {
    switch (set) {
      case set_removable:
      case set_xfb:
      case set_xfb_only_32:
      case set_xfb_only_16:
      case set_indirect: break;
      default: state.sets[set].reset(slot);
    }
  }
}

void remove_slot(varying_link_state& state, unsigned slot) {
  forget_slot(state, slot, remove_slot_stores(state, slot));
}

void remove_dead_varyings(varying_link_state& state) {
  for (unsigned slot = 0; slot < num_scalar_slots; slot++) {
    if (!state[set_removable][slot]) continue;
    varying_scalar_slot& record = state.slots[slot];
    const bool read_by_consumer = !record.consumer_loads.empty();
    const bool read_back = !record.producer_loads.empty();
    if (record.producer_stores.empty()) {
      if (!read_by_consumer && !read_back) continue;
      // Point sprites may replace the first two components of a texture coordinate.
      const unsigned location = location_of_scalar_slot(slot);
      if (state.fragment_consumer() && is_tex_coord_slot(location) && slot % scalar_slots_per_slot < tex_coord_z)
        continue;
      replace_unwritten_loads(state, slot);
    } else if (read_back) {
      // A value read on both sides is live. One read back by the producer alone still needs its
      // stores, so both ends are flagged instead of deleted.
      if (read_by_consumer) continue;
      for (nir_intrinsic_instr* access : record.producer_loads) mark_no_varying(*access);
      for (nir_intrinsic_instr* access : record.producer_stores) mark_no_varying(*access);
      for (unsigned size : {32, 16})
        if (state.sized(set_flat_32, size)[slot]) {
          state.sized(set_flat_32, size).reset(slot);
          state.sized(set_no_varying_32, size).set(slot);
        }
      continue;
    } else if (read_by_consumer) {
      continue;
    }

    // Two cases arrive here: stores without loads, and loads just replaced, where no store is left
    // and the result is false.
    const bool uses_xfb = remove_slot_stores(state, slot);
    // Copied before the loop because forget_slot may zero the field at element 0. Elements lie
    // scalar_slots_per_slot apart, so length 3 covers this component in three consecutive slots.
    const unsigned elements = record.array_length;
    for (unsigned element = 0; element < elements; element++)
      if (const unsigned other = slot + element * scalar_slots_per_slot; other < num_scalar_slots)
        forget_slot(state, other, uses_xfb);
  }
}

}  // namespace brelind
