// Immediate mode holds back vertices and attribute values until something needs them. The rest of the GL layer
// reaches this through flush_vertices, flush_current and begin_state_change of the context.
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

// Does nothing inside glBegin and glEnd. PENDING_VERTICES also writes the current values back.
void exec_flush_vertices(gl_context& ctx, uint32_t flags);

// The current value of an attribute as a vertex shader is to fetch it, in the type that it was given in.
struct current_value {
  const void* data;
  pipe_format format;
  unsigned size;  // bytes
};
current_value vbo_current_attrib(const gl_context& ctx, unsigned attrib);

// An evaluator map, grid or enable has changed.
void vbo_mark_eval_maps_dirty(gl_context& ctx);

}  // namespace brelind
