// An rvalue of the IR is read where it is finally used, which is after the code of any operands to its right.
// When those have side effects, the left one has to be fixed first, so that operands are evaluated in order.
#pragma once

#include "compiler/glsl/hir/site.h"
#include "compiler/glsl/parse/ast_expression.h"

namespace brelind {

// Whether the expression assigns, or calls something that may.
bool has_side_effects(const ast_expression& expression, const glsl_parse_state& state);
// How many of the leading expressions have one with side effects after them.
size_t count_before_side_effects(const ast_list<ast_expression>& expressions, const glsl_parse_state& state);

// What `value` is now, whatever is written later.
ir_rvalue* capture_value(const hir_emitter& out, ir_rvalue* value);
// Makes `target` keep selecting the elements that it selects now.
void capture_indices(const hir_emitter& out, ir_rvalue* target);

}  // namespace brelind
