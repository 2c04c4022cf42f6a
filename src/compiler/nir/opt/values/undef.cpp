/*
 * Rids a shader of undefined values in two sweeps over its instructions. The first drops them
 * where they can vanish: stores lose the components that carry them, selections take their other
 * operand, and moves or packs of nothing but undefined sources become undefined themselves. The
 * second turns an undefined value that is left into a constant, provided that its users are all
 * ALU instructions that do more than move bits.
 */
#include "compiler/nir/opt/values/undef.h"

#include <cmath>

#include "compiler/nir/core/pass.h"

namespace brelind {
namespace {

// clang-format off
constexpr nir_op packing_ops[] = {
    nir_op_pack_32_2x16, nir_op_pack_32_2x16_split, nir_op_pack_32_4x8, nir_op_pack_32_4x8_split, nir_op_pack_64_2x32,
    nir_op_pack_64_2x32_split, nir_op_pack_64_4x16, nir_op_unpack_32_2x16, nir_op_unpack_32_2x16_split_x,
    nir_op_unpack_32_2x16_split_y, nir_op_unpack_32_4x8, nir_op_unpack_64_2x32, nir_op_unpack_64_2x32_split_x,
    nir_op_unpack_64_2x32_split_y, nir_op_unpack_64_4x16};
constexpr nir_intrinsic_op stores[] = {
    nir_intrinsic_store_deref, nir_intrinsic_store_global, nir_intrinsic_store_output,
    nir_intrinsic_store_per_primitive_output, nir_intrinsic_store_per_vertex_output,
    nir_intrinsic_store_per_view_output, nir_intrinsic_store_scratch, nir_intrinsic_store_shared,
    nir_intrinsic_store_ssbo};
// clang-format on

bool only_moves_bits(nir_op op) { return nir_op_is_vec_or_mov(op) || std::ranges::count(packing_ops, op); }

// Gives a mask with a bit for each undefined component, looking through one vector construction:
// vec3(a, undef, b) gives 0b010.
unsigned undefined_components(const nir_def* value) {
  if (value->is_undef()) return nir_all_components(value->num_components);
  unsigned mask = 0;
  if (const auto* vec = value->as<nir_alu_instr>(); vec && nir_op_is_vec(vec->op))
    for (unsigned i = 0; i < vec->src.size(); i++) mask |= vec->src[i].ssa->is_undef() << i;
  return mask;
}

bool trim_store(nir_intrinsic_instr& store) {
  if (!store.has_write_mask() || !std::ranges::count(stores, store.intrinsic)) return false;
  // store_deref has the deref as source 0 and the value as source 1; the other stores listed have
  // the value as source 0, so the comparison doubles as the index.
  const unsigned undefined = undefined_components(store.src[store.intrinsic == nir_intrinsic_store_deref].ssa);
  if (!(store.write_mask() & undefined)) return false;
  store.set_write_mask(store.write_mask() & ~undefined);
  if (!store.write_mask()) nir_instr_remove(&store);
  return true;
}

nir_def* simplified(nir_builder& b, const nir_alu_instr& alu) {
  auto is_undef = [](const nir_src& src) { return src.ssa->is_undef(); };
  if (alu.info().is_selection()) {
    // With both choices undefined this returns source 2, which is undefined as well.
    if (is_undef(alu.src[1])) return nir_builder_alu_src_as_def(b, &alu, 2);
    if (is_undef(alu.src[2])) return nir_builder_alu_src_as_def(b, &alu, 1);
  } else if (std::ranges::all_of(alu.src, is_undef) && only_moves_bits(alu.op)) {
    return b.undef(alu.def.num_components, alu.def.bit_size);
  }
  return nullptr;
}

bool drop_undefined_operands(nir_builder& b, nir_instr& instr) {
  if (auto* intrinsic = instr.as<nir_intrinsic_instr>()) return trim_store(*intrinsic);
  auto* alu = instr.as<nir_alu_instr>();
  nir_def* value = alu ? simplified(b, *alu) : nullptr;
  if (value) nir_def_replace(&alu->def, value);
  return value;
}

// NaN lets the algebraic rules delete float arithmetic, except where a zero factor wins over it.
bool nan_absorbs(const nir_alu_instr& user, size_t source) {
  // Source 2 of ffmaz is the addend, which no zero factor overrides.
  return nir_alu_type_base(user.info().input_types[source]) == nir_type_float && user.op != nir_op_fmulz &&
         (user.op != nir_op_ffmaz || source == 2);
}

bool replace_by_constant(nir_builder& b, nir_undef_instr& undef) {
  if (undef.def.is_unused()) return false;
  bool wants_nan = false;
  for (const nir_src& use : undef.def.uses) {
    const auto* user = use.user<nir_alu_instr>();
    // One constant would replace the value for all users, so a single user that could still profit
    // from its being undefined, such as a move or a store, keeps it as it is.
    if (!user || only_moves_bits(user->op)) return false;
    // The use sits in its user's source array, so its offset there is the source index. One float
    // use is enough to choose NaN for all.
    wants_nan |= nan_absorbs(*user, static_cast<const nir_alu_src*>(&use) - user->src.data());
  }
  const unsigned bits = undef.def.bit_size;
  nir_def* scalar = wants_nan && !b.shader->info.use_legacy_math_rules ? b.imm_float(NAN, bits) : b.imm_zero(1, bits);
  nir_def_replace(&undef.def, b.replicate(scalar, undef.def.num_components));
  return true;
}

}  // namespace

bool nir_opt_undef(nir_shader* shader) {
  const bool dropped = nir_run_instruction_pass(shader, nir_metadata_control_flow, drop_undefined_operands);
  // `dropped` comes last so that the second sweep runs even when the first made progress.
  return nir_run_instruction_pass<nir_undef_instr>(shader, nir_metadata_control_flow, replace_by_constant) || dropped;
}

}  // namespace brelind
