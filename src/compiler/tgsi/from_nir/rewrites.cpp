/*
 * Passes over NIR for things that TGSI expresses differently: projected texture coordinates, the
 * geometry stage's primitive identifier, atomic decrements and 64-bit vectors of more than two
 * components. The last is the largest: a wide load, store or constant is replaced by a low and a
 * high half of one register each, and for values that are read, join puts the halves together
 * again so that users still see the full width.
 */
#include "compiler/tgsi/from_nir/rewrites.h"

#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/texture/lower_tex.h"

namespace brelind {
namespace {

constexpr unsigned pair = 2;  // the 64-bit components that a register holds
constexpr unsigned pair_bytes = pair * sizeof(uint64_t);

bool is_too_wide(const nir_def& value) { return value.bit_size == 64 && value.num_components > pair; }

nir_def* join(nir_builder& b, nir_def* low, nir_def* high) {
  const nir_scalar parts[] = {{low, 0}, {low, 1}, {high, 0}, {high, 1}};
  // The high half may have one component or two, so the result has three or four.
  return nir_build_vec(b, nir_list_arg<nir_scalar>(parts, pair + high->num_components));
}

// The access to the components from `first` that fit one register; null for a store that writes none of them.
nir_intrinsic_instr* emit_half(nir_builder& b, const nir_intrinsic_instr& whole, unsigned first) {
  // A three-component value gives two components from 0 and one from 2.
  const unsigned count = std::min(whole.num_components - first, pair);
  const bool is_load = whole.info().has_dest;
  // A store with mask 0011 writes nothing in its high half, so that half is not emitted.
  if (!is_load && !extract_bits(whole.write_mask(), first, count)) return nullptr;

  auto& half = nir_instr_clone(b.shader, &whole)->to<nir_intrinsic_instr>();
  half.num_components = count;
  if (is_load) {
    half.def.num_components = count;
  } else {
    half.src[0].ssa = b.channels(whole.src[0].ssa, bit_range(first, count));
    half.set_write_mask(extract_bits(whole.write_mask(), first, count));
  }

  if (first && half.has_io_semantics()) {
    nir_io_semantics io = half.io_semantics();
    io.location++;
    // The high half starts one slot later and covers one fewer: two slots become one, and a count
    // of one stays at one, not zero.
    io.num_slots = std::max(io.num_slots - 1, 1);
    half.set_io_semantics(io);
    half.set_base(half.base() + 1);
  } else if (first) {
    nir_def*& offset = half.src.back().ssa;
    // load_ubo_vec4 counts its offset in vec4s, so the next register is 1 further; the other
    // accesses count bytes and move by 16.
    offset = b.iadd_imm(offset, half.intrinsic == nir_intrinsic_load_ubo_vec4 ? 1 : pair_bytes);
    // With align_mul 32, an offset of 16 becomes 0 for the high half; the modulo keeps it below
    // align_mul.
    if (half.has_align_mul()) half.set_align_offset((half.align_offset() + pair_bytes) % half.align_mul());
  }
  nir_builder_instr_insert(b, &half);
  return &half;
}

bool split_access(nir_builder& b, nir_intrinsic_instr& access) {
  switch (access.intrinsic) {
    case nir_intrinsic_load_ubo:
    case nir_intrinsic_load_ubo_vec4:
    case nir_intrinsic_load_ssbo:
    case nir_intrinsic_store_ssbo:
    case nir_intrinsic_load_shared:
    case nir_intrinsic_store_shared: break;
    default:
      if (nir_io_intrinsic_mode(&access) == nir_var_none) return false;
  }
  const bool is_load = access.info().has_dest;
  if (!is_too_wide(is_load ? access.def : *access.src[0].ssa)) return false;
  nir_intrinsic_instr* low = emit_half(b, access, 0);
  nir_intrinsic_instr* high = emit_half(b, access, pair);
  // Loads have no write mask to test, so both halves exist here; for a store either may be null.
  if (is_load) nir_def_rewrite_uses(&access.def, join(b, &low->def, &high->def));
  nir_instr_remove(&access);
  return true;
}

bool split_constant(nir_builder& b, nir_load_const_instr& constant) {
  // join can rebuild four components at most, so longer constants are left whole.
  if (!is_too_wide(constant.def) || constant.def.num_components > 2 * pair) return false;
  nir_def* low = b.imm({constant.value[0], constant.value[1]}, 64);
  nir_def* high = b.imm(nir_list_arg<nir_const_value>(&constant.value[pair], constant.value.size() - pair), 64);
  nir_def_replace(&constant.def, join(b, low, high));
  return true;
}

}  // namespace

bool n2t_lower_projectors(nir_shader* shader) {
  nir_lower_tex_options options;
  for (const nir_tex_instr& tex : nir_entrypoint_impl(shader)->each<nir_tex_instr>()) {
    if (!tex.find(nir_tex_src_projector)) continue;
    const bool is_plain = tex.op == nir_texop_tex && shader->info.stage == VORL_SHADER_FRAGMENT &&
                          !tex.find(nir_tex_src_lod) && !tex.find(nir_tex_src_offset);
    // A plain fragment lookup can carry the projector in the coordinate's fourth channel. Three
    // coordinates and a comparator already fill all four, so the division must then be done
    // beforehand. The choice is made per sampler dimension: one such lookup lowers the projectors
    // of all lookups of that dimension.
    if (!is_plain || (tex.coord_components >= 3 && tex.find(nir_tex_src_comparator)))
      options.lower_projector_dims |= bit(tex.sampler_dim);
  }
  return nir_lower_tex(shader, options);
}

bool n2t_primitive_id_to_input(nir_shader* shader) {
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_intrinsic_instr& load) {
    if (load.intrinsic != nir_intrinsic_load_primitive_id) return false;
    const nir_variable* input =
        nir_get_variable_at_location(shader, nir_var_shader_in, VARYING_SLOT_PRIMITIVE_ID, glsl_uint_type);
    // The system value becomes an ordinary input read, with the variable's driver location as its
    // base.
    nir_def_replace(&load.def,
                    b.load_input(0, {.base = int(input->data.driver_location),
                                     .io_semantics = {.location = VARYING_SLOT_PRIMITIVE_ID, .num_slots = 1}}));
    return true;
  });
}

bool n2t_atomic_pre_dec_to_post_dec(nir_shader* shader) {
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [](nir_builder& b, nir_intrinsic_instr& atomic) {
    if (atomic.intrinsic != nir_intrinsic_atomic_counter_pre_dec) return false;
    nir_def* before =
        b.atomic_counter_post_dec(atomic.src[0].ssa, {.base = atomic.base(), .range_base = atomic.range_base()});
    // The post-decrement returns the value before the change, so one is subtracted: a counter at 5
    // gives 5, and users receive 4.
    nir_def_replace(&atomic.def, b.iadd(before, -1));
    return true;
  });
}

bool n2t_split_wide_64bit(nir_shader* shader) {
  return nir_run_instruction_pass(shader, nir_metadata_control_flow, [](nir_builder& b, nir_instr& instr) {
    if (auto* constant = instr.as<nir_load_const_instr>()) return split_constant(b, *constant);
    return instr.is<nir_intrinsic_instr>() && split_access(b, instr.to<nir_intrinsic_instr>());
  });
}

}  // namespace brelind
