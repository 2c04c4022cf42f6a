// Moves the value of a local that is written once and read once to the place where it is read. This rebuilds the trees
// that the front end and inlining cut into statements.
#include <algorithm>

#include "compiler/glsl/ir/basic_block.h"
#include "compiler/glsl/ir/rvalue_visitor.h"
#include "compiler/glsl/ir/variable_refcount.h"
#include "compiler/glsl/passes/passes.h"

namespace brelind {
namespace {

// Without these limits, a long shader could become one tree too deep to walk, or take quadratic time.
constexpr unsigned max_grafted_nodes = 128;
constexpr unsigned max_distance = 256;

// Puts the value in the place of the variable, unless that place is part of a dereference.
class grafter final : public ir_rvalue_enter_visitor {
 public:
  using ir_rvalue_enter_visitor::visit_enter;
  grafter(const ir_variable* variable, ir_rvalue* value) : variable_(variable), value_(value) {}

  bool graft_into(ir_instruction& statement) {
    if (auto* branch = statement.as<ir_if>()) {
      rewrite_rvalue(branch->condition);
      if (!done_) branch->condition->accept(*this);
    } else if (auto* call = statement.as<ir_call>()) {
      // Out arguments are written, not read.
      if (std::ranges::none_of(call->callee->parameters, &ir_variable::is_written_parameter)) call->accept(*this);
    } else if (statement.is<ir_assignment>() || statement.is<ir_return>()) {
      statement.accept(*this);
    }
    return done_;
  }

 private:
  void rewrite_rvalue(ir_rvalue*& slot) override {
    if (!slot || slot->whole_variable_referenced() != variable_) return;
    slot = value_;
    done_ = true;
  }
  ir_visitor_status visit_enter(ir_dereference_array&) override { return visit_continue_with_parent; }
  ir_visitor_status visit_enter(ir_dereference_record&) override { return visit_continue_with_parent; }

  const ir_variable* variable_;
  ir_rvalue* value_;
  bool done_ = false;
};

// Two buffer variables can be the same memory, and an output can be fetched under another name.
bool may_alias(const ir_variable* a, const ir_variable* b) {
  return a == b || (a->mode == b->mode && (a->mode == ir_var_shader_storage || a->mode == ir_var_shader_out));
}

bool try_graft(ir_assignment& assignment, const ir_variable* variable, ir_instruction& last) {
  std::vector<const ir_variable*> inputs;
  unsigned nodes = 0;
  ir_visit_tree(*assignment.rhs, [&](ir_instruction& node) {
    ++nodes;
    if (const auto* deref = node.as<ir_dereference_variable>()) inputs.push_back(deref->var);
  });
  if (nodes > max_grafted_nodes) return false;

  grafter graft(variable, assignment.rhs);
  ir_instruction* statement = &assignment;
  for (unsigned distance = 0; statement != &last && distance < max_distance; ++distance) {
    statement = list_next(*statement);
    if (graft.graft_into(*statement)) {
      list_remove(assignment);
      return true;
    }
    if (const auto* write = statement->as<ir_assignment>()) {
      const ir_variable* written = write->lhs->variable_referenced();
      if (std::ranges::any_of(inputs, [&](const ir_variable* input) { return may_alias(input, written); })) break;
    }
  }
  return false;
}

}  // namespace

bool ir_graft_trees(ir_list& instructions) {
  ir_variable_refcount_visitor references;
  ir_hierarchical_visitor_run(references, instructions);
  const auto is_candidate = [&](ir_variable* variable) {
    if (!variable || variable->precise || variable->type->is_handle()) return false;
    const variable_ref_entry& entry = references.entry_for(variable);
    return entry.declared && !entry.is_global && entry.assigned_count == 1 && entry.referenced_count == 2;
  };

  bool progress = false;
  for_each_basic_block(instructions, [&](ir_instruction& first, ir_instruction& last) {
    for (ir_instruction* next = &first; next != &last;) {
      auto* assignment = std::exchange(next, list_next(*next))->as<ir_assignment>();
      ir_variable* variable = assignment ? ir_assignment_whole_variable_written(assignment) : nullptr;
      if (is_candidate(variable)) progress |= try_graft(*assignment, variable, last);
    }
  });
  return progress;
}

}  // namespace brelind
