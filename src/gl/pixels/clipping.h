// Clipping of pixel rectangles to a framebuffer. Whatever lies on the other side of the transfer is adjusted, so that
// the pixels which remain keep their partners. Each function returns false when none remain.
#pragma once

#include "gl/records/pixels/pixel_store.h"

namespace brelind {

struct gl_context;
struct gl_framebuffer;

struct pixel_rect {
  GLint x, y;
  GLsizei width, height;

  bool operator==(const pixel_rect&) const = default;
};

// Two corners, in either order. As bounds they are in order, and the second is outside.
struct blit_rect {
  GLint x0, y0, x1, y1;

  bool operator==(const blit_rect&) const = default;
};

// Adds what is cut off to the skips of `store`.
bool clip_to_bounds(const blit_rect& bounds, pixel_rect& rect, pixelstore_attrib& store);

// To the draw framebuffer's bounds. With any vertical zoom but 1 the image is drawn downward, and `rect.y` becomes its
// first row.
bool clip_drawpixels(const gl_framebuffer& draw, float zoom_y, pixel_rect& rect, pixelstore_attrib& unpack);
// To the buffer that pixels of this format come from.
bool clip_readpixels(const gl_context& ctx, pixel_rect& rect, pixelstore_attrib& pack, GLenum format = GL_RGBA);

// For glCopyTexSubImage, to the read framebuffer: the destination moves with the corner of the source.
bool clip_to_region(const gl_framebuffer& read, GLint& dst_x, GLint& dst_y, pixel_rect& src);

bool clip_blit(const blit_rect& src_bounds, const blit_rect& dst_bounds, blit_rect& src, blit_rect& dst);
bool blit_regions_overlap(const blit_rect& a, const blit_rect& b);

}  // namespace brelind
