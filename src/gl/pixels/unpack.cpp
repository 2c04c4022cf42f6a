/*
 * Reads rows of application pixels into indices, stencil, depth or colours, applying the
 * pixel-transfer state on the way. One small reader deals with alignment and byte order, and the
 * span functions give it a conversion for each GL type. Most of them go through a scratch array of
 * full-precision values and narrow these at the end. If that array cannot be had, the error is
 * recorded and the destination stays unwritten. The last functions handle whole images and bitmaps
 * instead of single spans.
 */
#include "gl/pixels/unpack.h"

#include <cmath>
#include <cstring>

#include "gl/formats/pixel_types.h"
#include "gl/pixels/transfer_operations.h"
#include "gl/records/context/context.h"
#include "util/debug/implementation_problem.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

// The values of one row, as numbers of any type.
struct span_reader {
  // Calls `convert` with each value, which is word `word` of a pixel of `words`.
  template <class T, class Result, class Convert>
  void read(std::span<Result> dst, Convert convert, unsigned words = 1, unsigned word = 0) const {
    using bits = std::conditional_t<sizeof(T) == 1, uint8_t, std::conditional_t<sizeof(T) == 2, uint16_t, uint32_t>>;
    for (size_t i = 0; i < dst.size(); ++i) {
      // The value is loaded as an unsigned integer, so bytes are swapped before they are ever
      // treated as a float. With two words to a pixel, word 1 of pixel 3 is at (3 * 2 + 1) * 4 =
      // 28 bytes.
      const bits value = load_unaligned<bits>(offset_pointer(src, (i * words + word) * sizeof(T)));
      dst[i] = convert(std::bit_cast<T>(sizeof(T) > 1 && swap_bytes ? byte_swap(value) : value));
    }
  }

  const void* src;
  bool swap_bytes;
};

// The comparison is false for NaN and infinity, which give 0, and keeps the conversion to int64_t
// defined. Negative values wrap, so -1.0 becomes 0xffffffff.
uint32_t float_to_index(float value) { return std::abs(value) < 0x1p63f ? uint32_t(int64_t(value)) : 0; }

}  // namespace

// Signed values are sign-extended and wrap: a GL_BYTE of -1 gives 0xffffffff. Nothing is masked to
// the width of the destination here, because a later shift may bring higher bits down.
void extract_uint_indexes(std::span<uint32_t> dst, GLenum type, const void* src, const pixelstore_attrib& unpack) {
  const span_reader reader{src, unpack.swap_bytes};
  const auto same = [](auto value) { return uint32_t(value); };
  const auto low_byte = [](uint32_t word) { return word & 0xff; };
  switch (type) {
    case GL_BYTE: return reader.read<int8_t>(dst, same);
    case GL_UNSIGNED_BYTE: return reader.read<uint8_t>(dst, same);
    case GL_SHORT: return reader.read<int16_t>(dst, same);
    case GL_UNSIGNED_SHORT: return reader.read<uint16_t>(dst, same);
    // Both types have the same 32 bits, so one read serves them.
    case GL_INT:
    case GL_UNSIGNED_INT: return reader.read<uint32_t>(dst, same);
    case GL_FLOAT: return reader.read<float>(dst, float_to_index);
    case GL_UNSIGNED_INT_24_8: return reader.read<uint32_t>(dst, low_byte);
    // The stencil is in the second word of each pair, after the float depth; any byte swap is done
    // before the mask.
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV: return reader.read<uint32_t>(dst, low_byte, 2, 1);
    case GL_BITMAP:
      for (size_t i = 0; i < dst.size(); ++i) dst[i] = bitmap_bit(unpack, i).read(static_cast<const uint8_t*>(src));
      return;
    // Other types are read as half floats without a check, so the caller must pass only types
    // valid for indices.
    default: return reader.read<uint16_t>(dst, [](uint16_t half) { return float_to_index(half_to_float(half)); });
  }
}

namespace {

// Calls `store` with each pixel's index and its stencil value, once the transfer operations have changed it.
template <class Store>
void read_stencil_values(gl_context& ctx, size_t count, GLenum type, const void* src, const pixelstore_attrib& unpack,
                         Store store) {
  const bool transfer = ctx.pixel.changes_stencil();
  // The indices stay 32 bits wide until the transfer is done. With a right shift of 1, 0x1fe gives
  // 0xff; cut to a byte first, it would give 0x7f.
  const auto indices = allocate_scratch<uint32_t>(ctx, count, "stencil unpacking");
  if (!indices) return;
  extract_uint_indexes({indices.get(), count}, type, src, unpack);
  for (size_t i = 0; i < count; ++i)
    store(i, uint8_t(transfer ? transfer_stencil_index(ctx.pixel, ctx.pixel_maps, indices[i]) : indices[i]));
}

}  // namespace

void unpack_stencil_span(gl_context& ctx, std::span<uint8_t> dst, GLenum type, const void* src,
                         const pixelstore_attrib& unpack) {
  // Bytes have no order to swap, so with no stencil transfer active the row is already in its
  // final form.
  if (type == GL_UNSIGNED_BYTE && !ctx.pixel.changes_stencil()) {
    std::memcpy(dst.data(), src, dst.size());
    return;
  }
  read_stencil_values(ctx, dst.size(), type, src, unpack, [&](size_t i, uint8_t value) { dst[i] = value; });
}

// Only the stencil field is written, so depth already stored in the pair survives.
void unpack_stencil_span(gl_context& ctx, std::span<float_depth_stencil_pair> dst, GLenum type, const void* src,
                         const pixelstore_attrib& unpack) {
  read_stencil_values(ctx, dst.size(), type, src, unpack, [&](size_t i, uint8_t value) { dst[i].stencil = value; });
}

namespace {

// Depth values as floats, before depth scale and bias. False, with nothing written, for a type that holds no depth.
bool read_depth_floats(std::span<float> dst, GLenum type, const void* src, const pixelstore_attrib& unpack) {
  const span_reader reader{src, unpack.swap_bytes};
  // The lowest signed value would fall just below -1, as -128 / 127 does, and is raised to it. The
  // division is in double because a float cannot hold the 32-bit maximum exactly.
  const auto normalize = []<class T>(T value) { return std::max(double(value) / std::numeric_limits<T>::max(), -1.0); };
  const auto same = [](float value) { return value; };
  switch (type) {
    case GL_BYTE: reader.read<int8_t>(dst, normalize); break;
    case GL_UNSIGNED_BYTE: reader.read<uint8_t>(dst, normalize); break;
    case GL_SHORT: reader.read<int16_t>(dst, normalize); break;
    case GL_UNSIGNED_SHORT: reader.read<uint16_t>(dst, normalize); break;
    case GL_INT: reader.read<int32_t>(dst, normalize); break;
    case GL_UNSIGNED_INT: reader.read<uint32_t>(dst, normalize); break;
    case GL_FLOAT: reader.read<float>(dst, same); break;
    // Depth is the first word of each pair, and the step of two words skips the stencil.
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV: reader.read<float>(dst, same, 2); break;
    case GL_UNSIGNED_INT_24_8:
      // Depth fills the upper 24 bits, so the stencil byte is shifted out and 0xffffff00 becomes
      // 1.0.
      reader.read<uint32_t>(dst, [](uint32_t word) { return double(word >> 8) / bit_mask(24); });
      break;
    case GL_HALF_FLOAT:
    case GL_HALF_FLOAT_OES: reader.read<uint16_t>(dst, half_to_float); break;
    default: report_implementation_problem("bad type in _vorl_unpack_depth_span()"); return false;
  }
  return true;
}

// Reads the depth values into working floats, applies depth scale and bias, then calls `store` with each pixel's
// index and value.
template <class Store>
void unpack_depth_floats(gl_context& ctx, size_t count, GLenum type, const void* src, const pixelstore_attrib& unpack,
                         Store store) {
  const auto scratch = allocate_scratch<float>(ctx, count, "pixel unpacking");
  if (!scratch) return;
  const std::span depth(scratch.get(), count);
  // With a type that holds no depth, `store` is not called and the destination keeps its content.
  if (!read_depth_floats(depth, type, src, unpack)) return;
  // This also clamps to 0 to 1, even at default state. The integer overloads need that, as their
  // products would otherwise leave the range of the destination type.
  scale_bias_depth_float(ctx.pixel, depth);
  for (size_t i = 0; i < count; ++i) store(i, depth[i]);
}

}  // namespace

// The destination serves as the working span, so this overload allocates nothing.
void _vorl_unpack_depth_span(gl_context& ctx, std::span<float> dst, GLenum type, const void* src,
                             const pixelstore_attrib& unpack) {
  if (read_depth_floats(dst, type, src, unpack)) scale_bias_depth_float(ctx.pixel, dst);
}

void _vorl_unpack_depth_span(gl_context& ctx, std::span<uint32_t> dst, GLenum type, const void* src,
                             const pixelstore_attrib& unpack) {
  const span_reader reader{src, unpack.swap_bytes};
  // Without scale and bias these three types are widened in integers, which keeps each bit of
  // their depth. Other types leave the switch and go through floats.
  if (!ctx.pixel.scales_depth()) {
    switch (type) {
      // Repeating the bits maps the full range onto the full range: 0xffff gives 0xffffffff, and
      // 0x1234 gives 0x12341234.
      case GL_UNSIGNED_SHORT: return reader.read<uint16_t>(dst, [](uint32_t value) { return value << 16 | value; });
      case GL_UNSIGNED_INT: return reader.read<uint32_t>(dst, [](uint32_t value) { return value; });
      case GL_UNSIGNED_INT_24_8:
        // The stencil byte is replaced by the top byte of the depth, for the same reason:
        // 0xabcdef12 becomes 0xabcdefab.
        return reader.read<uint32_t>(dst, [](uint32_t word) { return (word & ~0xffu) | word >> 24; });
    }
  }
  // The product is taken in double so that 1.0 gives exactly 4294967295; in float it would round
  // up to 2^32, which does not fit.
  unpack_depth_floats(ctx, dst.size(), type, src, unpack,
                      [&](size_t i, float value) { dst[i] = std::llrint(double{value} * UINT32_MAX); });
}

void _vorl_unpack_depth_span(gl_context& ctx, std::span<uint16_t> dst, GLenum type, const void* src,
                             const pixelstore_attrib& unpack) {
  // The upper half is taken directly, which avoids both the scratch array and rounding to float.
  if (type == GL_UNSIGNED_INT && !ctx.pixel.scales_depth())
    return span_reader{src, unpack.swap_bytes}.read<uint32_t>(dst, [](uint32_t value) { return value >> 16; });
  constexpr float max_value = UINT16_MAX;
  // The fraction is dropped here, not rounded as in the 32-bit overload: 0.5 gives 32767.
  unpack_depth_floats(ctx, dst.size(), type, src, unpack,
                      [&](size_t i, float value) { dst[i] = uint16_t(value * max_value); });
}

// Only the depth field is written, so the stencil of each pair is kept.
void _vorl_unpack_depth_span(gl_context& ctx, std::span<float_depth_stencil_pair> dst, GLenum type, const void* src,
                             const pixelstore_attrib& unpack) {
  unpack_depth_floats(ctx, dst.size(), type, src, unpack, [&](size_t i, float value) { dst[i].depth = value; });
}

// Shift and offset must come before the lookup, since they decide which map entry is used. The
// RGBA transfer operations are not applied to the result.
void unpack_color_index_span(gl_context& ctx, std::span<vec4f> dst, GLenum type, const void* src,
                             const pixelstore_attrib& unpack) {
  const auto scratch = allocate_scratch<uint32_t>(ctx, dst.size(), "pixel unpacking");
  if (!scratch) return;
  const std::span indices(scratch.get(), dst.size());
  extract_uint_indexes(indices, type, src, unpack);
  shift_and_offset_ci(ctx.pixel, indices);
  map_ci_to_rgba(ctx.pixel_maps, indices, dst.data());
}

// Gives a copy laid out by `default_packing` with its bytes already swapped, so it must be read
// with that packing and not with `unpack`. Null means no pixels, an empty size, or a format and
// type that do not go together.
std::unique_ptr<uint8_t[]> unpack_image(unsigned dims, texture_size size, GLenum format, GLenum type,
                                        const void* pixels, const pixelstore_attrib& unpack) {
  if (!pixels || size.is_empty() || bytes_per_pixel(format, type) < 0) return nullptr;
  const auto [width, height, depth] = size;
  // The buffer starts zeroed. Unlike the scratch arrays, this allocation throws when memory runs
  // out, so null does not stand for that case.
  auto copy = std::make_unique<uint8_t[]>(image_end_offset(dims, default_packing, size, format, type));
  for (GLint image = 0; image < depth; ++image) {
    const const_pixel_rows src = image_rows(dims, unpack, pixels, width, height, format, type, image);
    const pixel_rows dst = image_rows(dims, default_packing, copy.get(), width, height, format, type, image);
    // Bitmap pixels are single bits, so they have a copy routine that takes the packing of both
    // sides, and byte swapping is skipped.
    if (type == GL_BITMAP) {
      copy_bitmap(dst, default_packing, src, unpack, width, height);
      continue;
    }
    copy_rows(dst, src, dst.stride, height);
    if (unpack.swap_bytes) swap_image_bytes(format, type, dst, width, height);
  }
  return copy;
}

// Each row is 32 bits, or 4 bytes. On a little-endian machine the swap puts the first byte on top,
// so the bytes 80 00 00 00 become 0x80000000. If no image comes back, the pattern stays as it was.
void unpack_polygon_stipple(const void* pixels, std::span<uint32_t, 32> pattern, const pixelstore_attrib& unpack) {
  if (const auto bytes = unpack_image(2, {32, 32, 1}, GL_COLOR_INDEX, GL_BITMAP, pixels, unpack))
    for (size_t row = 0; row < pattern.size(); ++row)
      pattern[row] = byte_swap(load_unaligned<uint32_t>(&bytes[4 * row]));
}

// Only set bits write `value`; clear bits leave the destination alone, so the caller must have
// filled it with the background beforehand.
void expand_bitmap(GLsizei width, GLsizei height, const pixelstore_attrib& unpack, const void* bitmap, pixel_rows dst,
                   uint8_t value) {
  const const_pixel_rows src = image_rows(2, unpack, bitmap, width, height, GL_COLOR_INDEX, GL_BITMAP);
  for (GLsizei y = 0; y < height; ++y)
    for (GLsizei x = 0; x < width; ++x)
      if (bitmap_bit(unpack, x).read(src.row(y))) dst.row(y)[x] = value;
}

}  // namespace brelind
