// The pixel-transfer operations of the compatibility profile: scale and bias, shift and offset, and the pixel maps.
// Their state, and the routines that apply it to a span in place.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "gl/records/state/matrix.h"
#include "khronos/gl.h"

namespace brelind {

struct gl_context;

inline constexpr unsigned MAX_PIXEL_MAP_TABLE = 256;

enum transfer_op : uint32_t {
  TRANSFER_SCALE_BIAS = 1 << 0,
  TRANSFER_SHIFT_OFFSET = 1 << 1,
  TRANSFER_MAP_COLOR = 1 << 2,
  TRANSFER_CLAMP = 1 << 11,  // not state: a transfer adds it when colours have to end up in [0, 1]
};

// The GL_PIXEL_MODE_BIT group.
struct pixel_state {
  // Those that the state calls for. Depth and the stencil map have none; see below.
  uint32_t transfer_ops() const;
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

// Null for what is no GL_PIXEL_MAP_*.
pixel_map* get_pixelmap(gl_context& ctx, GLenum map);

// All but TRANSFER_SHIFT_OFFSET, in the order of their values.
void apply_pixel_transfer_rgba(const gl_context& ctx, uint32_t transfer_ops, std::span<vec4f> colors);
void map_ci_to_rgba(const gl_context& ctx, std::span<const uint32_t> indices, vec4f* colors);
void shift_and_offset_ci(const gl_context& ctx, std::span<uint32_t> indices);
uint8_t transfer_stencil_index(const gl_context& ctx, uint32_t index);
void apply_stencil_transfer(const gl_context& ctx, std::span<uint8_t> stencil);
void scale_bias_depth_float(const gl_context& ctx, std::span<float> depth);

// The working span of a transfer. Running out of memory records GL_OUT_OF_MEMORY with `what` and gives null.
void record_scratch_failure(gl_context& ctx, const char* what);
template <class T>
std::unique_ptr<T[]> allocate_scratch(gl_context& ctx, size_t count, const char* what) {
  std::unique_ptr<T[]> scratch(new (std::nothrow) T[count]);
  if (!scratch) record_scratch_failure(ctx, what);
  return scratch;
}
void scale_bias_depth_uint(const gl_context& ctx, std::span<uint32_t> depth);

// To [0, 1]; a NaN becomes 0.
constexpr float clamp_unit(float value) { return value > 0 ? (value < 1 ? value : 1) : 0; }

}  // namespace brelind
