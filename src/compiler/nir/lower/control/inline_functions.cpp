#include "compiler/nir/lower/control/inline_functions.h"

#include <unordered_map>

#include "compiler/nir/core/pass.h"
#include "util/containers/hash_set.h"

namespace brelind {

namespace {

// A parameter is declared as a pointer to a temporary, but may be given a resource.
void adopt_parent_mode(nir_deref_instr& deref) {
  constexpr nir_variable_mode resource_modes = nir_var_uniform | nir_var_image | nir_var_mem_ubo | nir_var_mem_ssbo;
  const nir_deref_instr* parent = deref.parent_deref();
  if (parent && deref.mode_may_be(nir_var_function_temp) && parent->mode_may_be(resource_modes))
    deref.modes = (deref.modes & ~nir_var_function_temp) | (parent->modes & resource_modes);
}

nir_variable* import_variable(nir_shader* shader, const nir_variable* var, nir_remap_table& table) {
  nir_variable* copy = table.find(var);
  if (!copy) {
    copy = nir_variable_clone(var, shader);
    nir_shader_add_variable(shader, copy);
    table.add(var, copy);
  }
  return copy;
}

// Kernels keep large functions out of line, but a barrier has to end up in the entry point.
bool is_worth_inlining(const nir_call_instr& call) {
  constexpr unsigned max_values = 45;
  nir_function_impl& body = *call.callee->impl;
  const nir_shader& shader = *call.callee->shader;
  if (!shader.options->limit_kernel_inlining || shader.info.stage != VORL_SHADER_KERNEL) return true;
  if (call.callee->should_inline || !call.next() || (body.body.is_singular() && body.ssa_alloc <= max_values))
    return true;
  for (const nir_intrinsic_instr& instr : body.each<nir_intrinsic_instr>())
    if (instr.intrinsic == nir_intrinsic_barrier) return true;
  return false;
}

// Inlines into `impl` every call worth it, those in the pasted copies too, so that each instruction is copied once:
// the work and the memory follow the size of the result, however long a chain of calls the author wrote. A callee
// that stays out of line is added to `kept`, to be worked on in turn.
bool inline_calls(nir_function_impl& impl, std::vector<nir_function_impl*>& kept) {
  std::vector<nir_call_instr*> calls;
  for (nir_call_instr& call : impl.each<nir_call_instr>()) calls.push_back(&call);
  bool progress = false;
  std::vector<nir_def*> args;
  while (!calls.empty()) {
    nir_call_instr& call = *calls.back();
    calls.pop_back();
    if (!call.callee->impl) continue;
    if (!is_worth_inlining(call)) {
      kept.push_back(call.callee->impl);
      continue;
    }
    args.clear();
    for (const nir_src& param : call.params) args.push_back(param.ssa);
    nir_builder b(&impl, nir_before_instr(&call));
    nir_inline_function_impl(b, call.callee->impl, args, nullptr, &calls);
    nir_instr_remove(&call);
    progress = true;
  }
  if (progress) nir_impl_index_ssa_defs(&impl);
  return progress;
}

// Whether some function calls itself, directly or through others; found without recursion, as the chain of calls
// may be as long as the author likes.
bool has_recursion(const nir_shader& shader) {
  std::unordered_map<const nir_function*, unsigned> callers_left;
  std::unordered_map<const nir_function*, std::vector<const nir_function*>> callees;
  for (const nir_function& function : shader.functions) callers_left[&function];
  for (const nir_function& function : shader.functions) {
    if (!function.impl) continue;
    for (const nir_call_instr& call : function.impl->each<nir_call_instr>()) {
      callees[&function].push_back(call.callee);
      ++callers_left[call.callee];
    }
  }
  std::vector<const nir_function*> ready;
  for (const auto& [function, count] : callers_left)
    if (count == 0) ready.push_back(function);
  size_t ordered = 0;
  while (!ready.empty()) {
    const nir_function* function = ready.back();
    ready.pop_back();
    ++ordered;
    for (const nir_function* callee : callees[function])
      if (--callers_left[callee] == 0) ready.push_back(callee);
  }
  return ordered != callers_left.size();
}

}  // namespace

void nir_inline_function_impl(nir_builder& b, const nir_function_impl* callee, nir_list_arg<nir_def*> args,
                              nir_remap_table* shader_variables, std::vector<nir_call_instr*>* pasted_calls) {
  nir_function_impl* copy = nir_function_impl_clone(b.shader, callee);
  b.impl->locals.splice_back(copy->locals);
  for (nir_instr& instr : copy->each()) {
    if (nir_def* value = nir_instr_def(&instr)) value->index = b.impl->ssa_alloc++;
    if (nir_intrinsic_instr* param = instr.as(nir_intrinsic_load_param)) {
      nir_def_replace(&param->def, args[param->param_idx()]);
    } else if (auto* deref = instr.as<nir_deref_instr>()) {
      adopt_parent_mode(*deref);
      if (shader_variables && deref->deref_type == nir_deref_type_var && deref->modes != nir_var_function_temp)
        deref->var = import_variable(b.shader, deref->var, *shader_variables);
    }
  }

  if (pasted_calls)
    for (nir_call_instr& call : copy->each<nir_call_instr>()) pasted_calls->push_back(&call);

  const bool ends_in_jump = copy->last_block()->jump();
  nir_cf_list code;
  nir_cf_list_extract_all(&code, copy->body, copy);
  // A jump may end a branch, but not stand in the middle of the caller's block.
  if (ends_in_jump)
    b.if_then(b.imm_bool(true), [&] { b.cursor = nir_cf_list_reinsert(&code, b.cursor, b.impl); });
  else
    b.cursor = nir_cf_list_reinsert(&code, b.cursor, b.impl);
  nir_metadata_preserve(b.impl, nir_metadata_none);
}

bool nir_inline_function_calls(nir_shader* shader) {
  if (has_recursion(*shader)) return false;
  // The entry points, and what they keep calling; without an entry point, every function.
  std::vector<nir_function_impl*> work;
  for (nir_function& function : shader->functions)
    if (function.impl && function.is_entrypoint) work.push_back(function.impl);
  if (work.empty())
    for (nir_function_impl& impl : shader->impls()) work.push_back(&impl);
  hash_set<const nir_function_impl*> finished;
  bool progress = false;
  while (!work.empty()) {
    nir_function_impl* impl = work.back();
    work.pop_back();
    if (finished.contains(impl)) continue;
    finished.add(impl);
    progress |= inline_calls(*impl, work);
  }
  return progress;
}

}  // namespace brelind
