// The two ways to visit GLSL IR. An `ir_visitor` gets one call for a node and descends by itself.
// An `ir_hierarchical_visitor` is led over the whole tree, and overrides only the classes that it cares about.
#pragma once

#include "compiler/glsl/ir/statement.h"
#include "util/function_ref.h"

namespace brelind {

class ir_visitor {
 public:
  virtual ~ir_visitor() = default;

  virtual void visit(ir_rvalue& error_value) {}
  // `virtual void visit(ir_variable&) = 0`, and so on for every class.
#define BRELIND_IR_VISIT(name) virtual void visit(ir_##name&) = 0;
  BRELIND_IR_CLASSES(BRELIND_IR_VISIT, BRELIND_IR_VISIT)
#undef BRELIND_IR_VISIT
};

// Leaves only functions, signatures, ifs, loops and jumps to its subclass.
class ir_control_flow_visitor : public ir_visitor {
 public:
  using ir_visitor::visit;
  void visit(ir_variable&) override {}
  void visit(ir_expression&) override {}
  void visit(ir_texture&) override {}
  void visit(ir_swizzle&) override {}
  void visit(ir_dereference_variable&) override {}
  void visit(ir_dereference_array&) override {}
  void visit(ir_dereference_record&) override {}
  void visit(ir_assignment&) override {}
  void visit(ir_constant&) override {}
  void visit(ir_call&) override {}
  void visit(ir_demote&) override {}
  void visit(ir_emit_vertex&) override {}
  void visit(ir_end_primitive&) override {}
  void visit(ir_barrier&) override {}
};

// Nodes that a visit inserts after the current one are visited too.
template <typename Node>
void ir_visit_list(const intrusive_list<Node>& list, ir_visitor& visitor) {
  for (Node& node : list) node.accept(visitor);
}

// A visit may remove the current node.
template <typename Node>
void ir_visit_list_safe(const intrusive_list<Node>& list, ir_visitor& visitor) {
  for (Node& node : removable(list)) node.accept(visitor);
}

using ir_node_callback = function_ref<void(ir_instruction&)>;

// Children are walked in the order of their fields, but an array index before its array. Not walked: the constants of
// a variable, the elements of a constant, and a call's callee and subroutine.
class ir_hierarchical_visitor {
 public:
  virtual ~ir_hierarchical_visitor() = default;

  // `visit` for the error value, variables, constants, variable dereferences, loop jumps and barriers;
  // `visit_enter` and `visit_leave` for the other classes. By default they run the callbacks and continue.
  virtual ir_visitor_status visit(ir_rvalue& error_value);
#define BRELIND_IR_LEAF(name) virtual ir_visitor_status visit(ir_##name&);
#define BRELIND_IR_BRANCH(name)                      \
  virtual ir_visitor_status visit_enter(ir_##name&); \
  virtual ir_visitor_status visit_leave(ir_##name&);
  BRELIND_IR_CLASSES(BRELIND_IR_LEAF, BRELIND_IR_BRANCH)
#undef BRELIND_IR_LEAF
#undef BRELIND_IR_BRANCH

  // The innermost statement around the visited node: where a pass inserts what must run before it.
  ir_instruction* current_statement = nullptr;
  // Inside the target of an assignment or of a call's result, but not in an array index there.
  bool in_assignee = false;
  ir_node_callback enter_callback;
  ir_node_callback leave_callback;
};

// A visit may remove or replace the current node; nodes that it inserts beside it are not visited.
template <typename Node>
ir_visitor_status ir_visit_list_elements(ir_hierarchical_visitor& visitor, const intrusive_list<Node>& list,
                                         bool is_statement_list = true) {
  ir_instruction* const outer_statement = visitor.current_statement;
  ir_visitor_status status = visit_continue;
  for (Node& node : removable(list)) {
    if (is_statement_list) visitor.current_statement = &node;
    status = node.accept(visitor);
    if (status != visit_continue) break;
  }
  if (status != visit_stop) visitor.current_statement = outer_statement;
  return status;
}

inline ir_visitor_status ir_hierarchical_visitor_run(ir_hierarchical_visitor& visitor, const ir_list& instructions) {
  return ir_visit_list_elements(visitor, instructions);
}

// Calls `enter` before, and `leave` after, the children of every node from `root` down.
void ir_visit_tree(ir_instruction& root, ir_node_callback enter, ir_node_callback leave = nullptr);

}  // namespace brelind
