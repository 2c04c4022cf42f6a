// A lit, trilinear-textured, depth-tested torus knot above a tiled floor. Needs an OpenGL 3.3 context.
#pragma once

#include "khronos/gl_commands.h"

namespace brelind {

// Its GL objects belong to the context that is current when it is made, and go with that context.
class knot_scene {
 public:
  static constexpr int knot_segments = 1000;
  static constexpr int knot_sides = 50;
  static constexpr int triangle_count = 2 * knot_segments * knot_sides + 2;

  knot_scene();
  void draw(int width, int height, float seconds) const;

 private:
  GLuint program_;
  GLuint vertex_array_;
  GLuint texture_;
};

}  // namespace brelind
