/*
 * Answers queries about what an internal format can do on a given target. Both entry points share
 * one template, which validates the arguments and then hands them to a short-lived `format_query`.
 * That object works in stages: facts about the format, whether such a resource can exist, facts
 * about the resource, and last the driver's own answer. A stage that gives a value ends the
 * search, and one that rules the query out leaves the zero or the empty list set at the start.
 * `query_internal_format_default` stands apart and fills an answer array from the context and the
 * format alone.
 */
#include "gl/main/textures/internal_format_query.h"

#include <optional>

#include "gl/formats/format_info.h"
#include "gl/formats/image_formats.h"
#include "gl/formats/internal_formats.h"
#include "gl/formats/pixel_types.h"
#include "gl/glapi/commands.h"
#include "gl/main/framebuffers/renderbuffer_commands.h"
#include "gl/main/textures/image_checks.h"
#include "gl/main/textures/mipmap.h"
#include "gl/main/textures/texture_buffer.h"
#include "gl/main/textures/texture_image_commands.h"
#include "gl/main/textures/texture_storage.h"
#include "gl/records/context/context.h"
#include "gl/records/context/refuse.h"
#include "gl/records/framebuffers/renderbuffer.h"
#include "gl/records/textures/texture_image.h"
#include "gl/state_tracker/format.h"

namespace brelind {
namespace {

using enum gl_extension;

// These may return several values or none, so `answer` must not put a 0 in front: the application
// would take it for an entry.
bool is_list(GLenum pname) {
  return pname == GL_SAMPLES || pname == GL_TILING_TYPES_EXT || pname == GL_SURFACE_COMPRESSION_EXT;
}

// The unsized GL_RGB and GL_RGBA are accepted outright; any other format needs a non-zero base
// format as a framebuffer attachment.
bool is_renderable_internal_format(const gl_context& ctx, GLenum format) {
  return format == GL_RGB || format == GL_RGBA || base_fbo_format(ctx, format);
}

// The pixel format in which an application would pass such texels; 0 when there is none.
// The pixel format that a transfer of the internal format takes. Intensity is no pixel format: its texels come and go
// as red.
GLenum transfer_format(const gl_context& ctx, GLenum internal_format) {
  // A negative result means that the format is unknown, and it is turned into 0 before it can
  // become a huge enum. For GL_RGBA8UI the base is GL_RGBA, and the integer step makes it
  // GL_RGBA_INTEGER.
  GLenum base = std::max(texture_base_format_enum(ctx, internal_format), 0);
  if (base == GL_INTENSITY) base = GL_RED;
  return is_integer_format_enum(internal_format) ? plain_format_to_integer(base) : base;
}

// The type that goes with it: packed depth and stencil have a type of their own.
GLenum transfer_type(GLenum internal_format, GLenum pixels) {
  if (!pixels) return GL_NONE;
  // GL_DEPTH32F_STENCIL8 takes the 64-bit float layout and GL_DEPTH24_STENCIL8 the 32-bit one.
  // Further down, GL_RGBA16UI gives GL_UNSIGNED_BYTE, GL_RGBA16I gives GL_BYTE, and GL_RGBA8 gives
  // GL_FLOAT.
  if (pixels == GL_DEPTH_STENCIL)
    return is_float_depth_format_enum(internal_format) ? GL_FLOAT_32_UNSIGNED_INT_24_8_REV : GL_UNSIGNED_INT_24_8;
  if (is_unsigned_integer_format_enum(internal_format)) return GL_UNSIGNED_BYTE;
  return is_signed_integer_format_enum(internal_format) ? GL_BYTE : GL_FLOAT;
}

bool is_legal_target(const gl_context& ctx, GLenum target) {
  if (target == GL_RENDERBUFFER) return true;
  // Without the second version of the extension, only renderbuffers and the multisample targets
  // that this context has can be asked about.
  if (!ctx.has(ARB_internalformat_query2))
    return is_multisample_target(target) && tex_target_to_index(ctx, target) >= 0;
  // Going to the index and back rejects a value that merely shares an index with another target.
  // Whether the context has the target is not asked here: `is_supported` turns that case into an
  // answer of 0 instead of an error.
  return target && target != GL_TEXTURE_EXTERNAL_OES && texture_index_to_target(texture_target_index(target)) == target;
}

bool is_legal_pname(const gl_context& ctx, GLenum pname) {
  const bool query2 = ctx.has(ARB_internalformat_query2);
  switch (pname) {
    case GL_SAMPLES:
    case GL_NUM_SAMPLE_COUNTS: return true;
    case GL_NUM_VIRTUAL_PAGE_SIZES_ARB:
    case GL_VIRTUAL_PAGE_SIZE_X_ARB ... GL_VIRTUAL_PAGE_SIZE_Z_ARB: return ctx.has(ARB_sparse_texture);
    case GL_TEXTURE_REDUCTION_MODE_ARB: return ctx.has(ARB_texture_filter_minmax);
    case GL_CLEAR_TEXTURE: return ctx.has(ARB_clear_texture);
    case GL_NUM_SURFACE_COMPRESSION_FIXED_RATES_EXT:
    case GL_SURFACE_COMPRESSION_EXT: return ctx.has(EXT_texture_storage_compression);
    case GL_SRGB_DECODE_ARB: return query2 && ctx.has(EXT_texture_sRGB_decode);
    // The ranges include both ends and rely on the consecutive values that GL gives these enums.
    case GL_INTERNALFORMAT_SUPPORTED ... GL_SRGB_WRITE:
    case GL_FILTER ... GL_IMAGE_PIXEL_TYPE:
    case GL_SIMULTANEOUS_TEXTURE_AND_DEPTH_TEST ... GL_SIMULTANEOUS_TEXTURE_AND_STENCIL_WRITE:
    case GL_TEXTURE_COMPRESSED_BLOCK_WIDTH ... GL_VIEW_COMPATIBILITY_CLASS:
    case GL_TEXTURE_COMPRESSED:
    case GL_IMAGE_FORMAT_COMPATIBILITY_TYPE:
    case GL_NUM_TILING_TYPES_EXT:
    case GL_TILING_TYPES_EXT: return query2;
    default: return false;
  }
}

bool check_query(gl_context& ctx, GLenum target, GLenum format, GLenum pname, GLsizei count) {
  if (!is_legal_target(ctx, target))
    return refuse(ctx, GL_INVALID_ENUM, "glGetInternalformativ(target=%s)", gl_enum_name(target));
  if (!is_legal_pname(ctx, pname))
    return refuse(ctx, GL_INVALID_ENUM, "glGetInternalformativ(pname=%s)", gl_enum_name(pname));
  // Must come before the count is made into the size of a span, where a negative number would turn
  // into an enormous one.
  if (count < 0) return refuse(ctx, GL_INVALID_VALUE, "glGetInternalformativ(target=%s)", gl_enum_name(target));
  // With the second version of the extension an unknown format is no error, and the query simply
  // reports no support. Without it the format has to be renderable.
  return ctx.has(ARB_internalformat_query2) || is_renderable_internal_format(ctx, format) ||
         refuse(ctx, GL_INVALID_ENUM, "glGetInternalformativ(internalformat=%s)", gl_enum_name(format));
}

// The properties of one format on one target.
class format_query {
 public:
  format_query(gl_context& ctx, GLenum target, GLenum format) : ctx_(ctx), target_(target), format_(format) {}

  // Without support, a list stays empty and any other answer is 0.
  template <class T>
  void answer(GLenum pname, std::span<T> params) const {
    // A count of 0 writes nothing, and past this line `params[0]` exists.
    if (params.empty()) return;
    // Written first, so that each early return below already leaves the right answer behind.
    if (!is_list(pname)) params[0] = 0;
    if (!is_supported()) return;
    // A value of 0 is an answer too and ends the search here; only an empty optional passes the
    // query on to the next stage.
    if (const std::optional<int64_t> value = format_property(pname)) return store(params[0], *value);
    if (!resource_exists(pname)) return;
    if (const std::optional<int64_t> value = resource_property(pname)) return store(params[0], *value);
    if (!is_for_the_driver(pname)) return;
    const internal_format_answer values = ask_driver(pname);
    // Copying ends at the caller's count, at the end of the array, or at the first entry that the
    // driver left alone. If the driver writes 8, 4, 2 and the count is 2, the caller gets 8 and 4.
    for (size_t i = 0; i < std::min(params.size(), values.size()) && values[i] != unwritten; ++i) params[i] = values[i];
  }

 private:
  // Marks entries that the driver did not fill in. It must not be a value that a driver could give
  // as an answer.
  static constexpr GLint unwritten = -1;

  template <class T>
  static void store(T& param, int64_t value) {
    // Large products overflow a GLint: 16384 x 16384 x 2048 is 549755813888, which the 32-bit
    // query reports as 2147483647 and the 64-bit one in full.
    param = std::min<int64_t>(value, std::numeric_limits<T>::max());
  }

  internal_format_answer ask_driver(GLenum pname) const {
    internal_format_answer values;
    values.fill(unwritten);
    st_query_internal_format(ctx_, target_, format_, pname, values);
    return values;
  }

  bool is_texture() const { return target_ != GL_RENDERBUFFER; }
  bool is_buffer() const { return target_ == GL_TEXTURE_BUFFER; }
  // Renderbuffers count as multisampled whatever their format, since sample counts may be asked of
  // them.
  bool has_samples() const { return !is_texture() || is_multisample_target(target_); }
  bool has_depth() const { return is_depth_format_enum(format_) || is_depthstencil_format_enum(format_); }
  bool has_stencil() const { return is_stencil_format_enum(format_) || is_depthstencil_format_enum(format_); }
  bool is_renderable() const { return is_renderable_internal_format(ctx_, format_); }
  bool is_compressed() const { return is_compressed_format_enum(ctx_, format_); }
  bool has_mipmaps() const { return is_legal_mipmap_target(ctx_, target_) && is_mipmap_format_ok(ctx_, format_); }
  bool has_images() const { return is_texture() && ctx_.has(ARB_shader_image_load_store); }
  bool has_views() const { return is_texture() && !is_buffer() && ctx_.has(ARB_texture_view); }
  bool can_be_created() const { return st_is_format_supported_for_target(ctx_, target_, format_); }

  GLenum base_format() const {
    // Textures and renderbuffers accept different formats, so each has its own lookup. Both come
    // out as 0 for a format they do not know.
    return is_texture() ? std::max(texture_base_format_enum(ctx_, format_), 0) : base_fbo_format(ctx_, format_);
  }

  bool is_supported() const {
    if (is_texture() && tex_target_to_index(ctx_, target_) < 0) return false;
    // Buffer textures have their own list of formats, and a base format alone would let through
    // some that are not on it.
    const bool is_known = is_buffer() ? validate_texture_buffer_format(ctx_, format_) != PIPE_FORMAT_NONE
                                      : base_format() || is_renderable();
    // The driver is asked last. If it writes nothing, the marker is still there and differs from
    // GL_TRUE, so silence counts as no support.
    return is_known && ask_driver(GL_INTERNALFORMAT_SUPPORTED)[0] == GL_TRUE;
  }

  bool resource_exists(GLenum pname) const {
    if (!is_texture()) return is_renderable();
    if (is_multisample_target(target_)) return is_renderable_texture_format(ctx_, format_);
    // GL_CLEAR_TEXTURE skips the question whether the target suits the format, but a compressed
    // format on a target that cannot hold it is ruled out for every property.
    return (pname == GL_CLEAR_TEXTURE || legal_teximage_target_for_format(ctx_, target_, format_)) &&
           !(is_compressed() && target_can_be_compressed(ctx_, target_, format_));
  }

  // None unless the driver can make the resource, and its base format has the channel.
  pipe_format format_with_channel(GLenum size_pname) const {
    if (!can_be_created()) return PIPE_FORMAT_NONE;
    // The driver may store GL_RGB8 with an alpha channel, and its bits must not be reported, so
    // the base format decides which channels exist. The shared exponent is not a channel of a base
    // format and skips the test.
    if (size_pname != GL_INTERNALFORMAT_SHARED_SIZE && !_vorl_base_format_has_channel(base_format(), size_pname))
      return PIPE_FORMAT_NONE;
    return is_buffer() ? texture_buffer_format(ctx_, format_)
                       : st_choose_texture_format(ctx_, target_, format_, GL_NONE, GL_NONE);
  }

  // 0 for an axis that the target does not have.
  int64_t max_size(unsigned axis) const {
    const unsigned dims = get_texture_dimensions(target_);
    if (axis >= dims || !can_be_created()) return 0;
    if (!is_texture()) return ctx_.consts.max_renderbuffer_size;
    if (is_buffer()) return ctx_.consts.max_texture_buffer_size;
    // The last axis of an array counts layers: axis 1 for a one-dimensional array and axis 2 for a
    // two-dimensional one. It has a limit of its own.
    if (is_array_texture_target(target_) && axis == dims - 1) return ctx_.consts.max_array_texture_layers;
    return max_texture_extent(ctx_, target_);
  }

  int64_t max_combined_dimensions() const {
    // An axis that the target lacks has size 0 and counts as 1 here, or it would wipe out the
    // product. The first axis is not raised, so a resource that cannot be created still gives 0.
    int64_t product = max_size(0) * std::max<int64_t>(max_size(1), 1) * std::max<int64_t>(max_size(2), 1);
    // GL lists sample counts from the highest down, so the first entry is the maximum. Raising it
    // to 1 also covers the marker left when the driver gives none.
    if (is_multisample_target(target_)) product *= std::max(ask_driver(GL_SAMPLES)[0], 1);
    return is_cube_map_texture_target(target_) ? product * NUM_CUBE_FACES : product;
  }

  // What holds whether or not the format suits the target.
  std::optional<int64_t> format_property(GLenum pname) const {
    constexpr int shared_exponent_bits = 5;
    // The size and type enums run in the same channel order a fixed distance apart, so subtracting
    // it from GL_INTERNALFORMAT_GREEN_TYPE gives GL_INTERNALFORMAT_GREEN_SIZE, the name that the
    // channel test takes.
    constexpr GLenum type_to_size = GL_INTERNALFORMAT_RED_TYPE - GL_INTERNALFORMAT_RED_SIZE;
    switch (pname) {
      case GL_INTERNALFORMAT_SUPPORTED: return GL_TRUE;
      case GL_INTERNALFORMAT_PREFERRED: return std::max(ask_driver(pname)[0], 0);
      case GL_INTERNALFORMAT_RED_SIZE ... GL_INTERNALFORMAT_STENCIL_SIZE:
        return _vorl_get_format_bits(format_with_channel(pname), pname);
      case GL_INTERNALFORMAT_SHARED_SIZE:
        return format_with_channel(pname) == PIPE_FORMAT_R9G9B9E5_FLOAT ? shared_exponent_bits : 0;
      case GL_INTERNALFORMAT_RED_TYPE ... GL_INTERNALFORMAT_STENCIL_TYPE:
        return format_get_datatype(format_with_channel(pname - type_to_size));
      // The three enums are consecutive, so the difference is the axis: 0 for width, 1 for height
      // and 2 for depth.
      case GL_MAX_WIDTH ... GL_MAX_DEPTH: return max_size(pname - GL_MAX_WIDTH);
      case GL_MAX_LAYERS: return is_array_texture_target(target_) ? max_size(get_texture_dimensions(target_) - 1) : 0;
      case GL_MAX_COMBINED_DIMENSIONS: return max_combined_dimensions();
      case GL_COLOR_COMPONENTS: return is_color_format_enum(format_);
      case GL_DEPTH_COMPONENTS: return has_depth();
      case GL_STENCIL_COMPONENTS: return has_stencil();
      case GL_COLOR_RENDERABLE: return is_renderable() && is_color_format_enum(format_);
      case GL_DEPTH_RENDERABLE: return is_renderable() && has_depth();
      case GL_STENCIL_RENDERABLE: return is_renderable() && has_stencil();
      default: return std::nullopt;
    }
  }

  std::optional<int64_t> resource_property(GLenum pname) const {
    // Looked up for any property, but meaningful only for a compressed format, which is why each
    // use of it below asks `is_compressed` first.
    const gl_format_info& block = gl_format_table[glenum_to_compressed_format(format_)];
    const pipe_format image_format = has_images() ? image_format_code(format_) : PIPE_FORMAT_NONE;
    const bool is_image = image_format != PIPE_FORMAT_NONE;
    switch (pname) {
      case GL_MIPMAP: return has_mipmaps();
      case GL_COLOR_ENCODING:
        return !is_color_format_enum(format_) ? GL_NONE : is_srgb_format_enum(format_) ? GL_SRGB : GL_LINEAR;
      // GL wants bits and the helper returns bytes: a texel of GL_RGBA8 has 4 bytes and reports
      // 32.
      case GL_IMAGE_TEXEL_SIZE: return is_image ? 8 * format_get_bytes(image_format) : 0;
      case GL_IMAGE_COMPATIBILITY_CLASS: return is_image ? image_format_class(format_) : GL_NONE;
      case GL_IMAGE_PIXEL_FORMAT: return is_image ? transfer_format(ctx_, format_) : GL_NONE;
      case GL_IMAGE_PIXEL_TYPE: return is_image ? image_format_datatype(format_) : GL_NONE;
      case GL_IMAGE_FORMAT_COMPATIBILITY_TYPE:
        return has_images() && !is_buffer() && can_be_created() ? GL_IMAGE_FORMAT_COMPATIBILITY_BY_SIZE : GL_NONE;
      case GL_TEXTURE_COMPRESSED: return is_compressed();
      case GL_TEXTURE_COMPRESSED_BLOCK_WIDTH: return is_compressed() ? block.block_width : 0;
      case GL_TEXTURE_COMPRESSED_BLOCK_HEIGHT: return is_compressed() ? block.block_height : 0;
      case GL_TEXTURE_COMPRESSED_BLOCK_SIZE: return is_compressed() ? block.block_bytes : 0;
      case GL_VIEW_COMPATIBILITY_CLASS: return has_views() ? lookup_view_class(ctx_, format_) : GL_NONE;
      case GL_TEXTURE_REDUCTION_MODE_ARB:
        return ctx_.extensions[EXT_texture_filter_minmax] || ask_driver(pname)[0] == GL_TRUE;
      default: return std::nullopt;
    }
  }

  // Whether GL allows what the property is about, so that the driver has the last word.
  bool is_for_the_driver(GLenum pname) const {
    // False leaves the 0 or the empty list from the start of `answer`, and the driver is not
    // asked.
    const bool is_attachable = !is_buffer() && is_renderable();
    const bool is_sampled = is_texture() && !is_buffer() && !has_samples();
    const bool has_gather = ctx_.has(ARB_texture_gather) && is_sampled && target_ != GL_TEXTURE_1D &&
                            target_ != GL_TEXTURE_1D_ARRAY && target_ != GL_TEXTURE_3D;
    switch (pname) {
      case GL_SAMPLES:
      case GL_NUM_SAMPLE_COUNTS:
        // Before OpenGL ES 3.1 integer formats cannot be multisampled, so there the count stays 0
        // and the list empty.
        return has_samples() && !(ctx_.is_es() && !ctx_.is_es(31) && is_integer_format_enum(format_));
      case GL_FRAMEBUFFER_RENDERABLE:
      case GL_FRAMEBUFFER_BLEND: return is_attachable;
      case GL_FRAMEBUFFER_RENDERABLE_LAYERED: return is_attachable && texture_target_is_layered(target_);
      case GL_MANUAL_GENERATE_MIPMAP: return has_mipmaps();
      case GL_AUTO_GENERATE_MIPMAP: return has_mipmaps() && !ctx_.is_desktop(32);
      case GL_SRGB_READ: return is_srgb_format_enum(format_);
      case GL_SRGB_WRITE: return ctx_.extensions.srgb_rendering && is_color_format_enum(format_);
      case GL_SRGB_DECODE_ARB: return is_texture() && is_srgb_format_enum(format_);
      case GL_FILTER: return is_sampled && !is_integer_format_enum(format_);
      case GL_VERTEX_TEXTURE:
      case GL_FRAGMENT_TEXTURE: return is_texture();
      case GL_TESS_CONTROL_TEXTURE:
      case GL_TESS_EVALUATION_TEXTURE: return is_texture() && ctx_.has_tessellation();
      case GL_GEOMETRY_TEXTURE: return is_texture() && ctx_.has_geometry_shaders();
      case GL_COMPUTE_TEXTURE: return is_texture() && ctx_.has_compute_shaders();
      case GL_TEXTURE_SHADOW: return is_sampled && has_depth();
      case GL_TEXTURE_GATHER: return has_gather;
      case GL_TEXTURE_GATHER_SHADOW: return has_gather && has_depth();
      case GL_SHADER_IMAGE_LOAD:
      case GL_SHADER_IMAGE_STORE: return has_images() && is_image_format_supported(ctx_, format_);
      case GL_SHADER_IMAGE_ATOMIC: return ctx_.has(ARB_shader_image_load_store);
      case GL_SIMULTANEOUS_TEXTURE_AND_DEPTH_TEST:
      case GL_SIMULTANEOUS_TEXTURE_AND_DEPTH_WRITE: return is_texture() && has_depth();
      case GL_SIMULTANEOUS_TEXTURE_AND_STENCIL_TEST:
      case GL_SIMULTANEOUS_TEXTURE_AND_STENCIL_WRITE: return is_texture() && has_stencil();
      case GL_CLEAR_BUFFER: return is_buffer();
      case GL_CLEAR_TEXTURE: return is_texture() && !is_compressed() && !compressed_format_base_format(format_);
      case GL_TEXTURE_VIEW: return has_views();
      // Properties without a case go straight to the driver. A new one that GL restricts to some
      // targets or formats needs its own case above.
      default: return true;
    }
  }

  gl_context& ctx_;
  GLenum target_, format_;
};

template <class T>
void get_internal_format(gl_context& ctx, bool available, GLenum target, GLenum format, GLenum pname, GLsizei count,
                         T* params, const char* caller) {
  if (!check_outside_begin_end(ctx)) return;
  if (!available) return gl_record_error(ctx, GL_INVALID_OPERATION, "%s", caller);
  // The arguments are validated even when `params` is null, so errors are still raised. The order
  // also guarantees a count of at least 0 by the time the span is built.
  if (check_query(ctx, target, format, pname, count) && params)
    format_query(ctx, target, format).answer(pname, std::span(params, count));
}

}  // namespace

// Writes only the entries it has values for and leaves the rest of the array alone. `ask_driver`
// depends on this, because it finds the end of a list by the markers it put there beforehand.
void query_internal_format_default(const gl_context& ctx, GLenum format, GLenum pname, internal_format_answer& answer) {
  const GLenum pixels = transfer_format(ctx, format);
  const bool has_third_tiling = ctx.has(VORL_texture_const_bandwidth);
  switch (pname) {
    case GL_SAMPLES:
    // Together these describe a list with one entry, a sample count of 1.
    case GL_NUM_SAMPLE_COUNTS:
    case GL_INTERNALFORMAT_SUPPORTED: answer[0] = 1; break;
    case GL_INTERNALFORMAT_PREFERRED: answer[0] = format; break;
    case GL_FRAMEBUFFER_RENDERABLE ... GL_FRAMEBUFFER_BLEND:
    case GL_MANUAL_GENERATE_MIPMAP:
    case GL_AUTO_GENERATE_MIPMAP:
    case GL_SRGB_READ ... GL_SHADER_IMAGE_ATOMIC:
    case GL_SIMULTANEOUS_TEXTURE_AND_DEPTH_TEST ... GL_SIMULTANEOUS_TEXTURE_AND_STENCIL_WRITE:
    case GL_CLEAR_BUFFER:
    case GL_CLEAR_TEXTURE:
    case GL_TEXTURE_VIEW: answer[0] = GL_FULL_SUPPORT; break;
    case GL_READ_PIXELS_FORMAT: {
      const GLenum base = integer_format_to_plain(pixels);
      // Base formats outside this choice, such as GL_RG or GL_LUMINANCE, are answered with 0.
      answer[0] =
          is_depth_or_stencil_format_enum(base) || base == GL_RED || base == GL_RGB || base == GL_RGBA ? base : 0;
      break;
    }
    case GL_TEXTURE_IMAGE_FORMAT:
    case GL_GET_TEXTURE_IMAGE_FORMAT: answer[0] = pixels; break;
    case GL_READ_PIXELS_TYPE:
    case GL_TEXTURE_IMAGE_TYPE:
    case GL_GET_TEXTURE_IMAGE_TYPE: answer[0] = transfer_type(format, pixels); break;
    // Must agree with the entries written for GL_TILING_TYPES_EXT below: two, or three with the
    // extension.
    case GL_NUM_TILING_TYPES_EXT: answer[0] = 2 + has_third_tiling; break;
    case GL_TILING_TYPES_EXT:
      answer[0] = GL_OPTIMAL_TILING_EXT;
      answer[1] = GL_LINEAR_TILING_EXT;
      if (has_third_tiling) answer[2] = GL_CONST_BW_TILING_VORL;
      break;
    default:
      // A list without a default is left untouched, so its first entry still holds the caller's
      // marker and the list reads as empty.
      if (!is_list(pname)) answer[0] = 0;
  }
}

void glGetInternalformativ(GLenum target, GLenum format, GLenum pname, GLsizei count, GLint* params) {
  gl_context& ctx = current_context();
  // `__func__` is taken here because inside the template it would name the helper and not the GL
  // command in the error message.
  get_internal_format(ctx, ctx.has(ARB_internalformat_query) || ctx.is_es(30), target, format, pname, count, params,
                      __func__);
}

void glGetInternalformati64v(GLenum target, GLenum format, GLenum pname, GLsizei count, GLint64* params) {
  gl_context& ctx = current_context();
  // The 64-bit form arrived with the second version of the extension, so neither the first version
  // nor OpenGL ES 3.0 is enough for it.
  get_internal_format(ctx, ctx.has(ARB_internalformat_query2), target, format, pname, count, params, __func__);
}

}  // namespace brelind
