/*
 * Stores an application's image into one mapped texture slice, choosing the cheapest path that
 * gives the right texels. The entry point resolves the source rows once, then tries compression, a
 * plain row copy, depth and stencil, YCbCr and finally colour, in that order. Compressed formats
 * reuse the colour path to fill a plain image and then encode it. The converting paths work row by
 * row through scratch memory one row long, and a failed allocation here comes back as false.
 */
#include "gl/pixels/texstore.h"

#include <cstring>
#include <new>

#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/formats/pixel_types.h"
#include "gl/pixels/format_convert.h"
#include "gl/pixels/pixel_buffer.h"
#include "gl/pixels/transfer_operations.h"
#include "gl/pixels/unpack.h"
#include "gl/records/context/context.h"
#include "util/format/compressed.h"
#include "util/format/rect.h"

namespace brelind {
namespace {

// Null when the memory cannot be had: the store then fails, and its caller reports it.
template <class T>
std::unique_ptr<T[]> try_allocate(size_t count) {
  // A count of zero still gives a non-null pointer, so null means only that memory ran out. The
  // colour path relies on this for the buffers it does not need.
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// The source with its rows already located, so the store paths only step from row to row. The
// packing state is held by reference and must outlive this struct; the unpackers still need it for
// the byte order.
struct source_image {
  const_pixel_rows rows;
  GLsizei width, height;
  GLenum format, type;
  const pixelstore_attrib& unpack;
};

// `Value` follows from the pack function passed in, and it in turn picks the overload of the depth
// unpacker: float or 32-bit integer. One row of scratch serves the whole image.
template <class Value>
bool store_depth(gl_context& ctx, const texstore_destination& dst, const source_image& src,
                 bool (*pack)(pipe_format, void*, const Value*, unsigned)) {
  const auto scratch = try_allocate<Value>(src.width);
  if (!scratch) return false;
  const std::span row(scratch.get(), src.width);
  for (GLsizei y = 0; y < src.height; ++y) {
    _vorl_unpack_depth_span(ctx, row, src.type, src.rows.row(y), src.unpack);
    pack(dst.format, dst.rows.row(y), row.data(), src.width);
  }
  return true;
}

// Unpacks each row straight into the destination, as texels of `Texel`.
template <class Texel, class Unpack>
void store_texel_rows(const texstore_destination& dst, const source_image& src, Unpack unpack) {
  for (GLsizei y = 0; y < src.height; ++y)
    unpack(std::span(reinterpret_cast<Texel*>(dst.rows.row(y)), src.width), src.rows.row(y));
}

// The formats whose texels the unpackers write themselves.
bool store_depth_stencil_texels(gl_context& ctx, const texstore_destination& dst, const source_image& src) {
  switch (dst.format) {
    case PIPE_FORMAT_Z16_UNORM:
      store_texel_rows<uint16_t>(dst, src, [&](std::span<uint16_t> texels, const void* row) {
        _vorl_unpack_depth_span(ctx, texels, src.type, row, src.unpack);
      });
      return true;
    // Each unpacker writes only its own field of the pair, so a source with depth alone leaves the
    // stored stencil as it was, and the other way round. A combined source passes the same row
    // through both.
    case PIPE_FORMAT_Z32_FLOAT_S8X24_UINT:
      store_texel_rows<float_depth_stencil_pair>(dst, src,
                                                 [&](std::span<float_depth_stencil_pair> texels, const void* row) {
                                                   if (src.format != GL_STENCIL_INDEX)
                                                     _vorl_unpack_depth_span(ctx, texels, src.type, row, src.unpack);
                                                   if (src.format != GL_DEPTH_COMPONENT)
                                                     unpack_stencil_span(ctx, texels, src.type, row, src.unpack);
                                                 });
      return true;
    default: return false;
  }
}

bool store_depth_stencil(gl_context& ctx, const texstore_destination& dst, const source_image& src) {
  if (store_depth_stencil_texels(ctx, dst, src)) return true;
  if (src.format != GL_STENCIL_INDEX && format_has_depth(dst.format)) {
    // Unsigned sources go to fixed-point depth as 32-bit integers, because a float has only 24
    // significant bits: 0x12345678 needs 26 and would be rounded. The gain holds only without
    // depth scale or bias, since the integer unpacker otherwise works in floats itself.
    const bool fixed_point = format_get_datatype(dst.format) != GL_FLOAT &&
                             (is_unsigned_gl_type(src.type) || src.type == GL_UNSIGNED_INT_24_8);
    if (!(fixed_point ? store_depth(ctx, dst, src, format_pack_z_32unorm)
                      : store_depth(ctx, dst, src, format_pack_z_float)))
      return false;
  }
  // Depth, if the source has it, is stored by now. The stencil pass goes over the same texels
  // again and depends on the pack function leaving their depth bits alone.
  if (src.format == GL_DEPTH_COMPONENT || !format_has_stencil(dst.format)) return true;
  const auto scratch = try_allocate<uint8_t>(src.width);
  if (!scratch) return false;
  const std::span row(scratch.get(), src.width);
  for (GLsizei y = 0; y < src.height; ++y) {
    unpack_stencil_span(ctx, row, src.type, src.rows.row(y), src.unpack);
    format_pack_s_8uint(dst.format, dst.rows.row(y), row.data(), src.width);
  }
  return true;
}

// Without byte swapping or transfer operations a single call converts the whole image. Otherwise
// each row passes through up to three steps: a swapped copy, floats changed by the transfer
// operations, and the conversion to the stored format.
bool store_color(gl_context& ctx, const texstore_destination& dst, const source_image& src) {
  // The application's values are stored as they are, sRGB or not.
  const pipe_format dst_format = format_to_linear(dst.format);
  const format_code src_format = format_from_format_and_type(src.format, src.type);
  // Needed where the stored format has other channels than the texture's base format, as with RGBA
  // texels behind a GL_RGB texture. It is handed only to the conversion that writes the
  // destination, so the transfer operations still see the colours as supplied.
  const std::optional<swizzle4> rebase =
      format_get_base_format(dst_format) != dst.base_format ? format_rgba_swizzle(dst.base_format) : std::nullopt;
  const bool is_index = src.format == GL_COLOR_INDEX;
  // Single bytes have no order to swap. Colour indices are left out because their unpacker swaps
  // while reading, and doing it here as well would undo that.
  const bool swap = src.unpack.swap_bytes && !is_index && sizeof_packed_gl_type(src.type) > 1;
  // Indices have no colour until the maps turn them into floats, so they take this route even when
  // no transfer operation is active.
  const bool through_floats = is_index || texstore_needs_transfer_ops(ctx.pixel, dst.base_format, dst_format);
  if (!swap && !through_floats) {
    format_convert(dst.rows.data, dst_format, dst.rows.stride, src.rows.data, src_format, src.rows.stride, src.width,
                   src.height, rebase);
    return true;
  }

  // The widening to size_t comes before the multiplication, so a wide row cannot overflow a 32-bit
  // int.
  const size_t swapped_size = swap ? size_t(src.width) * format_get_bytes(src_format) : 0;
  const auto swapped = try_allocate<uint8_t>(swapped_size);
  const auto color_scratch = try_allocate<vec4f>(through_floats ? src.width : 0);
  if (!swapped || !color_scratch) return false;
  const std::span colors(color_scratch.get(), through_floats ? src.width : 0);
  for (GLsizei y = 0; y < src.height; ++y) {
    const void* row = src.rows.row(y);
    if (swap) {
      // The swap is done in a copy, as the source belongs to the application and is read-only.
      row = std::memcpy(swapped.get(), row, swapped_size);
      swap_type_bytes(src.type, swapped.get(), swapped_size);
    }
    if (is_index) {
      unpack_color_index_span(ctx, colors, src.type, row, src.unpack);
    } else if (through_floats) {
      // Both strides are zero because just one row is converted.
      format_convert(colors.data(), ARRAY_FORMAT_RGBA_FLOAT32, 0, row, src_format, 0, src.width, 1);
      apply_pixel_transfer_rgba(ctx.pixel, ctx.pixel_maps, ctx.pixel.transfer_ops(), colors);
    }
    format_convert(dst.rows.row(y), dst_format, 0, through_floats ? colors.data() : row,
                   through_floats ? ARRAY_FORMAT_RGBA_FLOAT32 : src_format, 0, src.width, 1, rebase);
  }
  return true;
}

// Colours are first stored in the format that the blocks decode to, so transfer operations and the
// rebase are applied before encoding. The plain image is tightly packed and covers the whole
// slice, unlike the scratch rows elsewhere.
bool store_compressed(gl_context& ctx, const texstore_destination& dst, const source_image& src) {
  const pipe_format plain_format = format_decoded_format(dst.format);
  if (plain_format == PIPE_FORMAT_NONE) return false;
  const ptrdiff_t stride = format_stride(plain_format, src.width);
  const auto plain = try_allocate<uint8_t>(stride * src.height);
  // The chain stops at the first failure, so the encoder runs only on a plain image that was
  // completely stored.
  return plain && store_color(ctx, {{plain.get(), stride}, plain_format, dst.base_format}, src) &&
         format_compress_rect(dst.format, dst.rows.data, dst.rows.stride, plain.get(), stride, src.width, src.height);
}

}  // namespace

// A pixel takes two bytes. The source is copied first and the swap is then made in the
// destination, which leaves the source untouched.
void copy_ycbcr_rows(pixel_rows dst, const_pixel_rows src, GLsizei width, GLsizei height, pipe_format stored_format,
                     GLenum type, bool swap_bytes) {
  copy_rows(dst, src, size_t(width) * 2, height);
  // Two reasons to swap cancel out. The reversed type with YUYV needs no change by itself, so it
  // is swapped only when `swap_bytes` is set; the plain type with YUYV is swapped only when it is
  // not.
  const bool other_order = (type == GL_UNSIGNED_SHORT_8_8_REV_APPLE) != (stored_format == PIPE_FORMAT_YUYV);
  if (other_order != swap_bytes) swap_image_bytes(GL_YCBCR_VORL, type, dst, width, height);
}

// Depth and stencil have their own state, so the RGBA operations are consulted only for colour.
// Integer colour formats bypass them.
bool texstore_needs_transfer_ops(const pixel_state& pixel, GLenum base_format, pipe_format dst_format) {
  switch (base_format) {
    case GL_DEPTH_COMPONENT: return pixel.scales_depth();
    case GL_STENCIL_INDEX: return pixel.changes_stencil();
    case GL_DEPTH_STENCIL: return pixel.scales_depth() || pixel.changes_stencil();
    default: return !format_is_integer(dst_format) && pixel.transfer_ops();
  }
}

// The bytes can be copied only if conversion would not change them. Equal base formats are
// required too, since a copy would otherwise carry over channels that the texture is not meant to
// have.
bool texstore_can_use_memcpy(const pixel_state& pixel, GLenum base_format, pipe_format dst_format, GLenum format,
                             GLenum type, const pixelstore_attrib& unpack) {
  // Floating-point depth may lie outside 0 to 1 and the depth unpacker clamps it, so even an
  // identical layout has to be converted.
  const bool needs_clamp =
      format_has_depth(dst_format) && (type == GL_FLOAT || type == GL_FLOAT_32_UNSIGNED_INT_24_8_REV);
  return !needs_clamp && !texstore_needs_transfer_ops(pixel, base_format, dst_format) &&
         format_get_base_format(dst_format) == base_format &&
         format_matches_format_and_type(dst_format, format, type, unpack.swap_bytes);
}

bool texstore_image(gl_context& ctx, unsigned dims, const texstore_destination& dst, GLsizei width, GLsizei height,
                    GLenum format, GLenum type, const void* pixels, const pixelstore_attrib& unpack, GLint image) {
  const source_image src{
      image_rows(dims, unpack, pixels, width, height, format, type, image), width, height, format, type, unpack};
  // This comes before the copy test because the row copy counts bytes per pixel, which does not
  // describe a compressed block.
  if (format_is_compressed(dst.format)) return store_compressed(ctx, dst, src);
  if (texstore_can_use_memcpy(ctx.pixel, dst.base_format, dst.format, format, type, unpack))
    copy_rows(dst.rows, src.rows, size_t(width) * format_get_bytes(dst.format), height);
  else if (format_is_depth_or_stencil(dst.format))
    return store_depth_stencil(ctx, dst, src);
  else if (dst.base_format == GL_YCBCR_VORL)
    copy_ycbcr_rows(dst.rows, src.rows, width, height, dst.format, type, unpack.swap_bytes);
  else
    return store_color(ctx, dst, src);
  return true;
}

}  // namespace brelind
