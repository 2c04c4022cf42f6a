/*
 * Moves selected values out of their expressions: the visitor tests each rvalue slot it is given
 * and replaces a match with a read of a new temporary.
 */
#include "compiler/glsl/ir/flatten.h"

#include "compiler/glsl/ir/builder.h"
#include "compiler/glsl/ir/rvalue_visitor.h"

namespace brelind {
namespace {

class ir_expression_flattening_visitor final : public ir_rvalue_visitor {
 public:
  explicit ir_expression_flattening_visitor(function_ref<bool(const ir_rvalue&)> is_selected)
      : is_selected_(is_selected) {}

  void rewrite_rvalue(ir_rvalue*& slot) override {
    if (!slot || !is_selected_(*slot)) return;
    auto* temporary = tree_new<ir_variable>(tree_parent(slot), slot->type, "flattening_tmp", ir_var_temporary);
    // Declaration and assignment go before the statement in this order, so the value is ready when
    // it is read.
    list_insert_before(*current_statement, *temporary);
    list_insert_before(*current_statement,
                       *tree_new<ir_assignment>(tree_parent(slot), ir_build_deref(temporary), slot));
    // The assignment now holds the old expression, so the slot needs a dereference of its own.
    slot = ir_build_deref(temporary);
  }

 private:
  function_ref<bool(const ir_rvalue&)> is_selected_;
};

}  // namespace

void flatten_expressions(ir_list& instructions, function_ref<bool(const ir_rvalue&)> is_selected) {
  ir_expression_flattening_visitor visitor(is_selected);
  ir_hierarchical_visitor_run(visitor, instructions);
}

}  // namespace brelind
