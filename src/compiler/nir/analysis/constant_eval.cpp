/*
 * Computes ALU opcodes on constant operands. nir_fold_alu_op does the work for the other entry
 * points: nir_fold_scalar passes it the values of one component, and nir_fold_alu_instr gathers
 * the swizzled operands of an instruction and takes the size from nir_alu_fold_bit_size.
 */
#include "compiler/nir/analysis/constant_eval.h"

#include "compiler/nir/analysis/evaluate/evaluation.h"
#include "compiler/nir/core/value_queries.h"

namespace brelind {

void nir_fold_alu_op(nir_op op, nir_const_value* dest, unsigned num_components, unsigned bit_size,
                     const nir_const_value* const* srcs, uint32_t float_controls) {
  nir_evaluation e(op, dest, num_components, bit_size, srcs, float_controls);
  // The evaluators are tried in turn, and the first that knows the opcode ends the chain.
  [[maybe_unused]] const bool known = nir_evaluate_integer_op(e) || nir_evaluate_float_op(e) ||
                                      nir_evaluate_conversion_op(e) || nir_evaluate_vendor_op(e);
  assert(known);
}

nir_const_value nir_fold_scalar(nir_op op, unsigned bit_size, std::initializer_list<nir_const_value> srcs,
                                uint32_t float_controls) {
  // `result` has a single slot, so an opcode that fixes its own output size would write past it.
  assert(srcs.size() >= nir_op_infos[op].num_inputs && nir_op_infos[op].output_size == 0);
  const nir_const_value* inputs[NIR_MAX_COMPONENTS];
  for (size_t i = 0; i < srcs.size(); i++) inputs[i] = srcs.begin() + i;
  nir_const_value result;
  nir_fold_alu_op(op, &result, 1, bit_size, inputs, float_controls);
  return result;
}

unsigned nir_alu_fold_bit_size(const nir_alu_instr* alu) {
  const nir_op_info& info = alu->info();
  // For u2u8 of a 32-bit value the result's size is fixed at 8, so the answer is the source's 32.
  if (!nir_alu_type_size(info.output_type)) return alu->def.bit_size;
  for (unsigned i = 0; i < info.num_inputs; i++)
    if (!nir_alu_type_size(info.input_types[i])) return alu->src[i].ssa->bit_size;
  return 32;
}

void nir_fold_alu_instr(const nir_alu_instr* alu, nir_const_value* dest, uint32_t float_controls,
                        function_ref<const nir_const_value*(const nir_def*)> values_of) {
  // The opcodes that read most have four full vectors; those with more inputs read one component of each.
  nir_const_value operands[4 * NIR_MAX_COMPONENTS];
  const nir_const_value* inputs[NIR_MAX_COMPONENTS];
  nir_const_value* next = operands;
  for (unsigned i = 0; i < alu->src.size(); i++) {
    const nir_const_value* values = values_of(alu->src[i].ssa);
    inputs[i] = next;
    // A swizzle of zx packs values[2], then values[0]. After this copy `values` is not read again,
    // so the next call of values_of may reuse its storage.
    for (unsigned c = 0; c < nir_alu_instr_src_num_components(alu, i); c++) *next++ = values[alu->src[i].swizzle[c]];
  }
  nir_fold_alu_op(alu->op, dest, alu->def.num_components, nir_alu_fold_bit_size(alu), inputs, float_controls);
}

}  // namespace brelind
