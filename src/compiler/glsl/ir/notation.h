// GLSL IR written as formulas, for the bodies of built-ins and for lowerings:
//   using namespace ir_notation;
//   const value t = body.let("t", clamp((x - edge0) / (edge1 - edge0), 0, 1));
// Every operation of operations.inc is a function of its name here, and the arithmetic ones are operators too.
#pragma once

#include <type_traits>

#include "compiler/glsl/ir/builder.h"

namespace brelind::ir_notation {

// An operand. A variable may be used any number of times, and a node only once.
// A number takes the type of the operand beside it.
class value {
 public:
  value(ir_variable* variable) : variable_(variable) {}
  value(ir_rvalue* node) : node_(node) {}
  template <typename T>
    requires std::is_arithmetic_v<T>
  value(T number) : number_(double(number)) {}

  // None of these applies to a number.
  ir_rvalue* node() const { return variable_ ? ir_build_deref(variable_) : node_; }
  ir_variable* variable() const { return variable_; }
  const glsl_type* type() const { return variable_ ? variable_->type : node_->type; }
  unsigned size() const { return type()->vector_elements; }

  // A column of a matrix or a component of a vector.
  value operator[](unsigned index) const;
  // `v.swizzle("yzx")`.
  value swizzle(std::string_view components) const { return ir_swizzle_from_string(node(), components, size()); }
  // The first components.
  value first(unsigned count) const { return count == size() ? *this : ir_build_swizzle_for_size(node(), count); }
  // A scalar repeated to that size; a vector stays as it is.
  value spread(unsigned count) const { return count == size() ? *this : ir_build_swizzle(node(), 0, count); }

  bool is_number() const { return !variable_ && !node_; }
  // The node, for which a number becomes a constant of that type.
  ir_rvalue* node_like(const glsl_type* type, void* mem_ctx) const {
    return is_number() ? ir_constant_splat(mem_ctx, type, number_) : node();
  }
  void* mem_ctx() const { return variable_ ? tree_parent(variable_) : tree_parent(node_); }

 private:
  ir_variable* variable_ = nullptr;
  ir_rvalue* node_ = nullptr;
  double number_ = 0;
};

value apply(ir_op op, std::initializer_list<value> operands);

// clang-format off
#define BRELIND_IR_NOTATION_1(name) inline value name(value a) { return apply(ir_op::name, {a}); }
#define BRELIND_IR_NOTATION_2(name) inline value name(value a, value b) { return apply(ir_op::name, {a, b}); }
#define BRELIND_IR_NOTATION_3(name) \
  inline value name(value a, value b, value c) { return apply(ir_op::name, {a, b, c}); }
#define BRELIND_IR_NOTATION_4(name) \
  inline value name(value a, value b, value c, value d) { return apply(ir_op::name, {a, b, c, d}); }
// clang-format on
#define IR_OP(name, printed_name, operand_count, ...) BRELIND_IR_NOTATION_##operand_count(name)
#include "compiler/glsl/ir/operations.inc"
#undef IR_OP

inline value operator-(value a) { return neg(a); }
inline value operator~(value a) { return bit_not(a); }
inline value operator+(value a, value b) { return add(a, b); }
inline value operator-(value a, value b) { return sub(a, b); }
inline value operator*(value a, value b) { return mul(a, b); }
inline value operator/(value a, value b) { return div(a, b); }
inline value operator&(value a, value b) { return bit_and(a, b); }
inline value operator|(value a, value b) { return bit_or(a, b); }
inline value operator^(value a, value b) { return bit_xor(a, b); }
inline value operator<<(value a, value b) { return lshift(a, b); }
inline value operator>>(value a, value b) { return rshift(a, b); }
inline value operator<(value a, value b) { return less(a, b); }
inline value operator>=(value a, value b) { return gequal(a, b); }
inline value clamp(value x, value low, value high) { return min(max(x, low), high); }

// A copy of a node, for a second use.
inline value copy_of(const ir_rvalue* node) { return node->clone(tree_parent(node)); }

// Appends statements to a list.
struct emitter : ir_factory {
  void emit(ir_instruction* statement) const { ir_build_emit(*this, statement); }
  value temporary(const glsl_type* type, const char* name) const { return ir_build_make_temp(*this, type, name); }
  // The target may be a component or a swizzle.
  void assign(value target, value source) const;
  // A new temporary that holds `source`.
  value let(const char* name, value source) const;
};

// Gathers statements, and puts them in front of an existing one when it goes out of scope.
class emitter_before : public emitter {
 public:
  explicit emitter_before(ir_instruction& statement) : statement_(statement) {
    instructions = &pending_;
    mem_ctx = tree_parent(&statement);
  }
  emitter_before(const emitter_before&) = delete;
  ~emitter_before() { pending_.move_before(statement_); }

 private:
  ir_instruction& statement_;
  ir_list pending_;
};

}  // namespace brelind::ir_notation
