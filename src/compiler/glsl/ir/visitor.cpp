/*
 * Dispatches a node to the visit method of its class and leads hierarchical visitors through its
 * children. Both `accept` methods switch on `node_type`, with cases generated from the one class
 * list. A leaf gets a single `visit`; a branch goes through `walk_branch`, which runs
 * `visit_enter`, the matching `walk_children` and `visit_leave`, as long as each step returns
 * `visit_continue`. `visit_stop` is passed up through all levels and ends the walk.
 */
#include "compiler/glsl/ir/visitor.h"

namespace brelind {
namespace {

using walker = ir_hierarchical_visitor;

ir_visitor_status run_callback(ir_node_callback callback, ir_instruction& node) {
  if (callback) callback(node);
  return visit_continue;
}

ir_visitor_status run_both_callbacks(walker& v, ir_instruction& node) {
  // A leaf has no children to walk between the two callbacks, so they run back to back.
  run_callback(v.enter_callback, node);
  return run_callback(v.leave_callback, node);
}

ir_visitor_status walk_optional(walker& v, ir_instruction* child) { return child ? child->accept(v) : visit_continue; }

ir_visitor_status walk_with_assignee(walker& v, ir_instruction* child, bool in_assignee) {
  // Targets and indices nest, so the outer value is put back, even after a stop. In `a[i] = x` the
  // target sets true, the index sets false, and true is back before `a` is walked.
  const bool outer = std::exchange(v.in_assignee, in_assignee);
  const ir_visitor_status status = walk_optional(v, child);
  v.in_assignee = outer;
  return status;
}

// A child that skips its siblings normally skips the parent's `visit_leave` too. After this it does not.
ir_visitor_status still_leave(ir_visitor_status status) { return status == visit_stop ? visit_stop : visit_continue; }

// The children of each class; anything but `visit_continue` skips `visit_leave`.

ir_visitor_status walk_children(walker& v, ir_loop& loop) {
  return still_leave(ir_visit_list_elements(v, loop.body_instructions));
}
ir_visitor_status walk_children(walker& v, ir_function& function) {
  // Signatures are not statements: `false` leaves `current_statement` at the function while they
  // are visited.
  return still_leave(ir_visit_list_elements(v, function.signatures, false));
}
ir_visitor_status walk_children(walker& v, ir_swizzle& swizzle) { return still_leave(swizzle.val->accept(v)); }
ir_visitor_status walk_children(walker& v, ir_dereference_record& deref) {
  return still_leave(deref.record->accept(v));
}
// The status is passed on as it is, so a leaf child that skips its siblings also skips this node's
// `visit_leave`. A branch child can't do that, as `walk_branch` returns only stop or continue.
ir_visitor_status walk_children(walker& v, ir_return& jump) { return walk_optional(v, jump.value); }
ir_visitor_status walk_children(walker& v, ir_discard& discard) { return walk_optional(v, discard.condition); }
ir_visitor_status walk_children(walker& v, ir_demote&) { return visit_continue; }
ir_visitor_status walk_children(walker& v, ir_emit_vertex& emit) { return emit.stream->accept(v); }
ir_visitor_status walk_children(walker& v, ir_end_primitive& end) { return end.stream->accept(v); }

ir_visitor_status walk_children(walker& v, ir_function_signature& signature) {
  // A skip among the parameters ends just that list; the body is walked all the same.
  if (ir_visit_list_elements(v, signature.parameters) == visit_stop) return visit_stop;
  return still_leave(ir_visit_list_elements(v, signature.body));
}

ir_visitor_status walk_children(walker& v, ir_expression& expression) {
  // A skip leaves out the remaining operands, but `visit_leave` still runs.
  for (unsigned i = 0; i < expression.num_operands; ++i)
    if (const ir_visitor_status status = expression.operands[i]->accept(v)) return still_leave(status);
  return visit_continue;
}

ir_visitor_status walk_children(walker& v, ir_texture& texture) {
  if (const ir_visitor_status status = texture.sampler->accept(v)) return status;
  // Operands that the texture operation lacks are null and are passed over.
  for (const auto slot : ir_texture::operand_slots)
    if (const ir_visitor_status status = walk_optional(v, texture.*slot)) return status;
  return visit_continue;
}

ir_visitor_status walk_children(walker& v, ir_dereference_array& deref) {
  // An index is read even when the element is written, hence `false`. A skip in the index leaves
  // out the array as well.
  if (const ir_visitor_status status = walk_with_assignee(v, deref.array_index, false)) return status;
  return still_leave(deref.array->accept(v));
}

ir_visitor_status walk_children(walker& v, ir_assignment& assignment) {
  // The target comes before the value, so a visitor meets the written variable ahead of those that
  // are read.
  if (const ir_visitor_status status = walk_with_assignee(v, assignment.lhs, true)) return status;
  return assignment.rhs->accept(v);
}

ir_visitor_status walk_children(walker& v, ir_call& call) {
  // A call without a result has a null `return_deref`. Arguments are not marked as assignees, not
  // even those for out parameters; a visitor that cares has to look at the callee's signature.
  if (const ir_visitor_status status = walk_with_assignee(v, call.return_deref, true)) return status;
  return still_leave(ir_visit_list_elements(v, call.actual_parameters, false));
}

ir_visitor_status walk_children(walker& v, ir_if& branch) {
  // A skip in the condition leaves out both lists and `visit_leave`; one in the then list leaves
  // out the else list only.
  if (const ir_visitor_status status = branch.condition->accept(v)) return status;
  if (const ir_visitor_status status = ir_visit_list_elements(v, branch.then_instructions)) return still_leave(status);
  return still_leave(ir_visit_list_elements(v, branch.else_instructions));
}

template <typename Node>
ir_visitor_status walk_branch(walker& v, Node& node) {
  // By returning `visit_continue_with_parent` a visitor prunes this node's children and its
  // `visit_leave`. That status becomes `visit_continue` below, so the node's siblings are still
  // visited.
  ir_visitor_status status = v.visit_enter(node);
  if (status == visit_continue) status = walk_children(v, node);
  if (status == visit_continue) return v.visit_leave(node);
  return status == visit_stop ? visit_stop : visit_continue;
}

}  // namespace

void ir_instruction::accept(ir_visitor& visitor) {
#define VISIT(name) \
  case ir_type_##name: return visitor.visit(static_cast<ir_##name&>(*this));
  switch (node_type) {
    BRELIND_IR_CLASSES(VISIT, VISIT)
    case ir_type_error: return visitor.visit(static_cast<ir_rvalue&>(*this));
  }
}

ir_visitor_status ir_instruction::accept(ir_hierarchical_visitor& visitor) {
#define WALK(name) \
  case ir_type_##name: return walk_branch(visitor, static_cast<ir_##name&>(*this));
  switch (node_type) {
    // `VISIT` serves this switch too: the same text returns a status here and nothing in the other
    // `accept`.
    BRELIND_IR_CLASSES(VISIT, WALK)
    case ir_type_error: return visitor.visit(static_cast<ir_rvalue&>(*this));
  }
}

#define DEFAULT_LEAF(name) \
  ir_visitor_status ir_hierarchical_visitor::visit(ir_##name& node) { return run_both_callbacks(*this, node); }
#define DEFAULT_BRANCH(name)                                                \
  ir_visitor_status ir_hierarchical_visitor::visit_enter(ir_##name& node) { \
    return run_callback(enter_callback, node);                              \
  }                                                                         \
  ir_visitor_status ir_hierarchical_visitor::visit_leave(ir_##name& node) { return run_callback(leave_callback, node); }
// The error value is a plain `ir_rvalue` outside the class list, so it needs its own line.
DEFAULT_LEAF(rvalue)
BRELIND_IR_CLASSES(DEFAULT_LEAF, DEFAULT_BRANCH)

void ir_visit_tree(ir_instruction& root, ir_node_callback enter, ir_node_callback leave) {
  // The base class overrides nothing, so the callbacks do all the work. They can't stop the walk,
  // and its status is dropped.
  ir_hierarchical_visitor visitor;
  visitor.enter_callback = enter;
  visitor.leave_callback = leave;
  root.accept(visitor);
}

}  // namespace brelind
