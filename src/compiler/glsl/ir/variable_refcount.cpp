/*
 * Gathers one entry for each variable met, through the index from variable to entry. A target's
 * dereference is counted before `visit_leave` sees its assignment, and the test there relies on
 * that order.
 */
#include "compiler/glsl/ir/variable_refcount.h"

namespace brelind {

variable_ref_entry& ir_variable_refcount_visitor::entry_for(ir_variable* variable) {
  variable_ref_entry*& entry = index_[variable];
  if (!entry) entry = &entries.emplace_back(variable_ref_entry{.var = variable});
  return *entry;
}

ir_visitor_status ir_variable_refcount_visitor::visit(ir_variable& variable) {
  variable_ref_entry& entry = entry_for(&variable);
  entry.declared = true;
  entry.is_global = in_global_scope_;
  return visit_continue;
}

ir_visitor_status ir_variable_refcount_visitor::visit(ir_dereference_variable& deref) {
  ++entry_for(deref.var).referenced_count;
  return visit_continue;
}

// Parameters stay undeclared, so that no pass takes an unused one for dead.
ir_visitor_status ir_variable_refcount_visitor::visit_enter(ir_function_signature& signature) {
  // The body is walked here by hand, and the returned status keeps the walker from going over it
  // again.
  in_global_scope_ = false;
  ir_visit_list_elements(*this, signature.body);
  in_global_scope_ = true;
  return visit_continue_with_parent;
}

ir_visitor_status ir_variable_refcount_visitor::visit_leave(ir_assignment& assignment) {
  variable_ref_entry& entry = entry_for(assignment.lhs->variable_referenced());
  // The counts are equal only while every reference so far was a target. After `x = 1; y = x; x =
  // 2;` x has 3 references and 2 assignments, so just the first is listed.
  if (++entry.assigned_count == entry.referenced_count) entry.assignments.push_back(&assignment);
  return visit_continue;
}

}  // namespace brelind
