// The types that operators give, and the conversions of their operands, which replace the operand in its slot.
// The error type as a result means that an error has been reported.
#pragma once

#include "compiler/glsl/hir/site.h"
#include "compiler/glsl/parse/ast_expression.h"

namespace brelind {

// Gives `value` the base type, if the language converts implicitly. Reports nothing.
bool glsl_implicit_convert(glsl_base_type base, ir_rvalue*& value, glsl_parse_state& state);
// Converts `b` to the base type of `a`, or else `a` to that of `b`.
bool convert_to_common_base_type(ir_rvalue*& a, ir_rvalue*& b, glsl_parse_state& state);
// The explicit conversion of a constructor, folded if possible. Only handles take more than the base type of `desired`.
ir_rvalue* convert_to_base_type(ir_rvalue* value, const glsl_type* desired);

const glsl_type* arith_result_type(ir_rvalue*& a, ir_rvalue*& b, bool is_multiply, const hir_site& at);
const glsl_type* mod_result_type(ir_rvalue*& a, ir_rvalue*& b, const hir_site& at);
const glsl_type* bitwise_result_type(ir_rvalue*& a, ir_rvalue*& b, ast_operator oper, const hir_site& at);
const glsl_type* shift_result_type(const glsl_type* a, const glsl_type* b, ast_operator oper, const hir_site& at);
const glsl_type* bit_not_result_type(const glsl_type* operand, const hir_site& at);
const glsl_type* relational_result_type(ir_rvalue*& a, ir_rvalue*& b, const hir_site& at);
const glsl_type* equality_result_type(ir_rvalue*& a, ir_rvalue*& b, ast_operator oper, const hir_site& at);

// `operation` is `all_equal` or `any_nequal`; arrays and structures are compared member by member.
ir_rvalue* build_aggregate_comparison(const hir_emitter& out, ir_op operation, ir_rvalue* a, ir_rvalue* b);

// Notes that every element is accessed, when `value` is a whole array variable.
void mark_whole_array_access(ir_rvalue* value);

}  // namespace brelind
