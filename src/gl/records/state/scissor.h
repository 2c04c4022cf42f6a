// The scissor group: one rectangle for each viewport,
// and the window rectangles.
#pragma once

#include <array>

#include "compiler/program/gl_maxima.h"
#include "khronos/gl.h"

namespace brelind {

struct gl_context;

struct scissor_rect {
  GLint x = 0, y = 0;
  GLsizei width = 0, height = 0;

  bool operator==(const scissor_rect&) const = default;
};

struct scissor_state {
  uint32_t enabled = 0;  // by viewport
  std::array<scissor_rect, MAX_VIEWPORTS> rects;
  unsigned num_window_rects = 0;
  GLenum16 window_rect_mode = GL_EXCLUSIVE_EXT;
  std::array<scissor_rect, MAX_WINDOW_RECTANGLES> window_rects;
};

}  // namespace brelind
