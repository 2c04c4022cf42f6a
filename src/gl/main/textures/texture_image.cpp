/*
 * Writes and clears the records of texture images and picks the pixel format for their storage.
 * Every definition passes through init_teximage_fields: the mipmap chain calls it for each face
 * and level, and clearing calls it with an empty definition once the storage has been freed. None
 * of these functions allocates storage, so a caller that replaces it does so itself and then calls
 * notify_render_targets.
 */
#include "gl/records/textures/texture_image.h"

#include "gl/formats/internal_formats.h"
#include "gl/main/framebuffers/attachment.h"
#include "gl/main/framebuffers/renderbuffer_commands.h"
#include "gl/main/textures/texture_image_commands.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/texture.h"

namespace brelind {

void init_teximage_fields(const gl_context& ctx, gl_texture_image& image, const image_definition& definition) {
  image.internal_format = definition.internal_format;
  // A negative result is stored as 0, so a format without a base format does not turn into a huge
  // GLenum.
  image.base_format = std::max(texture_base_format_enum(ctx, definition.internal_format), 0);
  image.pixel_format = definition.pixel_format;
  image.width = definition.size.width;
  image.height = definition.size.height;
  image.depth = definition.size.depth;
  image.border = definition.border;
  // Reads the target through the image's link to its texture, which must be set before this call.
  image.max_num_levels = tex_max_num_levels(image.texture->target, definition.size);
  image.num_samples = definition.num_samples;
  image.fixed_sample_locations = definition.fixed_sample_locations;
}

// The definition is taken by value because its size is stepped down in place: a 2D texture of 8x4
// with four levels gets 8x4, 4x2, 2x1 and 1x1.
void init_mipmap_chain(const gl_context& ctx, gl_texture_object& texture, int levels, image_definition definition) {
  for (int level = 0; level < levels; ++level) {
    for (unsigned face = 0; face < texture_face_count(texture.target); ++face)
      init_teximage_fields(ctx, get_or_create_tex_image(texture, cube_face_target(face), level), definition);
    next_mipmap_level_size(texture.target, definition.size);
  }
  // The swizzle follows from the base format of the base image, so it is computed after the images
  // are defined.
  update_texture_object_swizzle(ctx, texture);
}

void clear_teximage_fields(gl_context& ctx, gl_texture_image& image) {
  st_free_texture_image_buffer(ctx, image);
  init_teximage_fields(ctx, image, {{}, GL_NONE, PIPE_FORMAT_NONE});
}

void clear_other_texture_images(gl_context& ctx, gl_texture_object& texture, const gl_texture_image* keep) {
  for (const auto& face : texture.images)
    for (const std::unique_ptr<gl_texture_image>& image : face)
      if (image && image.get() != keep) clear_teximage_fields(ctx, *image);
}

pipe_format choose_texture_format(gl_context& ctx, const gl_texture_object& texture, GLenum target, int level,
                                  GLenum internal_format, GLenum format, GLenum type) {
  // Reusing the format keeps the chain consistent: level_matches compares pixel formats too, so a
  // level 1 stored differently from level 0 would leave the texture mipmap incomplete.
  const gl_texture_image* previous = level > 0 ? select_tex_image(texture, target, level - 1) : nullptr;
  if (previous && previous->width > 0 && previous->internal_format == internal_format) return previous->pixel_format;
  return st_choose_texture_format(ctx, target, internal_format, format, type);
}

bool is_renderable_texture_format(const gl_context& ctx, GLenum internal_format) {
  const GLenum base = base_fbo_format(ctx, internal_format);
  // A base of 0 means that the format cannot be rendered to at all.
  return base && (base != GL_STENCIL_INDEX || ctx.extensions[gl_extension::ARB_texture_stencil8]);
}

void notify_render_targets(gl_context& ctx, gl_texture_object& texture, int level, unsigned face) {
  if (texture.is_render_target) update_framebuffers_for_texture_image(ctx, texture, face, level);
}

}  // namespace brelind
