// Second declarations of a name: giving an array its size, and qualifying a built-in variable.
#pragma once

#include "compiler/glsl/hir/site.h"

namespace brelind {

// The earlier variable that `declared` redeclares, brought up to date; null when `declared` is a new variable.
// The members of a redeclared gl_PerVertex pass `allow_any_builtin`.
ir_variable* resolve_redeclaration(const hir_site& at, const ir_variable& declared, bool allow_any_builtin);

}  // namespace brelind
