// Image units: the formats that they take, their binding commands, and whether a draw can use what is bound.
#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

#include "gl/formats/format_info.h"
#include "gl/formats/image_formats.h"
#include "gl/glapi/commands.h"
#include "gl/main/context/state_groups.h"
#include "gl/main/shaders/image_unit.h"
#include "gl/main/textures/texture_image_commands.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/textures/texture_image.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_target.h"

namespace brelind {
namespace {

// Decides the format that a unit has while nothing has been chosen for it: GL_R32UI in an OpenGL
// ES context, GL_R8 on desktop. Both initialization and the unbinding of a deleted texture take it
// from here, so the two states match.
GLenum default_image_format(const gl_context& ctx) { return ctx.is_es() ? GL_R32UI : GL_R8; }

// Leaves `unit.texture` alone, so a caller that detaches a texture has to drop the reference
// itself. `format` and `actual_format` hold the same choice in two encodings and have to change
// together.
void reset_image_unit(gl_image_unit& unit, GLenum format) {
  unit.level = 0;
  unit.layered = false;
  unit.layer = unit.effective_layer = 0;
  unit.access = GL_READ_ONLY;
  unit.format = GLenum16(format);
  unit.actual_format = image_format_code(format);
}

// Does no checking of its own; a null texture detaches whatever the unit held but still stores the
// level, access and format.
void set_image_unit(gl_image_unit& unit, gl_texture_object* texture, GLint level, bool layered, GLint layer,
                    GLenum access, GLenum format) {
  unit.level = level;
  unit.access = GLenum16(access);
  unit.format = GLenum16(format);
  unit.actual_format = image_format_code(format);
  // For a layered target with layer 3, a non-layered binding gets effective_layer 3, while a
  // layered one keeps 3 in `layer` and gets effective_layer 0. For other targets, or without a
  // texture, the caller's layer arguments are dropped and become false and 0.
  if (texture && texture_target_is_layered(texture->target)) {
    unit.layered = layered;
    unit.layer = layer;
    unit.effective_layer = layered ? 0 : layer;
  } else {
    unit.layered = false;
    unit.layer = unit.effective_layer = 0;
  }
  unit.texture.reset(texture);
}

// Has to run before a unit is written: the flush lets vertices that are already queued be drawn
// with the old images, and the dirty bits make the driver pick up the new ones.
void announce_image_change(gl_context& ctx) {
  flush_vertices(ctx);
  ctx.new_driver_state |= DIRTY_IMAGES.all();
}

bool is_valid_access(GLenum access) {
  return access == GL_READ_ONLY || access == GL_WRITE_ONLY || access == GL_READ_WRITE;
}

// The format that glBindImageTextures binds a texture with, or GL_NONE when level 0 has no image.
GLenum level_zero_format(const gl_texture_object& texture) {
  // A buffer texture takes its format from the object, so this test comes before the lookup of the
  // image at level 0.
  if (texture.target == GL_TEXTURE_BUFFER) return texture.buffer_object_format;
  const gl_texture_image* image = texture.image(0, 0);
  // An image with a zero width, height or depth counts as absent.
  if (!image || !image->width || !image->height || !image->depth) return GL_NONE;
  return image->internal_format;
}

}  // namespace

void init_image_units(gl_context& ctx) {
  for (gl_image_unit& unit : ctx.image_units) reset_image_unit(unit, default_image_format(ctx));
}

void free_image_units(gl_context& ctx) {
  for (gl_image_unit& unit : ctx.image_units) unit.texture.reset();
}

// Compares object identity, not names, and goes through all units because one texture may be bound
// to several. The driver state is marked only when some unit really held the texture.
void unbind_texture_from_image_units(gl_context& ctx, const gl_texture_object& texture) {
  for (gl_image_unit& unit : ctx.image_units)
    if (unit.texture == &texture) {
      reset_image_unit(unit, default_image_format(ctx));
      unit.texture.reset();
      ctx.new_driver_state |= DIRTY_IMAGES.all();
    }
}

// With validation off nothing checks `index` before it subscripts the unit array, so the range is
// then the application's responsibility.
template <validation V>
void glBindImageTexture(GLuint index, GLuint name, GLint level, GLboolean layered, GLint layer, GLenum access,
                        GLenum format) {
  gl_context& ctx = current_context();
  // Holds the looked-up texture for the whole call, until the unit has taken it over.
  ref<gl_texture_object> texture;
  if constexpr (V == validation::on) {
    if (index >= ctx.consts.max_image_units) return gl_record_error(ctx, GL_INVALID_VALUE, "glBindImageTexture(unit)");
    if (level < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glBindImageTexture(level)");
    if (layer < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glBindImageTexture(layer)");
    if (!is_valid_access(access)) return gl_record_error(ctx, GL_INVALID_VALUE, "glBindImageTexture(access)");
    if (!is_image_format_supported(ctx, format))
      return gl_record_error(ctx, GL_INVALID_VALUE, "glBindImageTexture(format)");
    // Name 0 skips the lookup and leaves `texture` null, which detaches the unit. The level,
    // layer, access and format have been checked by then, so bad values are refused even when
    // unbinding.
    if (name) {
      texture = lookup_texture(ctx, name);
      if (!texture) return gl_record_error(ctx, GL_INVALID_VALUE, "glBindImageTexture(texture)");
      // OpenGL ES takes only textures with immutable storage here, with external and buffer
      // textures exempt.
      if (ctx.is_es() && !texture->immutable && !texture->external && texture->target != GL_TEXTURE_BUFFER)
        return gl_record_error(ctx, GL_INVALID_OPERATION, "glBindImageTexture(!immutable)");
    }
  } else if (name) {
    texture = lookup_texture(ctx, name);
  }
  // Placed after the last check, so a refused call neither flushes nor changes the unit.
  announce_image_change(ctx);
  set_image_unit(ctx.image_units[index], texture.get(), level, layered, layer, access, format);
}

// The same binding path as glBindImageTexture, but the checks are not tied to a template parameter
// and run in every context; the format arrives as a signed GLint.
void glBindImageTextureEXT(GLuint index, GLuint name, GLint level, GLboolean layered, GLint layer, GLenum access,
                           GLint format) {
  gl_context& ctx = current_context();
  if (index >= ctx.consts.max_image_units) return gl_record_error(ctx, GL_INVALID_VALUE, "glBindImageTexture(unit)");
  if (!is_valid_access(access)) return gl_record_error(ctx, GL_INVALID_VALUE, "glBindImageTexture(access)");
  if (!is_image_format_supported(ctx, format))
    return gl_record_error(ctx, GL_INVALID_VALUE, "glBindImageTexture(format)");
  ref<gl_texture_object> texture;
  if (name && !(texture = lookup_texture(ctx, name)))
    return gl_record_error(ctx, GL_INVALID_VALUE, "glBindImageTextureEXT(texture)");
  announce_image_change(ctx);
  set_image_unit(ctx.image_units[index], texture.get(), level, layered, layer, access, format);
}

// Entries are handled independently: one that is refused records its error and leaves its unit as
// it was, and the loop goes on with the next.
template <validation V>
void glBindImageTextures(GLuint first, GLsizei count, const GLuint* textures) {
  gl_context& ctx = current_context();
  if constexpr (V == validation::on) {
    if (!ctx.has(gl_extension::ARB_shader_image_load_store) && !ctx.is_es(31))
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glBindImageTextures()");
    if (!check_bind_range(ctx, first, count, ctx.consts.max_image_units, "GL_MAX_IMAGE_UNITS", "glBindImageTextures"))
      return;
  }
  // Announced once for the whole batch, before the first unit changes.
  announce_image_change(ctx);
  // The table's own lock: the objects found stay alive while it is held, and are referenced before it is released.
  std::lock_guard lock(ctx.shared->tex_objects);
  for (GLsizei i = 0; i < count; ++i) {
    gl_image_unit& unit = ctx.image_units[first + i];
    // A null array acts like an array of zeros and resets every unit in the range.
    const GLuint name = textures ? textures[i] : 0;
    if (!name) {
      reset_image_unit(unit, GL_R8);
      unit.texture.reset();
      continue;
    }
    // Rebinding the texture that the unit already holds saves a table lookup. The unlocked lookup
    // is right because `lock` already holds the table's mutex.
    gl_texture_object* texture =
        unit.texture && unit.texture->name == name ? unit.texture.get() : ctx.shared->tex_objects.lookup_unlocked(name);
    if (V == validation::on && !texture) {
      gl_record_error(ctx, GL_INVALID_OPERATION,
                      "glBindImageTextures(textures[%d]=%u is not zero or the name of an existing texture object)", i,
                      name);
      continue;
    }
    // Without validation an unknown name is skipped silently; the lines below dereference the
    // texture.
    if (V == validation::off && !texture) continue;
    const GLenum format = level_zero_format(*texture);
    if constexpr (V == validation::on) {
      if (format == GL_NONE) {
        gl_record_error(ctx, GL_INVALID_OPERATION,
                        "glBindImageTextures(the width, height or depth of the level zero texture image of "
                        "textures[%d]=%u is zero)",
                        i, name);
        continue;
      }
      if (!is_image_format_supported(ctx, format)) {
        gl_record_error(ctx, GL_INVALID_OPERATION,
                        "glBindImageTextures(the internal format %s of the level zero texture image of "
                        "textures[%d]=%u is not supported)",
                        gl_enum_name(format), i, name);
        continue;
      }
    }
    // The command has no parameters for these, so each unit gets level 0, all layers where the
    // target has them, and read-write access.
    set_image_unit(unit, texture, 0, texture_target_is_layered(texture->target), 0, GL_READ_WRITE, format);
  }
}

}  // namespace brelind
