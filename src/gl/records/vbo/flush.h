// Immediate mode holds back vertices and attribute values until something needs them. The rest of the GL layer
// reaches this through flush_vertices, flush_current and begin_state_change of the context, and the layers under
// immediate mode (gl/vbo), the records and the state tracker, through the table of hooks here, which gl/vbo defines.
#pragma once

#include <cstdint>

#include "compiler/types/primitive.h"
#include "util/format/pipe_format.h"

namespace brelind {

struct gl_context;

// The bits of gl_context::pending_flush.
inline constexpr uint32_t PENDING_VERTICES = 1 << 0;  // stored, not yet drawn
inline constexpr uint32_t PENDING_CURRENT = 1 << 1;   // newer than gl_context::current

// gl_context::open_prim outside glBegin and glEnd.
inline constexpr unsigned PRIM_NONE = VORL_PRIM_COUNT;

// Where a current value lies, and the format in which it is fetched.
struct current_value {
  const void* data;
  pipe_format format;
  unsigned size;  // bytes
};

struct immediate_mode_hooks {
  // Does nothing inside glBegin and glEnd. PENDING_VERTICES also writes the current values back.
  void (*flush)(gl_context& ctx, uint32_t flags);

  // The current value of an attribute as a vertex shader is to fetch it, in the type that it was given in.
  current_value (*current_attrib)(const gl_context& ctx, unsigned attrib);
};

extern const immediate_mode_hooks installed_immediate_mode_hooks;

}  // namespace brelind
