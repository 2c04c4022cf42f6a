/*
 * Hands the operand slots of each kind of node to `rewrite_rvalue`, by reference, so that the hook
 * can swap an operand in place. The enter and leave visitors share these functions and differ only
 * in when they call them. Call arguments live in a list instead of pointer members, and need an
 * extra step to put a replacement in.
 */
#include "compiler/glsl/ir/rvalue_visitor.h"

namespace brelind {

ir_visitor_status ir_rvalue_base_visitor::offer(ir_rvalue*& slot) {
  rewrite_rvalue(slot);
  return visit_continue;
}

ir_visitor_status ir_rvalue_base_visitor::offer_operands(ir_swizzle& node) { return offer(node.val); }
ir_visitor_status ir_rvalue_base_visitor::offer_operands(ir_dereference_record& node) { return offer(node.record); }
ir_visitor_status ir_rvalue_base_visitor::offer_operands(ir_assignment& node) { return offer(node.rhs); }
ir_visitor_status ir_rvalue_base_visitor::offer_operands(ir_return& node) { return offer(node.value); }
ir_visitor_status ir_rvalue_base_visitor::offer_operands(ir_discard& node) { return offer(node.condition); }
ir_visitor_status ir_rvalue_base_visitor::offer_operands(ir_if& node) { return offer(node.condition); }
ir_visitor_status ir_rvalue_base_visitor::offer_operands(ir_emit_vertex& node) { return offer(node.stream); }
ir_visitor_status ir_rvalue_base_visitor::offer_operands(ir_end_primitive& node) { return offer(node.stream); }

ir_visitor_status ir_rvalue_base_visitor::offer_operands(ir_expression& node) {
  for (ir_rvalue*& operand : node.used_operands()) offer(operand);
  return visit_continue;
}

// The operands that every lookup has a slot for, then those of its kind.
ir_visitor_status ir_rvalue_base_visitor::offer_operands(ir_texture& node) {
  using enum ir_texture_op;
  for (ir_rvalue** slot : {&node.coordinate, &node.projector, &node.shadow_comparator, &node.offset, &node.clamp})
    offer(*slot);
  switch (node.op) {
    case txd: offer(node.lod_info); return offer(node.dpdy);
    case txb:
    case txl:
    case txf:
    case txs:
    case txf_ms:
    case tg4: return offer(node.lod_info);
    case tex:
    case lod:
    case query_levels:
    case texture_samples:
    case samples_identical: return visit_continue;
  }
  return visit_continue;
}

ir_visitor_status ir_rvalue_base_visitor::offer_operands(ir_dereference_array& node) {
  // An index is read even when the element is being written, as `i` is in `a[i] = x`, so the flag
  // is cleared for it and restored before the array itself is offered.
  const bool outer = std::exchange(in_assignee, false);
  offer(node.array_index);
  in_assignee = outer;
  return offer(node.array);
}

ir_visitor_status ir_rvalue_base_visitor::offer_operands(ir_call& node) {
  for (ir_rvalue& argument : removable(node.actual_parameters)) {
    // The hook changes only this local pointer. If it then differs from the argument, the new node
    // must be linked into the list in its place.
    ir_rvalue* slot = &argument;
    offer(slot);
    if (slot != &argument) list_replace(argument, *slot);
  }
  return visit_continue;
}

}  // namespace brelind
