// The routines that apply the pixel-transfer state of the compatibility profile to a span in place, and the working
// spans of a transfer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>

#include "gl/records/pixels/pixel_transfer.h"

namespace brelind {

struct gl_context;

// All but TRANSFER_SHIFT_OFFSET, in the order of their values.
void apply_pixel_transfer_rgba(const pixel_state& pixel, const pixel_map_state& maps, uint32_t transfer_ops,
                               std::span<vec4f> colors);
void map_ci_to_rgba(const pixel_map_state& maps, std::span<const uint32_t> indices, vec4f* colors);
void shift_and_offset_ci(const pixel_state& pixel, std::span<uint32_t> indices);
uint8_t transfer_stencil_index(const pixel_state& pixel, const pixel_map_state& maps, uint32_t index);
void apply_stencil_transfer(const pixel_state& pixel, const pixel_map_state& maps, std::span<uint8_t> stencil);
void scale_bias_depth_float(const pixel_state& pixel, std::span<float> depth);
void scale_bias_depth_uint(const pixel_state& pixel, std::span<uint32_t> depth);

// The working span of a transfer. Running out of memory records GL_OUT_OF_MEMORY with `what` and gives null.
void record_scratch_failure(gl_context& ctx, const char* what);
template <class T>
std::unique_ptr<T[]> allocate_scratch(gl_context& ctx, size_t count, const char* what) {
  std::unique_ptr<T[]> scratch(new (std::nothrow) T[count]);
  if (!scratch) record_scratch_failure(ctx, what);
  return scratch;
}

// Toward zero, and to the nearest end of the range. A NaN becomes the lowest value.
template <class Integer>
Integer truncate_to(double value) {
  using limits = std::numeric_limits<Integer>;
  return value > limits::min() ? Integer(std::min<double>(value, limits::max())) : limits::min();
}

}  // namespace brelind
