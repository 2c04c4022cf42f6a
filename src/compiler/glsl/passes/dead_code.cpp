// Removes local variables that are never read, with their assignments, and built-in variables that are never named.
#include "compiler/glsl/ir/variable_refcount.h"
#include "compiler/glsl/passes/passes.h"

namespace brelind {
namespace {

// A function's body declares only its own locals, which nothing else can see.
bool remove_dead_locals(ir_list& body) {
  ir_variable_refcount_visitor references;
  ir_hierarchical_visitor_run(references, body);
  bool progress = false;
  for (const variable_ref_entry& entry : references.entries) {
    if (!entry.declared || entry.referenced_count > entry.assigned_count) continue;
    for (ir_assignment* assignment : entry.assignments) list_remove(*assignment);
    list_remove(*entry.var);
    progress = true;
  }
  return progress;
}

bool is_removable_builtin(const ir_variable& variable, std::optional<ir_variable_mode> other_mode) {
  const std::string_view name = variable.name;
  if (variable.used || !name.starts_with("gl_")) return false;
  // Transforming by rows, and position invariance, may bring these into use.
  if (name == "gl_ModelViewProjectionMatrix" || name == "gl_Vertex" || name.find("Transpose") != name.npos)
    return false;
  if (variable.mode == ir_var_uniform || variable.mode == ir_var_auto) return true;
  // The linker compares redeclarations, used or not.
  return (variable.mode == ir_var_system_value || variable.mode == other_mode) &&
         variable.declaration_kind == ir_var_declared_implicitly;
}

}  // namespace

bool ir_remove_dead_code_in_functions(ir_list& instructions) {
  bool progress = false;
  for (ir_instruction& node : instructions)
    if (const auto* function = node.as<ir_function>())
      for (ir_function_signature& signature : function->signatures) progress |= remove_dead_locals(signature.body);
  return progress;
}

void ir_prune_builtin_variables(ir_list& instructions, std::optional<ir_variable_mode> other_mode) {
  for (ir_instruction& node : removable(instructions))
    if (node.is<ir_variable>() && is_removable_builtin(*node.as<ir_variable>(), other_mode)) list_remove(node);
}

}  // namespace brelind
