/*
 * Lowers SPIR-V atomic instructions to NIR intrinsics on derefs. Routing inspects the pointer
 * operand first: image pointers go to the image code, and other pointers are handled here. The
 * memory semantics are split into a part before and a part after the access, and the barriers are
 * built around it in that order. Atomic counters pick their intrinsic from a table of their own,
 * while other memory uses a load, a store, an atomic or a compare-and-swap.
 */
#include "compiler/spirv/instructions/atomics.h"

#include <algorithm>
#include <array>

#include "compiler/nir/core/shader.h"
#include "compiler/spirv/instructions/barriers.h"
#include "compiler/spirv/instructions/images.h"
#include "compiler/spirv/instructions/memory_ops.h"
#include "compiler/spirv/module/ssa_value.h"
#include "compiler/spirv/types/pointers.h"
#include "compiler/spirv/types/types.h"

namespace brelind {
namespace {

constexpr uint32_t semantics_volatile = uint32_t(spv_memory_semantics::Volatile);

// When has_data is false the intrinsic takes the deref alone and no operand is fetched.
struct counter_row {
  spv_op opcode;
  nir_intrinsic_op intrinsic;
  bool has_data;
};

// An opcode without a row, such as the signed minimum and maximum, fails as invalid on a counter.
// Stores are rejected before this table is searched.
constexpr counter_row counter_atomics[] = {
    {spv_op::OpAtomicLoad, nir_intrinsic_atomic_counter_read_deref, false},
    {spv_op::OpAtomicExchange, nir_intrinsic_atomic_counter_exchange_deref, true},
    {spv_op::OpAtomicCompareExchange, nir_intrinsic_atomic_counter_comp_swap_deref, true},
    {spv_op::OpAtomicCompareExchangeWeak, nir_intrinsic_atomic_counter_comp_swap_deref, true},
    {spv_op::OpAtomicIIncrement, nir_intrinsic_atomic_counter_inc_deref, false},
    {spv_op::OpAtomicIDecrement, nir_intrinsic_atomic_counter_post_dec_deref, false},
    {spv_op::OpAtomicIAdd, nir_intrinsic_atomic_counter_add_deref, true},
    {spv_op::OpAtomicISub, nir_intrinsic_atomic_counter_add_deref, true},
    {spv_op::OpAtomicUMin, nir_intrinsic_atomic_counter_min_deref, true},
    {spv_op::OpAtomicUMax, nir_intrinsic_atomic_counter_max_deref, true},
    {spv_op::OpAtomicAnd, nir_intrinsic_atomic_counter_and_deref, true},
    {spv_op::OpAtomicOr, nir_intrinsic_atomic_counter_or_deref, true},
    {spv_op::OpAtomicXor, nir_intrinsic_atomic_counter_xor_deref, true},
};

// These two opcodes have no result type or result id, so their pointer is in word 1 instead of
// word 3.
bool is_store(spv_op opcode) { return opcode == spv_op::OpAtomicStore || opcode == spv_op::OpAtomicFlagClear; }

// The intrinsic that an atomic on memory other than a counter becomes.
nir_intrinsic_op memory_intrinsic(spirv_translation_state& b, spv_op opcode) {
  // Test-and-set shares the swap intrinsic with the compare exchanges. The default accepts only
  // listed atomic opcodes; which operation they perform is set later through atomic_op.
  switch (opcode) {
    case spv_op::OpAtomicLoad: return nir_intrinsic_load_deref;
    case spv_op::OpAtomicStore:
    case spv_op::OpAtomicFlagClear: return nir_intrinsic_store_deref;
    case spv_op::OpAtomicFlagTestAndSet:
    case spv_op::OpAtomicCompareExchange:
    case spv_op::OpAtomicCompareExchangeWeak: return nir_intrinsic_deref_atomic_swap;
    default:
      if (std::ranges::find(vtn_atomic_opcodes, opcode) != std::end(vtn_atomic_opcodes))
        return nir_intrinsic_deref_atomic;
      vtn_abort_translation(b, "%s: %s (%u)\n", "Invalid SPIR-V atomic", spirv_name_op(opcode), unsigned(opcode));
  }
}

nir_def* emit_counter_atomic(spirv_translation_state& b, spv_op opcode, vtn_words w, nir_deref_instr* deref) {
  const counter_row* row = nullptr;
  for (const counter_row& r : counter_atomics)
    if (r.opcode == opcode) row = &r;
  vtn_fail_if(b, !row, "Invalid uniform atomic");
  std::array<nir_def*, 2> data{};
  const unsigned count = row->has_data ? vtn_atomic_data_sources(b, opcode, w, data) : 0;
  // The list length keeps unused entries out: with one data operand the intrinsic gets the deref
  // and data[0], and the null data[1] is never passed.
  const std::array<nir_operand, 3> sources = {&deref->def, data[0], data[1]};
  return &b.nb.intrinsic(row->intrinsic, nir_list_arg<nir_operand>(sources.data(), 1 + count))->def;
}

}  // namespace

void vtn_emit_atomic_op(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  nir_builder& nb = b.nb;
  // Scope and semantics follow the pointer: words 2 and 3 for a store, words 4 and 5 for the rest.
  const unsigned pointer_word = is_store(opcode) ? 1 : 3;
  vtn_pointer* pointer = vtn_pointer_of_id(b, w[pointer_word]);
  const uint32_t scope = uint32_t(vtn_constant_uint(b, w[pointer_word + 1]));
  const uint32_t semantics = uint32_t(vtn_constant_uint(b, w[pointer_word + 2]));
  nir_deref_instr* deref = vtn_pointer_deref(b, pointer);

  uint32_t before = 0, after = 0;
  // The bits for the pointer's mode are added before the split, so they count even when the
  // instruction does not name them. A half that comes out zero builds no barrier.
  vtn_split_memory_semantics(b, semantics | vtn_memory_semantics_for_mode(pointer->mode), &before, &after);
  if (before) vtn_build_memory_barrier(b, scope, before);

  // This path returns early, so it must build its own trailing barrier. Stores have to be refused
  // first, because their word 2 is the scope and not a result id.
  if (pointer->mode == vtn_variable_mode_atomic_counter) {
    vtn_fail_if(b, is_store(opcode), "Invalid uniform atomic");
    nir_def* result = emit_counter_atomic(b, opcode, w, deref);
    vtn_push_def(b, w[2], result);
    if (after) vtn_build_memory_barrier(b, scope, after);
    return;
  }

  const nir_intrinsic_op intrinsic = memory_intrinsic(b, opcode);
  gl_access_qualifier access = ACCESS_NONE;
  // Volatility comes from the instruction's own semantics operand, whereas coherence depends on
  // the mode: everything but workgroup memory gets it.
  if (semantics & semantics_volatile) access |= ACCESS_VOLATILE;
  if (pointer->mode != vtn_variable_mode_workgroup) access |= ACCESS_COHERENT;

  if (opcode == spv_op::OpAtomicStore) {
    nir_def* value = vtn_def_of_id(b, w[4]);
    nb.intrinsic(intrinsic, {&deref->def, value},
                 {.access = access, .write_mask = nir_all_components(value->num_components)});
  } else if (opcode == spv_op::OpAtomicFlagClear) {
    // Clearing writes zero, the value that test-and-set below takes as clear.
    nb.intrinsic(intrinsic, {&deref->def, nb.imm_int(0)}, {.access = access, .write_mask = 1});
  } else if (opcode == spv_op::OpAtomicFlagTestAndSet) {
    // Compares with 0 and swaps in -1. A clear flag reads 0, becomes -1 and yields false; a set
    // flag keeps its value and yields true. The size is fixed at 32 bits because the result is a
    // boolean and does not give the width of the flag in memory.
    nir_def* old =
        &nb.intrinsic(intrinsic, {&deref->def, nb.imm_int(0), nb.imm_int(-1)},
                      {.components = 1, .bit_size = 32, .access = access, .atomic_op = nir_atomic_op_cmpxchg})
             ->def;
    vtn_push_def(b, w[2], nb.ine(old, nb.imm_int(0)));
  } else {
    const glsl_type* type = vtn_expect_type(b, w[1])->type;
    // The type is checked here because the component count and bit size of the intrinsic are read
    // from it next.
    vtn_fail_if(b, !type || !glsl_type_is_vector_or_scalar(type), "The result of an atomic must be a scalar");
    const nir_intrinsic_args args = {
        .components = type->components(), .bit_size = vtn_glsl_bit_size(type), .access = access};
    nir_def* result;
    if (intrinsic == nir_intrinsic_load_deref) {
      result = &nb.intrinsic(intrinsic, {&deref->def}, args)->def;
    } else {
      std::array<nir_def*, 2> data{};
      const unsigned count = vtn_atomic_data_sources(b, opcode, w, data);
      // The intrinsic is sized from the result type, so a 64-bit operand with a 32-bit result, for
      // example, stops the translation here.
      for (unsigned i = 0; i < count; ++i)
        vtn_fail_if(b, data[i]->num_components != args.components || data[i]->bit_size != args.bit_size,
                    "The operands of %s must have its result's type", spirv_name_op(opcode));
      nir_intrinsic_args atomic = args;
      atomic.atomic_op = vtn_atomic_op_for_opcode(b, opcode);
      // The operand count has to agree with the intrinsic chosen above: the swap takes two values
      // after the deref, the plain atomic one.
      result = count == 2 ? &nb.intrinsic(intrinsic, {&deref->def, data[0], data[1]}, atomic)->def
                          : &nb.intrinsic(intrinsic, {&deref->def, data[0]}, atomic)->def;
    }
    vtn_push_def(b, w[2], result);
  }
  if (after) vtn_build_memory_barrier(b, scope, after);
}

// Image pointers must be picked out first, since the memory path turns its operand into a deref. A
// null constant is let through although its value type need not be a pointer.
void vtn_route_atomic_op(spirv_translation_state& b, spv_op opcode, vtn_words w) {
  vtn_value* pointer = vtn_value_lookup(b, w[is_store(opcode) ? 1 : 3]);
  if (pointer->value_type == vtn_value_type_image_pointer) return vtn_emit_image_op(b, opcode, w);
  vtn_fail_if(b, pointer->value_type != vtn_value_type_pointer && !pointer->is_null_constant,
              "pointer->value_type == vtn_value_type_pointer");
  vtn_emit_atomic_op(b, opcode, w);
}

}  // namespace brelind
