// The name arrays of glCallLists, and the pieces of glCallList and glCallLists that recording shares.
#pragma once

#include <cstddef>

#include "khronos/gl.h"

namespace brelind {

struct gl_context;

// Bytes per name; 0 for what is no type of glCallLists.
constexpr unsigned list_name_size(GLenum type) {
  switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE: return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_2_BYTES: return 2;
    case GL_3_BYTES: return 3;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
    case GL_4_BYTES: return 4;
  }
  return 0;
}

// The i-th name, before the list base is added. GL_FLOAT names are truncated; the byte forms are big-endian.
GLuint list_name_at(GLenum type, const void* lists, size_t i);

// False after recording the error of a bad type or a negative count.
bool check_call_lists(gl_context& ctx, GLsizei n, GLenum type);

// The payload of a recorded glCallLists. The node owns `lists`, which is null when there was nothing to copy.
struct recorded_call_lists {
  GLsizei n;
  GLenum type;
  void* lists;
};

// The executing entries.
void exec_call_list(GLuint list);
void exec_call_lists(GLsizei n, GLenum type, const void* lists);

}  // namespace brelind
