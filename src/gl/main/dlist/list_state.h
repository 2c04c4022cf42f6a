// What a context knows of display lists: the list group, and the list that it is compiling or executing.
// The lists themselves belong to the share group.
#pragma once

#include <memory>

#include "khronos/gl.h"

namespace brelind {

class list_compiler;

inline constexpr unsigned MAX_LIST_NESTING = 64;

struct list_state {
  GLuint base = 0;
  GLuint current = 0;   // the name of the list being compiled
  bool execute = true;  // false in GL_COMPILE mode
  unsigned call_depth = 0;
  std::unique_ptr<list_compiler> compiler;  // made by the first glNewList
};

}  // namespace brelind
