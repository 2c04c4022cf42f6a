#include "gl/records/textures/texture_image.h"

#include "gl/records/textures/texture_object.h"

namespace brelind {

gl_texture_image* select_tex_image(const gl_texture_object& texture, GLenum target, int level) {
  return texture.image(cube_face_of(target), level);
}

gl_texture_image& get_or_create_tex_image(gl_texture_object& texture, GLenum target, int level) {
  const unsigned face = cube_face_of(target);
  std::unique_ptr<gl_texture_image>& image = texture.images[face][level];
  if (!image) image.reset(new gl_texture_image{.texture = &texture, .level = unsigned(level), .face = face});
  return *image;
}

}  // namespace brelind
