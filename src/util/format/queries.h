// Questions about a pixel format: its name, sizes in blocks and bytes, the kind of its values, and its relatives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/format/description.h"
#include "util/numeric/bits.h"

namespace brelind {

// Any value may be passed: one without a row is named "PIPE_FORMAT_???" and "???".
const char* format_name(pipe_format format);
const char* format_short_name(pipe_format format);

// Sizes.

inline unsigned format_block_bits(pipe_format format) { return pixel_format_description(format).block_bits; }
inline unsigned format_block_bytes(pipe_format format) { return pixel_format_description(format).block_bytes(); }
inline unsigned format_block_width(pipe_format format) { return pixel_format_description(format).block_width; }
inline unsigned format_block_height(pipe_format format) { return pixel_format_description(format).block_height; }
inline unsigned format_block_depth(pipe_format format) { return pixel_format_description(format).block_depth; }
inline unsigned format_channel_count(pipe_format format) { return pixel_format_description(format).channel_count; }

inline unsigned format_blocks_x(pipe_format format, unsigned width) {
  return div_round_up(width, format_block_width(format));
}
inline unsigned format_blocks_y(pipe_format format, unsigned height) {
  return div_round_up(height, format_block_height(format));
}
inline unsigned format_blocks_z(pipe_format format, unsigned depth) {
  return div_round_up(depth, format_block_depth(format));
}

// The bytes of one tightly packed row of blocks.
inline size_t format_stride(pipe_format format, unsigned width) {
  return size_t{format_blocks_x(format, width)} * format_block_bytes(format);
}
inline size_t format_2d_size(pipe_format format, size_t stride, unsigned height) {
  return format_blocks_y(format, height) * stride;
}

// The bits behind one of R, G, B, A (or 0 for depth, 1 for stencil); 0 when the format is in another colour space.
// Linear and sRGB count as one space.
unsigned format_component_bits(pipe_format format, format_colorspace colorspace, unsigned component);

// The extent along `axis` of one 64 KiB sparse tile, in blocks.
unsigned format_sparse_tile_size(pipe_format format, unsigned dimensions, unsigned samples, unsigned axis);

// Layout.

inline bool format_has_layout(pipe_format format, format_layout layout) {
  return pixel_format_description(format).layout == layout;
}
inline bool format_is_plain(pipe_format format) { return format_has_layout(format, FORMAT_LAYOUT_PLAIN); }
inline bool format_is_s3tc(pipe_format format) { return format_has_layout(format, FORMAT_LAYOUT_S3TC); }
inline bool format_is_bptc(pipe_format format) { return format_has_layout(format, FORMAT_LAYOUT_BPTC); }
bool format_is_block_compressed(pipe_format format);
unsigned format_plane_count(pipe_format format);

// Colour space.

inline bool format_is_srgb(pipe_format format) {
  return pixel_format_description(format).colorspace == FORMAT_COLORSPACE_SRGB;
}
inline bool format_is_yuv(pipe_format format) {
  return pixel_format_description(format).colorspace == FORMAT_COLORSPACE_YUV;
}
inline bool format_is_depth_or_stencil(pipe_format format) {
  return pixel_format_description(format).colorspace == FORMAT_COLORSPACE_ZS;
}
inline bool format_has_depth(pipe_format format) { return pixel_format_description(format).has_depth(); }
inline bool format_has_stencil(pipe_format format) { return pixel_format_description(format).has_stencil(); }
inline bool format_is_depth_and_stencil(pipe_format format) {
  return format_has_depth(format) && format_has_stencil(format);
}

// The kind of the values, judged by the first channel that is not padding.

inline bool format_is_float(pipe_format format) {
  return pixel_format_description(format).first_real().type == FORMAT_TYPE_FLOAT;
}
inline bool format_is_pure_integer(pipe_format format) {
  const format_description& desc = pixel_format_description(format);
  return desc.colorspace == FORMAT_COLORSPACE_ZS ? !desc.has_depth() : desc.first_real().pure_integer;
}
inline bool format_is_pure_sint(pipe_format format) {
  const format_channel& channel = pixel_format_description(format).first_real();
  return channel.pure_integer && channel.type == FORMAT_TYPE_SIGNED;
}
inline bool format_is_pure_uint(pipe_format format) {
  const format_channel& channel = pixel_format_description(format).first_real();
  return channel.pure_integer && channel.type == FORMAT_TYPE_UNSIGNED;
}
bool format_is_scaled(pipe_format format);
inline bool format_is_snorm(pipe_format format) { return pixel_format_description(format).is_snorm; }
inline bool format_is_unorm(pipe_format format) { return pixel_format_description(format).is_unorm; }

// Whether nothing is lost by converting through 8-bit unsigned normalized RGBA.
bool format_fits_8unorm(const format_description& desc);

// Four 8-bit channels in any order, each unsigned normalized or padding.
bool format_is_rgba8_variant(const format_description& desc);

// The components of a colour format.

inline bool format_has_alpha(pipe_format format) {
  const format_description& desc = pixel_format_description(format);
  return desc.is_color() && desc.swizzle[3] != FORMAT_SWIZZLE_1;
}
bool format_is_rgbx(pipe_format format);
bool format_is_luminance(pipe_format format);
bool format_is_alpha(pipe_format format);
bool format_is_luminance_alpha(pipe_format format);
bool format_is_red_alpha(pipe_format format);
bool format_is_intensity(pipe_format format);

// Bit i is set when component i of R, G, B, A is stored.
unsigned format_color_mask(const format_description& desc);

// Relatives.

inline pipe_format format_to_linear(pipe_format format) {
  return format_is_srgb(format) ? pixel_format_description(format).srgb_counterpart : format;
}
// PIPE_FORMAT_NONE when the format has no sRGB form.
inline pipe_format format_to_srgb(pipe_format format) {
  return format_is_srgb(format) ? format : pixel_format_description(format).srgb_counterpart;
}

// The same texels with the other aspect as padding. Other formats are returned as they are.
pipe_format format_stencil_only(pipe_format format);

// The format with the bits of `format` and another swizzle, or `format` itself when there is none.
pipe_format format_with_swizzle(pipe_format format, const swizzle4& swizzle);

// The same bits with luminance or intensity read as red, and luminance-alpha as red-alpha (LATC2 as RGTC2).
// Other formats are returned as they are.
pipe_format format_luminance_to_red(pipe_format format);
pipe_format format_intensity_to_red(pipe_format format);

// The plain format of `count` equal channels in the order R, G, B, A; PIPE_FORMAT_NONE when there is none.
pipe_format format_of_array(format_type type, unsigned bits, unsigned count, bool normalized, bool pure_integer);

// Whether a copy may move the bits unchanged. One-way: RGBA goes into RGBX, but not the reverse.
bool format_copy_compatible(const format_description& src, const format_description& dst);

// The smallest depth difference that a depth format resolves: the unit of polygon offset.
double format_min_resolvable_depth(const format_description& desc);

// Swizzles.

// Swizzles a colour of four floats or, with `is_integer`, four integers. `dst` may be `src`.
void format_swizzle_color(void* dst, const void* src, const swizzle4& swizzle, bool is_integer);

// The one swizzle that does `first` and then `second`.
constexpr swizzle4 format_compose_swizzles(const swizzle4& first, const swizzle4& second) {
  swizzle4 result = second;
  for (uint8_t& selector : result)
    if (selector <= FORMAT_SWIZZLE_W) selector = first[selector];
  return result;
}

// For each channel, the first component that reads it, or `unread`.
constexpr swizzle4 format_invert_swizzle(const swizzle4& swizzle, uint8_t unread) {
  swizzle4 result = {unread, unread, unread, unread};
  for (uint8_t component = 4; component-- > 0;)
    if (swizzle[component] <= FORMAT_SWIZZLE_W) result[swizzle[component]] = component;
  return result;
}

}  // namespace brelind
