/*
 * Attaches a buffer object, or a range of one, to a buffer texture, and decides through which
 * formats it can be read. The commands look up the texture and the buffer in differing orders,
 * which decides the error recorded when both are wrong. They meet in texture_buffer_range, which
 * checks the texture and the format, and then in attach, which makes the change and has no error
 * to report. Of the two format functions, one searches the table and applies the rules of the API,
 * and the other adds the driver's extensions.
 */
#include "gl/main/textures/texture_buffer.h"

#include <algorithm>
#include <optional>

#include "gl/formats/format_info.h"
#include "gl/glapi/commands.h"
#include "gl/main/buffers/buffer_commands.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/sampler_view.h"

namespace brelind {
namespace {

using enum gl_extension;

// The table is searched from front to back by internal_format, so the order of its rows is free. A
// new row must also suit texture_buffer_format, which offers a base format that it does not name
// in the compatibility profile only.
struct buffer_format {
  GLenum16 internal_format;
  pipe_format format;
};

// clang-format off
constexpr buffer_format buffer_formats[] = {
    {GL_R8, PIPE_FORMAT_R8_UNORM}, {GL_R16, PIPE_FORMAT_R16_UNORM}, {GL_R16F, PIPE_FORMAT_R16_FLOAT},
    {GL_R32F, PIPE_FORMAT_R32_FLOAT}, {GL_R8I, PIPE_FORMAT_R8_SINT}, {GL_R16I, PIPE_FORMAT_R16_SINT},
    {GL_R32I, PIPE_FORMAT_R32_SINT}, {GL_R8UI, PIPE_FORMAT_R8_UINT}, {GL_R16UI, PIPE_FORMAT_R16_UINT},
    {GL_R32UI, PIPE_FORMAT_R32_UINT},
    {GL_RG8, PIPE_FORMAT_R8G8_UNORM}, {GL_RG16, PIPE_FORMAT_R16G16_UNORM}, {GL_RG16F, PIPE_FORMAT_R16G16_FLOAT},
    {GL_RG32F, PIPE_FORMAT_R32G32_FLOAT}, {GL_RG8I, PIPE_FORMAT_R8G8_SINT}, {GL_RG16I, PIPE_FORMAT_R16G16_SINT},
    {GL_RG32I, PIPE_FORMAT_R32G32_SINT}, {GL_RG8UI, PIPE_FORMAT_R8G8_UINT}, {GL_RG16UI, PIPE_FORMAT_R16G16_UINT},
    {GL_RG32UI, PIPE_FORMAT_R32G32_UINT},
    {GL_RGB32F, PIPE_FORMAT_R32G32B32_FLOAT}, {GL_RGB32I, PIPE_FORMAT_R32G32B32_SINT},
    {GL_RGB32UI, PIPE_FORMAT_R32G32B32_UINT},
    {GL_RGBA8, PIPE_FORMAT_R8G8B8A8_UNORM}, {GL_RGBA16, PIPE_FORMAT_R16G16B16A16_UNORM},
    {GL_RGBA16F, PIPE_FORMAT_R16G16B16A16_FLOAT}, {GL_RGBA32F, PIPE_FORMAT_R32G32B32A32_FLOAT},
    {GL_RGBA8I, PIPE_FORMAT_R8G8B8A8_SINT}, {GL_RGBA16I, PIPE_FORMAT_R16G16B16A16_SINT},
    {GL_RGBA32I, PIPE_FORMAT_R32G32B32A32_SINT}, {GL_RGBA8UI, PIPE_FORMAT_R8G8B8A8_UINT},
    {GL_RGBA16UI, PIPE_FORMAT_R16G16B16A16_UINT}, {GL_RGBA32UI, PIPE_FORMAT_R32G32B32A32_UINT},
    {GL_ALPHA8, PIPE_FORMAT_A8_UNORM}, {GL_ALPHA16, PIPE_FORMAT_A16_UNORM}, {GL_ALPHA16F_ARB, PIPE_FORMAT_A16_FLOAT},
    {GL_ALPHA32F_ARB, PIPE_FORMAT_A32_FLOAT}, {GL_ALPHA8I_EXT, PIPE_FORMAT_A8_SINT},
    {GL_ALPHA16I_EXT, PIPE_FORMAT_A16_SINT}, {GL_ALPHA32I_EXT, PIPE_FORMAT_A32_SINT},
    {GL_ALPHA8UI_EXT, PIPE_FORMAT_A8_UINT}, {GL_ALPHA16UI_EXT, PIPE_FORMAT_A16_UINT},
    {GL_ALPHA32UI_EXT, PIPE_FORMAT_A32_UINT},
    {GL_LUMINANCE8, PIPE_FORMAT_L8_UNORM}, {GL_LUMINANCE16, PIPE_FORMAT_L16_UNORM},
    {GL_LUMINANCE16F_ARB, PIPE_FORMAT_L16_FLOAT}, {GL_LUMINANCE32F_ARB, PIPE_FORMAT_L32_FLOAT},
    {GL_LUMINANCE8I_EXT, PIPE_FORMAT_L8_SINT}, {GL_LUMINANCE16I_EXT, PIPE_FORMAT_L16_SINT},
    {GL_LUMINANCE32I_EXT, PIPE_FORMAT_L32_SINT}, {GL_LUMINANCE8UI_EXT, PIPE_FORMAT_L8_UINT},
    {GL_LUMINANCE16UI_EXT, PIPE_FORMAT_L16_UINT}, {GL_LUMINANCE32UI_EXT, PIPE_FORMAT_L32_UINT},
    {GL_LUMINANCE8_ALPHA8, PIPE_FORMAT_L8A8_UNORM}, {GL_LUMINANCE16_ALPHA16, PIPE_FORMAT_L16A16_UNORM},
    {GL_LUMINANCE_ALPHA16F_ARB, PIPE_FORMAT_L16A16_FLOAT}, {GL_LUMINANCE_ALPHA32F_ARB, PIPE_FORMAT_L32A32_FLOAT},
    {GL_LUMINANCE_ALPHA8I_EXT, PIPE_FORMAT_L8A8_SINT}, {GL_LUMINANCE_ALPHA16I_EXT, PIPE_FORMAT_L16A16_SINT},
    {GL_LUMINANCE_ALPHA32I_EXT, PIPE_FORMAT_L32A32_SINT}, {GL_LUMINANCE_ALPHA8UI_EXT, PIPE_FORMAT_L8A8_UINT},
    {GL_LUMINANCE_ALPHA16UI_EXT, PIPE_FORMAT_L16A16_UINT}, {GL_LUMINANCE_ALPHA32UI_EXT, PIPE_FORMAT_L32A32_UINT},
    {GL_INTENSITY8, PIPE_FORMAT_I8_UNORM}, {GL_INTENSITY16, PIPE_FORMAT_I16_UNORM},
    {GL_INTENSITY16F_ARB, PIPE_FORMAT_I16_FLOAT}, {GL_INTENSITY32F_ARB, PIPE_FORMAT_I32_FLOAT},
    {GL_INTENSITY8I_EXT, PIPE_FORMAT_I8_SINT}, {GL_INTENSITY16I_EXT, PIPE_FORMAT_I16_SINT},
    {GL_INTENSITY32I_EXT, PIPE_FORMAT_I32_SINT}, {GL_INTENSITY8UI_EXT, PIPE_FORMAT_I8_UINT},
    {GL_INTENSITY16UI_EXT, PIPE_FORMAT_I16_UINT}, {GL_INTENSITY32UI_EXT, PIPE_FORMAT_I32_UINT},
};
// clang-format on

struct buffer_range {
  GLintptr offset;
  // This is WHOLE_BUFFER when the command gave no range. That marker is stored in the texture as
  // it is, in place of the buffer's size at the time of attaching.
  GLsizeiptr size;
};

// The signs are tested first, so range_fits gets an offset of at least 0 and a size of at least 1.
// For a buffer of 256 bytes, offset 32 with size 224 just fits, and with size 240 it is refused.
bool check_range(gl_context& ctx, const gl_buffer_object& buffer, buffer_range range, const char* caller) {
  // Narrowed only for the %d of the messages; the tests use the full values.
  const int offset = range.offset, size = range.size;
  if (range.offset < 0) return refuse(ctx, GL_INVALID_VALUE, "%s(offset=%d < 0)", caller, offset);
  if (range.size <= 0) return refuse(ctx, GL_INVALID_VALUE, "%s(size=%d <= 0)", caller, size);
  if (!range_fits(range.offset, range.size, buffer.size))
    return refuse(ctx, GL_INVALID_VALUE, "%s(offset=%d + size=%d > buffer_size=%d)", caller, offset, size,
                  int(buffer.size));
  // A driver whose views cover whole buffers has no alignment (0), and puts no rule on the offset.
  const GLintptr alignment = std::max(ctx.consts.texture_buffer_offset_alignment, 1u);
  // With an alignment of 16, an offset of 32 passes and one of 40 leaves 8 and is refused. The
  // lower bound of 1 above keeps this from dividing by zero.
  return range.offset % alignment == 0 || refuse(ctx, GL_INVALID_VALUE, "%s(invalid offset alignment)", caller);
}

// Expects arguments that have been checked. A null buffer detaches the one that was there.
void attach(gl_context& ctx, gl_texture_object& texture, GLenum internal_format, pipe_format format,
            gl_buffer_object* buffer, buffer_range range) {
  // Images are marked along with sampler views because shaders can reach a buffer texture either
  // way.
  begin_state_change(ctx, GL_TEXTURE_BIT, DIRTY_SAMPLER_VIEWS.all() | DIRTY_IMAGES.all());
  // Held until the end, so that another context taking the lock finds the views released and the
  // buffer, formats and range changed together.
  const texture_lock lock(ctx);
  // Compared before the fields are overwritten. Attaching the same buffer again with the same
  // pixel format and range keeps the existing views.
  if (buffer != texture.buffer_object || format != texture.buffer_pixel_format ||
      range.offset != texture.buffer_offset || range.size != texture.buffer_size)
    st_texture_release_sampler_views(*ctx.st, texture);
  // The caller's buffer_source still holds a reference at this point, so the raw pointer is valid.
  texture.buffer_object.reset(buffer);
  texture.buffer_object_format = internal_format;
  texture.buffer_pixel_format = format;
  texture.buffer_offset = range.offset;
  texture.buffer_size = range.size;
  // The flag is only ever added here: detaching the buffer later does not take it away.
  if (buffer) buffer->usage_history |= USAGE_TEXTURE_BUFFER;
}

// The buffer named for attaching, looked up and its range checked; a name of 0 detaches.
struct buffer_source {
  // Tells a failure from a detach, since the buffer is null in both. When it is false the callers
  // return without recording anything more.
  bool found = false;
  ref<gl_buffer_object> buffer;
  buffer_range range = {};
};

// Without a range it is the whole buffer.
buffer_source find_buffer(gl_context& ctx, GLuint name, std::optional<buffer_range> range, const char* caller) {
  // A range is not looked at when detaching: a name of 0 with an offset of -4 succeeds here, and
  // the texture gets offset 0 and size 0.
  if (!name) return {.found = true};
  ref<gl_buffer_object> buffer = lookup_buffer_object_err(ctx, name, caller);
  // The lookup has to come first because the range is checked against the size of the buffer.
  if (!buffer || (range && !check_range(ctx, *buffer, *range, caller))) return {};
  return {true, std::move(buffer), range.value_or(buffer_range{0, WHOLE_BUFFER})};
}

// The last stage of all the commands, which fixes the order of the remaining errors: the context,
// then the texture, then the format. The format is checked even when detaching, so a bad one gives
// GL_INVALID_ENUM with a buffer name of 0 too.
void texture_buffer_range(gl_context& ctx, gl_texture_object& texture, GLenum internal_format,
                          const buffer_source& source, const char* caller) {
  if (!has_texture_target(ctx, TEXTURE_BUFFER_INDEX))
    return gl_record_error(ctx, GL_INVALID_OPERATION,
                           "%s(ARB_texture_buffer_object is not implemented for the compatibility profile)", caller);
  // A texture that has a handle may no longer change what it refers to.
  if (texture.handle_allocated) return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(immutable texture)", caller);
  const pipe_format format = validate_texture_buffer_format(ctx, internal_format);
  if (format == PIPE_FORMAT_NONE)
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s(internalFormat %s)", caller, gl_enum_name(internal_format));
  attach(ctx, texture, internal_format, format, source.buffer.get(), source.range);
}

// A format string whose one argument is the name of the command, for gl_record_error and refuse
// alike.
constexpr char not_a_buffer_texture[] = "%s(texture target is not GL_TEXTURE_BUFFER)";

// The buffer texture of the active unit, for the commands that name a target: the target first, then the buffer.
void bound_tex_buffer(GLenum target, GLenum internal_format, GLuint name, std::optional<buffer_range> range,
                      const char* caller) {
  gl_context& ctx = current_context();
  if (target != GL_TEXTURE_BUFFER) return gl_record_error(ctx, GL_INVALID_ENUM, not_a_buffer_texture, caller);
  const buffer_source source = find_buffer(ctx, name, range, caller);
  if (!source.found) return;
  // Unbinding puts the default texture in the slot and not null, which is why it can be
  // dereferenced at once. Without a texture bound, the command changes that default.
  gl_texture_object* texture = ctx.texture.units[ctx.texture.current_unit].current_tex[TEXTURE_BUFFER_INDEX].get();
  texture_buffer_range(ctx, *texture, internal_format, source, caller);
}

// A texture named by the application, for the commands of OpenGL 4.5: the buffer first, then the texture.
void named_tex_buffer(GLuint texture_name, GLenum internal_format, GLuint name, std::optional<buffer_range> range,
                      const char* caller) {
  gl_context& ctx = current_context();
  const buffer_source source = find_buffer(ctx, name, range, caller);
  if (!source.found) return;
  const texture_operand operand = named_texture(texture_name, caller);
  // The texture is dereferenced only once this has accepted the operand.
  if (!operand.accept_target(operand.target == GL_TEXTURE_BUFFER, not_a_buffer_texture)) return;
  texture_buffer_range(ctx, *operand.texture, internal_format, source, caller);
}

// A texture named with its target, made when it does not exist yet.
bool accept_ext_texture(const texture_operand& operand) {
  // The null test comes first, and fails without recording an error here. Only an existing texture
  // of another target gets the message about the target.
  return operand.texture && (operand.target == GL_TEXTURE_BUFFER ||
                             refuse(operand.ctx, GL_INVALID_OPERATION, not_a_buffer_texture, operand.caller));
}

}  // namespace

// Finds the row, then decides by its base format whether this context offers it. GL_RGBA8 is
// offered everywhere, GL_ALPHA8 in the compatibility profile only, and GL_R16 in an ES context
// only with EXT_texture_norm16.
pipe_format texture_buffer_format(const gl_context& ctx, GLenum internal_format) {
  const auto row = std::ranges::find(buffer_formats, internal_format, &buffer_format::internal_format);
  if (row == std::end(buffer_formats)) return PIPE_FORMAT_NONE;

  const GLenum base = format_get_base_format(row->format);
  const bool is_norm16 = internal_format == GL_R16 || internal_format == GL_RG16 || internal_format == GL_RGBA16;
  // This first value stands for the alpha, luminance and intensity formats. The two tests below
  // replace it for the other bases.
  bool offered = ctx.is_compat();
  if (base == GL_RGB) offered = ctx.has(ARB_texture_buffer_object_rgb32) || ctx.has(OES_texture_buffer);
  if (base == GL_RED || base == GL_RG || base == GL_RGBA)
    offered = !is_norm16 || ctx.is_desktop() || ctx.has(EXT_texture_norm16);
  return offered ? row->format : PIPE_FORMAT_NONE;
}

// Narrows the answer of texture_buffer_format and adds nothing to it. A format may need several
// extensions: GL_R32F needs both the float and the RG one. Where OES_texture_buffer alone gets
// GL_RGB32I past the first function, this one still asks for ARB_texture_buffer_object_rgb32.
pipe_format validate_texture_buffer_format(const gl_context& ctx, GLenum internal_format) {
  const pipe_format format = texture_buffer_format(ctx, internal_format);
  const GLenum base = format_get_base_format(format);
  const bool lacking = (format_get_datatype(format) == GL_FLOAT && !ctx.extensions[ARB_texture_float]) ||
                       ((base == GL_RED || base == GL_RG) && !ctx.extensions[ARB_texture_rg]) ||
                       (base == GL_RGB && !ctx.extensions[ARB_texture_buffer_object_rgb32]);
  // PIPE_FORMAT_NONE stays what it is whichever way `lacking` turns out, so it needs no test of
  // its own.
  return lacking ? PIPE_FORMAT_NONE : format;
}

// The empty range stands for the whole buffer and skips check_range.
void glTexBuffer(GLenum target, GLenum internal_format, GLuint buffer) {
  bound_tex_buffer(target, internal_format, buffer, {}, __func__);
}
void glTextureBuffer(GLuint texture, GLenum internal_format, GLuint buffer) {
  named_tex_buffer(texture, internal_format, buffer, {}, __func__);
}
// The inner braces make a range that is present, so even an offset and size of 0 are checked, and
// that size is refused.
void glTexBufferRange(GLenum target, GLenum internal_format, GLuint buffer, GLintptr offset, GLsizeiptr size) {
  bound_tex_buffer(target, internal_format, buffer, {{offset, size}}, __func__);
}
void glTextureBufferRange(GLuint texture, GLenum internal_format, GLuint buffer, GLintptr offset, GLsizeiptr size) {
  named_tex_buffer(texture, internal_format, buffer, {{offset, size}}, __func__);
}

// The buffer is looked up under the name of the command of OpenGL 4.5.
void glTextureBufferEXT(GLuint texture, GLenum target, GLenum internal_format, GLuint buffer) {
  gl_context& ctx = current_context();
  // Comes before ext_texture, which can make a new texture, so a bad buffer name leaves no texture
  // behind.
  const buffer_source source = find_buffer(ctx, buffer, {}, "glTextureBuffer");
  if (!source.found) return;
  const texture_operand operand = ext_texture(texture, target, __func__);
  if (accept_ext_texture(operand)) texture_buffer_range(ctx, *operand.texture, internal_format, source, __func__);
}

// The texture first, then the buffer.
void glTextureBufferRangeEXT(GLuint texture, GLenum target, GLenum internal_format, GLuint buffer, GLintptr offset,
                             GLsizeiptr size) {
  const texture_operand operand = ext_texture(texture, target, __func__);
  if (!accept_ext_texture(operand)) return;
  // By now ext_texture may have made the texture, and it stays even if the buffer or its range is
  // refused.
  const buffer_source source = find_buffer(operand.ctx, buffer, {{offset, size}}, __func__);
  if (source.found) texture_buffer_range(operand.ctx, *operand.texture, internal_format, source, __func__);
}

// The usual lookup by unit does not know buffer textures.
void glMultiTexBufferEXT(GLenum texunit, GLenum target, GLenum internal_format, GLuint buffer) {
  gl_context& ctx = current_context();
  const buffer_source source = find_buffer(ctx, buffer, {}, __func__);
  if (!source.found) return;
  // As unsigned, a texunit below GL_TEXTURE0 wraps to a huge number, so one comparison catches
  // both ends. One below it gives 4294967295, which the message prints as -1.
  const unsigned unit = texunit - GL_TEXTURE0;
  if (unit >= ctx.consts.max_combined_texture_image_units)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(texunit=%d)", __func__, unit);
  if (target != GL_TEXTURE_BUFFER) return gl_record_error(ctx, GL_INVALID_ENUM, not_a_buffer_texture, __func__);
  gl_texture_object* texture = ctx.texture.units[unit].current_tex[TEXTURE_BUFFER_INDEX].get();
  texture_buffer_range(ctx, *texture, internal_format, source, __func__);
}

}  // namespace brelind
