// Defining and clearing texture images, and choosing the format of their storage.
// The image record, and what the state tracker calls on it, is in gl/records/textures/texture_image.h.
#pragma once

#include "gl/records/textures/texture_image.h"
#include "khronos/gl.h"
#include "util/format/pipe_format.h"

namespace brelind {

struct gl_context;
struct gl_texture_object;

// The same for every face of the first `levels` levels, whose sizes follow from that of level 0.
void init_mipmap_chain(const gl_context& ctx, gl_texture_object& texture, int levels, image_definition definition);
// Releases the storage and leaves the image undefined.
void clear_teximage_fields(gl_context& ctx, gl_texture_image& image);

// The format of the level before, when that has the same internal format, or else the driver's choice.
pipe_format choose_texture_format(gl_context& ctx, const gl_texture_object& texture, GLenum target, int level,
                                  GLenum internal_format, GLenum format, GLenum type);
bool is_renderable_texture_format(const gl_context& ctx, GLenum internal_format);

// Leaves the storage alone.
void init_teximage_fields(const gl_context& ctx, gl_texture_image& image, const image_definition& definition);

// The same for all the images of the texture except `keep`, which may be null.
void clear_other_texture_images(gl_context& ctx, gl_texture_object& texture, const gl_texture_image* keep);

// Call after the storage of an image has changed: the framebuffers that it is attached to pick up the new one.
void notify_render_targets(gl_context& ctx, gl_texture_object& texture, int level, unsigned face);

}  // namespace brelind
