// What a context knows of display lists: the list base, the nesting of replay, and the list that it compiles.
// The lists themselves belong to the share group.
#pragma once

#include <memory>

#include "khronos/gl.h"

namespace brelind {

class list_compiler;

// The list that the application calls is level 1; a call at a deeper level than this is skipped.
inline constexpr unsigned MAX_LIST_NESTING = 64;

struct list_state {
  GLuint base = 0;                          // added to the names of glCallLists; in GL_LIST_BIT
  unsigned call_depth = 0;                  // of the list being replayed; 0 when none is
  bool compile = false;                     // between glNewList and glEndList, except while glCallList replays
  bool execute = true;                      // false in GL_COMPILE mode
  std::unique_ptr<list_compiler> compiler;  // made by the first glNewList
};

}  // namespace brelind
