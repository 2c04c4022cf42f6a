// Bases for passes that look at, and may replace, every rvalue in an operand position.
// The sampler of a lookup and the targets of assignments and calls are not offered, though the rvalues inside them are.
#pragma once

#include "compiler/glsl/ir/visitor.h"

namespace brelind {

// clang-format off
#define BRELIND_IR_CLASSES_WITH_OPERANDS(X)                                                                        \
  X(ir_expression) X(ir_texture) X(ir_swizzle) X(ir_dereference_array) X(ir_dereference_record) X(ir_assignment)   \
  X(ir_call) X(ir_return) X(ir_discard) X(ir_if) X(ir_emit_vertex) X(ir_end_primitive)
// clang-format on

class ir_rvalue_base_visitor : public ir_hierarchical_visitor {
 public:
  // May store another rvalue in the slot. Absent operands are offered too: a return without a value, a discard
  // without a condition and a lookup without a projector give a null slot, which the hook must accept.
  virtual void rewrite_rvalue(ir_rvalue*& slot) = 0;

 protected:
  // Offer the operands of one node; they always continue.
#define BRELIND_IR_OFFER(type) ir_visitor_status offer_operands(type&);
  BRELIND_IR_CLASSES_WITH_OPERANDS(BRELIND_IR_OFFER)
#undef BRELIND_IR_OFFER

 private:
  ir_visitor_status offer(ir_rvalue*& slot);
};

// Offers operands on leaving their node: inner values come first, and a replacement is not walked.
class ir_rvalue_visitor : public ir_rvalue_base_visitor {
 public:
  using ir_rvalue_base_visitor::visit_leave;
#define BRELIND_IR_LEAVE(type) \
  ir_visitor_status visit_leave(type& node) override { return offer_operands(node); }
  BRELIND_IR_CLASSES_WITH_OPERANDS(BRELIND_IR_LEAVE)
#undef BRELIND_IR_LEAVE
};

// Offers operands on entering their node: outer values come first, and a replacement is walked next.
class ir_rvalue_enter_visitor : public ir_rvalue_base_visitor {
 public:
  using ir_rvalue_base_visitor::visit_enter;
#define BRELIND_IR_ENTER(type) \
  ir_visitor_status visit_enter(type& node) override { return offer_operands(node); }
  BRELIND_IR_CLASSES_WITH_OPERANDS(BRELIND_IR_ENTER)
#undef BRELIND_IR_ENTER
};

}  // namespace brelind
