/*
 * Decides whether a command that defines, updates, copies into or clears a texture image is legal,
 * and records the GL error if it is not. The public checks chain small helpers that share the
 * context, texture, target and caller's name held in `image_checks`, and stop at the first
 * failure. The order of the helpers therefore decides which error the application sees, and some
 * of them rely on what an earlier one has established. The texture itself is only read.
 */
#include "gl/main/textures/image_checks.h"

#include "gl/formats/format_info.h"
#include "gl/formats/format_validation.h"
#include "gl/formats/internal_formats.h"
#include "gl/formats/pixel_types.h"
#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/main/pixels/pixel_store_commands.h"
#include "gl/main/textures/region_axes.h"
#include "gl/main/textures/texture_object_commands.h"
#include "gl/pixels/client_image.h"
#include "gl/pixels/pixel_buffer.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/context.h"
#include "pipe/interface/frontend_options.h"

namespace brelind {
namespace {

using enum gl_extension;

// The error depends on the block layout: some layouts are known but not allowed in 3D, which is an
// invalid operation, while others are an invalid enum.
GLenum compressed_3d_error(const gl_context& ctx, gl_format_layout layout) {
  switch (layout) {
    case gl_format_layout::s3tc:
      // S3TC in 3D needs the extension and also an OpenGL ES 3 level of features.
      return ctx.extensions[EXT_texture_compression_s3tc] && (ctx.is_es(30) || ctx.has(ARB_ES3_compatibility))
                 ? GL_NO_ERROR
                 : GL_INVALID_ENUM;
    case gl_format_layout::bptc: return ctx.extensions[ARB_texture_compression_bptc] ? GL_NO_ERROR : GL_INVALID_ENUM;
    case gl_format_layout::astc:
      // Either extension is enough for ASTC blocks in the slices of a 3D texture.
      return ctx.extensions[KHR_texture_compression_astc_hdr] || ctx.extensions[KHR_texture_compression_astc_sliced_3d]
                 ? GL_NO_ERROR
                 : GL_INVALID_OPERATION;
    case gl_format_layout::rgtc:
    case gl_format_layout::etc2: return GL_INVALID_OPERATION;
    default: return GL_INVALID_ENUM;
  }
}

bool is_atc(GLenum internal_format) {
  return format_get_layout(glenum_to_compressed_format(internal_format)) == gl_format_layout::atc;
}

// ETC1 has no encoder either: OpenGL ES 1 would otherwise let an uncompressed image reach its store and fail there.
bool format_no_online_compression(GLenum format) {
  return is_astc_format_enum(format) || is_etc2_format_enum(format) || format == GL_ETC1_RGB8_OES || is_atc(format);
}

bool has_depth(GLenum format) { return is_depth_format_enum(format) || is_depthstencil_format_enum(format); }

bool texture_formats_compatible(GLenum internal_format, GLenum format) {
  // Colour indices pass here because they can be converted to colours. Depth or stencil data is
  // turned away from a colour image.
  if (is_color_format_enum(internal_format) && !is_color_format_enum(format) && format != GL_COLOR_INDEX) return false;
  if (is_stencil_format_enum(internal_format) != (format == GL_STENCIL_INDEX)) return false;
  // Only the presence of depth is compared, so GL_DEPTH_COMPONENT data passes for a
  // GL_DEPTH24_STENCIL8 image.
  return has_depth(internal_format) == has_depth(format) &&
         is_ycbcr_format_enum(internal_format) == is_ycbcr_format_enum(format);
}

bool check_level(const image_checks& c, GLint level) {
  // The limit depends on the target: with n levels the highest legal one is n - 1.
  return (level >= 0 && level < max_texture_levels(c.ctx, c.target)) ||
         refuse(c.ctx, GL_INVALID_VALUE, "%s(level=%d)", c.caller, level);
}

bool check_border(const image_checks& c, GLint border) {
  // Only the compatibility profile still has borders, of one texel at most, and rectangle textures
  // have none there either.
  const bool may_have_one = c.ctx.is_compat() && texture_target_index(c.target) != TEXTURE_RECT_INDEX;
  return border == 0 || (border == 1 && may_have_one) ||
         refuse(c.ctx, GL_INVALID_VALUE, "%s(border=%d)", c.caller, border);
}

bool check_mutable(const image_checks& c) {
  // Storage that was fixed by the application or handed out through a handle may not be redefined.
  // Updates of the contents do not come through here.
  return (!c.texture.immutable && !c.texture.handle_allocated) ||
         refuse(c.ctx, GL_INVALID_OPERATION, "%s(immutable texture)", c.caller);
}

bool check_format_and_type(const image_checks& c, GLenum format, GLenum type) {
  const GLenum error = error_check_format_and_type(c.ctx, format, type);
  return !error || refuse(c.ctx, error, "%s(incompatible format = %s, type = %s)", c.caller, gl_enum_name(format),
                          gl_enum_name(type));
}

bool refuse_format_pair(const image_checks& c, GLenum internal_format, GLenum format) {
  return refuse(c.ctx, GL_INVALID_OPERATION, "%s(incompatible internalFormat = %s, format = %s)", c.caller,
                gl_enum_name(internal_format), gl_enum_name(format));
}

bool check_formats_compatible(const image_checks& c, GLenum internal_format, GLenum format) {
  return texture_formats_compatible(internal_format, format) || refuse_format_pair(c, internal_format, format);
}

bool refuse_es_combination(const image_checks& c, GLenum error, const client_pixels& pixels, GLenum internal_format) {
  return refuse(c.ctx, error, "%s(format = %s, type = %s, internalformat = %s)", c.caller, gl_enum_name(pixels.format),
                gl_enum_name(pixels.type), gl_enum_name(internal_format));
}

// An image of OES_texture_float has been given a sized format, but goes on taking the data of the unsized one.
bool es_accepts_update(const gl_context& ctx, const gl_texture_image& image, const client_pixels& pixels) {
  // The usual case: the data suits the sized internal format as it is.
  if (!es3_error_check_format_and_type(ctx, pixels.format, pixels.type, image.internal_format)) return true;
  // Any type other than the two float types gives 0 bits, which matches no float image, so the
  // fallback fails for it.
  const unsigned bits = pixels.type == GL_FLOAT ? 32 : pixels.type == GL_HALF_FLOAT_OES ? 16 : 0;
  // The fallback repeats the test with the base format in place of the sized one. GL_RGBA with
  // GL_FLOAT data is thus taken by an image stored with 32-bit floats, but not by one with 16-bit
  // floats.
  return format_get_datatype(image.pixel_format) == GL_FLOAT && format_get_max_bits(image.pixel_format) == bits &&
         !es3_error_check_format_and_type(ctx, pixels.format, pixels.type, image.base_format);
}

// OpenGL ES 1.1 converts nothing: an image has the format of its data, or a size of it (OES_required_internalformat),
// and so has an update of it.
bool es1_takes_format(const gl_context& ctx, GLenum internal_format, GLenum format) {
  // An image of GL_RGBA8 takes GL_RGBA data, as its base format is the same; GL_RGB data is
  // refused.
  return internal_format == format || GLenum(texture_base_format_enum(ctx, internal_format)) == format;
}

bool check_integer_match(const image_checks& c, GLenum internal_format, GLenum format) {
  // Both have to be integer formats or neither, since integer data is not normalized on its way
  // into a texture.
  return is_integer_format_enum(internal_format) == is_integer_format_enum(format) ||
         refuse(c.ctx, GL_INVALID_OPERATION, "%s(integer/non-integer format mismatch)", c.caller);
}

bool check_encodable(const image_checks& c, GLenum internal_format) {
  return !format_no_online_compression(internal_format) ||
         refuse(c.ctx, GL_INVALID_OPERATION, "%s(no compression for format)", c.caller);
}

// For a compressed internal format that is given uncompressed data.
bool check_online_compression(const image_checks& c, const image_request& request) {
  if (!is_compressed_format_enum(c.ctx, request.internal_format)) return true;
  // GL_NO_ERROR is 0, so any other value is the error to report.
  if (const GLenum error = target_can_be_compressed(c.ctx, c.target, request.internal_format))
    return refuse(c.ctx, error, "%s(target can't be compressed)", c.caller);
  // Compressed images hold whole blocks and have no border, even where the profile allows borders
  // in general.
  return check_encodable(c, request.internal_format) &&
         (request.border == 0 || refuse(c.ctx, GL_INVALID_OPERATION, "%s(border!=0)", c.caller));
}

bool check_ycbcr(const image_checks& c, const image_request& request, GLenum type) {
  if (request.internal_format != GL_YCBCR_VORL) return true;
  // The two packed 8_8 types are the only layouts for this format; they differ in byte order.
  if (type != GL_UNSIGNED_SHORT_8_8_APPLE && type != GL_UNSIGNED_SHORT_8_8_REV_APPLE)
    return refuse(c.ctx, GL_INVALID_ENUM, "%s(format/type YCBCR mismatch)", c.caller);
  if (const gl_texture_index index = texture_target_index(c.target);
      index != TEXTURE_2D_INDEX && index != TEXTURE_RECT_INDEX)
    return refuse(c.ctx, GL_INVALID_ENUM, "%s(bad target for YCbCr texture)", c.caller);
  return request.border == 0 ||
         refuse(c.ctx, GL_INVALID_VALUE, "%s(format=GL_YCBCR_VORL and border=%d)", c.caller, request.border);
}

// Returns null after recording the error itself, so callers just return false and must not record
// another.
const gl_texture_image* existing_image(const image_checks& c, GLint level) {
  const gl_texture_image* image = select_tex_image(c.texture, c.target, level);
  // A level whose image has no pixel format has not been defined yet and counts as missing.
  if (image && image->pixel_format != PIPE_FORMAT_NONE) return image;
  gl_record_error(c.ctx, GL_INVALID_OPERATION, "%s(invalid texture level %d)", c.caller, level);
  return nullptr;
}

bool check_size_not_negative(const image_checks& c, const pipe_box& region) {
  // Zero is legal on each axis and describes an empty update.
  if (region.width < 0) return refuse(c.ctx, GL_INVALID_VALUE, "%s(width=%d)", c.caller, region.width);
  if (region.height < 0) return refuse(c.ctx, GL_INVALID_VALUE, "%s(height=%d)", c.caller, region.height);
  return region.depth >= 0 || refuse(c.ctx, GL_INVALID_VALUE, "%s(depth=%d)", c.caller, region.depth);
}

bool check_sub_image_region(const image_checks& c, const gl_texture_image& image, const pipe_box& region) {
  // A cube map addressed as a whole has its faces as layers: a depth of 1 times 6 faces makes 6
  // the limit for z. For a single face the count leaves the depth unchanged.
  const texture_size extent{image.width, image.height, image.depth * GLint(texture_face_count(c.target))};
  const auto axes = region_axes(region, extent, format_get_block_size(image.pixel_format));
  // Bounds are tested on all axes before any alignment, so a region that breaks both rules reports
  // GL_INVALID_VALUE.
  for (const auto& axis : axes) {
    if (axis.offset < 0) return refuse(c.ctx, GL_INVALID_VALUE, "%s(%coffset)", c.caller, axis.name);
    if (axis.exceeds_image())
      return refuse(c.ctx, GL_INVALID_VALUE, "%s(%coffset %d + %s %d > %u)", c.caller, axis.name, axis.offset,
                    axis.extent, axis.size, axis.limit);
  }
  // The remaining rules are about blocks and do not concern an image without them.
  if (!format_is_compressed(image.pixel_format)) return true;
  // A compressed image can be changed only in whole blocks. With blocks 4 texels wide an x offset
  // of 4 passes and one of 6 is refused.
  for (const auto& axis : axes)
    if (axis.starts_inside_block())
      return refuse(c.ctx, GL_INVALID_OPERATION, "%s(xoffset = %d, yoffset = %d, zoffset = %d)", c.caller, region.x,
                    region.y, region.z);
  // Comes after the offsets, because the size is only worth judging once the region starts on a
  // block.
  for (const auto& axis : axes)
    if (axis.ends_inside_block())
      return refuse(c.ctx, GL_INVALID_OPERATION, "%s(%s = %d)", c.caller, axis.extent, axis.size);
  return true;
}

bool check_whole_cube(const image_checks& c, GLint level) {
  // An update through GL_TEXTURE_CUBE_MAP treats the faces as layers of one image, so they have to
  // agree at this level. For any other target this passes.
  return c.target != GL_TEXTURE_CUBE_MAP || cube_level_complete(c.texture, level) ||
         refuse(c.ctx, GL_INVALID_OPERATION, "%s(cube map incomplete)", c.caller);
}

bool has_image_size(pipe_format format, texture_size size, GLsizei image_size) {
  // Negative values are rejected first, because the cast would turn an image size of -1 into a
  // huge number. A DXT1 image of 8 x 8 has four blocks of 8 bytes and needs exactly 32.
  return std::min({size.width, size.height, size.depth, image_size}) >= 0 &&
         format_image_size(format, size.width, size.height, size.depth) == uint64_t(image_size);
}

// With block parameters in the pixel store, more is addressed than the `imageSize` bytes that are read.
// The unpack checks of glCompressedTexImage name no dimensions, those of the sub-image commands their own caller.
bool check_compressed_layout(const image_checks& c, unsigned dims, pipe_format format, texture_size size,
                             const void* data, const char* caller) {
  const pixelstore_attrib& unpack = c.ctx.unpack;
  if (!compressed_pixelstore_check(c.ctx, dims, unpack, caller)) return false;
  // Each term settles the matter when it holds: no buffer is bound, no block parameters are set,
  // or nothing is read. Otherwise the whole range, skipped blocks included, has to fit into the
  // buffer.
  return !unpack.buffer || !unpack.compressed_block_size || size.is_empty() ||
         pbo_holds(unpack, data, compute_compressed_pixelstore(dims, format, size, unpack).total_size()) ||
         refuse(c.ctx, GL_INVALID_OPERATION, "%s(invalid PBO access)", caller);
}

bool check_read_framebuffer(const image_checks& c) {
  gl_framebuffer& framebuffer = *c.ctx.read_buffer;
  // A status of 0 means that completeness has not been worked out since the last change, so it is
  // computed before it is asked for.
  if (!framebuffer.is_window_system() && framebuffer.status == 0) check_framebuffer_completeness(c.ctx, framebuffer);
  if (!framebuffer.is_complete())
    return refuse(c.ctx, GL_INVALID_FRAMEBUFFER_OPERATION, "%s(invalid readbuffer)", c.caller);
  // A multisampled framebuffer object passes only if its samples come from the attachment's
  // render-to-texture setting, or if the driver options allow such copies.
  return framebuffer.is_window_system() || framebuffer.visual.samples == 0 ||
         read_attachment_has_rtt_samples(framebuffer) || c.ctx.st->options->allow_multisampled_copyteximage ||
         refuse(c.ctx, GL_INVALID_OPERATION, "%s(multisample FBO)", c.caller);
}

// The formats that a copy may name in OpenGL ES before 3.0; GL_RED and GL_RG depend on an
// extension.
bool is_es2_copy_format(const gl_context& ctx, GLenum format) {
  // clang-format off
  constexpr GLenum formats[] = {
      GL_ALPHA, GL_RGB, GL_RGBA, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_ALPHA8, GL_LUMINANCE8, GL_LUMINANCE4_ALPHA4,
      GL_LUMINANCE8_ALPHA8, GL_RGB8, GL_RGB10, GL_RGBA4, GL_RGB5_A1, GL_RGBA8, GL_RGB10_A2, GL_RGB565,
      GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT32, GL_DEPTH24_STENCIL8};
  // clang-format on
  if (format == GL_RED || format == GL_RG) return ctx.has(gl_extension::EXT_texture_rg);
  return std::ranges::count(formats, format) != 0;
}

// OpenGL ES 3.2, table 8.13 (and OpenGL ES 1.1, table 3.9): a copy can drop channels, but not make any up.
bool es_can_copy_channels(GLenum base, GLenum source_base) {
  // Depth and stencil are not copied at all under these rules, whichever side they are on.
  if (is_depth_or_stencil_format_enum(base) || is_depth_or_stencil_format_enum(source_base)) return false;
  // Counting channels would not be enough here: GL_ALPHA has one and GL_RGB three, yet GL_RGB has
  // no alpha to give.
  if (base == GL_ALPHA || base == GL_LUMINANCE_ALPHA) return source_base == GL_RGBA;
  // For the rest the count decides: GL_RGB from a GL_RG buffer needs 3 channels where there are 2,
  // and fails.
  return format_enum_component_count(base) <= format_enum_component_count(source_base);
}

bool check_es_copy_source(const image_checks& c, GLenum format, GLenum base, const gl_renderbuffer& source) {
  const auto refuse_format = [&] {
    return refuse(c.ctx, GL_INVALID_OPERATION, "%s(internalFormat=%s)", c.caller, gl_enum_name(format));
  };
  // GL_RGB9_E5 is refused even when the channels would match.
  if (!es_can_copy_channels(base, source.base_format) || format == GL_RGB9_E5) return refuse_format();
  if (!c.ctx.is_es(30)) return true;
  // Without sRGB rendering the buffer counts as linear, whatever its format says.
  const bool source_is_srgb = c.ctx.extensions.srgb_rendering && format_is_srgb(source.format);
  // Both sides must be sRGB or both linear.
  if (source_is_srgb != is_srgb_format_enum(format))
    return refuse(c.ctx, GL_INVALID_OPERATION, "%s(srgb usage mismatch)", c.caller);
  return !is_snorm_format_enum(format) || c.ctx.has(gl_extension::EXT_render_snorm) || refuse_format();
}

bool check_copy_data_types(const image_checks& c, GLenum format, const gl_renderbuffer& source) {
  // The type rules below concern colour only.
  if (is_depth_or_stencil_format_enum(format)) return true;
  if (is_integer_format_enum(format) != format_is_integer_color(source.format))
    return refuse(c.ctx, GL_INVALID_OPERATION, "%s(integer vs non-integer)", c.caller);
  // A desktop context needs no more than the integer test; OpenGL ES also compares signedness.
  if (!c.ctx.is_es()) return true;
  if (is_unsigned_integer_format_enum(format) != format_is_unsigned(source.format))
    return refuse(c.ctx, GL_INVALID_OPERATION, "%s(signed vs unsigned integer)", c.caller);
  return true;
}

}  // namespace

// Gives back the error to record, or GL_NO_ERROR, which is 0 and lets callers use the result as a
// condition.
GLenum target_can_be_compressed(const gl_context& ctx, GLenum target, GLenum internal_format) {
  const gl_format_layout layout = format_get_layout(glenum_to_compressed_format(internal_format));
  switch (const gl_texture_index index = texture_target_index(target)) {
    case TEXTURE_CUBE_ARRAY_INDEX:
      // ETC2 in cube map arrays is refused in OpenGL ES 3.0 and 3.1 and allowed from 3.2 on.
      if (layout == gl_format_layout::etc2 && ctx.is_es(30) && !ctx.is_es(32)) return GL_INVALID_OPERATION;
      // Past the ETC2 exception a cube map array needs what the 2D targets need, which is that the
      // context has the target.
      [[fallthrough]];
    case TEXTURE_2D_INDEX:
    case TEXTURE_CUBE_INDEX:
    case TEXTURE_2D_ARRAY_INDEX: return has_texture_target(ctx, index) ? GL_NO_ERROR : GL_INVALID_ENUM;
    case TEXTURE_3D_INDEX: return compressed_3d_error(ctx, layout);
    default: return GL_INVALID_ENUM;
  }
}

bool legal_teximage_target_for_format(const gl_context& ctx, GLenum target, GLenum internal_format) {
  // Formats other than depth and stencil are not restricted by target here.
  if (!is_depth_or_stencil_format_enum(internal_format)) return true;
  switch (texture_target_index(target)) {
    case TEXTURE_1D_INDEX:
    case TEXTURE_2D_INDEX:
    case TEXTURE_1D_ARRAY_INDEX:
    case TEXTURE_2D_ARRAY_INDEX:
    case TEXTURE_RECT_INDEX: return true;
    case TEXTURE_CUBE_INDEX:
      // Depth cube maps came with version 3.0 and need one of the extensions before that.
      return ctx.version >= 30 || ctx.extensions[EXT_gpu_shader4] || ctx.has(OES_depth_texture_cube_map);
    case TEXTURE_CUBE_ARRAY_INDEX: return has_texture_target(ctx, TEXTURE_CUBE_ARRAY_INDEX);
    // This includes 3D textures, which never hold depth or stencil.
    default: return false;
  }
}

bool legal_teximage_target(const gl_context& ctx, unsigned dims, GLenum target) {
  const gl_texture_index index = texture_target_index(target);
  // These targets have no images that an upload could define: their storage comes from a buffer,
  // from outside, or from the multisample commands.
  if (index == TEXTURE_BUFFER_INDEX || index == TEXTURE_EXTERNAL_INDEX || is_multisample_target(target)) return false;
  // A cube map is defined face by face, so the target has to name a face. Proxies exist only in
  // desktop OpenGL.
  if (target == GL_TEXTURE_CUBE_MAP || (is_proxy_texture_target(target) && !ctx.is_desktop())) return false;
  // The dimensions are those of the command, not of the texture: GL_TEXTURE_1D_ARRAY belongs to
  // the 2D commands and GL_TEXTURE_2D_ARRAY to the 3D ones.
  return has_texture_target(ctx, index) && get_texture_dimensions(target) == dims;
}

bool legal_texsubimage_target(const gl_context& ctx, unsigned dims, GLenum target, bool whole_cube) {
  // The whole cube is legal only in a 3D command, where z selects the face, and only if the caller
  // permits it.
  if (target == GL_TEXTURE_CUBE_MAP) return whole_cube && dims == 3;
  // An update needs an existing image, which a proxy never has.
  return !is_proxy_texture_target(target) && legal_teximage_target(ctx, dims, target);
}

bool image_checks::tex_image(const image_request& request, const client_pixels& pixels) const {
  const GLenum internal_format = request.internal_format;
  // The level and the border depend on nothing else in the request, so they are settled first.
  if (!check_level(*this, request.level) || !check_border(*this, request.border)) return false;
  // A size of zero is legal; it defines an empty image.
  if (std::min({request.size.width, request.size.height, request.size.depth}) < 0)
    return refuse(ctx, GL_INVALID_VALUE, "%s(width, height or depth < 0)", caller);
  if (!check_format_and_type(*this, pixels.format, pixels.type)) return false;
  // A negative base format means that the context does not know the internal format.
  if (texture_base_format_enum(ctx, internal_format) < 0)
    return refuse(ctx, GL_INVALID_VALUE, "%s(internalFormat=%s)", caller, gl_enum_name(internal_format));
  if (ctx.is_es())
    if (const GLenum error = es3_error_check_format_and_type(ctx, pixels.format, pixels.type, internal_format))
      return refuse_es_combination(*this, error, pixels, internal_format);
  // Stricter than the test above: OpenGL ES 1 also needs the data to have the image's own format.
  if (ctx.is_es1() && !es1_takes_format(ctx, internal_format, pixels.format))
    return refuse_es_combination(*this, GL_INVALID_OPERATION, pixels, internal_format);
  // Follows the test of format and type, because the number of bytes read from a pixel buffer is
  // worked out from them.
  if (!check_pbo_access(ctx, request.dims, ctx.unpack, request.size, pixels.format, pixels.type, UNKNOWN_BUF_SIZE,
                        pixels.data, "glTexImage"))
    return false;
  if (!check_formats_compatible(*this, internal_format, pixels.format) || !check_ycbcr(*this, request, pixels.type))
    return false;
  // A valid format can still be wrong for the target, for example a depth format for a 3D texture.
  if (!legal_teximage_target_for_format(ctx, target, internal_format))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(bad target for texture)", caller);
  // Reached only with a known format and a matching kind of data. Whether the texture may be
  // redefined comes last.
  return check_online_compression(*this, request) && check_integer_match(*this, internal_format, pixels.format) &&
         check_mutable(*this);
}

bool image_checks::tex_sub_image(const sub_image_request& request, const client_pixels& pixels) const {
  // The level has to be in range before an image is looked up by it.
  if (!check_level(*this, request.level) || !check_size_not_negative(*this, request.region)) return false;
  const gl_texture_image* image = existing_image(*this, request.level);
  // The data is compared with the format the image already has, since an update brings no internal
  // format of its own.
  if (!image || !check_format_and_type(*this, pixels.format, pixels.type) ||
      !check_formats_compatible(*this, image->internal_format, pixels.format))
    return false;
  // OpenGL ES 1 passes through both tests, the second being the narrower one.
  if ((ctx.is_es() && !es_accepts_update(ctx, *image, pixels)) ||
      (ctx.is_es1() && !es1_takes_format(ctx, image->internal_format, pixels.format)))
    return refuse_es_combination(*this, GL_INVALID_OPERATION, pixels, image->internal_format);
  // The buffer is checked against the size of the region, then the region against the image. The
  // faces are compared last, and only for an update of the whole cube.
  return check_pbo_access(ctx, request.dims, ctx.unpack, request.size(), pixels.format, pixels.type, UNKNOWN_BUF_SIZE,
                          pixels.data, caller) &&
         check_sub_image_region(*this, *image, request.region) && check_encodable(*this, image->internal_format) &&
         check_integer_match(*this, image->internal_format, pixels.format) && check_whole_cube(*this, request.level);
}

bool image_checks::compressed_tex_image(const image_request& request, const compressed_pixels& pixels) const {
  const auto refuse_because = [&](GLenum error, const char* reason) {
    return refuse(ctx, error, "%s(%s)", caller, reason);
  };
  // The target comes first and brings its own error, so a format that is wrong for the target
  // fails here and not as an unknown format.
  if (const GLenum error = target_can_be_compressed(ctx, target, request.internal_format))
    return refuse_because(error, "target");
  if (!is_compressed_format_enum(ctx, request.internal_format))
    return refuse(ctx, GL_INVALID_ENUM, "%s(internalFormat=%s)", caller, gl_enum_name(request.internal_format));
  constexpr char unpack_caller[] = "glCompressedTexImage";
  if (!validate_pbo_compressed_access(ctx, ctx.unpack, pixels.size, pixels.data, unpack_caller)) return false;
  // A paletted image holds the levels from 0 to -level.
  const bool paletted = paletted_format_layout(request.internal_format);
  const int levels = max_texture_levels(ctx, target);
  // The two kinds count in opposite directions and share only level 0. Level -3 of a paletted
  // format announces four levels in one image, while a negative level is an error for any other
  // format.
  if (paletted ? request.level > 0 || request.level < -levels : request.level < 0 || request.level >= levels)
    return refuse_because(GL_INVALID_VALUE, "level");
  if (paletted && request.dims != 2)
    return refuse_because(GL_INVALID_OPERATION, "compressed paletted textures must be 2D");
  // Paletted formats are exempt, as they are expanded on upload and were recognized above.
  if (!paletted && texture_base_format_enum(ctx, request.internal_format) < 0)
    return refuse_because(GL_INVALID_ENUM, "internalFormat");
  // OpenGL ES and desktop OpenGL report a border with different errors.
  if (request.border) return refuse_because(ctx.is_desktop() ? GL_INVALID_OPERATION : GL_INVALID_VALUE, "border != 0");

  const pipe_format format = glenum_to_compressed_format(request.internal_format);
  // The block parameters of the pixel store are not applied to paletted data, which is not made of
  // blocks.
  if (!paletted && !check_compressed_layout(*this, request.dims, format, request.size, pixels.data, unpack_caller))
    return false;
  // The size given must match exactly. For paletted data it is worked out from the level as well,
  // because one call carries several levels; negative values are again ruled out before the cast.
  const bool sized_right = paletted
                               ? std::min({request.size.width, request.size.height, pixels.size}) >= 0 &&
                                     paletted_texture_size(request.level, request.internal_format, request.size.width,
                                                           request.size.height) == uint64_t(pixels.size)
                               : has_image_size(format, request.size, pixels.size);
  if (!sized_right) return refuse_because(GL_INVALID_VALUE, "imageSize inconsistent with width/height/format");
  return check_mutable(*this);
}

bool image_checks::compressed_tex_sub_image(const sub_image_request& request, GLenum format,
                                            const compressed_pixels& pixels) const {
  // The helper's error serves only as a condition here: whichever it is, an update of a 3D texture
  // reports an invalid operation.
  if (target == GL_TEXTURE_3D && target_can_be_compressed(ctx, target, format))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(invalid target %s for format %s)", caller, gl_enum_name(target),
                  gl_enum_name(format));
  if (!is_compressed_format_enum(ctx, format)) {
    // A generic format such as GL_COMPRESSED_RGB names no block layout, so data can't be in it;
    // desktop OpenGL has a separate error for that.
    const bool is_generic = ctx.is_desktop() && is_generic_compressed_format_enum(ctx, format);
    return refuse(ctx, is_generic ? GL_INVALID_ENUM : GL_INVALID_OPERATION, "%s(format)", caller);
  }
  if (!check_level(*this, request.level)) return false;
  // A paletted image is stored expanded, in the base format of its palette, and has no blocks to measure.
  if (paletted_format_layout(format))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(format=%s cannot be updated)", caller, gl_enum_name(format));
  const pipe_format pixel_format = glenum_to_compressed_format(format);
  // The buffer access is checked before the size, and both before the image is looked up, as they
  // depend on the arguments alone.
  if (!validate_pbo_compressed_access(ctx, ctx.unpack, pixels.size, pixels.data, caller) ||
      !check_compressed_layout(*this, request.dims, pixel_format, request.size(), pixels.data, caller))
    return false;
  if (!has_image_size(pixel_format, request.size(), pixels.size))
    return refuse(ctx, GL_INVALID_VALUE, "%s(size=%d)", caller, pixels.size);

  const gl_texture_image* image = existing_image(*this, request.level);
  // The error has already been recorded.
  if (!image) return false;
  // An image of a generic compressed format answers queries with the one that was chosen for it, and takes that.
  if (pixel_format != image->pixel_format)
    return refuse(ctx, GL_INVALID_OPERATION, "%s(format=%s)", caller, gl_enum_name(format));
  // An ATC image can only be specified as a whole, so even a matching format is refused.
  if (is_atc(format))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(format=%s cannot be updated)", caller, gl_enum_name(format));
  // The format is now known to be the image's own, so the block size used for the region suits the
  // data too.
  return check_sub_image_region(*this, *image, request.region) && check_whole_cube(*this, request.level);
}

bool image_checks::copy_tex_image(const image_request& request) const {
  const GLenum format = request.internal_format;
  // The framebuffer has to be complete before its renderbuffers are examined further down.
  if (!check_level(*this, request.level) || !check_read_framebuffer(*this) || !check_border(*this, request.border))
    return false;
  const auto refuse_format = [&] {
    return refuse(ctx, GL_INVALID_ENUM, "%s(internalFormat=%s)", caller, gl_enum_name(format));
  };
  if (ctx.is_es() && !ctx.is_es(30) && !is_es2_copy_format(ctx, format)) return refuse_format();
  // The old component counts 1 to 4 still stand for internal formats in glTexImage, but a copy
  // does not accept them.
  if (format >= 1 && format <= 4) return refuse(ctx, GL_INVALID_ENUM, "%s(internalFormat=%d)", caller, format);
  const GLint base = texture_base_format_enum(ctx, format);
  if (base < 0) return refuse_format();

  // The base format selects the attachment, so it has to be known to be valid by now. The result
  // can be null.
  const gl_renderbuffer* source = get_read_renderbuffer_for_format(ctx, base);
  if (!source || base == GL_YCBCR_VORL) return refuse(ctx, GL_INVALID_OPERATION, "%s(read buffer)", caller);
  if (!ctx.is_desktop() && !check_es_copy_source(*this, format, base, *source)) return false;
  // A renderbuffer may be found for the format and still not hold what is to be read, which is
  // tested separately.
  if (!read_renderbuffer_exists(ctx, base)) return refuse(ctx, GL_INVALID_OPERATION, "%s(missing readbuffer)", caller);
  if (!check_copy_data_types(*this, format, *source)) return false;
  // Normalized and other data must not be mixed in OpenGL ES: GL_RGBA8 from a float buffer is
  // refused. An sRGB format is judged by its linear counterpart, so GL_SRGB8_ALPHA8 counts as
  // normalized like GL_RGBA8.
  if (ctx.is_es() && (is_unorm_format_enum(srgb_to_linear_format_enum(format)) || format == GL_BGRA8_EXT) !=
                         (format_get_datatype(source->format) == GL_UNSIGNED_NORMALIZED))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(unorm vs non-unorm)", caller);
  if (!legal_teximage_target_for_format(ctx, target, format))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(bad target for texture)", caller);
  // The copied pixels arrive uncompressed, so a compressed internal format needs an encoder just
  // as in an upload.
  return check_online_compression(*this, request) && check_mutable(*this);
}

bool image_checks::copy_tex_sub_image(const sub_image_request& request) const {
  // The framebuffer is examined before the level, the reverse of the check for a new image, so a
  // call with both wrong reports the framebuffer.
  if (!check_read_framebuffer(*this) || !check_level(*this, request.level)) return false;
  const gl_texture_image* image = existing_image(*this, request.level);
  // An image without an encoder is refused, because copied pixels would have to be compressed.
  if (!image || !check_size_not_negative(*this, request.region) ||
      !check_sub_image_region(*this, *image, request.region) || !check_encodable(*this, image->internal_format))
    return false;

  const GLenum format = image->internal_format, base = image->base_format;
  const auto refuse_format = [&] {
    return refuse(ctx, GL_INVALID_OPERATION, "%s(invalid internal format %s)", caller, gl_enum_name(format));
  };
  if (format == GL_YCBCR_VORL) return refuse(ctx, GL_INVALID_OPERATION, "%s()", caller);
  if (ctx.is_es() && format == GL_RGB9_E5) return refuse_format();
  // Has to stay ahead of the next step, which dereferences the renderbuffer without a test.
  if (!read_renderbuffer_exists(ctx, base))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(missing readbuffer, format=%s)", caller, gl_enum_name(base));
  const gl_renderbuffer& source = *get_read_renderbuffer_for_format(ctx, base);
  // The channel rule below would refuse stencil too; this only gives a clearer message.
  if (ctx.is_es() && base == GL_STENCIL_INDEX)
    return refuse(ctx, GL_INVALID_OPERATION, "%s(stencil disallowed)", caller);
  // Drops are fine and additions are not: a GL_RGB image takes a GL_RGBA buffer, but a GL_RGBA
  // image does not take a GL_RGB one.
  if (!ctx.is_desktop() && !es_can_copy_channels(base, source.base_format)) return refuse_format();
  return check_copy_data_types(*this, format, source);
}

bool image_checks::clear_format(const gl_texture_image& image, GLenum format, GLenum type) const {
  // Both formats are examined, because an image with a compressed internal format may be stored
  // uncompressed, and a generic one may have been given a compressed store.
  if (compressed_format_base_format(image.internal_format) || format_is_compressed(image.pixel_format))
    return refuse(ctx, GL_INVALID_OPERATION, "%s(compressed texture)", caller);
  // Unlike an upload, a clear has to give both depth and stencil to an image that has both.
  if ((image.base_format == GL_DEPTH_STENCIL) != (format == GL_DEPTH_STENCIL))
    return refuse_format_pair(*this, image.internal_format, format);
  // From here on a clear value is held to the same rules as uploaded data.
  return check_format_and_type(*this, format, type) && check_formats_compatible(*this, image.internal_format, format) &&
         check_integer_match(*this, image.internal_format, format);
}

}  // namespace brelind
