// The checks of the commands that specify and update texture images, in the order in which they report.
// Each returns false after recording one error, and changes nothing.
#pragma once

#include "gl/records/textures/texture_image.h"

namespace brelind {

// The arguments of glTexImage and its kin. Sizes beyond `dims` are 1.
struct image_request {
  unsigned dims;
  GLint level;
  GLenum internal_format;
  texture_size size;
  GLint border;
};

// Those of glTexSubImage and its kin.
struct sub_image_request {
  unsigned dims;
  GLint level;
  pipe_box region;

  texture_size size() const { return {region.width, region.height, region.depth}; }
};

struct client_pixels {
  GLenum format, type;
  const void* data;
};

struct compressed_pixels {
  GLsizei size;
  const void* data;
};

// GL_NO_ERROR, or the error for a compressed internal format on this target.
GLenum target_can_be_compressed(const gl_context& ctx, GLenum target, GLenum internal_format);
// False for depth and stencil formats on the targets that cannot have them.
bool legal_teximage_target_for_format(const gl_context& ctx, GLenum target, GLenum internal_format);

// These two record nothing. `whole_cube`: the command takes a cube map as six layers.
bool legal_teximage_target(const gl_context& ctx, unsigned dims, GLenum target);
bool legal_texsubimage_target(const gl_context& ctx, unsigned dims, GLenum target, bool whole_cube);

// The target is known to be legal. Whether a new image is too large is left to the caller.
struct image_checks {
  bool tex_image(const image_request& request, const client_pixels& pixels) const;
  bool compressed_tex_image(const image_request& request, const compressed_pixels& pixels) const;
  bool copy_tex_image(const image_request& request) const;

  bool tex_sub_image(const sub_image_request& request, const client_pixels& pixels) const;
  bool compressed_tex_sub_image(const sub_image_request& request, GLenum format, const compressed_pixels& pixels) const;
  bool copy_tex_sub_image(const sub_image_request& request) const;

  bool clear_format(const gl_texture_image& image, GLenum format, GLenum type) const;

  gl_context& ctx;
  const gl_texture_object& texture;
  GLenum target;
  const char* caller;
};

}  // namespace brelind
