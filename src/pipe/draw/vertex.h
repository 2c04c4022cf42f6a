// Shaded vertices and the lists of primitives over them, as they travel through the draw module.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "compiler/types/primitive.h"
#include "pipe/interface/limits.h"

namespace brelind {

using draw_vec4 = std::array<float, 4>;

// The planes of the view volume, named for what they exclude, and then the user's.
enum draw_plane : unsigned {
  DRAW_PLANE_RIGHT,
  DRAW_PLANE_LEFT,
  DRAW_PLANE_TOP,
  DRAW_PLANE_BOTTOM,
  DRAW_PLANE_NEAR,
  DRAW_PLANE_FAR,
  DRAW_PLANE_USER0,
  DRAW_PLANE_COUNT = DRAW_PLANE_USER0 + PIPE_MAX_CLIP_PLANES,
};
inline constexpr unsigned DRAW_CLIPMASK_XY = (1u << DRAW_PLANE_NEAR) - 1;

inline constexpr uint16_t DRAW_UNDEFINED_VERTEX_ID = 0xffff;

// One draw_vec4 for each output slot follows it in memory. Past the clipper, the position output holds the window
// coordinates and 1 / w.
struct draw_vertex_header {
  uint16_t clipmask : DRAW_PLANE_COUNT;  // the planes that the vertex lies outside of
  uint16_t edgeflag : 1;
  uint16_t pad : 1;
  uint16_t vertex_id;  // where the vertex-buffer stage has put it; reset by whoever changes the vertex
  draw_vec4 clip_pos;

  draw_vec4* data() { return reinterpret_cast<draw_vec4*>(this + 1); }
  const draw_vec4* data() const { return reinterpret_cast<const draw_vec4*>(this + 1); }
  draw_vec4& operator[](unsigned slot) { return data()[slot]; }
  const draw_vec4& operator[](unsigned slot) const { return data()[slot]; }

  void reset(unsigned outside = 0, bool edge = true) {
    clipmask = outside, edgeflag = edge, pad = 0, vertex_id = DRAW_UNDEFINED_VERTEX_ID;
  }
};
static_assert(sizeof(draw_vertex_header) == 20 && offsetof(draw_vertex_header, clip_pos) == 4);

constexpr unsigned draw_vertex_size(unsigned slots) { return sizeof(draw_vertex_header) + slots * sizeof(draw_vec4); }

// The viewport that a VIEWPORT_INDEX output selects.
inline unsigned draw_viewport_index(const draw_vec4& output) {
  const auto index = std::bit_cast<uint32_t>(output[0]);
  return index < PIPE_MAX_VIEWPORTS ? index : 0;
}

// This many bytes may be read behind the last vertex of an array.
inline constexpr unsigned DRAW_VERTEX_SLACK = 512;

struct draw_vertex_info {
  std::byte* verts = nullptr;
  unsigned stride = 0;
  unsigned count = 0;

  draw_vertex_header& operator[](size_t index) const {
    return *reinterpret_cast<draw_vertex_header*>(verts + index * stride);
  }
};

// How a run relates to the others that its draw was cut into.
enum draw_split_flags : unsigned {
  DRAW_SPLIT_BEFORE = 1 << 0,
  DRAW_SPLIT_AFTER = 1 << 1,
  DRAW_LINE_LOOP_AS_STRIP = 1 << 2,
};

// Strips, fans or lists of one type, back to back.
struct draw_prim_info {
  vorl_prim prim = VORL_PRIM_POINTS;
  unsigned flags = 0;              // draw_split_flags
  const uint16_t* elts = nullptr;  // null: the vertices are used in order
  unsigned count = 0;              // the sum of the lengths
  std::span<const uint32_t> primitive_lengths;

  unsigned vertex_at(unsigned position) const { return elts ? elts[position] : position; }
};

}  // namespace brelind
