// The screen-aligned quad that clears, bitmaps and pixel rectangles are drawn with.
#pragma once

#include <cstddef>

#include "gl/records/state/matrix.h"
#include "pipe/interface/resource.h"

namespace brelind {

struct st_context;

struct st_quad_vertex {
  vec3f position;
  vec4f color;
  std::array<float, 2> texcoord;
};

// Bind as many of them as the vertex shader has inputs.
inline constexpr pipe_vertex_element st_quad_elements[] = {
    {offsetof(st_quad_vertex, position), 0, false, PIPE_FORMAT_R32G32B32_FLOAT, sizeof(st_quad_vertex), 0},
    {offsetof(st_quad_vertex, color), 0, false, PIPE_FORMAT_R32G32B32A32_FLOAT, sizeof(st_quad_vertex), 0},
    {offsetof(st_quad_vertex, texcoord), 0, false, PIPE_FORMAT_R32G32_FLOAT, sizeof(st_quad_vertex), 0},
};

// Positions are in clip space. The corner (x0, y1) has the texture coordinate (s0, t0).
struct st_quad {
  float x0, y0, x1, y1, z;
  float s0 = 0, t0 = 0, s1 = 0, t1 = 0;
  vec4f color{};
};

// Draws with the bound state, and replaces only the vertex buffer, which it marks dirty. False when out of memory.
bool st_draw_quad(st_context& st, const st_quad& quad, unsigned instances = 1);

}  // namespace brelind
