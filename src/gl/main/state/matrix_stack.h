// The modelview, projection, texture and program matrix stacks,
// and what is derived from their tops.
#pragma once

#include "compiler/program/state_changes.h"

namespace brelind {

struct gl_context;
struct gl_matrix;

// The top of a fixed-function unit's stack.
gl_matrix& texture_matrix(gl_context& ctx, unsigned unit);
// In the matrix mode GL_TEXTURE, after the active unit has changed.
void select_texture_matrix_stack(gl_context& ctx);

void update_matrix_state(gl_context& ctx, uint32_t changes);

}  // namespace brelind
