// What the two halves of precision lowering share. In GLSL ES, mediump and lowp values may have 16 bits: first
// expressions are narrowed (lower_precision.cpp), then the variables between them (lower_precision_variables.cpp).
#pragma once

#include "compiler/glsl/ir/rvalue.h"
#include "compiler/program/context_constants.h"

namespace brelind {

inline bool is_reduced(glsl_precision precision) {
  return precision == GLSL_PRECISION_MEDIUM || precision == GLSL_PRECISION_LOW;
}

// Whether values of the type can take part in a 16-bit computation.
bool can_lower_type(const stage_compiler_options& options, const glsl_type* type);
// Whether the type, or its elements, is float, int or uint.
bool has_16bit_form(const glsl_type* type);
// The 32-bit or the 16-bit type of the same shape.
const glsl_type* lower_precision_type(bool to_full, const glsl_type* type);
ir_expression* convert_precision(bool to_full, ir_rvalue* value);
// Narrows a constant in place.
void lower_constant_precision(ir_constant& constant);

void lower_precision_variables(const stage_compiler_options& options, ir_list& instructions);

}  // namespace brelind
