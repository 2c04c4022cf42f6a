/*
 * Merges the globals and functions of a stage's shaders into one shader, then binds its calls.
 * link_stage_functions drives a stage_merge in a fixed order: index the linked shader, merge the
 * others one by one, bind the calls. The two indexes, globals by name and bodies by name and
 * signature, grow with the merge, so a later shader finds what an earlier one brought. Binding
 * waits for the last merge because a body may come from whichever shader defines it.
 */
#include "compiler/glsl/link/stage_functions.h"

#include <map>
#include <string>
#include <string_view>

#include "compiler/glsl/ir/conversion.h"
#include "compiler/glsl/link/messages.h"
#include "compiler/nir/core/clone.h"
#include "compiler/nir/core/deref_fixup.h"
#include "compiler/program/shader_object.h"

namespace brelind {
namespace {

// For an output parameter the value flows the other way.
bool converts(const nir_parameter& param, const glsl_type* argument, overload_rules rules) {
  // The caller gets here after it found the types to differ, so such a parameter takes an exact
  // match or none.
  if (param.no_implicit_conversion) return false;
  const bool output = param.direction == nir_parameter_direction::out;
  return output
             ? glsl_type_can_implicitly_convert_to(param.type, argument, rules.implicit_conversions, rules.int_to_uint)
             : glsl_type_can_implicitly_convert_to(argument, param.type, rules.implicit_conversions, rules.int_to_uint);
}

// One rank per argument, in parameter order. `params` holds the types at the call; the candidate
// needs at least as many parameters, which match_function_overload has checked by count.
std::vector<conversion_rank> ranks(const nir_function& candidate, std::span<const nir_parameter> params) {
  std::vector<conversion_rank> result;
  for (size_t i = 0; i < params.size(); i++) {
    const nir_parameter& param = candidate.params[i];
    const bool output = param.direction == nir_parameter_direction::out;
    result.push_back(output ? glsl_conversion_rank(param.type, params[i].type)
                            : glsl_conversion_rank(params[i].type, param.type));
  }
  return result;
}

using overload_sets = std::map<std::string, std::vector<nir_function*>, std::less<>>;

struct stage_merge {
  shader_program& program;
  nir_shader* linked;
  overload_rules rules;
  // The keys are views into the names of `linked`'s own variables, so merge_shader enters
  // copy->name and not the name in the shader it reads.
  std::map<std::string_view, nir_variable*> globals;
  overload_sets overloads;

  void index_linked_shader() {
    for (nir_variable& var : linked->variables)
      if (var.name) globals.emplace(var.name, &var);
    for (nir_function& function : linked->functions)
      if (function.impl) add_overload(&function);
  }

  // The first body of a signature stays, so a set has one entry per list of parameter types.
  void add_overload(nir_function* function) {
    std::vector<nir_function*>& set = overloads[function->name];
    if (!match_exact(set, function->params)) set.push_back(function);
  }

  nir_function* match_exact(std::span<nir_function* const> set, std::span<const nir_parameter> params) const {
    for (nir_function* candidate : set)
      if (candidate->params.size() == params.size() &&
          std::ranges::equal(candidate->params, params, [](auto& a, auto& b) { return a.type == b.type; }))
        return candidate;
    return nullptr;
  }

  void merge_variable(const nir_variable& var, nir_variable& known) {
    // The declarations were checked to agree; an initialiser that only this shader gives holds for the whole stage.
    if (var.constant_initializer && !var.data.implicit_initializer &&
        (!known.constant_initializer || known.data.implicit_initializer)) {
      known.constant_initializer = nir_constant_clone(var.constant_initializer, &known);
      known.data.has_initializer = true;
      known.data.implicit_initializer = false;
    }
    // If one shader indexes an unsized array up to 2 and another up to 5, the merged variable has
    // to cover 5.
    known.data.max_array_access = std::max(known.data.max_array_access, var.data.max_array_access);
    // `float a[]` here and `float a[4]` there become `float a[4]`. Derefs that still carry the old
    // type are updated by nir_fixup_deref_types after the merge.
    if (known.type->is_unsized_array() && var.type->is_array() && !var.type->is_unsized_array()) known.type = var.type;
    if (known.max_ifc_array_access.size() == var.max_ifc_array_access.size())
      for (size_t i = 0; i < known.max_ifc_array_access.size(); i++)
        known.max_ifc_array_access[i] = std::max(known.max_ifc_array_access[i], var.max_ifc_array_access[i]);
  }

  void merge_shader(const nir_shader* other) {
    nir_remap_table table;
    for (const nir_variable& var : other->variables) {
      auto known = var.name ? globals.find(var.name) : globals.end();
      if (known != globals.end()) {
        merge_variable(var, *known->second);
        table.add(&var, known->second);
        continue;
      }
      nir_variable* copy = nir_variable_clone(&var, linked);
      nir_shader_add_variable(linked, copy);
      table.add(&var, copy);
      if (copy->name) globals.emplace(copy->name, copy);
    }
    // Bodies are cloned once the table holds all variables and functions of this shader, because a
    // body may call a function that stands later in the list.
    std::vector<std::pair<const nir_function*, nir_function*>> bodies;
    for (const nir_function& function : other->functions) {
      auto set = overloads.find(std::string_view(function.name));
      nir_function* match = set == overloads.end() ? nullptr : match_exact(set->second, function.params);
      if (!match) {
        // A bare declaration is copied as well, so that its calls have a callee, but it stays out
        // of `overloads`; bind_calls then looks for a body.
        match = nir_function_clone(linked, &function);
        if (function.impl) overloads[function.name].push_back(match);
      }
      table.add(&function, match);
      if (function.impl && !match->impl) bodies.emplace_back(&function, match);
    }
    for (auto [function, target] : bodies) {
      nir_function_impl* impl = nir_function_impl_clone_remap_globals(linked, function->impl, &table);
      target->impl = impl;
      impl->function = target;
    }
  }

  bool bind_calls() {
    for (nir_function_impl& impl : linked->impls())
      for (nir_call_instr& call : impl.each<nir_call_instr>()) {
        if (call.callee->impl) continue;
        // The parameter types of the bodiless declaration stand for the arguments, so a call can
        // also go to a body that fits by implicit conversion.
        auto set = overloads.find(std::string_view(call.callee->name));
        if (set != overloads.end())
          if (nir_function* match = match_function_overload(set->second, call.callee->params, rules))
            call.callee = match;
        if (!call.callee->impl)
          return linker_error_message(program, "unresolved reference to function `%s'\n", call.callee->name);
      }
    return true;
  }
};

}  // namespace

nir_function* match_function_overload(std::span<nir_function* const> candidates, std::span<const nir_parameter> params,
                                      overload_rules rules) {
  std::vector<nir_function*> inexact;
  for (nir_function* candidate : candidates) {
    if (candidate->params.size() != params.size()) continue;
    bool exact = true, fits = true;
    for (size_t i = 0; i < params.size() && fits; i++) {
      if (candidate->params[i].type == params[i].type) continue;
      exact = false;
      fits = converts(candidate->params[i], params[i].type, rules);
    }
    if (!fits) continue;
    if (exact) return candidate;
    // A subroutine can be chosen by exact match alone.
    if (!candidate->is_subroutine) inexact.push_back(candidate);
  }
  // A single inexact candidate is taken without ranking: with conversions allowed, a lone f(float)
  // serves an int argument. Two or more need best_match.
  if (inexact.size() <= 1) return inexact.empty() ? nullptr : inexact.front();
  if (!rules.best_match) return nullptr;
  std::vector<std::vector<conversion_rank>> candidate_ranks;
  for (const nir_function* candidate : inexact) candidate_ranks.push_back(ranks(*candidate, params));
  // The index holds for `inexact` too, since both vectors are filled in the same order.
  const std::optional<size_t> best = glsl_best_overload(candidate_ranks);
  return best ? inexact[*best] : nullptr;
}

bool link_stage_functions(shader_program& program, const shader_object& main, nir_shader* linked,
                          std::span<nir_shader* const> others) {
  // The conversion rules of the shader with main apply to calls from all shaders of the stage.
  stage_merge merge{.program = program,
                    .linked = linked,
                    .rules = {.implicit_conversions = main.implicit_conversions_allowed,
                              .int_to_uint = main.gpu_shader5_features,
                              .best_match = main.gpu_shader5_features}};
  merge.index_linked_shader();
  for (nir_shader* shader : others) merge.merge_shader(shader);
  if (!merge.bind_calls()) return false;
  nir_fixup_deref_types(linked);
  return true;
}

}  // namespace brelind
