// Reads of inputs, and reads and writes of outputs.

#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/tgsi/from_nir/context.h"
#include "compiler/tgsi/semantics.h"

namespace brelind {
namespace {

// Turns NIR accesses to inputs and outputs into moves, fetches or interpolations on TGSI
// registers. n2t_emit_io picks an emitter, which finds the register, applies the slot offset and
// vertex index, and lines up the channels. Fragment inputs come from fs_input_map, so n2t_declare
// must have run. n2t_try_output_destination offers an output register for a value to be computed
// in; emit_store_output then finds its source in the output file and emits nothing.
const nir_def& value_of(const nir_intrinsic_instr& access) {
  return access.info().has_dest ? access.def : *access.src[0].ssa;
}

// TGSI keeps the depth in z and the stencil reference in y.
unsigned first_channel(const n2t_context& c, const nir_intrinsic_instr& access) {
  if (c.shader.info.stage == VORL_SHADER_FRAGMENT && nir_io_intrinsic_mode(&access) == nir_var_shader_out) {
    if (access.io_semantics().location == FRAG_RESULT_DEPTH) return TGSI_SWIZZLE_Z;
    if (access.io_semantics().location == FRAG_RESULT_STENCIL) return TGSI_SWIZZLE_Y;
  }
  return access.component();
}

ureg_varying describe_varying(const nir_intrinsic_instr& access) {
  const nir_io_semantics io = access.io_semantics();
  const tgsi_semantic_slot semantic = tgsi_semantic_for_varying_slot(io.location, true);
  const bool is_tess_level = semantic.name == TGSI_SEMANTIC_TESSOUTER || semantic.name == TGSI_SEMANTIC_TESSINNER;
  // Tessellation levels are declared as one slot whatever num_slots says. The usage mask covers
  // the whole value, not just the channels a store writes: a vec2 at component 1 gives yz.
  ureg_varying varying{
      .semantic = semantic.name,
      .semantic_index = semantic.index,
      .first = access.base(),
      .size = is_tess_level ? 1u : io.num_slots,
      .usage_mask = bit_range(access.component(), n2t_channel_count(value_of(access))) & TGSI_WRITEMASK_XYZW,
      .invariant = bool(io.invariant)};
  // gs_streams has two bits per channel, which keep their place in `streams`: channel 2 takes bits
  // 4 and 5.
  for (unsigned channel : set_bits(varying.usage_mask)) varying.streams |= io.gs_streams & bit_range(2 * channel, 2);
  return varying;
}

template <class Operand>
Operand apply_indices(n2t_context& c, const Operand& first_slot, const nir_intrinsic_instr& access) {
  // The offset moves the slot, while the vertex index of a per-vertex access selects the other
  // dimension.
  const Operand slot = c.indexed(first_slot, *nir_io_offset_src(&access));
  const nir_src* vertex = nir_io_arrayed_index_src(&access);
  return vertex ? c.in_dimension(slot, *vertex) : slot;
}

ureg_dst output_register(n2t_context& c, const nir_intrinsic_instr& access) {
  if (c.shader.info.stage != VORL_SHADER_FRAGMENT)
    return apply_indices(c, ureg_declare_output(c.builder, describe_varying(access)), access);
  const tgsi_semantic_slot semantic = tgsi_semantic_for_frag_result(access.io_semantics().location);
  return apply_indices(c,
                       ureg_declare_output_simple(c.builder, semantic.name,
                                                  semantic.index + access.io_semantics().dual_source_blend_index),
                       access);
}

ureg_src first_input_register(n2t_context& c, const nir_intrinsic_instr& load) {
  const unsigned base = load.base();
  switch (c.shader.info.stage) {
    case VORL_SHADER_VERTEX:
      // The remaining slots are declared too, because an indirect offset may reach them. The base
      // is left to the return, which needs its register.
      for (unsigned slot = 1; slot < load.io_semantics().num_slots; slot++)
        ureg_declare_vs_input(c.builder, base + slot);
      return ureg_declare_vs_input(c.builder, base);
    case VORL_SHADER_FRAGMENT:
      if (base < c.fs_input_map.size() && c.fs_input_map[base].file() != TGSI_FILE_NULL) return c.fs_input_map[base];
      c.fail("NIR-to-TGSI: error: no variable for the input of ", &load);
      return {};
    default: {
      ureg_varying input = describe_varying(load);
      // Streams and invariance are properties of outputs, so an input is declared without them.
      input.streams = input.invariant = 0;
      return ureg_declare_input(c.builder, input);
    }
  }
}

void emit_load_input(n2t_context& c, nir_intrinsic_instr& load) {
  const ureg_src input = n2t_shift_by_first_component(apply_indices(c, first_input_register(c, load), load),
                                                      load.component(), n2t_channel_count(load.def));
  // Leaving when c.failed is set also keeps a base that has no input from being looked up in
  // centroid_inputs.
  if (load.intrinsic != nir_intrinsic_load_interpolated_input || c.failed) return c.store(load.def, input);

  const nir_def& barycentric = *load.src[0].ssa;
  // The interpolating opcodes work on the input itself, so the barycentric only selects one of
  // them. An input declared as centroid needs none, because its register holds that value already;
  // pixel and sample barycentrics rely on the declared location.
  if (barycentric.as(nir_intrinsic_load_barycentric_at_offset))
    c.emit(TGSI_OPCODE_INTERP_OFFSET, c.destination(load.def), {input, c.source(load.src[0])});
  else if (barycentric.as(nir_intrinsic_load_barycentric_at_sample))
    c.emit(TGSI_OPCODE_INTERP_SAMPLE, c.destination(load.def), {input, c.source(load.src[0])});
  else if (barycentric.as(nir_intrinsic_load_barycentric_centroid) && !c.centroid_inputs[load.base()])
    c.emit(TGSI_OPCODE_INTERP_CENTROID, c.destination(load.def), {input});
  else
    c.store(load.def, input);
}

void emit_load_output(n2t_context& c, nir_intrinsic_instr& load) {
  const ureg_src output =
      n2t_shift_by_first_component(output_register(c, load), first_channel(c, load), n2t_channel_count(load.def));
  c.emit(load.io_semantics().fb_fetch_output ? TGSI_OPCODE_FBFETCH : TGSI_OPCODE_MOV, c.destination(load.def),
         {output});
}

void emit_store_output(n2t_context& c, nir_intrinsic_instr& store) {
  const ureg_src value = c.source(store.src[0]);
  if (value.file() == TGSI_FILE_OUT) return;  // computed in place
  const unsigned first = first_channel(c, store);
  // A vec2 stored at component 2 has its mask xy shifted to zw, and z and w then pick x and y of
  // the source. A depth is written to z and picks x. The pick for an unwritten channel does not
  // matter.
  const unsigned mask = n2t_channel_mask(store.write_mask(), value_of(store).bit_size) << first;
  const auto pick = [&](unsigned channel) { return mask & bit(channel) ? channel - first : TGSI_SWIZZLE_X; };
  c.emit(TGSI_OPCODE_MOV, output_register(c, store).masked(mask), {value.swizzled(pick(0), pick(1), pick(2), pick(3))});
}

}  // namespace

std::optional<ureg_dst> n2t_try_output_destination(n2t_context& c, const nir_def& value) {
  if ((c.shader.info.stage != VORL_SHADER_VERTEX && c.shader.info.stage != VORL_SHADER_FRAGMENT) ||
      !value.has_single_use())
    return {};
  const auto* store = value.uses.first()->user<nir_intrinsic_instr>();
  if (!store || store->intrinsic != nir_intrinsic_store_output || !store->src[1].ssa->is_const()) return {};
  // In the value's own block, or in the last block, the store runs whenever the value is computed.
  // With a store elsewhere, computing in place could set an output on a path that does not store
  // it.
  if (store->block != value.block() && store->block != c.impl.last_block()) return {};
  // A value computed in place starts at x and has no gaps, so shifted or partial stores are
  // refused. That rules out depth and stencil as well.
  if (first_channel(c, *store) != 0 || store->write_mask() != bit_mask(value.num_components)) return {};
  // This sum must match the slots that find_shared_outputs counts. A slot outside its range is
  // refused, since nothing is known of it.
  const unsigned slot = store->io_semantics().location + c.constant_index(*store->src[1].ssa);
  if (slot >= c.shared_output_slots.size() || c.shared_output_slots[slot]) return {};
  return output_register(c, *store);
}

bool n2t_emit_io(n2t_context& c, nir_intrinsic_instr& intrinsic) {
  switch (intrinsic.intrinsic) {
    case nir_intrinsic_load_input:
    case nir_intrinsic_load_per_vertex_input:
    case nir_intrinsic_load_interpolated_input: emit_load_input(c, intrinsic); return true;
    case nir_intrinsic_load_output:
    case nir_intrinsic_load_per_vertex_output: emit_load_output(c, intrinsic); return true;
    case nir_intrinsic_store_output:
    case nir_intrinsic_store_per_vertex_output: emit_store_output(c, intrinsic); return true;
    // The loads look at the kind of their barycentric, whose value stands for the sample number or the offset.
    case nir_intrinsic_load_barycentric_at_sample:
    case nir_intrinsic_load_barycentric_at_offset: c.store(intrinsic.def, c.source(intrinsic.src[0])); return true;
    // Nothing is emitted, as emit_load_input looks at the instruction and does not read a value
    // from it.
    case nir_intrinsic_load_barycentric_pixel:
    case nir_intrinsic_load_barycentric_sample:
    case nir_intrinsic_load_barycentric_centroid: return true;
    default: return false;
  }
}

}  // namespace brelind
