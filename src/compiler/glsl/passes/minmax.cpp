// Removes the operands of min and max that constant bounds keep from ever being the result.
#include <algorithm>
#include <cmath>

#include "compiler/glsl/passes/passes.h"
#include "compiler/glsl/passes/rewrite.h"

namespace brelind {
namespace {

// One number for each component. Those that a type lacks repeat its first.
using bound = std::array<double, 4>;
// Infinite bounds say that nothing is known, or that every result matters.
constexpr bound no_lower = {-INFINITY, -INFINITY, -INFINITY, -INFINITY},
                no_upper = {INFINITY, INFINITY, INFINITY, INFINITY};

struct range {
  bound lower = no_lower, upper = no_upper;
};

bound extreme(bool smaller, bound a, const bound& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] = smaller ? std::min(a[i], b[i]) : std::max(a[i], b[i]);
  return a;
}

// All components must satisfy the comparison, because an operand can only be dropped as a whole.
bool is_at_most(const bound& a, const bound& b) { return std::ranges::equal(a, b, std::less_equal()); }

ir_expression* as_minmax(ir_rvalue* value) {
  auto* expression = value->as<ir_expression>();
  return expression && (expression->operation == ir_op::min || expression->operation == ir_op::max) ? expression
                                                                                                    : nullptr;
}

// Bounds combine by the operation itself: in min(x, 3), x is unbounded and 3 has the range [3, 3],
// which gives an upper bound of 3 and no lower one.
range value_range(ir_rvalue* value) {
  if (const ir_expression* expression = as_minmax(value)) {
    const bool is_min = expression->operation == ir_op::min;
    const range a = value_range(expression->operands[0]), b = value_range(expression->operands[1]);
    return {extreme(is_min, a.lower, b.lower), extreme(is_min, a.upper, b.upper)};
  }
  // A double cannot hold every 64-bit integer.
  const auto* constant = value->as<ir_constant>();
  if (!constant || constant->type->is_integer_64()) return {};
  bound exact;
  for (unsigned i = 0; i < exact.size(); ++i)
    exact[i] = ir_constant_double_at(constant, i < constant->type->vector_elements ? i : 0);
  // A NaN in any component makes the whole constant unbounded, since comparisons with it would
  // prove nothing.
  return std::ranges::any_of(exact, [](double x) { return std::isnan(x); }) ? range{} : range{exact, exact};
}

// Whatever uses the value cannot tell apart results below `relevant.lower`, nor those above `relevant.upper`.
ir_rvalue* prune_minmax_tree(ir_rvalue* value, const range& relevant, bool& progress) {
  ir_expression* expression = as_minmax(value);
  if (!expression) return value;
  const bool is_min = expression->operation == ir_op::min;
  for (unsigned i : {0, 1}) {
    ir_rvalue *&operand = expression->operands[i], *other = expression->operands[1 - i];
    range narrowed = relevant;
    if (is_min)
      narrowed.upper = extreme(true, relevant.upper, value_range(other).upper);
    else
      narrowed.lower = extreme(false, relevant.lower, value_range(other).lower);

    const range own = value_range(operand);
    // An operand goes when it can never decide the result. In min(max(x, 5), 3) the first operand
    // is at least 5, while 3 caps what matters, so 3 <= 5 drops it and leaves 3.
    if (is_min ? is_at_most(narrowed.upper, own.lower) : is_at_most(own.upper, narrowed.lower)) {
      progress = true;
      // The other operand is pruned with the original limits, as the dropped one no longer
      // restricts anything. It may be a scalar beside a vector, hence the spreading to the old
      // width.
      return ir_notation::value(prune_minmax_tree(other, relevant, progress))
          .spread(value->type->vector_elements)
          .node();
    }
    // The narrowed limits reach into nested operations: in min(max(min(x, 7), 2), 5) the outer 5
    // makes the 7 useless. Storing the result at once lets the second round judge by the operand
    // that really remains.
    operand = prune_minmax_tree(operand, narrowed, progress);
  }
  // Two constants can both survive when neither wins in every component: min(vec2(1, 4), vec2(3,
  // 2)) folds to vec2(1, 2).
  if (!expression->operands[0]->is<ir_constant>() || !expression->operands[1]->is<ir_constant>()) return expression;
  progress = true;
  return expression->fold_constant(tree_parent(expression));
}

}  // namespace

bool ir_prune_minmax(ir_list& instructions) {
  return rewrite_expressions(instructions, rewrite_order::operands_last, [](ir_expression& root, ir_instruction&) {
    bool progress = false;
    // Pruning may edit the tree in place and return the same root, so the flag and not the pointer
    // tells whether anything changed.
    ir_rvalue* pruned = prune_minmax_tree(&root, {}, progress);
    return progress ? pruned : nullptr;
  });
}

}  // namespace brelind
