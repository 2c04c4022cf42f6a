// The modelview, projection, texture and program matrix stacks,
// and what is derived from their tops.
#pragma once

#include "compiler/program/state_changes.h"

namespace brelind {

struct gl_context;

void update_matrix_state(gl_context& ctx, uint32_t changes);

}  // namespace brelind
