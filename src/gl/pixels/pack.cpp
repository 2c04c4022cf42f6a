/*
 * Turns mapped rows of depth, stencil or colour into the layout that a pack_destination describes.
 * The image functions try a plain row copy first, then a conversion without intermediate floats or
 * scratch rows where one applies, and last a pass through a scratch row on which transfer
 * operations can work. Byte swapping is part of the match test for a copy; on the converting
 * routes it follows the conversion, because it works on finished elements. Texture slices reuse
 * the same paths once compressed blocks are decoded, while bitmaps and stipples go through
 * copy_bitmap.
 */
#include "gl/pixels/pack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gl/formats/format_info.h"
#include "gl/formats/internal_formats.h"
#include "gl/formats/pixel_types.h"
#include "gl/pixels/format_convert.h"
#include "gl/pixels/texstore.h"
#include "gl/pixels/transfer_operations.h"
#include "gl/records/context/context.h"
#include "util/format/compressed.h"
#include "util/format/rect.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

// Stores what `convert` makes of each value, in whatever type that is.
template <class Value, class Convert>
void write_span(std::span<const Value> values, void* dst, Convert convert) {
  // The step between elements is the size of what `convert` returns, so a lambda picks the output
  // layout by its return type: one that returns uint16_t writes two bytes per value.
  for (size_t i = 0; i < values.size(); ++i) {
    const auto result = convert(values[i]);
    store_unaligned(offset_pointer(dst, i * sizeof result), result);
  }
}

template <class T>
T to_normalized(float depth) {
  // The product is formed in double because a float cannot hold 4294967295 exactly, and llrint
  // because that maximum does not fit a 32-bit long. Signed types use only their upper half: 1.0
  // becomes 127 as int8_t, and 0.0 becomes 0.
  return T(std::llrint(double{clamp_unit(depth)} * std::numeric_limits<T>::max()));
}

// The low byte is left zero for a stencil value to be ORed in: 1.0 gives 0xffffff00.
uint32_t to_high_24_bits(float depth) { return uint32_t(std::lrint(double{clamp_unit(depth)} * bit_mask(24))) << 8; }

// True when the stored pixels already are what is wanted, and have been copied.
bool copy_if_alike(const pack_destination& dst, stored_pixels src) {
  // The match takes swap_bytes into account, so callers must return after a copy and not swap
  // again.
  if (!format_matches_format_and_type(src.format, dst.format, dst.type, dst.pack.swap_bytes)) return false;
  copy_rows(dst.rows, src.rows, size_t(dst.width) * format_get_bytes(src.format), dst.height);
  return true;
}

void interleave_depth_stencil(std::span<const float> depth, std::span<const uint8_t> stencil, GLenum type,
                              uint8_t* dst) {
  for (size_t i = 0; i < depth.size(); ++i) {
    // Depth 1.0 with stencil 5 gives the single word 0xffffff05. The other layout takes eight
    // bytes: the float's own bits, not clamped, then a word with the stencil value in its low
    // eight bits.
    if (type == GL_UNSIGNED_INT_24_8)
      store_unaligned(dst + 4 * i, to_high_24_bits(depth[i]) | stencil[i]);
    else
      store_unaligned(dst + 8 * i, std::array<uint32_t, 2>{std::bit_cast<uint32_t>(depth[i]), stencil[i]});
  }
}

// A float cannot carry 32 bits of depth, and would cost time for 24.
void pack_fixed_point_depth(gl_context& ctx, const pack_destination& dst, stored_pixels depth, stored_pixels stencil,
                            const char* what) {
  const auto words = allocate_scratch<uint32_t>(ctx, dst.width, what);
  // Asks for no elements once the first allocation has failed, so that one shortage does not lead
  // to a second real request.
  const auto stencil_row = allocate_scratch<uint8_t>(ctx, words ? dst.width : 0, what);
  if (!words || !stencil_row) return;
  for (GLsizei y = 0; y < dst.height; ++y) {
    format_unpack_z_32unorm(depth.format, words.get(), depth.rows.row(y), dst.width);
    if (dst.format == GL_DEPTH_STENCIL)
      format_unpack_s_8uint(stencil.format, stencil_row.get(), stencil.rows.row(y), dst.width);
    // Stencil replaces the low eight bits of the 32-bit depth, which are dropped and not rounded:
    // 0xabcdef12 with stencil 5 becomes 0xabcdef05.
    if (dst.type == GL_UNSIGNED_INT_24_8)
      for (GLsizei x = 0; x < dst.width; ++x) words[x] = (words[x] & ~0xffu) | stencil_row[x];
    // Swapping in the scratch row means that the destination is written once and never read, and
    // memcpy copes with an unaligned row.
    if (dst.pack.swap_bytes) swap4_array(words.get(), dst.width);
    std::memcpy(dst.rows.row(y), words.get(), 4 * size_t(dst.width));
  }
}

// What a base format reads back as (OpenGL 4.5 compatibility profile, table 8.26): luminance is red alone.
std::optional<swizzle4> readback_swizzle(GLenum base_format, pipe_format format) {
  // Green and blue become zero instead of repeating the luminance, so a stored 0.25 reads as
  // (0.25, 0, 0, 1). This has to come before the general case, whose swizzle would repeat red.
  if (base_format == GL_LUMINANCE || base_format == GL_INTENSITY) return make_swizzle("x001");
  if (base_format == GL_LUMINANCE_ALPHA) return make_swizzle("x00w");
  // When the pixel format has just the channels of the base format there is nothing to hide.
  // Otherwise the swizzle covers up channels that are stored but are not part of the base format,
  // such as an alpha behind GL_RGB.
  return base_format == format_get_base_format(format) ? std::nullopt : format_rgba_swizzle(base_format);
}

template <class T>
T sum_of_colors(const std::array<T, 4>& color, bool clamp) {
  if constexpr (std::is_same_v<T, float>) {
    const float sum = color[0] + color[1] + color[2];
    return clamp ? clamp_unit(sum) : sum;
  } else {
    // Adding in 64 bits keeps the sum from wrapping before it is limited: three uint32_t channels
    // of 2000000000 make 6000000000, which is stored as 4294967295. Integers are limited whatever
    // `clamp` says.
    return std::clamp<int64_t>(int64_t{color[0]} + color[1] + color[2], std::numeric_limits<T>::min(),
                               std::numeric_limits<T>::max());
  }
}

// Row by row through RGBA values of type T, which `rgba_format` describes.
template <class T>
bool pack_through_rgba(gl_context& ctx, const pack_destination& dst, stored_pixels src, format_code rgba_format,
                       std::optional<swizzle4> rebase, uint32_t transfer_ops, bool sum_luminance) {
  const format_code dst_format = format_from_format_and_type(dst.format, dst.type);
  // On failure the function returns before any row is written, and the caller then skips its byte
  // swap.
  const auto scratch = allocate_scratch<std::array<T, 4>>(ctx, dst.width, "pixel packing");
  if (!scratch) return false;
  const std::span colors(scratch.get(), dst.width);
  for (GLsizei y = 0; y < dst.height; ++y) {
    // One row is converted at a time, so the strides of zero are never stepped by. The rebase
    // belongs here, ahead of the transfer operations, and is not repeated in the second
    // conversion.
    format_convert(colors.data(), rgba_format, 0, src.rows.row(y), src.format, 0, dst.width, 1, rebase);
    if constexpr (std::is_same_v<T, float>) apply_pixel_transfer_rgba(ctx.pixel, ctx.pixel_maps, transfer_ops, colors);
    // The sum is taken after the transfer operations and needs a clamp of its own, since three
    // channels already clamped to 1 add up to 3. Alpha is left as it was, for GL_LUMINANCE_ALPHA.
    if (sum_luminance)
      for (std::array<T, 4>& color : colors)
        color[0] = color[1] = color[2] = sum_of_colors(color, transfer_ops & TRANSFER_CLAMP);
    format_convert(dst.rows.row(y), dst_format, 0, colors.data(), rgba_format, 0, dst.width, 1);
  }
  return true;
}

}  // namespace

void pack_stencil_span(std::span<const uint8_t> stencil, GLenum type, void* dst, const pixelstore_attrib& pack) {
  switch (type) {
    case GL_UNSIGNED_BYTE: std::memcpy(dst, stencil.data(), stencil.size()); break;
    // Masking to seven bits keeps the result from turning negative: 200 (0xc8) is written as 72
    // (0x48).
    case GL_BYTE: write_span(stencil, dst, [](uint8_t s) { return int8_t(s & INT8_MAX); }); break;
    // Signed and unsigned types of a size share a case, because 0 to 255 has the same bits in
    // both.
    case GL_SHORT:
    case GL_UNSIGNED_SHORT: write_span(stencil, dst, [](uint16_t s) { return s; }); break;
    case GL_INT:
    case GL_UNSIGNED_INT: write_span(stencil, dst, [](uint32_t s) { return s; }); break;
    case GL_FLOAT: write_span(stencil, dst, [](float s) { return s; }); break;
    // Each value becomes one bit, set for any nonzero stencil; bitmap_bit finds its place from the
    // pack state.
    case GL_BITMAP:
      for (size_t i = 0; i < stencil.size(); ++i)
        bitmap_bit(pack, i).write(static_cast<uint8_t*>(dst), stencil[i] != 0);
      break;
    // Any type not listed above is written as half floats, so a new type needs a case of its own.
    default: write_span(stencil, dst, float_to_half);
  }
  if (pack.swap_bytes) swap_type_bytes(type, dst, stencil.size() * sizeof_packed_gl_type(type));
}

void pack_depth_row(std::span<const float> depth, GLenum type, void* dst, const pixelstore_attrib& pack) {
  switch (type) {
    case GL_UNSIGNED_BYTE: write_span(depth, dst, to_normalized<uint8_t>); break;
    case GL_BYTE: write_span(depth, dst, to_normalized<int8_t>); break;
    case GL_UNSIGNED_SHORT: write_span(depth, dst, to_normalized<uint16_t>); break;
    case GL_SHORT: write_span(depth, dst, to_normalized<int16_t>); break;
    case GL_UNSIGNED_INT: write_span(depth, dst, to_normalized<uint32_t>); break;
    case GL_INT: write_span(depth, dst, to_normalized<int32_t>); break;
    case GL_UNSIGNED_INT_24_8: write_span(depth, dst, to_high_24_bits); break;
    // Floats are copied as they are, so a depth of 1.5 survives here while the integer types clamp
    // it to their maximum.
    case GL_FLOAT: std::memcpy(dst, depth.data(), depth.size_bytes()); break;
    default: write_span(depth, dst, float_to_half);
  }
  if (pack.swap_bytes) swap_type_bytes(type, dst, depth.size() * sizeof_packed_gl_type(type));
}

namespace {

// Shared by the readbacks, which name their own allocation failures: `depth_task` when depth is packed, else
// `stencil_task`.
void pack_depth_stencil(gl_context& ctx, const pack_destination& dst, stored_pixels depth, stored_pixels stencil,
                        bool transfer, const char* depth_task, const char* stencil_task) {
  const bool has_depth = dst.format != GL_STENCIL_INDEX, has_stencil = dst.format != GL_DEPTH_COMPONENT;
  const bool scale_depth = transfer && has_depth && ctx.pixel.scales_depth();
  const bool change_stencil = transfer && has_stencil && ctx.pixel.changes_stencil();
  // The shortcuts below never look at single values, so they are open only when no transfer
  // operation will change one.
  if (!scale_depth && !change_stencil) {
    // A combined format can be copied whole only if both halves come from the same mapped pixels;
    // with a single component there is just one source to consider.
    const bool one_source = !has_depth || !has_stencil || depth.rows.data == stencil.rows.data;
    if (one_source && copy_if_alike(dst, has_depth ? depth : stencil)) return;
    if (has_depth && format_get_datatype(depth.format) == GL_UNSIGNED_NORMALIZED &&
        (dst.type == GL_UNSIGNED_INT || dst.type == GL_UNSIGNED_INT_24_8))
      return pack_fixed_point_depth(ctx, dst, depth, stencil, depth_task);
  }

  const char* const what = has_depth ? depth_task : stencil_task;
  const auto depth_scratch = allocate_scratch<float>(ctx, has_depth ? dst.width : 0, what);
  // A component that is not wanted gets an empty allocation and an empty span. Stencil also asks
  // for nothing when depth has failed.
  const auto stencil_scratch = allocate_scratch<uint8_t>(ctx, depth_scratch && has_stencil ? dst.width : 0, what);
  if (!depth_scratch || !stencil_scratch) return;
  const std::span depth_row(depth_scratch.get(), has_depth ? dst.width : 0);
  const std::span stencil_row(stencil_scratch.get(), has_stencil ? dst.width : 0);
  for (GLsizei y = 0; y < dst.height; ++y) {
    if (has_depth) format_unpack_z_float(depth.format, depth_row.data(), depth.rows.row(y), dst.width);
    if (has_stencil) format_unpack_s_8uint(stencil.format, stencil_row.data(), stencil.rows.row(y), dst.width);
    // Scaling and stencil changes work on the unpacked values, so they must stay between unpacking
    // and packing.
    if (scale_depth) scale_bias_depth_float(ctx.pixel, depth_row);
    if (change_stencil) apply_stencil_transfer(ctx.pixel, ctx.pixel_maps, stencil_row);

    if (!has_stencil)
      pack_depth_row(depth_row, dst.type, dst.rows.row(y), dst.pack);
    else if (!has_depth)
      pack_stencil_span(stencil_row, dst.type, dst.rows.row(y), dst.pack);
    else
      interleave_depth_stencil(depth_row, stencil_row, dst.type, dst.rows.row(y));
  }
  // The single-component packers swap each row themselves, but interleave_depth_stencil does not.
  // Dropping the format test would swap the others twice, which undoes the swap.
  if (has_depth && has_stencil && dst.pack.swap_bytes)
    swap_image_bytes(dst.format, dst.type, dst.rows, dst.width, dst.height);
}

}  // namespace

void pack_depth_stencil_image(gl_context& ctx, const pack_destination& dst, stored_pixels depth, stored_pixels stencil,
                              bool transfer) {
  pack_depth_stencil(ctx, dst, depth, stencil, transfer, "pixel packing", "stencil packing");
}

void pack_color_image(gl_context& ctx, const pack_destination& dst, stored_pixels src, GLenum base_format,
                      uint32_t transfer_ops, bool sum_luminance) {
  // The linear twin of an sRGB format has the same bits, so the values pass through undecoded. It
  // is set first because the swizzle and the copy test below both look at the format.
  src.format = format_to_linear(src.format);
  const std::optional<swizzle4> rebase = readback_swizzle(base_format, src.format);
  if (!transfer_ops && !sum_luminance) {
    // Equal base formats are required as well as equal layouts, since a raw copy would let through
    // channels that the base format lacks.
    if (base_format == format_get_base_format(src.format) && copy_if_alike(dst, src)) return;
    format_convert(dst.rows.data, format_from_format_and_type(dst.format, dst.type), dst.rows.stride, src.rows.data,
                   src.format, src.rows.stride, dst.width, dst.height, rebase);
  } else if (format_is_unsigned(src.format)) {
    // Integers travel in 32-bit integers of their own signedness, because a float would round
    // 16777217 to 16777216. They are given no transfer operations.
    if (!pack_through_rgba<uint32_t>(ctx, dst, src, ARRAY_FORMAT_RGBA_UINT32, rebase, 0, sum_luminance)) return;
  } else if (format_is_integer(src.format)) {
    if (!pack_through_rgba<int32_t>(ctx, dst, src, ARRAY_FORMAT_RGBA_INT32, rebase, 0, sum_luminance)) return;
  } else if (!pack_through_rgba<float>(ctx, dst, src, ARRAY_FORMAT_RGBA_FLOAT32, rebase, transfer_ops, sum_luminance)) {
    return;
  }
  // Reached only after a conversion: the raw copy and the failed allocations have returned by now.
  if (dst.pack.swap_bytes) swap_image_bytes(dst.format, dst.type, dst.rows, dst.width, dst.height);
}

// Depth and stencil requests pass the one source twice, so its data pointers compare equal and a
// matching combined layout can be copied whole.
void pack_texture_slice(gl_context& ctx, const pack_destination& dst, stored_pixels src, GLenum base_format) {
  // What runs out of memory is named as glGetTexImage names it: its working rows by the bare name, its decoded image
  // with "()".
  if (is_depth_or_stencil_format_enum(dst.format))
    return pack_depth_stencil(ctx, dst, src, src, false, "glGetTexImage", "glGetTexImage");
  if (dst.format == GL_YCBCR_VORL)
    return copy_ycbcr_rows(dst.rows, src.rows, dst.width, dst.height, src.format, dst.type, dst.pack.swap_bytes);
  if (!format_is_compressed(src.format)) return pack_color_image(ctx, dst, src, base_format, 0, false);

  // PIPE_FORMAT_NONE means that there is no decoded format to ask for, and RGBA8 then gives the
  // scratch image a layout that can still be packed.
  const pipe_format decoded = format_decoded_format(src.format);
  const pipe_format plain_format = decoded != PIPE_FORMAT_NONE ? decoded : PIPE_FORMAT_R8G8B8A8_UNORM;
  const ptrdiff_t stride = format_stride(plain_format, dst.width);
  const auto plain = allocate_scratch<uint8_t>(ctx, stride * dst.height, "glGetTexImage()");
  if (!plain) return;
  // The whole slice is decoded before packing, as a compressed block covers several rows and
  // cannot be unpacked one row at a time.
  format_decompress_rect(src.format, plain.get(), stride, src.rows.data, src.rows.stride, dst.width, dst.height);
  pack_color_image(ctx, dst, {{plain.get(), stride}, plain_format}, base_format, 0, false);
}

void pack_bitmap(GLsizei width, GLsizei height, const uint8_t* source, void* dst, const pixelstore_attrib& pack) {
  // Source rows are packed to whole bytes, so a bitmap 10 pixels wide has rows of 2 bytes.
  copy_bitmap(image_rows(2, pack, dst, width, height, GL_COLOR_INDEX, GL_BITMAP), pack,
              {source, div_round_up(width, 8)}, default_packing, width, height);
}

void pack_polygon_stipple(std::span<const uint32_t, 32> pattern, void* dst, const pixelstore_attrib& pack) {
  uint8_t bytes[32 * 4];
  // On a little-endian host the swap puts the leftmost pixels, held in the high bits, into the
  // first byte: 0x80000001 is stored as 80 00 00 01.
  write_span<uint32_t>(pattern, bytes, byte_swap<uint32_t>);
  pack_bitmap(32, 32, bytes, dst, pack);
}

}  // namespace brelind
