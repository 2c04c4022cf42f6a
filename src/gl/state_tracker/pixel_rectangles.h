// glDrawPixels, glCopyPixels and glBitmap through the driver, for calls that have been validated,
// and the caches that go with pixel rectangles.
#pragma once

#include "gl/records/pixels/pixel_store.h"
#include "util/memory/ref.h"

namespace brelind {

struct pipe_resource;

void st_draw_pixels(gl_context& ctx, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                    const pixelstore_attrib& unpack, const void* pixels);
void st_copy_pixels(gl_context& ctx, GLint src_x, GLint src_y, GLsizei width, GLsizei height, GLint dst_x, GLint dst_y,
                    GLenum type);
// `texture`, if given, holds the bitmap already.
void st_bitmap(gl_context& ctx, GLint x, GLint y, GLsizei width, GLsizei height, const pixelstore_attrib& unpack,
               const GLubyte* bitmap, pipe_resource* texture);

// The texture that st_bitmap is given by a display list, which keeps it. Null when it cannot be made.
ref<pipe_resource> bitmap_make_texture(gl_context& ctx, GLsizei width, GLsizei height, const pixelstore_attrib& unpack,
                                       const GLubyte* bitmap);

// Draws the bitmaps that have been collected, if any.
void flush_bitmap_cache(gl_context& ctx);
// Forgets the copy that repeated glReadPixels calls read from.
void st_invalidate_readpix_cache(gl_context& ctx);

}  // namespace brelind
