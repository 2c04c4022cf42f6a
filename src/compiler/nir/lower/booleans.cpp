/*
 * Rewrites one-bit Booleans in place as 32-bit values, either integer masks or the floats 0.0 and
 * 1.0. Both passes share a helper that swaps opcodes by a table, then widens the result and
 * re-encodes constants. Results that are not ALU operations, such as phis, are widened the same
 * way, so producers and users change representation within one pass. The float pass handles inot
 * and bcsel itself, since they need new operands and not just a new opcode.
 */
#include "compiler/nir/lower/booleans.h"

#include "compiler/nir/core/opcode_families.h"
#include "compiler/nir/core/pass.h"

namespace brelind {
namespace {

// clang-format off
#define WIDENED(op) {nir_op_##op, nir_op_##op##32}
// Bitwise operations such as iand and inot are absent because they work unchanged on masks of all
// zeros or all ones; only their result size changes.
constexpr nir_opcode_pair mask_forms[] = {
    {nir_op_b2b1, nir_op_mov}, {nir_op_b2b32, nir_op_mov}, {nir_op_bcsel, nir_op_b32csel},
    NIR_PAIRS_BY_COUNT(ball_fequal, b32all_fequal), NIR_PAIRS_BY_COUNT(ball_iequal, b32all_iequal),
    NIR_PAIRS_BY_COUNT(bany_fnequal, b32any_fnequal), NIR_PAIRS_BY_COUNT(bany_inequal, b32any_inequal),
    WIDENED(feq), WIDENED(fge), WIDENED(flt), WIDENED(fneu), WIDENED(fisfinite), WIDENED(ieq), WIDENED(ige),
    WIDENED(ilt), WIDENED(ine), WIDENED(uge), WIDENED(ult)};

// On 0.0 and 1.0, AND is a product, OR is a maximum and XOR is inequality: sne(1, 0) gives 1 and
// sne(1, 1) gives 0.
constexpr nir_opcode_pair float_forms[] = {
    {nir_op_b2b1, nir_op_mov}, {nir_op_b2f32, nir_op_mov}, {nir_op_b2i32, nir_op_mov},
    NIR_PAIRS_BY_COUNT(ball_fequal, fall_equal), NIR_PAIRS_BY_COUNT(ball_iequal, fall_equal),
    NIR_PAIRS_BY_COUNT(bany_fnequal, fany_nequal), NIR_PAIRS_BY_COUNT(bany_inequal, fany_nequal),
    {nir_op_feq, nir_op_seq}, {nir_op_ieq, nir_op_seq}, {nir_op_fge, nir_op_sge}, {nir_op_ige, nir_op_sge},
    {nir_op_uge, nir_op_sge}, {nir_op_flt, nir_op_slt}, {nir_op_ilt, nir_op_slt}, {nir_op_ult, nir_op_slt},
    {nir_op_fneu, nir_op_sne}, {nir_op_ine, nir_op_sne}, {nir_op_ixor, nir_op_sne}, {nir_op_iand, nir_op_fmul},
    {nir_op_ior, nir_op_fmax}};
#undef WIDENED
// clang-format on

bool widen(nir_instr& instr, std::span<const nir_opcode_pair> forms, nir_const_value true_value) {
  bool changed = false;
  if (auto* alu = instr.as<nir_alu_instr>()) {
    const auto form = std::ranges::find(forms, alu->op, &nir_opcode_pair::from);
    changed = form != forms.end();
    if (changed) alu->op = form->to;
    // This looks at the opcode after the swap. One that still fixes its result at one bit must
    // keep a one-bit def.
    if (nir_alu_type_size(alu->info().output_type) == 1) return changed;
  }

  nir_def* def = nir_instr_def(&instr);
  if (!def || def->bit_size != 1) return changed;
  def->bit_size = 32;
  // A one-bit true is not the 32-bit pattern for true, so constants are written anew; false
  // becomes all zeros.
  if (auto* constant = instr.as<nir_load_const_instr>())
    for (nir_const_value& value : constant->value) value = value.as_bool ? true_value : nir_const_value{};
  if (auto* tex = instr.as<nir_tex_instr>()) tex->dest_type = nir_type_bool32;
  return true;
}

}  // namespace

bool nir_lower_bool_to_int32(nir_shader* shader) {
  bool progress = false;
  for (nir_function& function : shader->functions) {
    for (nir_parameter& param : function.params) {
      if (param.bit_size != 1) continue;
      param.bit_size = 32;
      progress = true;
    }
  }
  auto lower = [](nir_builder&, nir_instr& instr) {
    return widen(instr, mask_forms, nir_const_value_for_bool(true, 32));
  };
  // The pass stands first in the OR so that it runs even when a parameter has already changed.
  return nir_run_instruction_pass(shader, nir_metadata_control_flow, lower) || progress;
}

bool nir_lower_bool_to_float(nir_shader* shader, bool has_fcsel_ne) {
  const bool has_fcsel_gt = shader->options->has_fcsel_gt;
  return nir_run_instruction_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, nir_instr& instr) {
    auto* alu = instr.as<nir_alu_instr>();
    auto source = [&](unsigned index) { return nir_builder_alu_src_as_def(b, alu, index); };
    if (instr.as(nir_op_inot)) {
      // Comparing with zero swaps the two values: 1.0 gives 0.0, and 0.0 gives 1.0.
      nir_def_replace(&alu->def, b.seq(source(0), 0.0));
    } else if (!instr.as(nir_op_bcsel)) {
      return widen(instr, float_forms, nir_const_value_for_float(1.0, 32));
    } else if (has_fcsel_gt || has_fcsel_ne) {
      // The condition is only ever 0.0 or 1.0, so testing for greater than zero and testing for
      // nonzero pick the same operand.
      nir_def_replace(&alu->def,
                      b.alu(has_fcsel_gt ? nir_op_fcsel_gt : nir_op_fcsel, {source(0), source(1), source(2)}));
    } else {
      // flrp(a, b, t) is a * (1 - t) + b * t, hence the reversed operands: a condition of 1 yields
      // source 1, and 0 yields source 2.
      nir_def_replace(&alu->def, b.alu(nir_op_flrp, {source(2), source(1), source(0)}));
    }
    return true;
  });
}

}  // namespace brelind
