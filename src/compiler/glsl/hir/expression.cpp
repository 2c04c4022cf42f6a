// Operators, names and literals.
#include "compiler/glsl/hir/assignment.h"
#include "compiler/glsl/hir/call.h"
#include "compiler/glsl/hir/evaluation_order.h"
#include "compiler/glsl/hir/operators.h"
#include "compiler/glsl/hir/selection.h"
#include "compiler/types/shader_slots.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

using enum ast_operator;

// Plain, compound and step operators share one operation. The IR operations used here are less and
// gequal only, so `a > b` becomes `b < a` and `a <= b` becomes `b >= a`; apply() swaps the
// operands. Subtraction and the decrements fall to the default.
ir_op operation_of(ast_operator oper) {
  switch (oper) {
    case add:
    case add_assign:
    case pre_inc:
    case post_inc: return ir_op::add;
    case mul:
    case mul_assign: return ir_op::mul;
    case div:
    case div_assign: return ir_op::div;
    case mod:
    case mod_assign: return ir_op::mod;
    case lshift:
    case lshift_assign: return ir_op::lshift;
    case rshift:
    case rshift_assign: return ir_op::rshift;
    case bit_and:
    case and_assign: return ir_op::bit_and;
    case bit_xor:
    case xor_assign: return ir_op::bit_xor;
    case bit_or:
    case or_assign: return ir_op::bit_or;
    case less:
    case greater: return ir_op::less;
    case lequal:
    case gequal: return ir_op::gequal;
    default: return ir_op::sub;
  }
}

bool is_shift(ir_op op) { return op == ir_op::lshift || op == ir_op::rshift; }
bool is_bitwise(ir_op op) { return op == ir_op::bit_and || op == ir_op::bit_xor || op == ir_op::bit_or; }

// Translates one node.
class expression_translator {
 public:
  expression_translator(ast_expression& node, const hir_emitter& out, bool needs_value)
      : node_(node), out_(out), at_(out.at(node)), needs_value_(needs_value) {}

  // A result of the error type must have been explained to the user. reported_ records that some
  // step has done so, or that none is needed; otherwise this general message is given. The value
  // can be null.
  ir_rvalue* run() {
    ir_rvalue* value = translate();
    at_.error_if(value && value->type->is_error() && !reported_, "type mismatch");
    return value;
  }

 private:
  ir_rvalue* translate();
  ast_expression& operand(unsigned index) const { return *node_.subexpressions[index]; }
  ir_rvalue* fail() {
    reported_ = true;
    return out_.error_value();
  }
  ir_rvalue* left_value();
  ir_rvalue* left_target();
  ir_rvalue* get_scalar_boolean_operand(const hir_emitter& out, unsigned index, const char* role);
  ir_rvalue* apply(ir_rvalue* a, ir_rvalue* b);
  ir_rvalue* store(ir_rvalue* target, ir_rvalue* value, bool needs_value);

  ir_rvalue* unary();
  ir_rvalue* binary();
  ir_rvalue* equality();
  ir_rvalue* short_circuit();
  ir_rvalue* exclusive_or();
  ir_rvalue* assignment();
  ir_rvalue* increment();
  const glsl_type* conditional_type(ir_rvalue*& a, ir_rvalue*& b);
  ir_rvalue* choice();
  ir_rvalue* field();
  ir_rvalue* subscript();
  ir_rvalue* variable();
  ir_rvalue* comma();

  ast_expression& node_;
  const hir_emitter out_;
  const hir_site at_;
  const bool needs_value_;
  bool reported_ = false;
};

// In `i + i++` with i = 3, the left operand is copied before the increment, giving 3 + 3. Left as
// a reference to i, it would be read afterwards as 4.
ir_rvalue* expression_translator::left_value() {
  ir_rvalue* value = out_.translate(operand(0));
  return has_side_effects(operand(1), out_.state) ? capture_value(out_, value) : value;
}

// The counterpart of left_value() for a place that is written or indexed. In `a[i] = i++` with i =
// 2, the index is saved as 2, so the write goes to a[2] and not a[3].
ir_rvalue* expression_translator::left_target() {
  operand(0).mark_assignment_target(true);
  ir_rvalue* target = out_.translate(operand(0));
  if (has_side_effects(operand(1), out_.state)) capture_indices(out_, target);
  return target;
}

// After a wrong type it returns the constant true, so the surrounding expression remains a valid
// boolean and causes no further errors. The emitter is a parameter because the right operand of &&
// and || is translated into a list of its own.
ir_rvalue* expression_translator::get_scalar_boolean_operand(const hir_emitter& out, unsigned index, const char* role) {
  ir_rvalue* value = out.translate(operand(index));
  if (value->type == glsl_bool_type) return value;
  // The exchange sets reported_ in any case, so a second bad operand of the same node is not
  // reported.
  out.at(operand(index))
      .error_if(!std::exchange(reported_, true) && !value->type->is_error(), "%s of `%s' must be scalar boolean", role,
                ast_operator_string(node_.oper));
  return out.make<ir_constant>(true);
}

// The node's arithmetic, bit-wise or relational operation.
ir_rvalue* expression_translator::apply(ir_rvalue* a, ir_rvalue* b) {
  const ir_op op = operation_of(node_.oper);
  const glsl_type* type;
  if (is_shift(op))
    type = shift_result_type(a->type, b->type, node_.oper, at_);
  else if (is_bitwise(op))
    type = bitwise_result_type(a, b, node_.oper, at_);
  else if (op == ir_op::mod)
    type = mod_result_type(a, b, at_);
  else if (op == ir_op::less || op == ir_op::gequal)
    type = relational_result_type(a, b, at_);
  else
    type = arith_result_type(a, b, op == ir_op::mul, at_);
  if (type->is_error()) return fail();
  // Swapped only after the type has been worked out, so that the check sees the operands in source
  // order.
  if (node_.oper == greater || node_.oper == lequal) std::swap(a, b);
  return out_.make<ir_expression>(op, type, a, b);
}

ir_rvalue* expression_translator::store(ir_rvalue* target, ir_rvalue* value, bool needs_value) {
  // Errors are placed at the target. Its non_lvalue_description was set when the target was
  // translated, so in `x++ = 1` the message can name the post-increment.
  const assignment_result result =
      emit_assignment(out_, out_.at(operand(0)), target, value, {operand(0).non_lvalue_description, needs_value});
  reported_ |= result.failed;
  return result.value;
}

ir_rvalue* expression_translator::unary() {
  if (node_.oper == logic_not) return ir_build_logic_not(get_scalar_boolean_operand(out_, 0, "operand"));
  ir_rvalue* value = out_.translate(operand(0));
  if (node_.oper == bit_not)
    return bit_not_result_type(value->type, at_)->is_error() ? fail() : ir_build_bit_not(value);
  if (value->type->is_error() ||
      at_.error_if(!value->type->is_numeric(), "operands to arithmetic operators must be numeric"))
    return fail();
  return node_.oper == neg ? ir_build_neg(value) : value;
}

ir_rvalue* expression_translator::binary() {
  // A separate statement, because C++ does not fix the order in which arguments are evaluated and
  // the left operand's code must be emitted first.
  ir_rvalue* a = left_value();
  return apply(a, out_.translate(operand(1)));
}

ir_rvalue* expression_translator::equality() {
  ir_rvalue* a = left_value();
  ir_rvalue* b = out_.translate(operand(1));
  // The comparison yields a boolean whatever its operands are, so a failed one becomes false
  // instead of an error value that would spread outwards.
  if (equality_result_type(a, b, node_.oper, at_)->is_error()) return out_.make<ir_constant>(false);
  return build_aggregate_comparison(out_, node_.oper == equal ? ir_op::all_equal : ir_op::any_nequal, a, b);
}

ir_rvalue* expression_translator::short_circuit() {
  const bool is_and = node_.oper == logic_and;
  ir_rvalue* a = get_scalar_boolean_operand(out_, 0, "LHS");
  ir_list right_code;
  ir_rvalue* b = get_scalar_boolean_operand(out_.into(right_code), 1, "RHS");
  // If the right operand needed no instructions, evaluating it always is harmless and a plain
  // logic operation will do.
  if (right_code.empty()) return ir_build_expr2(is_and ? ir_op::logic_and : ir_op::logic_or, a, b);

  ir_variable* result = out_.temporary(glsl_bool_type, is_and ? "and_tmp" : "or_tmp");
  ir_if* branch = out_.make<ir_if>(a);
  // `a && f()` becomes: if a, run the code of f and store its result, else store false. For || the
  // branches trade places and the constant is true, which is why it is written as !is_and.
  ir_list& undecided = is_and ? branch->then_instructions : branch->else_instructions;
  ir_list& decided = is_and ? branch->else_instructions : branch->then_instructions;
  undecided.splice_back(right_code);
  out_.into(undecided).assign(result, b);
  out_.into(decided).assign(result, out_.make<ir_constant>(!is_and));
  out_.emit(branch);
  return ir_build_deref(result);
}

ir_rvalue* expression_translator::exclusive_or() {
  ir_rvalue* a = get_scalar_boolean_operand(out_, 0, "LHS");
  // Both operands of ^^ are always evaluated, so the left one has to be captured here, whereas &&
  // and || test theirs before any code of the right operand runs.
  if (has_side_effects(operand(1), out_.state)) a = capture_value(out_, a);
  return ir_build_logic_xor(a, get_scalar_boolean_operand(out_, 1, "RHS"));
}

ir_rvalue* expression_translator::assignment() {
  ir_rvalue* target = left_target();
  ir_rvalue* value = out_.translate(operand(1));
  if (node_.oper != assign) {
    if (target->type->is_error() || value->type->is_error()) return fail();
    // The target is both read and written, and each use needs its own node in the IR tree, hence
    // the clone. For an int x, `x += 1.5` computes a float, which the comparison below refuses to
    // store back.
    value = apply(target->clone(&out_.state), value);
    // An operator that failed has said why.
    if (!value->type->is_error() && at_.error_if(value->type != target->type, "could not implicitly convert %s to %s",
                                                 value->type->name, target->type->name))
      value = fail();
  }
  return store(target, value, needs_value_);
}

ir_rvalue* expression_translator::increment() {
  static constexpr const char* descriptions[] = {"pre-increment operation", "pre-decrement operation",
                                                 "post-increment operation", "post-decrement operation"};
  // Indexed by distance from pre_inc, so the four enumerators must stay adjacent and in this
  // order. The text is kept on the node for an enclosing assignment that tries to write to the
  // result.
  node_.non_lvalue_description = descriptions[unsigned(node_.oper) - unsigned(pre_inc)];
  const bool gives_old_value = node_.oper == post_inc || node_.oper == post_dec;
  ir_rvalue* target = out_.translate(operand(0));
  // Checked early only for the postfix forms, which store the old value in a temporary and need a
  // usable type for it. For the prefix forms apply() meets the error.
  if (gives_old_value && target->type->is_error()) return fail();

  // The step has the scalar type of the target, so an ivec3 is stepped by the integer 1. A target
  // that is not numeric gets a float step, which lets apply() report the wrong type.
  const glsl_type* step_type = target->type->is_numeric() ? glsl_scalar_type_of(target->type) : glsl_float_type;
  ir_rvalue* stepped = apply(target->clone(&out_.state), ir_constant_splat(&out_.state, step_type, 1));
  if (!gives_old_value) return store(target, stepped, needs_value_);
  // The old value is kept whether or not it is used, so that the statement x++ and the expression give the same code.
  ir_variable* old_value = out_.store(target->clone(&out_.state), "_post_incdec_tmp");
  // The result of the store is not asked for, since the expression yields the old value.
  store(target, stepped, false);
  return ir_build_deref(old_value);
}

// The operands are references to pointers because conversion replaces them: in `c ? 1 : 2.0` the
// caller's a becomes a float. It must therefore run before either value is stored or returned.
const glsl_type* expression_translator::conditional_type(ir_rvalue*& a, ir_rvalue*& b) {
  if (a->type->is_error() || b->type->is_error()) return glsl_error_type;
  if (!convert_to_common_base_type(a, b, out_.state) || a->type != b->type)
    return out_.at(operand(1)).error_type("second and third operands of ?: operator must have matching types");
  const glsl_type* type = a->type;
  if (type->is_array() && !at_.check_version(120, 300, "second and third operands of ?: operator cannot be arrays"))
    return glsl_error_type;
  if (glsl_type_contains_opaque_handle(type) && !(out_.state.ARB_bindless_texture_enable && type->is_handle()))
    return at_.error_type("variables of type %s cannot be operands of the ?: operator", type->name);
  return type;
}

ir_rvalue* expression_translator::choice() {
  node_.non_lvalue_description = "conditional operation";
  ir_if* branch = out_.make<ir_if>(get_scalar_boolean_operand(out_, 0, "condition"));
  // Each arm is translated into its own branch, so that its side effects happen only when it is
  // chosen. The branch is not yet in the instruction list, and if the types fail it is dropped
  // along with that code.
  const hir_emitter if_true = out_.into(branch->then_instructions), if_false = out_.into(branch->else_instructions);
  ir_rvalue* a = if_true.translate(operand(1));
  ir_rvalue* b = if_false.translate(operand(2));
  const glsl_type* type = conditional_type(a, b);
  if (type->is_error()) return fail();
  // With a constant condition and no code in either arm, the chosen value itself is returned, so
  // `true ? 2 : 3` remains a constant expression. Code in an arm rules this out.
  if (if_true.instructions.empty() && if_false.instructions.empty())
    if (const ir_constant* condition = branch->condition->fold_constant(&out_.state))
      return condition->value.b[0] ? a : b;

  ir_variable* result = type->is_void() ? nullptr : out_.temporary(type, "conditional_tmp");
  out_.emit(branch);
  // Two void calls may be the arms. The branch is still emitted for their effects, but there is
  // nothing to store.
  if (!result) return out_.void_value();
  mark_whole_array_access(a);
  mark_whole_array_access(b);
  if_true.assign(result, a);
  if_false.assign(result, b);
  return ir_build_deref(result);
}

// A selection that fails is also a type mismatch of the expression that holds it; one from a value that had failed
// before says nothing.
ir_rvalue* expression_translator::field() {
  ir_rvalue* whole = out_.translate(operand(0));
  reported_ = whole->type->is_error();
  return translate_field_selection(at_, whole, node_.identifier);
}

ir_rvalue* expression_translator::subscript() {
  // The array is translated as a target, so its own indices are fixed before the code of this
  // index can change them.
  ir_rvalue* array = left_target();
  reported_ = true;
  return translate_array_index(at_, out_.at(operand(1)), array, out_.translate(operand(1)));
}

ir_rvalue* expression_translator::variable() {
  const glsl_parse_state& state = out_.state;
  ir_variable* named = state.symbols.get_variable(node_.identifier);
  // Subroutine uniforms are declared under a name derived from the stage, so the plain name misses
  // them and the derived one is tried next.
  if (!named) named = state.symbols.get_variable(subroutine_uniform_name(state.stage, node_.identifier));
  if (at_.error_if(!named, "`%s' undeclared", node_.identifier)) return fail();

  named->used = true;
  // A declaration that failed has said why.
  reported_ = named->type->is_error();
  if (!node_.is_lhs) warn_if_uninitialized(at_, *named);
  if (named->extension_warning) at_.warning("extension `%s' used by `%s'", named->extension_warning, named->name);
  // Reading a framebuffer fetch output has conditions of its own: depth and stencil conflict with
  // early fragment tests, while others that are coherent need the extension. These errors do not
  // stop the translation; the reference is still returned.
  if (named->fb_fetch_output) {
    if (named->location == FRAG_RESULT_DEPTH || named->location == FRAG_RESULT_STENCIL)
      at_.error_if(state.early_fragment_tests,
                   "invalid use of depth or stencil fetch with early fragment tests enabled");
    else
      at_.error_if(named->memory_coherent && !state.EXT_shader_framebuffer_fetch_enable,
                   "invalid use of framebuffer fetch output not qualified with layout(noncoherent)");
  }
  return out_.make<ir_dereference_variable>(named);
}

ir_rvalue* expression_translator::comma() {
  reported_ = true;
  ir_rvalue* value = nullptr;
  for (ast_expression* member : node_.expressions) {
    // An operand that adds no instruction leaves the last one unchanged, and this is how `x` in
    // `(x, y)` is recognised as having no effect. The final operand is exempt, as it supplies the
    // value.
    const ir_instruction* last_before = out_.instructions.last();
    value = out_.translate(*member);
    // An operand that failed was reported where it failed.
    const bool has_failed = value && value->type->is_error();
    if (member != node_.expressions.back() && out_.instructions.last() == last_before && !has_failed)
      out_.at(*member).warning("left-hand operand of comma expression has no effect");
  }
  return value;
}

ir_rvalue* expression_translator::translate() {
  const auto& literal = node_.value;
  switch (node_.oper) {
    case plus:
    case neg:
    case bit_not:
    case logic_not: return unary();
    case add:
    case sub:
    case mul:
    case div:
    case mod:
    case lshift:
    case rshift:
    case less:
    case greater:
    case lequal:
    case gequal:
    case bit_and:
    case bit_xor:
    case bit_or: return binary();
    case equal:
    case nequal: return equality();
    case logic_and:
    case logic_or: return short_circuit();
    case logic_xor: return exclusive_or();
    case assign:
    case mul_assign:
    case div_assign:
    case mod_assign:
    case add_assign:
    case sub_assign:
    case lshift_assign:
    case rshift_assign:
    case and_assign:
    case xor_assign:
    case or_assign: return assignment();
    case pre_inc:
    case pre_dec:
    case post_inc:
    case post_dec: return increment();
    case conditional: return choice();
    case field_selection: return field();
    case array_index: return subscript();
    case identifier: return variable();
    case sequence: return comma();
    case int_constant: return out_.make<ir_constant>(literal.int_constant);
    case uint_constant: return out_.make<ir_constant>(literal.uint_constant);
    // The literal is held as a float and narrowed to half precision here.
    case float16_constant: return out_.make<ir_constant>(ir_float16{float_to_half(literal.float_constant)});
    case float_constant: return out_.make<ir_constant>(literal.float_constant);
    case bool_constant: return out_.make<ir_constant>(literal.bool_constant);
    case double_constant: return out_.make<ir_constant>(literal.double_constant);
    case int64_constant: return out_.make<ir_constant>(literal.int64_constant);
    case uint64_constant: return out_.make<ir_constant>(literal.uint64_constant);
    // These kinds produce no value here and give null, which run() passes on without an error.
    case unsized_array_dim:
    case function_call:
    case aggregate: break;
  }
  return nullptr;
}

}  // namespace

ir_rvalue* ast_expression::hir(ir_list& instructions, glsl_parse_state& state) {
  return expression_translator(*this, {instructions, state}, true).run();
}

// For an expression whose value is discarded. Assignments and prefix steps then tell
// emit_assignment() that no result is needed; the rest of the translation is the same.
void ast_expression::hir_for_effect(ir_list& instructions, glsl_parse_state& state) {
  expression_translator(*this, {instructions, state}, false).run();
}

}  // namespace brelind
