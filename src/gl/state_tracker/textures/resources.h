// Where the images of a texture lie in the driver. An image shares its texture's resource if it fits there, and has
// another until st_prepare_texture_resource gathers them.
#pragma once

#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/texture.h"

namespace brelind {

// One level, and layers counted apart from the size.
pipe_resource st_texture_template(pipe_texture_target target, pipe_format format, texture_size size, uint32_t bind);
// The same with the format that is stored for the image, and all the bindings that the driver allows it.
pipe_resource st_image_template(const st_context& st, const gl_texture_image& image, texture_size size);
ref<pipe_resource> st_texture_create(const st_context& st, const pipe_resource& templ);

// The level and the first layer of an image in its resource.
unsigned st_texture_image_level(const gl_texture_image& image);
unsigned st_texture_image_layer(const gl_texture_image& image);

// `box` has the layers along z. The format is that with which the image's texture reads the resource.
pipe_blit_region st_image_region(const gl_texture_image& image, pipe_box box);
// The rows of `rect` are GL's, so the height is negative in a flipped framebuffer. Without a surface there is no
// resource.
pipe_blit_region st_renderbuffer_region(gl_context& ctx, gl_renderbuffer& renderbuffer, const pixel_rect& rect,
                                        bool flip_y);

// Drops the resource of the texture, but not those of its images.
void st_release_texture_resource(gl_context& ctx, gl_texture_object& texture);
// Moves the images from the base level to `last_level` into one resource. False after recording an error, unless the
// caller reports the failure itself.
bool st_gather_texture_levels(gl_context& ctx, gl_texture_object& texture, unsigned face, unsigned last_level,
                              bool report_failure = true);

// Room for the blocks of so many images like this one, if the driver lacks their format.
std::shared_ptr<uint8_t[]> st_alloc_compressed_data(const st_context& st, const gl_texture_image& image,
                                                    unsigned faces);

// Comes before anything but a draw writes to a resource.
void st_settle_pixel_caches(gl_context& ctx);

GLenum st_compression_rate_to_gl_enum(unsigned rate);

}  // namespace brelind
