/*
 * Walks a shader's expressions and puts the callback's replacement into the slot that held the
 * original. The requested order selects the base visitor, and the rest of the visitor is the same
 * for both.
 */
#include "compiler/glsl/passes/rewrite.h"

#include "compiler/glsl/ir/rvalue_visitor.h"

namespace brelind {
namespace {

template <typename Base>
struct rewriting_visitor final : Base {
  explicit rewriting_visitor(expression_rewriter rewrite) : rewrite(rewrite) {}

  void rewrite_rvalue(ir_rvalue*& slot) override {
    auto* expression = slot ? slot->as<ir_expression>() : nullptr;
    ir_rvalue* replacement = expression ? rewrite(*expression, *this->current_statement) : nullptr;
    if (!replacement) return;
    // The width comes from the old expression after the callback has run, so a callback that edits
    // it in place must leave its type alone.
    slot = ir_notation::value(replacement).spread(expression->type->vector_elements).node();
    progress = true;
  }

  bool run(ir_list& instructions) {
    ir_hierarchical_visitor_run(*this, instructions);
    return progress;
  }

  expression_rewriter rewrite;
  bool progress = false;
};

}  // namespace

bool rewrite_expressions(ir_list& instructions, rewrite_order order, expression_rewriter rewrite) {
  if (order == rewrite_order::operands_first) return rewriting_visitor<ir_rvalue_visitor>(rewrite).run(instructions);
  return rewriting_visitor<ir_rvalue_enter_visitor>(rewrite).run(instructions);
}

}  // namespace brelind
