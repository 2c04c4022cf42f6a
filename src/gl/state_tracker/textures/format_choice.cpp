/*
 * Chooses the driver format in which a texture or renderbuffer is stored, from the GL internal
 * format, the client's data and what the screen supports. Texture choice prefers the client's own
 * layout where OpenGL ES calls for it, then goes through a list of candidates, and last accepts a
 * compressed format that has a fallback. Each attempt asks for a set of bindings, and wishes that
 * are not requirements are dropped if they cannot be met. PIPE_FORMAT_NONE stands for no format
 * throughout and tests as false.
 */
#include <algorithm>
#include <bit>

#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/formats/pixel_types.h"
#include "gl/records/context/context.h"
#include "gl/records/textures/texture_target.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/format.h"
#include "gl/state_tracker/textures/compressed_fallback.h"
#include "gl/state_tracker/textures/format_candidates.h"
#include "pipe/interface/screen.h"
#include "util/debug/implementation_problem.h"

namespace brelind {
namespace {

// An unsized format takes its sizes from a packed type.
GLenum size_by_type(GLenum internal_format, GLenum type) {
  // Sized formats already say what they need. GL_RGBA with GL_UNSIGNED_SHORT_5_5_5_1 becomes
  // GL_RGB5_A1, and GL_RGB with the same type becomes GL_RGB5.
  if (internal_format != GL_RGB && internal_format != GL_RGBA) return internal_format;
  const bool alpha = internal_format == GL_RGBA;
  switch (type) {
    case GL_UNSIGNED_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_10_10_10_2: return alpha ? GL_RGB10_A2 : GL_RGB10;
    case GL_UNSIGNED_SHORT_5_5_5_1: return alpha ? GL_RGB5_A1 : GL_RGB5;
    default: return internal_format;
  }
}

// OpenGL ES 2.0 renders to these combinations, so a format that can only be sampled is of no use for them.
bool must_be_renderable(GLenum internal_format, const client_format& client) {
  if (client.format != internal_format) return false;
  if (client.format == GL_RGB) return client.type == GL_UNSIGNED_SHORT_5_6_5;
  return client.format == GL_RGBA &&
         (client.type == GL_UNSIGNED_SHORT_4_4_4_4 || client.type == GL_UNSIGNED_SHORT_5_5_5_1 ||
          client.type == GL_UNSIGNED_INT_8_8_8_8);
}

// Nothing says whether a texture will be attached to a framebuffer, but those of these formats often are.
bool is_likely_rendered_to(const gl_context& ctx, GLenum internal_format) {
  static constexpr GLenum common[] = {3,       4,          GL_RED,    GL_RGB,     GL_RGBA,   GL_RGB4,
                                      GL_RGB8, GL_RGBA2,   GL_RGBA4,  GL_RGBA8,   GL_BGRA,   GL_R8I,
                                      GL_R8UI, GL_RGBA32F, GL_RGB32F, GL_RGBA16F, GL_RGB16F, GL_RED_SNORM};
  // These count only in desktop GL from version 3.0 on. In other contexts they are not treated as
  // likely render targets.
  static constexpr GLenum since_gl3[] = {GL_ALPHA4,
                                         GL_ALPHA8,
                                         GL_ALPHA12,
                                         GL_ALPHA16,
                                         GL_ALPHA16F_ARB,
                                         GL_ALPHA32F_ARB,
                                         GL_INTENSITY16F_ARB,
                                         GL_INTENSITY32F_ARB,
                                         GL_LUMINANCE16F_ARB,
                                         GL_LUMINANCE32F_ARB,
                                         GL_LUMINANCE_ALPHA16F_ARB,
                                         GL_LUMINANCE_ALPHA32F_ARB};
  return std::ranges::count(common, internal_format) ||
         (ctx.is_desktop(30) && std::ranges::count(since_gl3, internal_format));
}

// In OpenGL ES an unsized texture has the layout of its data.
bool follows_client_layout(const gl_context& ctx, GLenum internal_format, GLenum format) {
  // GL_BGRA and GL_RGBA differ only in channel order, so they count as equal here. A sized format
  // such as GL_RGBA8 does not equal GL_RGBA and so does not follow the client's layout.
  const auto without_order = [](GLenum value) -> GLenum { return value == GL_BGRA ? GL_RGBA : value; };
  return ctx.is_es() && without_order(internal_format) == without_order(format);
}

}  // namespace

// External and multisample textures become plain 2-D ones for the driver, as sample counts are
// passed separately. A target without a texture index of its own here gives PIPE_BUFFER.
pipe_texture_target st_gl_target_to_pipe_target(GLenum target) {
  switch (texture_target_index(target)) {
    case TEXTURE_1D_INDEX: return PIPE_TEXTURE_1D;
    case TEXTURE_2D_INDEX:
    case TEXTURE_EXTERNAL_INDEX:
    case TEXTURE_2D_MULTISAMPLE_INDEX: return PIPE_TEXTURE_2D;
    case TEXTURE_3D_INDEX: return PIPE_TEXTURE_3D;
    case TEXTURE_CUBE_INDEX: return PIPE_TEXTURE_CUBE;
    case TEXTURE_RECT_INDEX: return PIPE_TEXTURE_RECT;
    case TEXTURE_1D_ARRAY_INDEX: return PIPE_TEXTURE_1D_ARRAY;
    case TEXTURE_2D_ARRAY_INDEX:
    case TEXTURE_2D_MULTISAMPLE_ARRAY_INDEX: return PIPE_TEXTURE_2D_ARRAY;
    case TEXTURE_CUBE_ARRAY_INDEX: return PIPE_TEXTURE_CUBE_ARRAY;
    default: return PIPE_BUFFER;
  }
}

// A use without bindings asks nothing of the driver, so any format but PIPE_FORMAT_NONE passes.
bool st_supports_format(const st_context& st, pipe_format format, const format_use& use) {
  return format != PIPE_FORMAT_NONE &&
         (!use.bind ||
          st.screen->is_format_supported(st.screen, format, use.target, use.samples, use.storage_samples, use.bind));
}

uint32_t st_attachment_binding(pipe_format format) {
  return format_is_depth_or_stencil(format) ? PIPE_BIND_DEPTH_STENCIL : PIPE_BIND_RENDER_TARGET;
}

// Finds the format whose memory layout is exactly that of the client's data, or none if it does
// not exist or the driver cannot use it.
pipe_format st_choose_matching_format(const st_context& st, const client_format& client, const format_use& use) {
  GLenum type = client.type;
  // Replaces the type with its byte-swapped counterpart, in place. A type without one cannot be
  // matched by any format.
  if (client.swap_bytes && !byteswap_gl_type(type)) return PIPE_FORMAT_NONE;
  const pipe_format format = format_from_format_and_type_supported(client.format, type);
  return st_supports_format(st, format, use) ? format : PIPE_FORMAT_NONE;
}

// Tries the layout of the hint first, then the candidates in their order of preference until one
// is allowed and supported. S3TC formats are skipped unless the caller allows them.
pipe_format st_choose_pipe_format(const st_context& st, GLenum internal_format, const format_use& use,
                                  const client_format& hint, bool allow_s3tc) {
  // Compressed formats can be sampled but not drawn into, so any further binding rules them out at
  // once.
  if (use.bind & ~PIPE_BIND_SAMPLER_VIEW && is_compressed_format_enum(*st.ctx, internal_format))
    return PIPE_FORMAT_NONE;

  // An unsized format leaves the choice open, so GL_RGB with GL_UNSIGNED_SHORT_5_6_5 can be stored
  // just as the client sends it. The base format has to agree: RGBA data for a GL_RGB texture
  // would otherwise bring in an alpha channel.
  if (hint.format && is_unsized_format_enum(internal_format) && is_unsigned_gl_type(hint.type)) {
    const pipe_format exact = st_choose_matching_format(st, hint, use);
    if (exact && format_get_base_format(exact) == internal_format) return exact;
  }
  const std::optional<pipe_format> found =
      find_format_candidate(size_by_type(internal_format, hint.type), [&](pipe_format candidate) {
        return (allow_s3tc || !format_is_s3tc(candidate)) && st_supports_format(st, candidate, use);
      });
  // An empty result means that the internal format is unknown, which is reported. A known format
  // with no supported candidate comes back as PIPE_FORMAT_NONE without a report.
  if (!found) report_implementation_problem("unhandled format!\n");
  return found.value_or(PIPE_FORMAT_NONE);
}

pipe_format st_choose_texture_format(gl_context& ctx, GLenum target, GLenum internal_format, GLenum format,
                                     GLenum type) {
  const st_context& st = *ctx.st;
  // Changed before the client format is put together, so that both the exact match and the
  // candidates see the wider type.
  if (ctx.consts.force_gl_depth_component_type_int && internal_format == GL_DEPTH_COMPONENT &&
      type == GL_UNSIGNED_SHORT)
    type = GL_UNSIGNED_INT;
  const client_format client{format, type, ctx.unpack.swap_bytes};
  const bool is_renderbuffer = target == GL_RENDERBUFFER;
  const pipe_texture_target driver_target = is_renderbuffer ? PIPE_TEXTURE_2D : st_gl_target_to_pipe_target(target);
  // One-dimensional textures are not stored compressed on a generic request, so GL_COMPRESSED_RGB
  // is treated as GL_RGB.
  if (driver_target == PIPE_TEXTURE_1D || driver_target == PIPE_TEXTURE_1D_ARRAY)
    internal_format = generic_compressed_format_to_uncompressed(internal_format);

  const bool renderable = is_renderbuffer || must_be_renderable(internal_format, client);
  // Depth and stencil formats ask for a depth-stencil binding. Colour formats ask for a render
  // target if they must be or are likely to be drawn into, and the rest are only sampled.
  const uint32_t attachment = is_depth_or_stencil_format_enum(internal_format)            ? PIPE_BIND_DEPTH_STENCIL
                              : renderable || is_likely_rendered_to(ctx, internal_format) ? PIPE_BIND_RENDER_TARGET
                                                                                          : 0u;
  // Asks with the attachment binding first and without it second. The second attempt is left out
  // when rendering is a requirement, and when there was no attachment, as it would only repeat the
  // first.
  const auto try_bindings = [&](auto choose) {
    const pipe_format chosen = choose(format_use{PIPE_BIND_SAMPLER_VIEW | attachment, driver_target});
    return chosen || renderable || !attachment ? chosen : choose(format_use{PIPE_BIND_SAMPLER_VIEW, driver_target});
  };

  pipe_format chosen = PIPE_FORMAT_NONE;
  if (format && follows_client_layout(ctx, internal_format, format))
    chosen = try_bindings([&](const format_use& use) { return st_choose_matching_format(st, client, use); });
  if (!chosen)
    chosen = try_bindings(
        [&](const format_use& use) { return st_choose_pipe_format(st, internal_format, use, client, true); });
  if (chosen) return chosen;
  // Reached when the driver supports no candidate. A compressed format can still be chosen if
  // there is a fallback for it, and the texture then keeps the compressed format as its own.
  const pipe_format compressed = glenum_to_compressed_format(internal_format);
  return st_compressed_format_fallback(st, compressed) ? compressed : PIPE_FORMAT_NONE;
}

// No client data is involved, so there is no hint, and the sample counts become part of what the
// driver has to support.
pipe_format st_choose_renderbuffer_format(gl_context& ctx, GLenum internal_format, unsigned samples,
                                          unsigned storage_samples) {
  const uint32_t bind =
      is_depth_or_stencil_format_enum(internal_format) ? PIPE_BIND_DEPTH_STENCIL : PIPE_BIND_RENDER_TARGET;
  return st_choose_pipe_format(*ctx.st, internal_format, {bind, PIPE_TEXTURE_2D, samples, storage_samples});
}

// Finds the smallest supported power of two that is not below the wanted count. 1 starts at 2, 3
// at 4 and 5 at 8, and each step doubles up to the context's limit. Returns 0, for no
// multisampling, when none was wanted or none is supported.
unsigned st_default_framebuffer_samples(const gl_context& ctx, unsigned wanted) {
  if (wanted == 0) return 0;
  pipe_screen* screen = ctx.st->screen;
  for (unsigned count = std::bit_ceil(std::max(wanted, 2u)); count <= ctx.consts.max_framebuffer_samples; count *= 2)
    if (screen->is_format_supported(screen, PIPE_FORMAT_NONE, PIPE_TEXTURE_2D, count, count, PIPE_BIND_RENDER_TARGET))
      return count;
  return 0;
}

}  // namespace brelind
