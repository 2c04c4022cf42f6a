// Turns long chains of one associative operation into balanced trees, whose operations depend less on each other.
#include <algorithm>
#include <bit>
#include <vector>

#include "compiler/glsl/passes/passes.h"
#include "compiler/glsl/passes/rewrite.h"

namespace brelind {
namespace {

bool is_associative(ir_op op) {
  using enum ir_op;
  constexpr ir_op associative[] = {add, mul, bit_and, bit_xor, bit_or, logic_and, logic_xor, logic_or, min, max};
  return std::ranges::count(associative, op);
}

// A tree of one operation and type, over variables and at most one constant; several are left to constant folding.
struct reduction {
  bool collect(ir_rvalue& node, unsigned depth) {
    if (const auto* link = node.as<ir_expression>()) {
      return link->operation == root.operation && link->type == root.type && !has_matrix_operand(*link) &&
             collect(*link->operands[0], depth + 1) && collect(*link->operands[1], depth + 1);
    }
    const ir_rvalue& leaf = without_swizzles(node);
    if (leaf.is<ir_constant>() ? std::exchange(has_constant, true) : !leaf.is<ir_dereference_variable>()) return false;
    leaves.push_back(&node);
    height = std::max(height, depth);
    return true;
  }

  const ir_expression& root;
  std::vector<ir_rvalue*> leaves;
  unsigned height = 0;
  bool has_constant = false;
};

ir_rvalue* balanced(ir_op op, std::span<ir_rvalue* const> leaves) {
  if (leaves.size() == 1) return leaves[0];
  const size_t half = leaves.size() / 2;
  return ir_build_expr2(op, balanced(op, leaves.first(half)), balanced(op, leaves.subspan(half)));
}

ir_rvalue* rebalance_reduction(ir_expression& root, ir_instruction& statement) {
  if (!is_associative(root.operation) || is_exact_statement(statement)) return nullptr;
  reduction tree{root};
  if (!tree.collect(root, 0) || tree.height <= std::bit_width(tree.leaves.size() - 1)) return nullptr;
  return balanced(root.operation, tree.leaves);
}

}  // namespace

bool ir_rebalance_reductions(ir_list& instructions) {
  return rewrite_expressions(instructions, rewrite_order::operands_last, rebalance_reduction);
}

}  // namespace brelind
