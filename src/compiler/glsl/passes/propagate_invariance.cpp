// Marks every variable that feeds an invariant or precise one in the same way.
#include <vector>

#include "compiler/glsl/ir/visitor.h"
#include "compiler/glsl/passes/passes.h"

namespace brelind {
namespace {

struct assignment_collector final : ir_hierarchical_visitor {
  ir_visitor_status visit_enter(ir_assignment& assignment) override {
    assignments.push_back(&assignment);
    return visit_continue_with_parent;
  }
  std::vector<ir_assignment*> assignments;
};

bool mark_inputs(ir_assignment& assignment) {
  const ir_variable& target = *assignment.lhs->variable_referenced();
  bool progress = false;
  ir_visit_tree(assignment, [&](ir_instruction& node) {
    const auto* deref = node.as<ir_dereference_variable>();
    if (!deref) return;
    if (target.invariant) progress |= !std::exchange(deref->var->invariant, true);
    if (target.precise) progress |= !std::exchange(deref->var->precise, true);
  });
  return progress;
}

}  // namespace

bool ir_propagate_invariant_precise(ir_list& instructions) {
  assignment_collector collector;
  ir_hierarchical_visitor_run(collector, instructions);
  // Backwards, against the flow of values, so that straight code needs one sweep.
  const auto sweep = [&] {
    bool changed = false;
    for (auto it = collector.assignments.rbegin(); it != collector.assignments.rend(); ++it)
      if (ir_assignment_is_exact(*it)) changed |= mark_inputs(**it);
    return changed;
  };
  bool progress = false;
  while (sweep()) progress = true;
  return progress;
}

}  // namespace brelind
