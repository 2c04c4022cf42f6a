// The driver's side of textures: their resources, and moving texels in and out. The arguments have been validated, and
// the texture lock is held. Regions are in GL's terms, with the layers of a 1-D array along y.
#pragma once

#include <optional>

#include "gl/pixels/client_image.h"
#include "gl/pixels/clipping.h"
#include "gl/records/textures/texture_image.h"
#include "pipe/interface/resource.h"

namespace brelind {

struct gl_renderbuffer;
struct gl_texture_image;

// Resources.

// False when no resource could be had, after recording GL_OUT_OF_MEMORY unless the caller reports it itself.
bool st_alloc_texture_image_buffer(gl_context& ctx, gl_texture_image& image, bool report_failure = true);
// Also called for images that have no storage, those of proxies among them.
void st_free_texture_image_buffer(gl_context& ctx, gl_texture_image& image);
// For images that have all been defined. False after recording the error: GL_INVALID_OPERATION when the driver has no
// such sample count for the format, else GL_OUT_OF_MEMORY.
bool st_alloc_texture_storage(gl_context& ctx, gl_texture_object& texture, GLsizei levels, texture_size size,
                              storage_placement placement, const char* caller);
// Gathers the images into one resource.
bool st_prepare_texture_resource(gl_context& ctx, gl_texture_object& texture, unsigned face = 0);
// Whether the driver could hold `levels` levels, or with 0 levels an image of `level` and the chain that `texture`
// may give it: one level when it is level 0 of a texture whose filter reads no mipmaps.
bool st_test_proxy_tex_image(gl_context& ctx, GLenum target, unsigned levels, int level, pipe_format format,
                             unsigned samples, texture_size size, const gl_texture_object* texture = nullptr);
void st_texture_view(gl_context& ctx, gl_texture_object& view, gl_texture_object& source);

std::optional<texture_size> st_get_sparse_texture_virtual_page_size(gl_context& ctx, GLenum target, pipe_format format,
                                                                    int index);
void st_texture_page_commitment(gl_context& ctx, gl_texture_object& texture, int level, const pipe_box& region,
                                bool commit);

// Access by the CPU. `mode` has GL_MAP_* bits.

pixel_rows map_texture_image(gl_context& ctx, gl_texture_image& image, unsigned slice, const pixel_rect& rect,
                             GLbitfield mode);
void unmap_texture_image(gl_context& ctx, gl_texture_image& image, unsigned slice);

class mapped_texture_slice : public pixel_rows {
 public:
  mapped_texture_slice(gl_context& ctx, gl_texture_image& image, unsigned slice, const pixel_rect& rect,
                       GLbitfield mode)
      : pixel_rows(map_texture_image(ctx, image, slice, rect, mode)), ctx_(ctx), image_(image), slice_(slice) {}
  mapped_texture_slice(const mapped_texture_slice&) = delete;
  ~mapped_texture_slice() {
    if (data) unmap_texture_image(ctx_, image_, slice_);
  }

 private:
  gl_context& ctx_;
  gl_texture_image& image_;
  unsigned slice_;
};

// Transfers. The first two allocate the image's storage.

void st_tex_image(gl_context& ctx, unsigned dims, gl_texture_image& image, GLenum format, GLenum type,
                  const void* pixels, const pixelstore_attrib& unpack);
void st_compressed_tex_image(gl_context& ctx, unsigned dims, gl_texture_image& image, GLsizei image_size,
                             const void* data);
void st_tex_sub_image(gl_context& ctx, unsigned dims, gl_texture_image& image, const pipe_box& region, GLenum format,
                      GLenum type, const void* pixels, const pixelstore_attrib& unpack);
void st_compressed_tex_sub_image(gl_context& ctx, unsigned dims, gl_texture_image& image, const pipe_box& region,
                                 GLsizei image_size, const void* data);
void st_get_tex_sub_image(gl_context& ctx, const pipe_box& region, GLenum format, GLenum type, void* pixels,
                          gl_texture_image& image);
// `value` is one texel in the image's pixel format; null clears to zero.
void st_clear_tex_sub_image(gl_context& ctx, gl_texture_image& image, const pipe_box& region, const void* value);
// Into one slice, which for a 1-D array is a layer.
void st_copy_tex_sub_image(gl_context& ctx, gl_texture_image& image, GLint x, GLint y, GLint slice,
                           gl_renderbuffer& source, const pixel_rect& rect);
// `target` is a face for a cube map.
void st_generate_texture_mipmaps(gl_context& ctx, GLenum target, gl_texture_object& texture);

}  // namespace brelind
