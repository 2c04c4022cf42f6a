// Texture transfers by the CPU, through a mapping of each slice: what the state tracker falls back on when the
// driver cannot move the texels itself. The arguments have been validated; these map the pixel buffer and each slice,
// and record their own errors. Regions are in GL's terms, with the layers of a 1-D array along y.
#pragma once

#include "gl/records/pixels/pixel_store.h"
#include "pipe/interface/resource.h"

namespace brelind {

struct gl_texture_image;

void store_texsubimage(gl_context& ctx, gl_texture_image& image, const pipe_box& region, GLenum format, GLenum type,
                       const void* pixels, const pixelstore_attrib& unpack);
void store_compressed_texsubimage(gl_context& ctx, unsigned dims, gl_texture_image& image, const pipe_box& region,
                                  const void* data, const pixelstore_attrib& unpack);
void get_texture_image(gl_context& ctx, const pipe_box& region, GLenum format, GLenum type, void* pixels,
                       gl_texture_image& image, const pixelstore_attrib& pack);

}  // namespace brelind
