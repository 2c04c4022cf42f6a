/*
 * Turns each load_ubo at a byte offset into reads of 16-byte slots and picks the wanted components
 * out of them. load_by_slots tries the cheap cases first: a known place in one slot, a single
 * component, then one half of a slot. What is left reads several slots and chooses between two
 * neighbours for each component.
 */
#include "compiler/nir/lower/ubo_vec4.h"

#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"

namespace brelind {
namespace {

constexpr unsigned slot_size = 16;
constexpr unsigned half_slot = slot_size / 2;

nir_def* load_by_slots(nir_builder& b, const nir_intrinsic_instr& load) {
  nir_def* offset = load.src[1].ssa;
  const unsigned count = load.def.num_components, bytes = load.def.bit_size / 8, per_slot = slot_size / bytes;
  const unsigned start = load.align_offset() % slot_size;
  // Only the load of the first slot keeps the access of the load_ubo; those of the slots after it have none.
  auto read = [&](nir_def* slot, unsigned components, unsigned first = 0, gl_access_qualifier access = ACCESS_NONE) {
    return b.load_ubo_vec4(
        load.src[0].ssa, slot,
        {.components = components, .bit_size = load.def.bit_size, .access = access, .component = first});
  };

  nir_def* slot = b.udiv_imm(offset, slot_size);
  // Here the alignment fixes the place in the slot: from byte 4, three 32-bit components end at
  // byte 16 and are read in one go from component 1 on.
  if (load.align_mul() >= slot_size && start + count * bytes <= slot_size)
    return read(slot, count, start / bytes, load.access());

  nir_def* whole = read(slot, per_slot, 0, load.access());
  auto component_at = [&](nir_def* vector, nir_def* byte) {
    return b.vector_extract(vector, b.umod_imm(b.udiv_imm(byte, bytes), per_slot));
  };
  // A component aligned to its own size cannot cross into the next slot.
  if (count == 1) return component_at(whole, offset);

  if (load.align_mul() == half_slot && start + count * bytes <= half_slot) {
    // Two 32-bit components from byte 0 give the mask 0b11, and 0b1100 for the upper half.
    const unsigned low = bit_range<unsigned>(start / bytes, count);
    nir_def* in_upper_half = b.ine(b.iand_imm(offset, half_slot), 0);
    return b.alu(nir_op_bcsel, {in_upper_half, b.channels(whole, low << per_slot / 2), b.channels(whole, low)});
  }

  // A wide 64-bit vector can touch three slots.
  std::vector<nir_def*> slots = {whole};
  // Four 64-bit components take 1 + 2 slots, four 32-bit ones 1 + 1.
  for (unsigned i = 1; i <= div_round_up(count - 1, per_slot); i++)
    slots.push_back(read(b.iadd_imm(slot, i), per_slot));
  return nir_build_components(b, count, [&](unsigned i) {
    nir_def* byte = b.iadd_imm(offset, i * bytes);
    const unsigned earliest = i / per_slot;
    // Component i lies in slot i / per_slot or the one after it. Without a remainder it is the
    // former, wherever the load starts. With a remainder the byte decides: from byte 8, 32-bit
    // component 2 is at byte 16, so it comes from slot 1.
    if (i % per_slot == 0) return component_at(slots[earliest], byte);
    nir_def* in_earliest = b.alu(nir_op_ieq, {b.udiv_imm(byte, slot_size), b.iadd_imm(slot, earliest)});
    return component_at(b.bcsel(in_earliest, slots[earliest], slots[earliest + 1]), byte);
  });
}

}  // namespace

bool nir_lower_ubo_vec4(nir_shader* shader) {
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [](nir_builder& b, nir_intrinsic_instr& load) {
    if (load.intrinsic != nir_intrinsic_load_ubo) return false;
    nir_def_replace(&load.def, load_by_slots(b, load));
    return true;
  });
}

}  // namespace brelind
