/*
 * Three passes over IO intrinsics that already carry a location and a base. The first moves
 * constant offsets into both and narrows the slot count to what is accessed, which lets the second
 * number only the slots really used. The second needs two walks, one to fill used_slots and one to
 * read bases from it. The third matches output stores with transform-feedback outputs by exact
 * location, so it too relies on folded offsets.
 */
#include "compiler/nir/lower/io/io_bases.h"

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/core/xfb_description.h"

namespace brelind {

namespace {

using slot_set = std::bitset<128>;

// The shift pushes `location` and everything above it out of the set. For slots {0, 1, 5} and
// location 5, a shift by 123 leaves two bits, so the base is 2.
unsigned slots_below(const slot_set& slots, unsigned location) {
  return location ? (slots << (slots.size() - location)).count() : 0;
}

bool fold_offset(nir_builder& b, nir_intrinsic_instr& instr) {
  nir_io_semantics semantics = instr.io_semantics();
  const shader_info& info = b.shader->info;
  if (info.stage == VORL_SHADER_MESH && semantics.location == VARYING_SLOT_PRIMITIVE_INDICES &&
      !(info.per_primitive_outputs & slot_bit(VARYING_SLOT_PRIMITIVE_INDICES)))
    return false;
  nir_src* offset = nir_io_offset_src(&instr);
  if (!offset->ssa->is_const() || semantics.per_view) return false;

  // An access to element 2 of a four-slot array at location L with base 3 becomes a one-slot
  // access at L + 2 with base 5 and offset 0. At offset 0 the narrowed slot count alone is still
  // progress.
  const unsigned slots = offset->ssa->const_uint();
  const nir_def& value = instr.info().has_dest ? instr.def : *instr.src[0].ssa;
  semantics.location += slots;
  // A slot holds 128 bits, so three or four 64-bit components need two.
  semantics.num_slots = value.bit_size == 64 && value.num_components > 2 ? 2 : 1;
  const bool progress = semantics != instr.io_semantics();
  instr.set_io_semantics(semantics);
  instr.set_base(instr.base() + slots);
  if (slots) nir_src_rewrite(offset, b.imm_int(0));
  return progress;
}

bool is_renumbered(const nir_intrinsic_instr& instr, nir_variable_mode modes) {
  return (nir_io_intrinsic_mode(&instr) & modes) && instr.intrinsic != nir_intrinsic_load_per_primitive_output &&
         instr.intrinsic != nir_intrinsic_store_per_primitive_output;
}

// All accesses must be added before the first base is read, since a base counts the slots in use
// below it.
struct used_slots {
  slot_set inputs, dual_slot_inputs, per_primitive_inputs, outputs;

  void add(const nir_intrinsic_instr& instr) {
    const nir_io_semantics semantics = instr.io_semantics();
    // Medium precision alone does not pack slots; only the 16-bit varyings hold two halves each.
    const bool is_packed = semantics.medium_precision && semantics.location >= VARYING_SLOT_VAR0_16BIT;
    // Three 16-bit slots starting in a high half give (3 + 1 + 1) / 2 = 2 full slots; two starting
    // in a low half give 1.
    const unsigned count = is_packed ? (semantics.num_slots + semantics.high_16bits + 1) / 2 : semantics.num_slots;
    // The shift is done in the 128-bit set, because a 64-bit mask would lose locations from 64 up.
    const slot_set slots = slot_set(bit_mask64(count)) << semantics.location;
    if (nir_io_intrinsic_mode(&instr) == nir_var_shader_out) {
      // Outputs for the second blend source are left out here; base_of places them after all the
      // others.
      if (!semantics.dual_source_blend_index) outputs |= slots;
      return;
    }
    (instr.intrinsic == nir_intrinsic_load_per_primitive_input ? per_primitive_inputs : inputs) |= slots;
    if (semantics.high_dvec2) dual_slot_inputs |= slots;
  }

  unsigned base_of(const nir_intrinsic_instr& instr) const {
    const nir_io_semantics semantics = instr.io_semantics();
    const unsigned location = semantics.location;
    if (nir_io_intrinsic_mode(&instr) == nir_var_shader_out)
      return semantics.dual_source_blend_index ? outputs.count() : slots_below(outputs, location);
    if (instr.intrinsic == nir_intrinsic_load_per_primitive_input)
      return inputs.count() + dual_slot_inputs.count() + slots_below(per_primitive_inputs, location);
    // A dual-slot input takes two numbers. With inputs at 0, 1 and 2, where 1 is dual, the bases
    // are 0, then 1 and 2 for its halves, then 3.
    return slots_below(inputs, location) + slots_below(dual_slot_inputs, location) + semantics.high_dvec2;
  }
};

bool attach_captures(nir_intrinsic_instr& store, const nir_xfb_description& xfb) {
  if (nir_index_encode(store.io_xfb()) || nir_index_encode(store.io_xfb2())) return false;
  nir_io_xfb captures[2] = {};
  bool progress = false;
  for (const nir_xfb_output& output : xfb.outputs) {
    if (output.location != store.io_semantics().location) continue;
    // Each contiguous run of captured components gets one entry, filed under its first component.
    // For an output at byte 16 that starts at component 1, a store to components 2 and 3 fills
    // captures[1].out[0] with offset 16 / 4 + 2 - 1 = 5, in dwords.
    for (unsigned mask = (store.write_mask() << store.component()) & output.component_mask; mask; progress = true) {
      const auto [first, count] = pop_lowest_run(mask);
      captures[first / 2].out[first % 2] = {.num_components = uint8_t(count),
                                            .buffer = output.buffer,
                                            .offset = uint8_t(output.offset / 4 + first - output.component_offset)};
    }
  }
  store.set_io_xfb(captures[0]);
  store.set_io_xfb2(captures[1]);
  return progress;
}

}  // namespace

bool nir_io_fold_const_offset_into_base(nir_shader* shader, nir_variable_mode modes) {
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& instr) {
    return (nir_io_intrinsic_mode(&instr) & modes) && fold_offset(b, instr);
  });
}

bool nir_recompute_io_bases(nir_shader* shader, nir_variable_mode modes) {
  const nir_function_impl* impl = nir_entrypoint_impl(shader);
  used_slots used;
  for (const nir_intrinsic_instr& instr : impl->each<nir_intrinsic_instr>())
    if (is_renumbered(instr, modes)) used.add(instr);

  bool progress = false;
  for (nir_intrinsic_instr& instr : impl->each<nir_intrinsic_instr>()) {
    if (!is_renumbered(instr, modes)) continue;
    const int base = used.base_of(instr);
    progress |= base != instr.base();
    instr.set_base(base);
  }
  if (modes & nir_var_shader_in) shader->num_inputs = used.inputs.count();
  if (modes & nir_var_shader_out) shader->num_outputs = used.outputs.count();
  return progress;
}

bool nir_io_attach_xfb_info(nir_shader* shader) {
  // The description must exist; the caller checks this. Strides change from bytes to dwords, so 32
  // becomes 8.
  const nir_xfb_description& xfb = *shader->xfb_info;
  for (unsigned i = 0; i < MAX_XFB_BUFFERS; i++) shader->info.xfb_stride[i] = xfb.buffers[i].stride / 4;
  bool progress = false;
  for (nir_intrinsic_instr& instr : nir_entrypoint_impl(shader)->each<nir_intrinsic_instr>())
    if (instr.has_io_xfb()) progress |= attach_captures(instr, xfb);
  return progress;
}

}  // namespace brelind
