// glClearTexImage and glClearTexSubImage.

#include <array>
#include <optional>

#include "gl/glapi/commands.h"
#include "gl/main/textures/image_checks.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/pixels/texstore.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/texture.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

// True when every face has an image with a format at this level, so a cube map lacking one face
// fails. Later code dereferences the images without checking and depends on this. A negative level
// becomes huge as unsigned and is refused.
bool has_level(const gl_texture_object& texture, GLint level) {
  if (unsigned(level) >= MAX_TEXTURE_LEVELS) return false;
  for (unsigned face = 0; face < texture_face_count(texture.target); ++face)
    if (const gl_texture_image* image = texture.image(face, level); !image || image->pixel_format == PIPE_FORMAT_NONE)
      return false;
  return true;
}

// For a cube map, z counts faces. An empty region is no error, but nothing more is looked at.
bool check_region(gl_context& ctx, const gl_texture_object& texture, GLint level, const pipe_box& region) {
  constexpr char message[] = "glClearSubTexImage(invalid dimensions)";
  // Comes before the sign checks, so a width of 0 with a height of -1 is silently ignored.
  if (region.width == 0 || region.height == 0 || region.depth == 0) return false;
  if (std::min({region.width, region.height, region.depth}) < 0) return refuse(ctx, GL_INVALID_VALUE, message);
  if (std::min({region.x, region.y, region.z}) < 0) return refuse(ctx, GL_INVALID_OPERATION, message);
  // The offsets are known not to be negative here, and subtracting them from the image's size
  // avoids the overflow that offset plus size could cause. With six faces of depth 1, z = 4 and
  // depth = 2 fit, since 6 - 4 = 2, while z = 5 and depth = 2 do not.
  const unsigned faces = texture_face_count(texture.target);
  for (unsigned face = 0; face < faces; ++face)
    if (const gl_texture_image& image = *texture.image(face, level); region.width > image.width - region.x ||
                                                                     region.height > image.height - region.y ||
                                                                     region.depth > int(image.depth * faces) - region.z)
      return refuse(ctx, GL_INVALID_OPERATION, message);
  return true;
}

// One texel in the image's format, as large as the largest.
struct clear_texel {
  alignas(16) uint8_t bytes[16] = {};
};

// Without data there is nothing to convert: the image is cleared to zero.
bool convert_clear_value(gl_context& ctx, const gl_texture_image& image, const client_pixels& value, clear_texel& texel,
                         const char* caller) {
  if (!value.data) return true;
  // The pixel-transfer operations do not apply to a clear value.
  const scope_exit restore([&ctx, pixel = std::exchange(ctx.pixel, {})] { ctx.pixel = pixel; });
  // The value is stored as an image of one texel, with default packing so that the client's unpack
  // settings play no part.
  return texstore_image(ctx, 1, {{texel.bytes, 0}, image.pixel_format, image.base_format}, 1, 1, value.format,
                        value.type, value.data, default_packing) ||
         refuse(ctx, GL_INVALID_OPERATION, "%s(invalid format)", caller);
}

// Without a region it is all of the level.
void clear_texture(const texture_operand& operand, GLint level, std::optional<pipe_box> region,
                   const client_pixels& value) {
  // texture_to_clear has already recorded the error.
  if (!operand.texture) return;
  gl_context& ctx = operand.ctx;
  gl_texture_object& texture = *operand.texture;
  if (texture.target == GL_TEXTURE_BUFFER)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(buffer texture)", operand.caller);
  if (!has_level(texture, level))
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(invalid level)", operand.caller);
  // False covers both a bad region, already reported, and an empty one, which ends the command
  // quietly.
  if (region && !check_region(ctx, texture, level, *region)) return;

  unsigned first_face = 0, end_face = texture_face_count(texture.target);
  // Turns the z range into a range of faces and leaves a region one slice deep for each of them.
  // For z = 2 and depth = 3 the faces are 2, 3 and 4, each cleared at z = 0 with depth 1.
  if (region && texture.target == GL_TEXTURE_CUBE_MAP) {
    first_face = std::exchange(region->z, 0);
    end_face = first_face + std::exchange(region->depth, 1);
  }
  const image_checks checks{ctx, texture, texture.target, operand.caller};
  std::array<clear_texel, NUM_CUBE_FACES> texels;
  // All faces are checked and converted before any is cleared, so an error leaves the texture
  // untouched. Each face gets its own texel because the conversion uses that face's format.
  for (unsigned face = first_face; face < end_face; ++face)
    if (const gl_texture_image& image = *texture.image(face, level);
        !checks.clear_format(image, value.format, value.type) ||
        !convert_clear_value(ctx, image, value, texels[face], operand.caller))
      return;

  flush_vertices(ctx);
  const texture_lock lock(ctx);
  for (unsigned face = first_face; face < end_face; ++face) {
    gl_texture_image& image = *texture.image(face, level);
    // Without a region the size is taken from each face's own image.
    const pipe_box cleared = region.value_or(box_3d(0, 0, 0, image.width, image.height, image.depth));
    // A level can exist with a size of zero, and then there is nothing to clear. A null value asks
    // for zeros.
    if (!texture_size{cleared.width, cleared.height, cleared.depth}.is_empty())
      st_clear_tex_sub_image(ctx, image, cleared, value.data ? texels[face].bytes : nullptr);
  }
}

// A name that was generated but never bound has an object without a target, which cannot be cleared.
texture_operand texture_to_clear(GLuint name, const char* caller) {
  gl_context& ctx = current_context();
  ref<gl_texture_object> texture = lookup_texture(ctx, name);
  if (!texture)
    gl_record_error(ctx, GL_INVALID_OPERATION, "%s(texture)", caller);
  else if (!texture->target)
    texture = gl_refuse(ctx, GL_INVALID_OPERATION, "%s(unbound tex)", caller);
  // Read before the reference is moved into the result, which leaves `texture` empty.
  const GLenum target = texture ? texture->target : 0u;
  return {ctx, std::move(texture), target, caller, texture_operand::name};
}

}  // namespace

// The empty region selects the whole level, and check_region is skipped.
void glClearTexImage(GLuint texture, GLint level, GLenum format, GLenum type, const void* data) {
  clear_texture(texture_to_clear(texture, __func__), level, {}, {format, type, data});
}

void glClearTexSubImage(GLuint texture, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width,
                        GLsizei height, GLsizei depth, GLenum format, GLenum type, const void* data) {
  clear_texture(texture_to_clear(texture, __func__), level, box_3d(xoffset, yoffset, zoffset, width, height, depth),
                {format, type, data});
}

}  // namespace brelind
