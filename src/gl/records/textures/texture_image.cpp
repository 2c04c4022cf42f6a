/*
 * Finds, creates and measures the images that a texture owns by face and level. Lookup and
 * creation both turn the target into a face with cube_face_of, so they agree on the slot.
 */
#include "gl/records/textures/texture_image.h"

#include <new>

#include "gl/records/context/context.h"
#include "gl/records/context/errors.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_target.h"

namespace brelind {

gl_texture_image* select_tex_image(const gl_texture_object& texture, GLenum target, int level) {
  return texture.image(cube_face_of(target), level);
}

gl_texture_image& get_or_create_tex_image(gl_texture_object& texture, GLenum target, int level) {
  const unsigned face = cube_face_of(target);
  // A reference to the texture's own slot, so the reset below stores the new image there.
  std::unique_ptr<gl_texture_image>& image = texture.images[face][level];
  if (image) return *image;
  try {
    // If the allocation throws, the slot stays null and a later call can try again.
    image.reset(new gl_texture_image{.texture = &texture, .level = unsigned(level), .face = face});
  } catch (const std::bad_alloc&) {
    // Named here; the command then ends as every command does that runs out of memory.
    if (gl_context* ctx = get_current_context())
      gl_record_error(*ctx, GL_OUT_OF_MEMORY,
                      is_proxy_texture_target(target) ? "proxy texture allocation" : "texture image allocation");
    throw;
  }
  return *image;
}

unsigned texture_layer_count(const gl_texture_object& texture, int level) {
  if (texture.target == GL_TEXTURE_CUBE_MAP) return NUM_CUBE_FACES;
  // The cast turns a negative level into a huge one, so one comparison rejects both ends.
  const gl_texture_image* image = unsigned(level) < MAX_TEXTURE_LEVELS ? texture.image(0, level) : nullptr;
  if (!image || !texture_target_is_layered(texture.target)) return 0;
  return texture.target == GL_TEXTURE_1D_ARRAY ? image->height : image->depth;
}

}  // namespace brelind
