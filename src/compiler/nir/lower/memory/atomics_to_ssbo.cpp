/*
 * Turns atomic counter intrinsics into loads and atomics on storage buffers numbered after the
 * shader's existing ones. The pass finds an intrinsic's row in a table, computes its offset and
 * lets build_operation emit the replacement. If something was rewritten, the counter variables
 * then give way to one buffer variable per binding. Both steps must number the buffers alike, so
 * the first free index is read once, before the buffer count grows.
 */
#include "compiler/nir/lower/memory/atomics_to_ssbo.h"

#include "compiler/nir/core/deref_fixup.h"
#include "compiler/nir/core/pass.h"
#include "compiler/nir/lower/access.h"
#include "util/text/string_format.h"

namespace brelind {

namespace {

struct counter_operation {
  nir_intrinsic_op intrinsic;
  nir_atomic_op atomic;
  int step = 0;  // the operand of those that have none
};

// The read has no atomic operation, since build_operation makes it a plain load.
constexpr counter_operation counter_operations[] = {
    {nir_intrinsic_atomic_counter_read, {}},
    {nir_intrinsic_atomic_counter_inc, nir_atomic_op_iadd, 1},
    {nir_intrinsic_atomic_counter_pre_dec, nir_atomic_op_iadd, -1},
    {nir_intrinsic_atomic_counter_post_dec, nir_atomic_op_iadd, -1},
    {nir_intrinsic_atomic_counter_add, nir_atomic_op_iadd},
    {nir_intrinsic_atomic_counter_min, nir_atomic_op_umin},
    {nir_intrinsic_atomic_counter_max, nir_atomic_op_umax},
    {nir_intrinsic_atomic_counter_and, nir_atomic_op_iand},
    {nir_intrinsic_atomic_counter_or, nir_atomic_op_ior},
    {nir_intrinsic_atomic_counter_xor, nir_atomic_op_ixor},
    {nir_intrinsic_atomic_counter_exchange, nir_atomic_op_xchg},
    {nir_intrinsic_atomic_counter_comp_swap, nir_atomic_op_cmpxchg},
};

nir_def* build_operation(nir_builder& b, const nir_intrinsic_instr& instr, const counter_operation& operation,
                         unsigned buffer, nir_def* offset) {
  const nir_intrinsic_args args = {.atomic_op = operation.atomic};
  if (instr.intrinsic == nir_intrinsic_atomic_counter_read) return b.load_ssbo(buffer, offset);
  if (instr.intrinsic == nir_intrinsic_atomic_counter_comp_swap)
    return b.ssbo_atomic_swap(buffer, offset, instr.src[1].ssa, instr.src[2].ssa, args);
  // The atomic returns the value from before the change. With a counter at 5, both decrements
  // leave 4 in memory; post_dec returns 5, but pre_dec must return 4, so it subtracts 1 again.
  nir_def* old = b.ssbo_atomic(buffer, offset, operation.step ? b.imm_int(operation.step) : instr.src[1].ssa, args);
  return instr.intrinsic == nir_intrinsic_atomic_counter_pre_dec ? b.iadd(old, -1) : old;
}

void replace_counter_variables(nir_shader* shader, unsigned first_buffer) {
  // An unsized array lets one buffer hold however many counters its binding has, since they are
  // reached by offset and not by name.
  const glsl_field_record counters = {glsl_array_type_get(glsl_uint_type, 0), "counters"};
  uint64_t declared = 0;
  for (nir_variable& counter : shader->variables_of(nir_var_uniform)) {
    if (!glsl_type_strip_arrays(counter.type)->is_atomic_uint()) continue;
    list_remove(counter);
    const unsigned binding = counter.data.binding;
    // Counters that share a binding all leave the list, but the first one met creates the buffer
    // for them.
    if (declared & bit64(binding)) continue;
    declared |= bit64(binding);

    nir_variable* buffer =
        nir_variable_create(shader, nir_var_mem_ssbo, counters.type, string_printf("counter%u", binding).c_str());
    buffer->data.binding = first_buffer + binding;
    buffer->data.explicit_binding = counter.data.explicit_binding;
    buffer->interface_type = glsl_interface_type_get({&counters, 1}, GLSL_INTERFACE_PACKING_STD430, false, "counters");
    // Bindings may have gaps or come in any order, so the highest decides: with 2 buffers before
    // and bindings 3 and then 0, the count becomes 6 and stays there.
    shader->info.num_ssbos = std::max<unsigned>(shader->info.num_ssbos, buffer->data.binding + 1);
  }
}

}  // namespace

bool nir_lower_atomic_counters_to_ssbo(nir_shader* shader, int16_t offset_state) {
  const unsigned first_buffer = shader->info.num_ssbos;
  const bool progress = nir_run_intrinsic_pass(shader, nir_metadata_control_flow, [&](nir_builder& b, auto& instr) {
    const auto* operation = std::find_if(std::begin(counter_operations), std::end(counter_operations),
                                         [&](const auto& row) { return row.intrinsic == instr.intrinsic; });
    if (operation == std::end(counter_operations)) return false;
    nir_def* offset = b.iadd_imm(instr.src[0].ssa, instr.range_base());
    // A non-zero `offset_state` means that a further offset for each binding is known only at run
    // time; it is read from a hidden state variable selected by the binding.
    if (offset_state) {
      const nir_state_token state = {offset_state, int16_t(instr.base())};
      offset = b.iadd(offset, nir_load_state(b, glsl_uint_type, "offset", state, nir_var_hidden));
    }
    nir_def_replace(&instr.def, build_operation(b, instr, *operation, first_buffer + instr.base(), offset));
    return true;
  });
  // Without a rewritten access, declared counters stay as they are.
  if (!progress) return false;
  // Runs before the variables are replaced, so that unused derefs do not go on pointing at
  // variables taken off the list.
  nir_remove_unused_derefs(shader);
  replace_counter_variables(shader, first_buffer);
  shader->info.num_abos = 0;
  return true;
}

}  // namespace brelind
