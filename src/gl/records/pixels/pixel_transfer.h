// The state of the pixel-transfer operations of the compatibility profile: scale and bias, shift and offset, and the
// pixel maps. The routines that apply it lie in gl/pixels/transfer_operations.h.
#pragma once

#include <array>
#include <cstdint>

#include "gl/records/state/matrix.h"
#include "khronos/gl.h"

namespace brelind {

inline constexpr unsigned MAX_PIXEL_MAP_TABLE = 256;

enum transfer_op : uint32_t {
  TRANSFER_SCALE_BIAS = 1 << 0,
  TRANSFER_SHIFT_OFFSET = 1 << 1,
  TRANSFER_MAP_COLOR = 1 << 2,
  TRANSFER_CLAMP = 1 << 11,  // not state: a transfer adds it when colours have to end up in [0, 1]
};

// The GL_PIXEL_MODE_BIT group.
struct pixel_state {
  // Those that the state calls for. Depth and the stencil map have none; see scales_depth and changes_stencil.
  uint32_t transfer_ops() const {
    return (scale != vec4f{1, 1, 1, 1} || bias != vec4f{} ? TRANSFER_SCALE_BIAS : 0u) |
           (index_shift || index_offset ? TRANSFER_SHIFT_OFFSET : 0u) | (map_color ? TRANSFER_MAP_COLOR : 0u);
  }
  bool scales_depth() const { return depth_scale != 1 || depth_bias != 0; }
  bool changes_stencil() const { return index_shift || index_offset || map_stencil; }

  GLenum16 read_buffer = GL_FRONT;
  vec4f scale{1, 1, 1, 1}, bias{};
  float depth_scale = 1, depth_bias = 0;
  GLint index_shift = 0, index_offset = 0;
  bool map_color = false, map_stencil = false;
  float zoom_x = 1, zoom_y = 1;
};

struct pixel_map {
  // For the maps that take an index, whose sizes are powers of two.
  float at_index(uint32_t index) const { return entries[index & (size - 1)]; }

  GLint size = 1;
  std::array<float, MAX_PIXEL_MAP_TABLE> entries{};
};

struct pixel_map_state {
  std::array<pixel_map, 4> color_to_color, index_to_color;  // by channel
  pixel_map index_to_index, stencil_to_stencil;
};

// To [0, 1]; a NaN becomes 0.
constexpr float clamp_unit(float value) { return value > 0 ? (value < 1 ? value : 1) : 0; }

}  // namespace brelind
