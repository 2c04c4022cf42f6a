// glGetTexLevelParameter in all its forms.

#include <climits>

#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/glapi/commands.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/context.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_state.h"

namespace brelind {
namespace {

using enum gl_extension;

// An image, or a buffer texture seen as one.
struct level_description {
  texture_size size;
  GLenum internal_format = GL_RGBA, base_format = GL_NONE;
  pipe_format format = PIPE_FORMAT_NONE;
  GLint border = 0, samples = 0;
  bool fixed_sample_locations = true;
  GLuint buffer = 0;
  int64_t buffer_offset = 0, buffer_size = 0;
};

// Gives a missing image, or one with no pixel format, the defaults of level_description: GL_RGBA
// as internal format, GL_NONE as base format. Such a level is answered like any other and raises
// no error on that account.
level_description describe_image(const gl_texture_image* image) {
  if (!image || image->pixel_format == PIPE_FORMAT_NONE) return {};
  GLenum internal_format = image->internal_format;
  // The answer follows what is stored, not what was asked for. A compressed image names its actual
  // format, while one that asked for compression but is stored plain names the base format
  // instead, so that it agrees with GL_TEXTURE_COMPRESSED, which also goes by the stored format.
  if (format_is_compressed(image->pixel_format))
    internal_format = _vorl_compressed_format_to_glenum(image->pixel_format);
  else if (const GLenum base = compressed_format_base_format(internal_format))
    internal_format = base;
  // The buffer members are left out and stay zero, which is what an image answers to the buffer
  // queries.
  return {image->size(), internal_format,           image->base_format,           image->pixel_format,
          image->border, GLint(image->num_samples), image->fixed_sample_locations};
}

// With no buffer attached, only the internal format is filled in, and everything else keeps its
// default.
level_description describe_buffer(const gl_context& ctx, const gl_texture_object& texture) {
  level_description level{.internal_format = texture.buffer_object_format};
  const gl_buffer_object* buffer = texture.buffer_object.get();
  if (!buffer) return level;
  level.format = texture.buffer_pixel_format;
  level.base_format = format_get_base_format(level.format);
  level.buffer = buffer->name;
  level.buffer_offset = texture.buffer_offset;
  // A texture over the whole buffer has no size of its own, so the size is read from the buffer at
  // each query and follows the buffer when it is given new storage.
  level.buffer_size = texture.buffer_size == WHOLE_BUFFER ? buffer->size : texture.buffer_size;
  // The division drops a partial texel at the end: 100 bytes of a 16-byte format make 6 texels.
  // The width is then capped at the context's limit, but the reported buffer size is not.
  const int64_t texels = level.buffer_size / format_get_bytes(level.format);
  level.size = {GLsizei(std::min<int64_t>(texels, ctx.consts.max_texture_buffer_size)), 1, 1};
  return level;
}

// Tells whether this context offers a known parameter. Unknown names pass through the default here
// and are caught by level_parameter, which has no value for them, so get must consult both.
bool has_level_parameter(const gl_context& ctx, GLenum pname) {
  switch (pname) {
    case GL_TEXTURE_BORDER:
    case GL_TEXTURE_LUMINANCE_SIZE:
    case GL_TEXTURE_INTENSITY_SIZE: return ctx.is_compat();
    case GL_TEXTURE_LUMINANCE_TYPE:
    case GL_TEXTURE_INTENSITY_TYPE: return ctx.is_compat() && ctx.extensions[ARB_texture_float];
    // The range relies on the red, green, blue and alpha names having consecutive values. It stops
    // at alpha because luminance and intensity, which come next, also need a compatibility
    // context.
    case GL_TEXTURE_RED_TYPE ... GL_TEXTURE_ALPHA_TYPE:
    case GL_TEXTURE_DEPTH_TYPE: return ctx.extensions[ARB_texture_float];
    case GL_TEXTURE_SHARED_SIZE: return ctx.version >= 30 || ctx.extensions[EXT_texture_shared_exponent];
    case GL_TEXTURE_BUFFER_DATA_STORE_BINDING: return ctx.extensions[ARB_texture_buffer_object];
    case GL_TEXTURE_BUFFER_OFFSET:
    case GL_TEXTURE_BUFFER_SIZE: return ctx.extensions[ARB_texture_buffer_range];
    case GL_TEXTURE_SAMPLES:
    case GL_TEXTURE_FIXED_SAMPLE_LOCATIONS: return ctx.extensions[ARB_texture_multisample];
    default: return true;
  }
}

// The base format decides whether a channel exists, since the stored format may have more channels
// than the image: a GL_RGB image kept in an RGBA format must still report 0 alpha bits.
GLint channel_bits(const level_description& level, GLenum pname) {
  const GLenum base = level.base_format;
  const bool has_channel = pname == GL_TEXTURE_STENCIL_SIZE ? base == GL_STENCIL_INDEX || base == GL_DEPTH_STENCIL
                                                            : _vorl_base_format_has_channel(base, pname);
  if (!has_channel) return 0;
  if (const GLint bits = _vorl_get_format_bits(level.format, pname)) return bits;
  // Luminance and intensity that are kept in the channels of a colour format.
  return format_get_max_bits(level.format);
}

// Returns nothing for a name it does not know, which get turns into GL_INVALID_ENUM. Values are 64
// bits wide so that buffer offsets and sizes arrive whole at the clamp in get.
std::optional<int64_t> level_parameter(const level_description& level, GLenum pname) {
  constexpr int shared_exponent_bits = 5;
  switch (pname) {
    case GL_TEXTURE_WIDTH: return level.size.width;
    case GL_TEXTURE_HEIGHT: return level.size.height;
    case GL_TEXTURE_DEPTH: return level.size.depth;
    case GL_TEXTURE_INTERNAL_FORMAT: return level.internal_format;
    case GL_TEXTURE_BORDER: return level.border;
    // The six names from red to intensity have consecutive values. Depth and stencil lie outside
    // that run and are listed on their own.
    case GL_TEXTURE_RED_SIZE ... GL_TEXTURE_INTENSITY_SIZE:
    case GL_TEXTURE_DEPTH_SIZE:
    case GL_TEXTURE_STENCIL_SIZE: return channel_bits(level, pname);
    // Unlike the range in has_level_parameter, this one runs on through luminance and intensity to
    // depth, as availability is judged there.
    case GL_TEXTURE_RED_TYPE ... GL_TEXTURE_DEPTH_TYPE:
      return _vorl_base_format_has_channel(level.base_format, pname) ? format_get_datatype(level.format) : GL_NONE;
    // Three 9-bit mantissas and the 5 shared bits fill the 32 bits of a texel; other formats share
    // no exponent.
    case GL_TEXTURE_SHARED_SIZE: return level.format == PIPE_FORMAT_R9G9B9E5_FLOAT ? shared_exponent_bits : 0;
    case GL_TEXTURE_COMPRESSED: return format_is_compressed(level.format);
    // Worked out for whatever format the level has; get discards the result when the format is not
    // compressed or the target is a proxy.
    case GL_TEXTURE_COMPRESSED_IMAGE_SIZE:
      return format_image_size(level.format, level.size.width, level.size.height, level.size.depth);
    case GL_TEXTURE_BUFFER_DATA_STORE_BINDING: return GLint(level.buffer);
    case GL_TEXTURE_BUFFER_OFFSET: return level.buffer_offset;
    case GL_TEXTURE_BUFFER_SIZE: return level.buffer_size;
    case GL_TEXTURE_SAMPLES: return level.samples;
    case GL_TEXTURE_FIXED_SAMPLE_LOCATIONS: return level.fixed_sample_locations;
    default: return std::nullopt;
  }
}

// Answers every form of the query. The checks run in a fixed order (target, current unit, level,
// parameter), each returns at the first failure, and `params` is written only when all have
// passed.
template <class T>
void get(const texture_operand& operand, GLint level, GLenum pname, T* params) {
  gl_context& ctx = operand.ctx;
  const GLenum target = operand.target;
  const bool is_bound = operand.named_by == texture_operand::binding;
  const char* infix = is_bound ? "" : "ture";
  // One text for every form: the caller's name, which comes first, is not printed.
  const char* bad_target =
      is_bound ? "glGetTex%.0sLevelParameter[if]v(target=%s)" : "glGetTex%.0stureLevelParameter[if]v(target=%s)";
  // A cube map reached through a binding must be asked for by face, so GL_TEXTURE_CUBE_MAP itself
  // is refused there, but it is accepted when the texture is given by name.
  if (!operand.accept_target(target != GL_TEXTURE_EXTERNAL_OES && !(is_bound && target == GL_TEXTURE_CUBE_MAP),
                             bad_target))
    return;
  // Units beyond those of images serve texture coordinates alone, and have no textures to describe.
  if (ctx.texture.current_unit >= ctx.consts.max_combined_texture_image_units)
    return gl_record_error(ctx, GL_INVALID_OPERATION,
                           "glGetTex%sLevelParameter[if]v(current unit >= max combined texture units)", infix);
  // Must come before select_tex_image, which is handed the level. With 15 levels allowed, 0 to 14
  // pass.
  if (level < 0 || level >= max_texture_levels(ctx, target))
    return gl_record_error(ctx, GL_INVALID_VALUE, "glGetTex%sLevelParameter[if]v(level out of range)", infix);

  // Another context may be changing the image meanwhile.
  const texture_read_lock images(ctx);
  // The description is a copy made under the lock, so the answers below all come from one state of
  // the image. A buffer texture is described from its buffer rather than from an image.
  const level_description description = target == GL_TEXTURE_BUFFER
                                            ? describe_buffer(ctx, *operand.texture)
                                            : describe_image(select_tex_image(*operand.texture, target, level));
  const bool lacks_image_size = pname == GL_TEXTURE_COMPRESSED_IMAGE_SIZE &&
                                (!format_is_compressed(description.format) || is_proxy_texture_target(target));
  // Kept in 64 bits until it is stored, where it is cut to INT_MAX: a buffer size of 3221225472 is
  // returned as 2147483647 and does not turn negative.
  const std::optional<int64_t> value = level_parameter(description, pname);
  if (!value || !has_level_parameter(ctx, pname) || lacks_image_size)
    return gl_record_error(ctx, lacks_image_size ? GL_INVALID_OPERATION : GL_INVALID_ENUM,
                           "glGetTex%sLevelParameter[if]v(pname=%s)", infix, gl_enum_name(pname));
  *params = T(std::min<int64_t>(*value, INT_MAX));
}

}  // namespace

// `__func__` has to be taken in the command itself, since inside the template it would be "get".
// Large integers are rounded on their way to float: 16777217 comes out as 16777216.
void glGetTexLevelParameterfv(GLenum target, GLint level, GLenum pname, GLfloat* params) {
  get(bound_texture(target, __func__), level, pname, params);
}
void glGetTexLevelParameteriv(GLenum target, GLint level, GLenum pname, GLint* params) {
  get(bound_texture(target, __func__), level, pname, params);
}
void glGetTextureLevelParameterfv(GLuint texture, GLint level, GLenum pname, GLfloat* params) {
  get(named_texture(texture, __func__), level, pname, params);
}
void glGetTextureLevelParameteriv(GLuint texture, GLint level, GLenum pname, GLint* params) {
  get(named_texture(texture, __func__), level, pname, params);
}
void glGetTextureLevelParameterfvEXT(GLuint texture, GLenum target, GLint level, GLenum pname, GLfloat* params) {
  get(ext_texture(texture, target, __func__), level, pname, params);
}
void glGetTextureLevelParameterivEXT(GLuint texture, GLenum target, GLint level, GLenum pname, GLint* params) {
  get(ext_texture(texture, target, __func__), level, pname, params);
}
void glGetMultiTexLevelParameterfvEXT(GLenum texunit, GLenum target, GLint level, GLenum pname, GLfloat* params) {
  get(unit_texture(texunit, target, __func__, true), level, pname, params);
}
void glGetMultiTexLevelParameterivEXT(GLenum texunit, GLenum target, GLint level, GLenum pname, GLint* params) {
  get(unit_texture(texunit, target, __func__, true), level, pname, params);
}

}  // namespace brelind
