// Removes ifs that decide nothing, and joins an if with the only statement of its body when that is an if too.
#include "compiler/glsl/ir/builder.h"
#include "compiler/glsl/ir/visitor.h"
#include "compiler/glsl/passes/passes.h"

namespace brelind {
namespace {

// Inner ifs come before those around them.
bool transform_ifs(ir_list& instructions, bool (*transform)(ir_if&)) {
  struct visitor final : ir_hierarchical_visitor {
    // An assignment contains no ifs, so its operands are skipped.
    ir_visitor_status visit_enter(ir_assignment&) override { return visit_continue_with_parent; }
    // Runs on the way out, when the body is already transformed. An outer if that loses its last
    // inner one is thus found empty in the same walk.
    ir_visitor_status visit_leave(ir_if& branch) override {
      progress |= transform(branch);
      return visit_continue;
    }
    bool (*transform)(ir_if&);
    bool progress = false;
  } walk;
  walk.transform = transform;
  ir_hierarchical_visitor_run(walk, instructions);
  return walk.progress;
}

bool simplify_if(ir_if& branch) {
  // With both branches empty the condition does not matter and need not be constant.
  if (branch.then_instructions.empty() && branch.else_instructions.empty()) {
    list_remove(branch);
  } else if (const ir_constant* condition = branch.condition->fold_constant(tree_parent(&branch))) {
    (ir_constant_bool_at(condition, 0) ? branch.then_instructions : branch.else_instructions).move_before(branch);
    list_remove(branch);
  } else if (branch.then_instructions.empty()) {
    // Turns if (a) {} else { s } into if (!a) { s }. This also provides the empty else branch that
    // flatten_nested_if asks for.
    branch.condition = ir_build_logic_not(branch.condition);
    branch.then_instructions = std::move(branch.else_instructions);
  } else {
    return false;
  }
  return true;
}

bool flatten_nested_if(ir_if& outer) {
  // An else branch on either if rules out joining them, since the joint condition could not tell
  // which of the two tests had failed.
  if (!outer.else_instructions.empty() || !outer.then_instructions.is_singular()) return false;
  auto* inner = outer.then_instructions.first()->as<ir_if>();
  if (!inner || !inner->else_instructions.empty()) return false;
  // if (a) { if (b) { s } } becomes if (a && b) { s }. The inner condition is taken over before
  // the next line replaces the list that holds the inner if.
  outer.condition = ir_build_logic_and(outer.condition, inner->condition);
  outer.then_instructions = std::move(inner->then_instructions);
  return true;
}

}  // namespace

bool ir_simplify_ifs(ir_list& instructions) { return transform_ifs(instructions, simplify_if); }

bool ir_flatten_nested_ifs(ir_list& instructions) { return transform_ifs(instructions, flatten_nested_if); }

}  // namespace brelind
