// Calls of the shader's functions, of built-ins, of subroutines and of the method `length`.
#pragma once

#include "compiler/glsl/hir/site.h"
#include "compiler/glsl/parse/ast_expression.h"

namespace brelind {

ir_rvalue* translate_call(const hir_emitter& out, ast_function_expression& call);

// The name under which a subroutine uniform is declared, since it shares no name space with anything else.
std::string subroutine_uniform_name(gl_shader_stage stage, std::string_view name);

// For a variable that is being read.
void warn_if_uninitialized(const hir_site& at, const ir_variable& variable);

}  // namespace brelind
