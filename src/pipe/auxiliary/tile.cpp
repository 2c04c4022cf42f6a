/*
 * Copies rectangles between a mapped transfer and the caller's memory, as blocks of the resource's
 * format or as RGBA values. The entry points settle the row pitch of the caller's memory first and
 * clip the rectangle to the transfer's box afterwards, so the pixels that remain keep their places
 * in the caller's tile. A rectangle that starts outside the box copies nothing and leaves the
 * destination as it was.
 */
#include "pipe/auxiliary/tile.h"

#include <algorithm>
#include <span>
#include <vector>

#include "pipe/interface/state.h"
#include "util/format/queries.h"
#include "util/format/rect.h"

namespace brelind {
namespace {

// False when nothing is left.
bool clip(tile_rect& rect, const pipe_box& box) {
  // Tested first because the subtractions below are unsigned and would wrap for an origin beyond
  // the box. In a box 64 wide, x = 60 and width = 16 leave a width of 4.
  if (rect.x >= box.width || rect.y >= box.height) return false;
  rect.width = std::min(rect.width, box.width - rect.x);
  rect.height = std::min(rect.height, box.height - rect.y);
  return true;
}

template <class Value>
void broadcast_row(bool (*unpack)(pipe_format, Value*, const void*, unsigned), pipe_format format, const void* src,
                   std::span<color_union> dst) {
  // The unpacker writes one value per pixel, tightly packed, whereas a destination pixel holds
  // four, so the row goes through a temporary.
  std::vector<Value> values(dst.size());
  unpack(format, values.data(), src, dst.size());
  for (size_t x = 0; x < dst.size(); ++x)
    if constexpr (std::is_floating_point_v<Value>)
      std::ranges::fill(dst[x].f, values[x]);
    else
      std::ranges::fill(dst[x].ui, values[x]);
}

}  // namespace

void tile_read_raw(const pipe_transfer& transfer, const void* map, tile_rect rect, void* dst, size_t dst_stride) {
  const pipe_format format = transfer.resource->format;
  // Has to come before the clip, which narrows rect.width: a packed row of 16 pixels cut to 4
  // still advances by 16.
  if (!dst_stride) dst_stride = format_stride(format, rect.width);
  if (clip(rect, transfer.box))
    format_translate_rect(dst, format, dst_stride, 0, 0, rect.width, rect.height, map, transfer.stride, rect.x, rect.y);
}

void tile_write_raw(const pipe_transfer& transfer, void* map, tile_rect rect, const void* src, size_t src_stride) {
  const pipe_format format = transfer.resource->format;
  if (!src_stride) src_stride = format_stride(format, rect.width);
  if (clip(rect, transfer.box))
    format_translate_rect(map, format, transfer.stride, rect.x, rect.y, rect.width, rect.height, src, src_stride, 0, 0);
}

void tile_read_rgba(const pipe_transfer& transfer, const void* map, tile_rect rect, pipe_format format, void* dst) {
  const size_t pitch = rect.width;
  if (!clip(rect, transfer.box)) return;
  if (!format_is_depth_or_stencil(format)) {
    format_read_rect_rgba(format, dst, pitch * sizeof(color_union), map, transfer.stride, rect.x, rect.y, rect.width,
                          rect.height);
    return;
  }
  for (size_t row = 0; row < rect.height; ++row) {
    // The stride of a row rect.x pixels wide serves as the byte offset of column rect.x.
    const std::byte* from =
        static_cast<const std::byte*>(map) + (rect.y + row) * transfer.stride + format_stride(format, rect.x);
    const std::span to(static_cast<color_union*>(dst) + row * pitch, rect.width);
    // A format with both depth and stencil yields its depth here.
    if (format_has_depth(format))
      broadcast_row(format_unpack_z_float, format, from, to);
    else
      broadcast_row(format_unpack_s_8uint, format, from, to);
  }
}

void tile_write_rgba(const pipe_transfer& transfer, void* map, tile_rect rect, pipe_format format, const void* src) {
  const size_t src_stride = rect.width * sizeof(color_union);
  if (clip(rect, transfer.box) && !format_is_depth_or_stencil(format))
    format_write_rect_rgba(format, src, src_stride, map, transfer.stride, rect.x, rect.y, rect.width, rect.height);
}

}  // namespace brelind
