/*
 * Reduces assignment targets to a plain dereference with a write mask, and tells which variable an
 * assignment overwrites entirely.
 */
#include "compiler/glsl/ir/statement.h"

#include "util/numeric/bits.h"

namespace brelind {

// The full mask, 0b111 for a vec3, must be in place before the target is set, because swizzles are
// translated from it.
ir_assignment::ir_assignment(ir_rvalue* lhs, ir_rvalue* rhs)
    : rhs(rhs), write_mask(glsl_type_is_vector_or_scalar(rhs->type) ? bit_mask(rhs->type->vector_elements) : 0) {
  ir_assignment_set_lhs(this, lhs);
}

void ir_assignment_set_lhs(ir_assignment* assignment, ir_rvalue* lhs) {
  if (lhs->is<ir_swizzle>()) {
    // For each component of the target so far, the component of `rhs` that it receives.
    std::array<uint8_t, 4> sources = {0, 1, 2, 3};
    // Peels swizzles from the outside in. For `v.zx = r`, the mask 0b11 becomes 0b101, with
    // `sources[2]` = 0 and `sources[0]` = 1; packing from the lowest bit then gives `r.yx`.
    for (; const auto* swizzle = lhs->as<ir_swizzle>(); lhs = swizzle->val) {
      // A copy is needed because entries are overwritten while others are still to be read, as
      // with `v.yx`.
      const auto outer_sources = sources;
      const unsigned outer_mask = std::exchange(assignment->write_mask, 0);
      for (unsigned i = 0; i < swizzle->mask.num_components; ++i) {
        if (!(outer_mask & bit(i))) continue;
        assignment->write_mask |= bit(swizzle->mask.components[i]);
        sources[swizzle->mask.components[i]] = outer_sources[i];
      }
    }
    ir_swizzle_mask packed;
    for (unsigned written = assignment->write_mask; written;) packed.push_back(sources[pop_lowest_bit(written)]);
    assignment->rhs = tree_new<ir_swizzle>(tree_parent(assignment), assignment->rhs, packed);
  }
  assignment->lhs = lhs->as<ir_dereference>();
  assert(assignment->lhs);
}

ir_variable* ir_assignment_whole_variable_written(const ir_assignment* assignment) {
  ir_variable* variable = assignment->lhs->whole_variable_referenced();
  // Writing `xy` of a vec4 has the mask 0b0011 rather than 0b1111, and so counts as partial.
  const bool is_partial = variable && glsl_type_is_true_vector(variable->type) &&
                          assignment->write_mask != bit_mask(variable->type->vector_elements);
  return is_partial ? nullptr : variable;
}

}  // namespace brelind
