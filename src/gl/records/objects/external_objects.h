// Memory and semaphores that are imported from another API
// (GL_EXT_memory_object and GL_EXT_semaphore).
#pragma once

#include "khronos/gl.h"
#include "pipe/interface/enums.h"
#include "pipe/interface/fence.h"

namespace brelind {

struct pipe_memory_object;
struct pipe_screen;

// The name tables own both kinds; the objects are never copied.
struct gl_memory_object {
  ~gl_memory_object();  // destroys the memory through its screen

  GLuint name = 0;
  bool dedicated = false;
  pipe_memory_object* memory = nullptr;  // once it is imported, the object is immutable
  pipe_screen* screen = nullptr;         // that made `memory`
};

struct gl_semaphore_object {
  GLuint name = 0;
  pipe_fence fence;  // null until one is imported
  pipe_fd_type type = PIPE_FD_TYPE_SYNCOBJ;
  uint64_t timeline_value = 0;
};

}  // namespace brelind
