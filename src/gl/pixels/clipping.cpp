/*
 * Cuts pixel rectangles and blits down to what lies inside given bounds. Plain transfers clip each
 * axis as an interval and record the loss as pixel-store skips, which the other entry points reuse
 * by choosing the bounds, mirroring the rectangle or turning the skips into a destination offset.
 * Blits instead clip either rectangle and scale the change onto the other.
 */
#include "gl/pixels/clipping.h"

#include <algorithm>
#include <cmath>

#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/objects/object_hooks.h"

namespace brelind {
namespace {

// How much of an interval has been cut off at either end.
struct cut {
  GLint low, high;
};

// Start -5 and length 10 within 0 to 3 become start 0 and length 3, with 5 removed low and 2 high.
// The end is held in 64 bits because start + length may not fit in 32. On false nothing has been
// written.
bool clip_interval(GLint& start, GLsizei& length, GLint min, GLint max, cut& removed) {
  const int64_t end = int64_t{start} + length;
  const int64_t new_start = std::max(start, min), new_end = std::min<int64_t>(end, max);
  if (new_end <= new_start) return false;
  removed = {GLint(new_start - start), GLint(end - new_end)};
  start = new_start;
  length = new_end - new_start;
  return true;
}

// One axis of a blit rectangle.
struct blit_axis {
  GLint &from, &to;

  // Intervals are half open, so merely meeting at an edge does not count. The ends may be in
  // either order.
  bool touches(GLint min, GLint max) const {
    return from != to && std::max(from, to) > min && std::min(from, to) < max;
  }
};

// Brings both ends of `axis` inside the bounds, and moves those of `partner` in proportion.
bool clip_blit_axis(blit_axis axis, GLint min, GLint max, blit_axis partner) {
  // This also rejects an axis of no length, which would make the division below one by zero.
  if (!axis.touches(min, max)) return false;
  // The scale and both origins are taken before the ends move. Clipping 0..10 to start at 2, with
  // a partner of 0..20, moves the partner's start to 4; a mirrored axis simply gives a negative
  // scale.
  const double scale = (double(partner.to) - partner.from) / (double(axis.to) - axis.from);
  const auto partner_of = [&, origin = double(axis.from), partner_origin = double(partner.from)](GLint position) {
    return GLint(partner_origin + std::round((position - origin) * scale));
  };
  axis.from = std::clamp(axis.from, min, max);
  axis.to = std::clamp(axis.to, min, max);
  partner.from = partner_of(axis.from);
  partner.to = partner_of(axis.to);
  return true;
}

// Only the destination has to be exact: when it magnifies, the source may round to no width at all.
bool clip_blit_axes(blit_axis src, GLint src_min, GLint src_max, blit_axis dst, GLint dst_min, GLint dst_max) {
  return clip_blit_axis(src, src_min, src_max, dst) && clip_blit_axis(dst, dst_min, dst_max, src);
}

}  // namespace

// The row length must be fixed before the width shrinks, or later rows would be looked for at the
// wrong stride. In an inverted store the last rows come first in memory, so the rows cut at the
// high end are the ones to skip. A skip that would overflow also gives false, and on false the
// rectangle and store may be partly changed.
bool clip_to_bounds(const blit_rect& bounds, pixel_rect& rect, pixelstore_attrib& store) {
  if (!store.row_length) store.row_length = rect.width;
  cut columns, rows;
  return clip_interval(rect.x, rect.width, bounds.x0, bounds.x1, columns) &&
         clip_interval(rect.y, rect.height, bounds.y0, bounds.y1, rows) &&
         !__builtin_add_overflow(store.skip_pixels, columns.low, &store.skip_pixels) &&
         !__builtin_add_overflow(store.skip_rows, store.invert ? rows.high : rows.low, &store.skip_rows);
}

bool clip_drawpixels(const gl_framebuffer& draw, float zoom_y, pixel_rect& rect, pixelstore_attrib& unpack) {
  if (zoom_y == 1) return clip_to_bounds({draw.xmin, draw.ymin, draw.xmax, draw.ymax}, rect, unpack);
  // Drawing downward is drawing upward in a mirror, where row y is row ~y.
  rect.y = -std::max(rect.y, -INT32_MAX);
  // With y 10, height 4 and bounds 0 to 8, the mirrored start is -10, clipped to -8. That skips
  // two rows and leaves rows 7 and 6, so ~(-8) = 7 is the first row. The clamp above keeps the
  // negation from overflowing at INT32_MIN.
  const bool visible = clip_to_bounds({draw.xmin, -draw.ymax, draw.xmax, -draw.ymin}, rect, unpack);
  rect.y = ~rect.y;
  return visible;
}

bool clip_readpixels(const gl_context& ctx, pixel_rect& rect, pixelstore_attrib& pack, GLenum format) {
  const gl_renderbuffer* source = installed_object_hooks.get_read_renderbuffer_for_format(ctx, format);
  return source && clip_to_bounds({0, 0, GLint(source->width), GLint(source->height)}, rect, pack);
}

// A temporary store collects the cuts as skips: a source starting at x = -3 moves the destination
// 3 to the right.
bool clip_to_region(const gl_framebuffer& read, GLint& dst_x, GLint& dst_y, pixel_rect& src) {
  pixelstore_attrib moved;
  if (!clip_to_bounds({0, 0, GLint(read.width), GLint(read.height)}, src, moved)) return false;
  dst_x += moved.skip_pixels;
  dst_y += moved.skip_rows;
  return true;
}

bool clip_blit(const blit_rect& src_bounds, const blit_rect& dst_bounds, blit_rect& src, blit_rect& dst) {
  return clip_blit_axes({src.x0, src.x1}, src_bounds.x0, src_bounds.x1, {dst.x0, dst.x1}, dst_bounds.x0,
                        dst_bounds.x1) &&
         clip_blit_axes({src.y0, src.y1}, src_bounds.y0, src_bounds.y1, {dst.y0, dst.y1}, dst_bounds.y0,
                        dst_bounds.y1) &&
         dst.x0 != dst.x1 && dst.y0 != dst.y1;
}

// Corners may be in either order, and regions that only share an edge, such as 0..4 and 4..8, do
// not overlap.
bool blit_regions_overlap(const blit_rect& a, const blit_rect& b) {
  const auto overlap = [](GLint a0, GLint a1, GLint b0, GLint b1) {
    return std::max(a0, a1) > std::min(b0, b1) && std::max(b0, b1) > std::min(a0, a1);
  };
  return overlap(a.x0, a.x1, b.x0, b.x1) && overlap(a.y0, a.y1, b.y0, b.y1);
}

}  // namespace brelind
