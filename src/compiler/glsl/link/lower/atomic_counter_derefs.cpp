/*
 * Replaces each atomic counter operation on a deref by the form that takes a buffer index and a
 * byte offset. For one intrinsic, counter_lowering looks up the indexed operation, finds the
 * buffer, adds up the offset along the array derefs and then changes the instruction in place.
 * Without use_binding_as_index, the buffer comes from the program's uniform list, so the link must
 * have filled in the locations and the opaque indices of the stage by then.
 */
#include "compiler/glsl/link/lower/atomic_counter_derefs.h"

#include <array>
#include <utility>

#include "compiler/nir/core/deref.h"
#include "compiler/nir/core/intrinsic_queries.h"
#include "compiler/nir/core/pass.h"
#include "compiler/program/shader_program.h"

namespace brelind {
namespace {

// Pairs of deref form and indexed form. The size must match the number of rows, as a missing row
// would leave a pair of zero values. An operation that is not listed here is left as it is.
constexpr std::array<std::pair<nir_intrinsic_op, nir_intrinsic_op>, 12> counter_operations = {{
    {nir_intrinsic_atomic_counter_read_deref, nir_intrinsic_atomic_counter_read},
    {nir_intrinsic_atomic_counter_inc_deref, nir_intrinsic_atomic_counter_inc},
    {nir_intrinsic_atomic_counter_pre_dec_deref, nir_intrinsic_atomic_counter_pre_dec},
    {nir_intrinsic_atomic_counter_post_dec_deref, nir_intrinsic_atomic_counter_post_dec},
    {nir_intrinsic_atomic_counter_add_deref, nir_intrinsic_atomic_counter_add},
    {nir_intrinsic_atomic_counter_min_deref, nir_intrinsic_atomic_counter_min},
    {nir_intrinsic_atomic_counter_max_deref, nir_intrinsic_atomic_counter_max},
    {nir_intrinsic_atomic_counter_and_deref, nir_intrinsic_atomic_counter_and},
    {nir_intrinsic_atomic_counter_or_deref, nir_intrinsic_atomic_counter_or},
    {nir_intrinsic_atomic_counter_xor_deref, nir_intrinsic_atomic_counter_xor},
    {nir_intrinsic_atomic_counter_exchange_deref, nir_intrinsic_atomic_counter_exchange},
    {nir_intrinsic_atomic_counter_comp_swap_deref, nir_intrinsic_atomic_counter_comp_swap},
}};

std::optional<nir_intrinsic_op> indexed_form(nir_intrinsic_op op) {
  for (auto [deref_form, indexed] : counter_operations)
    if (deref_form == op) return indexed;
  return std::nullopt;
}

struct counter_lowering {
  const shader_program& program;
  bool use_binding_as_index;

  // The checks come before the first change, so a false result leaves the instruction untouched. A
  // deref chain that does not start at a variable is skipped, because both buffer and offset come
  // from the variable.
  bool lower(nir_builder& b, nir_intrinsic_instr& instr) const {
    const std::optional<nir_intrinsic_op> indexed = indexed_form(instr.intrinsic);
    if (!indexed) return false;
    nir_deref_instr* deref = instr.deref();
    const nir_variable* var = deref->root_variable();
    if (!var || !(var->data.mode & (nir_var_uniform | nir_var_mem_ssbo | nir_var_mem_shared))) return false;
    const std::optional<unsigned> buffer = buffer_index(*var, b.shader->info.stage);
    if (!buffer) return false;

    // The variable's own offset goes either into the range base or into the offset source, and the
    // other starts at 0. Putting it in both would count it twice.
    const bool in_range_base = b.options().atomic_offset_in_range_base;
    nir_def* offset = b.imm_int(in_range_base ? 0 : var->data.offset);
    // Walks from the innermost index outwards; `inner` is how many counters one step of that index
    // passes. For element [2][1] of a counter array [4][3], the last index adds 1 * 1 and the
    // first 2 * 3, so the offset grows by 7 counters.
    for (nir_deref_instr* step = deref; step->deref_type == nir_deref_type_array; step = step->parent_deref()) {
      const unsigned inner = step->type->is_array() ? glsl_type_flat_array_length(step->type) : 1;
      offset = b.iadd(offset, b.imul(step->array_index.ssa, b.imm_int(ATOMIC_COUNTER_SIZE * inner)));
    }
    nir_intrinsic_change_op(&instr, *indexed);
    instr.set_base(*buffer);
    instr.set_range_base(in_range_base ? var->data.offset : 0);
    // Source 0 held the deref until now. It has to be replaced before the deref can count as
    // unused and be removed.
    nir_src_rewrite(&instr.src[0], offset);
    nir_deref_instr_remove_if_unused(deref);
    return true;
  }

  // The binding, or the position among the stage's buffers; none for a counter that the link left out.
  std::optional<unsigned> buffer_index(const nir_variable& var, gl_shader_stage stage) const {
    if (use_binding_as_index) return var.data.binding;
    const std::vector<uniform_storage>& uniforms = program.data->uniforms;
    // The location is the position in the program's uniform list. It is checked for being negative
    // before the cast to size_t, which would turn it into a huge number.
    if (var.data.location < 0 || size_t(var.data.location) >= uniforms.size()) return std::nullopt;
    return uniforms[var.data.location].opaque[stage].index;
  }
};

}  // namespace

bool glsl_nir_lower_atomic_counter_derefs(nir_shader* shader, const shader_program& program,
                                          bool use_binding_as_index) {
  // The lowering holds a reference to the program and is used just within this call. The pass adds
  // arithmetic but no blocks or branches, so the control flow metadata stays valid.
  const counter_lowering lowering{program, use_binding_as_index};
  return nir_run_intrinsic_pass(shader, nir_metadata_control_flow,
                                [&](nir_builder& b, nir_intrinsic_instr& instr) { return lowering.lower(b, instr); });
}

}  // namespace brelind
