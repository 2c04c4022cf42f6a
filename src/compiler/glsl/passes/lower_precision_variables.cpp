// Gives mediump and lowp variables 16-bit types, and converts wherever they meet 32-bit code.
#include "compiler/glsl/ir/notation.h"
#include "compiler/glsl/ir/rvalue_visitor.h"
#include "compiler/glsl/passes/precision.h"

namespace brelind {
namespace {

using namespace ir_notation;

bool is_16bit(const glsl_type* type) { return glsl_type_strip_arrays(type)->is_16bit(); }

// If the node is a part of a variable that has been narrowed since the node was made, narrows the node too.
bool retype_deref_chain(ir_rvalue& node) {
  // Nodes keep the type they were made with, so after a variable is narrowed, its dereferences
  // still claim 32 bits. The correction starts at the variable and passes outwards through indices
  // and swizzles. The result is true only when this call changed the node; a second call on the
  // same node returns false.
  bool is_stale = false;
  if (const auto* deref = node.as<ir_dereference_variable>())
    is_stale = is_16bit(deref->var->type) && has_16bit_form(node.type);
  else if (auto* element = node.as<ir_dereference_array>())
    is_stale = retype_deref_chain(*element->array);
  else if (auto* swizzle = node.as<ir_swizzle>())
    is_stale = retype_deref_chain(*swizzle->val);
  if (is_stale) node.type = lower_precision_type(false, node.type);
  return is_stale;
}

// Narrowing a value that was just widened gives it back.
ir_rvalue* narrowed(ir_rvalue* value) {
  const auto* conversion = value->as<ir_expression>();
  const bool was_widened = conversion && (conversion->operation == ir_op::f162f ||
                                          conversion->operation == ir_op::i2i || conversion->operation == ir_op::u2u);
  return was_widened ? conversion->operands[0] : convert_precision(false, value);
}

// Conversions take no arrays, so those go element by element.
void emit_conversion_copy(const emitter& out, ir_rvalue* destination, ir_rvalue* source) {
  // The destination's type sets the direction of the conversion. Arrays of arrays recurse until an
  // element is no longer an array.
  if (!destination->type->is_array())
    return out.assign(destination, convert_precision(!is_16bit(destination->type), source));
  for (unsigned i = 0; i < destination->type->length; ++i)
    emit_conversion_copy(out, copy_of(destination)[i].node(), copy_of(source)[i].node());
}

class lower_variables_visitor final : public ir_rvalue_enter_visitor {
 public:
  using ir_rvalue_enter_visitor::visit;
  using ir_rvalue_enter_visitor::visit_enter;
  explicit lower_variables_visitor(const stage_compiler_options& options) : options_(options) {}

  // A declaration comes before the uses of its variable.
  ir_visitor_status visit(ir_variable& variable) override {
    if (!can_narrow(variable)) return visit_continue;
    // The constant is cloned before it is narrowed, as other nodes may refer to the same one and
    // still expect 32 bits.
    for (ir_constant** constant : {&variable.constant_value, &variable.constant_initializer})
      if (*constant) lower_constant_precision(*(*constant = (*constant)->clone(&variable)));
    variable.type = lower_precision_type(false, variable.type);
    return visit_continue;
  }

  void rewrite_rvalue(ir_rvalue*& slot) override {
    if (!slot) return;
    // The conversion is seen before its operand. If the operand reads a narrowed variable, it
    // already has 16 bits and takes the conversion's place: f2fmp(x) becomes x. Seen the other way
    // round, x would first have been widened. Other expressions stay, and their operands are
    // offered in turn.
    if (auto* conversion = slot->as<ir_expression>()) {
      const ir_op op = conversion->operation;
      if ((op == ir_op::f2fmp || op == ir_op::i2imp || op == ir_op::u2ump) &&
          retype_deref_chain(*conversion->operands[0]))
        slot = conversion->operands[0];
    } else if (const glsl_type* full = slot->type; retype_deref_chain(*slot)) {
      // A narrowed value that is read by 32-bit code is widened at that spot. An array cannot be
      // converted in one expression and goes through a temporary.
      slot = full->is_array() ? widened_array(slot, full) : convert_precision(true, slot);
    }
  }

  ir_visitor_status visit_enter(ir_assignment& assignment) override {
    // The target is retyped here and not left to rewrite_rvalue, which would wrap it in a
    // conversion that cannot be written to.
    const bool narrow_target = retype_deref_chain(*assignment.lhs);
    if (!assignment.lhs->type->is_array()) {
      // If the right side is a narrowed variable too, the conversion added here is dropped again
      // when the operands are offered, and x = y remains a plain copy.
      if (narrow_target) assignment.rhs = narrowed(assignment.rhs);
      return offer_operands(assignment);
    }
    // Both sides are brought up to date before their widths are compared. Arrays of equal width
    // are copied whole; otherwise one assignment per innermost element replaces the statement.
    retype_deref_chain(*assignment.rhs);
    if (is_16bit(assignment.lhs->type) == is_16bit(assignment.rhs->type)) return visit_continue;
    ir_list copies;
    emit_conversion_copy({{&copies, tree_parent(&assignment)}}, assignment.lhs, assignment.rhs);
    // The walk will not come to the new copies by itself, so they are visited here, which also
    // corrects stale nodes in their indices.
    ir_hierarchical_visitor_run(*this, copies);
    copies.move_before(assignment);
    list_remove(assignment);
    return visit_continue_with_parent;
  }

  // Parameters and results keep 32 bits, so narrow variables receive them through temporaries.
  ir_visitor_status visit_enter(ir_call& call) override {
    ir_list copies_in, copies_out;
    const emitter before{{&copies_in, tree_parent(&call)}}, after{{&copies_out, tree_parent(&call)}};
    // Makes a 32-bit temporary to pass in place of a narrowed target. It is filled before the call
    // only if the callee reads it, as for inout, and copied back to the target after the call.
    const auto stand_in = [&](ir_rvalue& target, bool is_read) {
      const value wide = before.temporary(lower_precision_type(true, target.type), "lowerp");
      if (is_read) emit_conversion_copy(before, wide.node(), copy_of(&target).node());
      emit_conversion_copy(after, copy_of(&target).node(), wide.node());
      return ir_build_deref(wide.variable());
    };
    for (auto formal = call.callee->parameters.begin(); ir_rvalue & argument : removable(call.actual_parameters)) {
      // Arguments that are merely read are not touched here; offer_operands at the end widens them
      // like any other value.
      if (formal->is_written_parameter() && retype_deref_chain(argument))
        list_replace(argument, *stand_in(argument, formal->mode == ir_var_function_inout));
      ++formal;
    }
    if (call.return_deref && retype_deref_chain(*call.return_deref))
      call.return_deref = stand_in(*call.return_deref, false);
    ir_hierarchical_visitor_run(*this, copies_in);
    ir_hierarchical_visitor_run(*this, copies_out);
    // The copies must surround the call: those that fill inout temporaries in front, those that
    // store the results behind.
    copies_in.move_before(call);
    copies_out.move_after(call);
    return offer_operands(call);
  }

 private:
  bool can_narrow(const ir_variable& variable) const {
    if (!is_reduced(variable.precision) || !has_16bit_form(variable.type) || !can_lower_type(options_, variable.type))
      return false;
    // A variable with a constant value or initializer is narrowed only if constants may be
    // lowered, since both must have the same type.
    if ((variable.constant_value || variable.constant_initializer) && !options_.lower_precision_constants) return false;
    // Uniforms need an option of their own, and even then only floats outside interface blocks are
    // narrowed.
    if (variable.mode == ir_var_uniform)
      return options_.lower_precision_float16_uniforms && !variable.interface_type &&
             glsl_type_strip_arrays(variable.type)->is_float();
    // Other modes, such as parameters, keep 32 bits, because code outside this list of
    // instructions may rely on their type.
    return variable.mode == ir_var_temporary || variable.mode == ir_var_auto;
  }

  // Expects an array that has already been retyped, and the type it had before. The element copies
  // go in front of the current statement, so the temporary is filled by the time the statement
  // reads it.
  ir_rvalue* widened_array(ir_rvalue* array, const glsl_type* full) {
    ir_list copies;
    const emitter before{{&copies, tree_parent(array)}};
    const value wide = before.temporary(full, "lowerp");
    emit_conversion_copy(before, wide.node(), array);
    ir_hierarchical_visitor_run(*this, copies);
    copies.move_before(*current_statement);
    return wide.node();
  }

  const stage_compiler_options& options_;
};

}  // namespace

// One walk is enough, because a variable is narrowed at its declaration and its uses are corrected
// as they follow.
void lower_precision_variables(const stage_compiler_options& options, ir_list& instructions) {
  lower_variables_visitor visitor(options);
  ir_hierarchical_visitor_run(visitor, instructions);
}

}  // namespace brelind
