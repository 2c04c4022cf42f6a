// The application thread's walk of a display list that glCallList records: the copies follow what the list will do
// when the worker replays it, so that later calls are recorded against the state that they will meet.
#pragma once

#include "khronos/gl.h"

namespace brelind {

struct gl_context;

enum class list_walk_result {
  nothing,           // the list changes nothing that the copies follow
  followed,          // the copies follow it; what they answer is uncertain until the next reload
  execute_directly,  // the list makes debug output synchronous, which the GL thread cannot record
};

// Holds the share group's display-list lock for the walk, and reads nothing once it is let go.
list_walk_result glthread_walk_display_list(gl_context& ctx, GLuint list);

}  // namespace brelind
