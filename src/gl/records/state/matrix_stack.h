// The modelview, projection, texture and program matrix stacks,
// and what is derived from their tops.
#pragma once

#include <vector>

#include "compiler/program/gl_maxima.h"
#include "compiler/program/state_changes.h"
#include "gl/records/state/matrix.h"

namespace brelind {

struct gl_context;

inline constexpr unsigned MAX_MODELVIEW_STACK_DEPTH = 32, MAX_PROJECTION_STACK_DEPTH = 32, MAX_TEXTURE_STACK_DEPTH = 10;
inline constexpr unsigned NUM_TEXTURE_MATRIX_STACKS = MAX_SAMPLERS;

struct matrix_stack {
  unsigned depth() const { return unsigned(below.size()) + 1; }

  gl_matrix top;
  std::vector<gl_matrix> below;
  unsigned max_depth = 1;
  uint32_t state_flag = 0;  // the STATE_* that a change of the top causes
};

struct matrix_state {
  matrix_stack modelview, projection;
  std::array<matrix_stack, NUM_TEXTURE_MATRIX_STACKS> texture;
  std::array<matrix_stack, MAX_PROGRAM_MATRICES> program;
  matrix_stack* current = &modelview;  // null in the mode GL_TEXTURE while the active unit has no stack
  gl_matrix modelview_projection;      // kept by update_matrix_state
};

}  // namespace brelind
