/*
 * Collects the variables that are still needed from the derefs that name them, unlinks the others
 * from the shader's and the functions' lists, and then deletes the instructions that led to them.
 * The stages are joined by the mode: an unlinked variable is set to nir_var_none, and the last
 * walk carries that mark down to its derefs and the writes through them. The live set has to be
 * complete before the first variable is unlinked.
 */
#include "compiler/nir/opt/variables/dead_variables.h"

#include "compiler/nir/core/pass.h"
#include "util/containers/hash_set.h"

namespace brelind {
namespace {

using variable_set = hash_set<const nir_variable*>;

bool is_write(const nir_intrinsic_instr& instr) {
  return instr.intrinsic == nir_intrinsic_store_deref || instr.intrinsic == nir_intrinsic_copy_deref;
}

// Follows child derefs down to their final users. Only the first source of a store or copy is the
// place written, so a copy's second source, or a pointer that is itself the stored value, counts
// as a read.
bool has_reading_use(const nir_deref_instr& deref) {
  return std::ranges::any_of(deref.def.uses, [](const nir_src& use) {
    if (const auto* child = use.user<nir_deref_instr>()) return has_reading_use(*child);
    const auto* intrinsic = use.user<nir_intrinsic_instr>();
    return !intrinsic || !is_write(*intrinsic) || &use != &intrinsic->src[0];
  });
}

// Shared blocks may alias each other, so a write to one can be read through another.
bool writes_are_private(const nir_variable& var) {
  return (var.data.mode & (nir_var_shader_temp | nir_var_function_temp)) ||
         (var.data.mode == nir_var_mem_shared && !var.type->is_interface());
}

variable_set find_live_variables(const nir_shader& shader) {
  variable_set live;
  for (nir_function_impl& impl : shader.impls()) {
    for (const nir_deref_instr& deref : impl.each<nir_deref_instr>()) {
      if (deref.deref_type != nir_deref_type_var || (writes_are_private(*deref.var) && !has_reading_use(deref)))
        continue;
      // A live variable also keeps the one its initializer points to, and so on along the chain,
      // even if no deref names that one.
      const nir_variable* var = deref.var;
      while (var && live.add(var)) var = var->pointer_initializer;
    }
  }
  return live;
}

// Removed variables, and in turn the derefs that lead from them, are left without a mode.
bool remove_dead_reference(nir_builder&, nir_instr& instr) {
  if (auto* deref = instr.as<nir_deref_instr>()) {
    const nir_deref_instr* parent = deref->parent_deref();
    // This relies on meeting a parent before its children: once `a` is removed, the deref of `a`
    // goes first, then `a[2]`, then the store to `a[2]`.
    if (deref->deref_type == nir_deref_type_var ? deref->var->data.mode : !parent || parent->modes) return false;
    deref->modes = nir_var_none;
  } else {
    const auto* write = instr.as<nir_intrinsic_instr>();
    if (!write || !is_write(*write) || write->deref()->modes) return false;
  }
  nir_instr_remove(&instr);
  return true;
}

}  // namespace

bool nir_remove_dead_variables(nir_shader* shader, nir_variable_mode modes,
                               function_ref<bool(const nir_variable&)> may_remove) {
  const variable_set live = find_live_variables(*shader);
  bool progress = false;
  auto sweep = [&](const intrusive_list<nir_variable>& variables) {
    for (nir_variable& var : nir_variable_range(variables.first(), modes)) {
      // The filter can only spare a dead variable; it cannot give up a live one.
      if (live.contains(&var) || (may_remove && !may_remove(var))) continue;
      list_remove(var);
      var.data.mode = nir_var_none;
      progress = true;
    }
  };
  sweep(shader->variables);
  for (nir_function_impl& impl : shader->impls()) sweep(impl.locals);
  if (progress) nir_run_instruction_pass(shader, nir_metadata_control_flow, remove_dead_reference);
  return progress;
}

}  // namespace brelind
