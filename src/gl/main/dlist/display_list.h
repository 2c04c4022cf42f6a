// Display lists: recorded sequences of commands.
// They belong to a share group.
#pragma once

#include <string>

#include "khronos/gl.h"

namespace brelind {

struct gl_context;

struct display_list {
  GLuint name = 0;
  std::string label;
};

display_list* lookup_display_list(gl_context& ctx, GLuint name);

}  // namespace brelind
