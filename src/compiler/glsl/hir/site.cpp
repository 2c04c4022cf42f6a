/*
 * Implements error reporting at a source location and the less trivial helpers for emitting IR.
 * The reporting methods first format their message into a string and then pass it on through "%s",
 * so a percent sign in the finished text is not read as a conversion. The failing paths return
 * error values or the error type, which lets callers continue with a usable result.
 */
#include "compiler/glsl/hir/site.h"

#include <cstdarg>

#include "util/text/string_format.h"

namespace brelind {

// Only the variadic function itself can start its argument list.
#define BRELIND_REPORT(report, format)                           \
  va_list arguments;                                             \
  va_start(arguments, format);                                   \
  const std::string message = string_vprintf(format, arguments); \
  va_end(arguments);                                             \
  report(location, state, "%s", message.c_str())

void hir_site::error(const char* format, ...) const { BRELIND_REPORT(glsl_error, format); }

bool hir_site::error_if(bool wrong, const char* format, ...) const {
  // Nothing is formatted when the test passes, but the caller has evaluated the arguments by then,
  // so they must be valid in both cases.
  if (!wrong) return false;
  BRELIND_REPORT(glsl_error, format);
  return true;
}

ir_rvalue* hir_site::error_value(const char* format, ...) const {
  BRELIND_REPORT(glsl_error, format);
  return ir_rvalue_error_value(&state);
}

const glsl_type* hir_site::error_type(const char* format, ...) const {
  BRELIND_REPORT(glsl_error, format);
  return glsl_error_type;
}

void hir_site::warning(const char* format, ...) const { BRELIND_REPORT(glsl_warning, format); }

#undef BRELIND_REPORT

std::optional<unsigned> hir_site::layout_value(const char* name, ast_expression* expression) const {
  unsigned value;
  return eval_layout_constant(state, location, name, expression, value) ? std::optional(value) : std::nullopt;
}

ir_rvalue* hir_emitter::void_value() const {
  ir_rvalue* value = error_value();
  // Retyped so that checks for the error type do not take the call for a failed expression.
  value->type = glsl_void_type;
  return value;
}

ir_variable* hir_emitter::store(ir_rvalue* value, const char* name) const {
  ir_variable* variable = temporary(value->type, name);
  assign(variable, value);
  return variable;
}

ir_rvalue* hir_emitter::translate(ast_node& expression) const {
  ir_rvalue* value = expression.hir(instructions, state);
  return value ? value : error_value();
}

ir_rvalue* hir_emitter::folded(ir_rvalue* value) const {
  ir_constant* constant = value->fold_constant(&state);
  return constant ? constant : value;
}

}  // namespace brelind
