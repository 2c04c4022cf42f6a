// The statements of GLSL IR: assignments, calls, structured control flow and the stage-specific actions.
// Rvalues have no side effects; everything that has one is a statement.
#pragma once

#include "compiler/glsl/ir/function.h"
#include "compiler/glsl/ir/rvalue.h"

namespace brelind {

class ir_assignment final : public ir_node<ir_type_assignment> {
 public:
  ir_assignment(ir_dereference* lhs, ir_rvalue* rhs, unsigned write_mask)
      : lhs(lhs), rhs(rhs), write_mask(write_mask) {}
  // Writes all of `lhs`, a dereference or swizzles of one.
  ir_assignment(ir_rvalue* lhs, ir_rvalue* rhs);

  ir_assignment* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;

  ir_dereference* lhs;
  ir_rvalue* rhs;       // has one component for each set bit of the mask
  unsigned write_mask;  // of a scalar or vector; any other `lhs` is written whole
};

// Sets the target, turning any swizzles around it into the write mask and a swizzle of `rhs`.
void ir_assignment_set_lhs(ir_assignment* assignment, ir_rvalue* lhs);
// The variable that is overwritten entirely, or null.
ir_variable* ir_assignment_whole_variable_written(const ir_assignment* assignment);
// Whether it writes an invariant or precise variable, whose computation may not be rearranged.
inline bool ir_assignment_is_exact(const ir_assignment* assignment) {
  const ir_variable* variable = assignment->lhs->variable_referenced();
  return variable->invariant || variable->precise;
}

class ir_call final : public ir_node<ir_type_call> {
 public:
  // Takes the nodes of `arguments`, and leaves that list empty.
  ir_call(ir_function_signature* callee, ir_dereference* return_deref, intrusive_list<ir_rvalue>& arguments,
          ir_variable* subroutine_variable = nullptr, ir_rvalue* subroutine_array_index = nullptr)
      : callee(callee),
        return_deref(return_deref),
        actual_parameters(std::move(arguments)),
        subroutine_variable(subroutine_variable),
        subroutine_array_index(subroutine_array_index) {}

  ir_call* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;
  ir_constant* fold_constant(void* mem_ctx, ir_variable_table* variables = nullptr) const {
    return fold_call(callee, mem_ctx, actual_parameters, variables);
  }

  ir_function_signature* callee;
  ir_dereference* return_deref;  // null when the callee returns void
  intrusive_list<ir_rvalue> actual_parameters;
  // Of a call through a subroutine uniform, and null otherwise. Walks reach neither.
  ir_variable* subroutine_variable;
  ir_rvalue* subroutine_array_index;
};

class ir_if final : public ir_node<ir_type_if> {
 public:
  explicit ir_if(ir_rvalue* condition) : condition(condition) {}
  ir_if* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;

  ir_rvalue* condition;
  ir_list then_instructions;
  ir_list else_instructions;
};

// Repeats until a jump leaves it.
class ir_loop final : public ir_node<ir_type_loop> {
 public:
  ir_loop* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;

  ir_list body_instructions;
};

class ir_jump : public ir_instruction {
 public:
  static constexpr bool has_node_type(ir_node_type node_type) {
    return node_type >= ir_type_loop_jump && node_type <= ir_type_discard;
  }

 protected:
  explicit ir_jump(ir_node_type node_type) : ir_instruction(node_type) {}
};

class ir_loop_jump final : public ir_node<ir_type_loop_jump, ir_jump> {
 public:
  enum jump_mode : uint8_t { jump_break, jump_continue };

  explicit ir_loop_jump(jump_mode mode) : mode(mode) {}
  ir_loop_jump* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;

  jump_mode mode;
};

class ir_return final : public ir_node<ir_type_return, ir_jump> {
 public:
  explicit ir_return(ir_rvalue* value = nullptr) : value(value) {}
  ir_return* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;

  ir_rvalue* value;  // null in a void function
};

class ir_discard final : public ir_node<ir_type_discard, ir_jump> {
 public:
  explicit ir_discard(ir_rvalue* condition = nullptr) : condition(condition) {}
  ir_discard* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;

  ir_rvalue* condition;  // null when unconditional
};

class ir_demote final : public ir_node<ir_type_demote> {
 public:
  ir_demote* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;
};

class ir_emit_vertex final : public ir_node<ir_type_emit_vertex> {
 public:
  explicit ir_emit_vertex(ir_rvalue* stream) : stream(stream) {}
  ir_emit_vertex* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;

  ir_rvalue* stream;
};

class ir_end_primitive final : public ir_node<ir_type_end_primitive> {
 public:
  explicit ir_end_primitive(ir_rvalue* stream) : stream(stream) {}
  ir_end_primitive* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;

  ir_rvalue* stream;
};

class ir_barrier final : public ir_node<ir_type_barrier> {
 public:
  ir_barrier* clone(void* mem_ctx, ir_remap_table* remap = nullptr) const override;
};

}  // namespace brelind
