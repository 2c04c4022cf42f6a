/*
 * Rewrites integer arithmetic as float arithmetic that stands in for it on whole numbers.
 * lower_impl first records which values are read as integers, then walks the function once,
 * turning integer constants into floats in place and handing ALU instructions to lower_alu. That
 * swaps the opcode through the table, or builds a truncated quotient for division. Logic purely on
 * booleans is left as it is.
 */
#include "compiler/nir/lower/int_to_float.h"

#include <algorithm>
#include <span>

#include "compiler/nir/core/alu_types.h"
#include "compiler/nir/core/opcode_families.h"
#include "compiler/nir/core/pass.h"

namespace brelind {
namespace {

// clang-format off
// The integer operations that have a float twin on whole numbers. Opcodes that map to themselves move integers
// about without looking at them.
constexpr nir_opcode_pair float_forms[] = {
    {nir_op_b2i32, nir_op_b2f32},
    NIR_PAIRS_BY_COUNT(ball_iequal, ball_fequal), NIR_PAIRS_BY_COUNT(bany_inequal, bany_fnequal),
    {nir_op_f2u32, nir_op_ffloor}, {nir_op_i2f32, nir_op_mov}, {nir_op_u2f32, nir_op_mov},
    {nir_op_i32csel_ge, nir_op_fcsel_ge}, {nir_op_i32csel_gt, nir_op_fcsel_gt},
    {nir_op_iabs, nir_op_fabs}, {nir_op_iadd, nir_op_fadd}, {nir_op_ieq, nir_op_feq},
    {nir_op_ige, nir_op_fge}, {nir_op_uge, nir_op_fge}, {nir_op_ilt, nir_op_flt}, {nir_op_ult, nir_op_flt},
    {nir_op_imax, nir_op_fmax}, {nir_op_umax, nir_op_fmax}, {nir_op_imin, nir_op_fmin}, {nir_op_umin, nir_op_fmin},
    {nir_op_imul, nir_op_fmul}, {nir_op_ine, nir_op_fneu}, {nir_op_ineg, nir_op_fneg}, {nir_op_isub, nir_op_fsub},
    {nir_op_bcsel, nir_op_bcsel}, {nir_op_mov, nir_op_mov},
    {nir_op_vec2, nir_op_vec2}, {nir_op_vec3, nir_op_vec3}, {nir_op_vec4, nir_op_vec4}};
// clang-format on

bool reads_identity(const nir_alu_instr& alu, unsigned index, unsigned components) {
  for (unsigned c = 0; c < components; c++)
    if (alu.src[index].swizzle[c] != c) return false;
  return true;
}

// x - fract(x), with every operand read whole and in order.
bool is_minus_fract(const nir_alu_instr& add) {
  const unsigned n = add.def.num_components;
  if (!reads_identity(add, 0, n) || !reads_identity(add, 1, n)) return false;
  // Addition commutes, so the negated operand may be on either side. For x = 2.75 the match is
  // 2.75 + -(0.75) = 2. Both uses of x must be the same SSA value.
  for (unsigned negated : {1u, 0u}) {
    const nir_alu_instr* neg = add.src[negated].ssa->as(nir_op_fneg);
    if (!neg || !reads_identity(*neg, 0, n)) continue;
    const nir_alu_instr* fract = neg->src[0].ssa->as(nir_op_ffract);
    if (!fract || !reads_identity(*fract, 0, n)) continue;
    return fract->src[0].ssa == add.src[1 - negated].ssa;
  }
  return false;
}

// Whether the value already holds a whole number, so that truncating it changes nothing.
bool is_whole_number(const nir_def* value) {
  const nir_alu_instr* alu = value->as<nir_alu_instr>();
  if (!alu) return false;
  // The swizzle of the reader does not matter: each matched operation makes all its components
  // whole, so whichever one is selected is whole too.
  switch (alu->op) {
    case nir_op_fceil:
    case nir_op_ffloor:
    case nir_op_fround_even:
    case nir_op_ftrunc: return true;
    case nir_op_fadd: return is_minus_fract(*alu);
    default: return false;
  }
}

bool lower_alu(nir_builder& b, nir_alu_instr& alu) {
  // Integer division rounds towards zero, hence the truncation: -7 / 2 gives -3.5 and then -3,
  // where a floor would give -4.
  if (alu.op == nir_op_idiv) {
    nir_def* x = nir_builder_alu_src_as_def(b, &alu, 0);
    nir_def* y = nir_builder_alu_src_as_def(b, &alu, 1);
    nir_def* quotient = b.options().expand_fdiv ? b.fmul(x, b.frcp(y)) : b.fdiv(x, y);
    nir_def_replace(&alu.def, b.ftrunc(quotient));
    return true;
  }
  // This conversion also drops the fraction towards zero, so a source that is already whole needs
  // only a move.
  if (alu.op == nir_op_f2i32) {
    alu.op = is_whole_number(alu.src[0].ssa) ? nir_op_mov : nir_op_ftrunc;
    return true;
  }
  const auto form = std::ranges::find(float_forms, alu.op, &nir_opcode_pair::from);
  if (form == std::end(float_forms)) return false;
  alu.op = form->to;
  return true;
}

bool lower_impl(nir_function_impl& impl) {
  // The type sets are looked up by def index, so the defs are numbered first. Both steps come
  // before any rewrite, because afterwards the integer opcodes that reveal how a constant is read
  // are gone.
  nir_impl_index_ssa_defs(&impl);
  const nir_value_types types = nir_collect_alu_types(&impl);
  nir_builder b(&impl);
  bool progress = false;
  for (nir_instr& instr : impl.each()) {
    if (nir_load_const_instr* constant = instr.as<nir_load_const_instr>()) {
      // Constants that integers read become the floats of the same numbers; that alone is no change.
      if (constant->def.bit_size == 1 || !types.ints.test(constant->def.index)) continue;
      // The bits are read as signed, so 0xfffffffe becomes -2.0.
      for (nir_const_value& value : constant->value) value.as_float32 = float(value.as_int32);
      continue;
    }
    nir_alu_instr* alu = instr.as<nir_alu_instr>();
    if (!alu) continue;
    // Comparing two 32-bit integers gives a 1-bit result from 32-bit sources, so it is lowered;
    // ieq on two booleans is 1-bit throughout and keeps its opcode.
    const bool boolean_logic = alu->def.bit_size == 1 && std::ranges::all_of(alu->src, [](const nir_alu_src& src) {
                                 return src.ssa->bit_size == 1;
                               });
    if (boolean_logic) continue;
    b.cursor = nir_before_instr(&instr);
    progress |= lower_alu(b, *alu);
  }
  return progress;
}

}  // namespace

bool nir_lower_int_to_float(nir_shader* shader) {
  return nir_run_on_impls(shader, {.keeps = nir_metadata_control_flow}, lower_impl);
}

}  // namespace brelind
