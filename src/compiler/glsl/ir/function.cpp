/*
 * Finds the overload of a function that a call or prototype refers to, and compares the qualifiers
 * of two parameter lists. The exact lookups share `find_exact`, which takes arguments and
 * parameters alike. Resolving a call starts there too, and only when that fails and conversions
 * are allowed does it rank every usable signature with `rank_arguments` and let
 * `glsl_best_overload` choose. The lookups change nothing, and a signature they return still
 * belongs to the function's own list.
 */
#include "compiler/glsl/ir/function.h"

#include <algorithm>
#include <tuple>

#include "compiler/glsl/ir/conversion.h"

namespace brelind {
namespace {

// `const in` counts as plain `in`, so prototypes that differ only in that const agree. Types and
// names are left out of the comparison.
auto parameter_qualifiers(const ir_variable& v) {
  return std::tuple(v.read_only, v.mode == ir_var_const_in ? ir_var_function_in : v.mode, v.interpolation, v.centroid,
                    v.sample, v.patch, v.memory_read_only, v.memory_write_only, v.memory_coherent, v.memory_volatile,
                    v.memory_restrict);
}

template <typename Node>
ir_function_signature* find_exact(const ir_function* function, const glsl_parse_state* state,
                                  const intrusive_list<Node>& nodes, bool allow_builtins = true) {
  for (ir_function_signature& signature : function->signatures) {
    if (!allow_builtins && ir_function_signature_is_builtin(&signature)) continue;
    // Types are compared by address, so equal types have to be the same object. Lists of different
    // length never match.
    if (std::ranges::equal(signature.parameters, nodes, {}, &ir_variable::type, &Node::type) &&
        ir_function_signature_builtin_available(&signature, state))
      return &signature;
  }
  return nullptr;
}

// How each argument would be converted, or nothing when the signature cannot take them.
std::optional<std::vector<conversion_rank>> rank_arguments(const ir_function_signature& signature,
                                                           const intrusive_list<ir_rvalue>& arguments,
                                                           bool has_int_to_uint) {
  std::vector<conversion_rank> ranks;
  const bool matches =
      std::ranges::equal(signature.parameters, arguments, [&](const ir_variable& parameter, const ir_rvalue& argument) {
        const glsl_type *from = argument.type, *to = parameter.type;
        // An `out` value travels from the parameter back to the argument, so an `out int` passed a
        // float variable needs int to float.
        if (parameter.mode == ir_var_function_out) std::swap(from, to);
        // An `inout` value travels both ways, so no implicit conversion is allowed for it.
        const bool may_convert = parameter.mode != ir_var_function_inout && !parameter.no_implicit_conversion;
        if (!glsl_type_can_implicitly_convert_to(from, to, may_convert, has_int_to_uint)) return false;
        ranks.push_back(glsl_conversion_rank(from, to));
        return true;
      });
  return matches ? std::optional(std::move(ranks)) : std::nullopt;
}

}  // namespace

// The name is duplicated, so the caller's string need not outlive this node.
ir_function::ir_function(const char* name) : name(allocated_or_throw(tree_strdup(this, name))) {}

const char* ir_function_signature_qualifiers_match(const ir_function_signature* signature,
                                                   const intrusive_list<ir_variable>& parameters) {
  // The comparison ends with the shorter list, so null does not prove that the counts agree.
  const auto [own, other] =
      std::ranges::mismatch(signature->parameters, parameters, {}, parameter_qualifiers, parameter_qualifiers);
  return own != signature->parameters.end() && other != parameters.end() ? own->name : nullptr;
}

bool ir_function_has_user_signature(const ir_function* function) {
  return std::ranges::any_of(function->signatures, [](const ir_function_signature& signature) {
    return !ir_function_signature_is_builtin(&signature);
  });
}

ir_function_signature* ir_function_exact_matching_signature(const ir_function* function, const glsl_parse_state* state,
                                                            const intrusive_list<ir_rvalue>& arguments) {
  return find_exact(function, state, arguments);
}

ir_function_signature* ir_function_exact_matching_signature(const ir_function* function, const glsl_parse_state* state,
                                                            const intrusive_list<ir_variable>& parameters) {
  return find_exact(function, state, parameters);
}

ir_function_signature* ir_function_matching_signature(const ir_function* function, const glsl_parse_state* state,
                                                      const intrusive_list<ir_rvalue>& arguments,
                                                      bool has_implicit_conversions, bool has_int_to_uint,
                                                      bool allow_builtins, bool* is_exact) {
  ir_function_signature* exact = find_exact(function, state, arguments, allow_builtins);
  // Written before any return, so it is also valid, as false, when the result is null or inexact.
  if (is_exact) *is_exact = exact != nullptr;
  // A subroutine type accepts exact matches only.
  if (exact || !has_implicit_conversions || function->is_subroutine) return exact;

  std::vector<ir_function_signature*> candidates;
  std::vector<std::vector<conversion_rank>> ranks;
  for (ir_function_signature& signature : function->signatures) {
    if (ir_function_signature_is_builtin(&signature) &&
        !(allow_builtins && ir_function_signature_builtin_available(&signature, state)))
      continue;
    if (auto converted = rank_arguments(signature, arguments, has_int_to_uint)) {
      // Both vectors grow together, because the index of the best ranks is used to pick the
      // candidate.
      candidates.push_back(&signature);
      ranks.push_back(std::move(*converted));
    }
  }
  // Without the int to uint conversion, two or more inexact matches make the call ambiguous,
  // however good one of them is.
  if (candidates.size() > 1 && !has_int_to_uint) return nullptr;
  const std::optional<size_t> best = glsl_best_overload(ranks);
  return best ? candidates[*best] : nullptr;
}

}  // namespace brelind
