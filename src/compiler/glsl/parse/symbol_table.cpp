/*
 * Records what names mean as entries, which `entries_` owns and the table reaches by pointer. An
 * addition usually binds a new entry in the current scope, but with a separate function namespace
 * a variable and a function of one name share an entry.
 */
#include "compiler/glsl/parse/symbol_table.h"

#include "compiler/glsl/ir/function.h"

namespace brelind {
namespace {

// No identifier starts with '#'.
std::string precision_name(std::string_view type_name) { return std::string("#").append(type_name); }

}  // namespace

bool glsl_symbol_table::add_variable(ir_variable* variable) {
  if (!separate_function_namespace) return bind(variable->name, {.variable = variable});
  entry* shared = find_in_this_scope(variable->name);
  // The new entry hides outer ones, so it carries the visible function along; otherwise the
  // variable would hide that as well.
  if (!shared) return bind(variable->name, {.variable = variable, .function = get_function(variable->name)});
  if (shared->variable || shared->type) return false;
  shared->variable = variable;
  return true;
}

bool glsl_symbol_table::add_function(ir_function* function) {
  entry* shared = separate_function_namespace ? find_in_this_scope(function->name) : nullptr;
  if (!shared || shared->function || shared->type) return bind(function->name, {.function = function});
  shared->function = function;
  return true;
}

bool glsl_symbol_table::add_type(std::string_view name, const glsl_type* type) { return bind(name, {.type = type}); }

bool glsl_symbol_table::add_interface(std::string_view name, ir_variable_mode mode) {
  const uint16_t bit = 1u << mode;
  entry* shared = table_.find_symbol(name);
  if (!shared) return bind(name, {.block_modes = bit});
  // `exchange` gives the modes from before, so a second block of the same mode yields false.
  return !(std::exchange(shared->block_modes, shared->block_modes | bit) & bit);
}

void glsl_symbol_table::add_default_precision(std::string_view type_name, glsl_precision precision) {
  const std::string name = precision_name(type_name);
  // A repeat in one scope overwrites, while an inner scope gets its own binding and leaves the
  // outer precision intact.
  if (entry* earlier = find_in_this_scope(name))
    earlier->precision = precision;
  else
    bind(name, {.precision = precision});
}

glsl_precision glsl_symbol_table::get_default_precision(std::string_view type_name) const {
  return find(precision_name(type_name)).precision;
}

void glsl_symbol_table::hide_variable(std::string_view name) {
  if (entry* found = table_.find_symbol(name)) found->variable = nullptr;
}

}  // namespace brelind
