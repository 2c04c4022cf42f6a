// The state of `glsl_ir_to_nir`, shared by the files that translate statements, variables, expressions and calls.
// The IR has been lowered: built-ins are inlined down to their intrinsics, and no expression has a matrix operand.
#pragma once

#include <vector>

#include "compiler/glsl/ir/statement.h"
#include "compiler/glsl/passes/ir_to_nir.h"
#include "compiler/nir/core/builder.h"

namespace brelind {

class nir_translator {
 public:
  nir_translator(nir_shader* shader, glsl_translated_statements statements)
      : shader_(shader), statements_(statements) {}

  // The wrapper takes the code at global scope. Without a name it is made only if there is such code.
  void translate(ir_list& instructions, const char* wrapper_name);

 private:
  // translator.cpp
  void create_nir_function(const ir_function_signature& signature);
  void translate_function_body(ir_function_signature& signature);
  void translate_list(const ir_list& instructions);
  // Which frees each statement after it, if the translation was asked to.
  void translate_body(ir_list& body);
  void translate_statement(ir_instruction& statement);
  void translate_assignment(const ir_assignment& assignment);
  void translate_barrier();

  // variable.cpp
  void declare(const ir_variable& variable);
  nir_deref_instr* new_local(const glsl_type* type, const char* name);
  nir_deref_instr* parameter_deref(unsigned index, const glsl_type* type);
  // A value that has no storage of its own is given a temporary.
  nir_deref_instr* translate_deref(ir_rvalue& value);
  nir_def* translate_constant(const ir_constant& constant);
  nir_def* load(nir_deref_instr* source);
  // These write all of `destination`, whatever its type.
  void assign(nir_deref_instr* destination, ir_rvalue& value);
  void assign(nir_deref_instr* destination, nir_deref_instr* source);
  // The result of a sparse lookup, whose last component is the residency code, goes into a structure.
  void store_result(nir_deref_instr* destination, nir_def* result);

  // expression.cpp. For scalars and vectors; null gives null.
  nir_def* translate_value(ir_rvalue* value);
  nir_def* translate_expression(const ir_expression& expression);
  nir_def* translate_interpolation(const ir_expression& expression, ir_rvalue& interpolant);
  nir_def* apply_swizzle(nir_def* value, const ir_swizzle_mask& mask);
  nir_def* translate_texture(const ir_texture& texture);

  // call.cpp
  void translate_call(const ir_call& call);
  void translate_function_call(const ir_call& call);
  nir_intrinsic_instr* translate_memory_atomic(const ir_call& call);
  nir_intrinsic_instr* translate_image_access(const ir_call& call);
  nir_intrinsic_instr* translate_scan(const ir_call& call);
  nir_intrinsic_instr* translate_plain_intrinsic(const ir_call& call);

  nir_shader* const shader_;
  nir_builder b;
  // The loops around the statement being translated, innermost last: what a break or continue leaves.
  std::vector<nir_loop*> open_loops_;
  const glsl_translated_statements statements_;
  const ir_function_signature* current_signature_ = nullptr;  // null at global scope
  hash_table<const ir_variable*, nir_variable*> variables_;
  hash_table<const ir_function_signature*, nir_function*> functions_;
};

// The memory qualifiers of the variable, and of the block member, that a deref is part of.
gl_access_qualifier deref_access_flags(const nir_deref_instr* deref);

// The value of an operand that the language requires to be a constant.
const ir_constant& required_constant(ir_rvalue& value);

// The bit size of a scalar or vector as a NIR value.
inline unsigned nir_value_bit_size(const glsl_type* type) { return type->is_boolean() ? 1 : type->bit_size(); }

template <typename Op>
Op by_type(const glsl_type* type, Op of_float, Op of_signed, Op of_unsigned) {
  return type->is_any_float() ? of_float : type->is_signed_integer() ? of_signed : of_unsigned;
}

}  // namespace brelind
