/*
 * Answers questions about pixel formats from the constant description table, without any state of
 * its own. Most functions read a single row, and the row's swizzle decides which channel, if any,
 * stands behind a component. Searches for a related format walk the table from the start and
 * return the first row that fits. Apart from the two name functions, those that take a format
 * index the table unchecked, so the value must be in range.
 */
#include "util/format/queries.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace brelind {

// Compressed formats describe a block as void channels, so the channels alone cannot separate
// signed from unsigned variants; is_snorm does that. The earliest match wins, even if `format`
// itself already has the swizzle.
pipe_format format_with_swizzle(pipe_format format, const swizzle4& swizzle) {
  const format_description& like = pixel_format_description(format);
  for (const format_description& desc : format_description_table)
    if (desc.swizzle == swizzle && desc.channel == like.channel && desc.layout == like.layout &&
        desc.colorspace == like.colorspace && desc.is_snorm == like.is_snorm)
      return desc.format;
  return format;
}

namespace {

bool has_color_swizzle(pipe_format format, const swizzle4& swizzle) {
  const format_description& desc = pixel_format_description(format);
  return desc.is_color() && desc.swizzle == swizzle;
}

bool is_unorm_of_at_most(const format_channel& channel, unsigned bits) {
  return channel.type == FORMAT_TYPE_UNSIGNED && channel.normalized && channel.size <= bits;
}

}  // namespace

// The range test must come before the lookup. Unused values inside the range have a null name and
// end in the same fallback.
const char* format_name(pipe_format format) {
  const char* name = format < PIPE_FORMAT_COUNT ? pixel_format_description(format).name : nullptr;
  return name ? name : "PIPE_FORMAT_???";
}

const char* format_short_name(pipe_format format) {
  const char* name = format < PIPE_FORMAT_COUNT ? pixel_format_description(format).short_name : nullptr;
  return name ? name : "???";
}

unsigned format_component_bits(pipe_format format, format_colorspace colorspace, unsigned component) {
  const format_description& desc = pixel_format_description(format);
  const bool wants_color = colorspace == FORMAT_COLORSPACE_RGB || colorspace == FORMAT_COLORSPACE_SRGB;
  if (wants_color ? !desc.is_color() : desc.colorspace != colorspace) return 0;
  const uint8_t selector = desc.swizzle[component];
  // Selectors above W stand for a constant or for nothing, so no bits lie behind them. They must
  // not index the four channels either.
  return selector <= FORMAT_SWIZZLE_W ? desc.channel[selector].size : 0;
}

// The standard sparse image block shapes of Vulkan. Each doubling of the texel size or of the sample count halves one
// axis, and the axes take turns.
unsigned format_sparse_tile_size(pipe_format format, unsigned dimensions, unsigned samples, unsigned axis) {
  constexpr unsigned tile_bytes = 65536, max_doublings = 4;
  if (dimensions == 1) return axis == 0 ? tile_bytes : 1;

  // Rounds the base-2 logarithm up: 1, 2, 4, 8 and 16 bytes give classes 0 to 4. The subtraction
  // cannot wrap because block_bytes is at least 1.
  const unsigned size_class = std::min<unsigned>(std::bit_width(format_block_bytes(format) - 1), max_doublings);
  if (dimensions != 2) {
    constexpr unsigned shapes[][3] = {{64, 32, 32}, {32, 32, 32}, {32, 32, 16}, {32, 16, 16}, {16, 16, 16}};
    return shapes[size_class][axis];
  }
  // Zero samples count as one, and a count between powers of two rounds down.
  const unsigned sample_class = std::min<unsigned>(std::bit_width(std::max(samples, 1u)) - 1, max_doublings);
  // Texel size halves the height first and samples halve the width first. With 4 bytes and 4
  // samples both classes are 2, so each axis is 256 >> 2 = 64, and 64 * 64 * 4 * 4 fills the 65536
  // bytes.
  const unsigned shape[3] = {256u >> (size_class / 2 + (sample_class + 1) / 2),
                             256u >> ((size_class + 1) / 2 + sample_class / 2), 1};
  return shape[axis];
}

bool format_is_block_compressed(pipe_format format) {
  switch (pixel_format_description(format).layout) {
    case FORMAT_LAYOUT_S3TC:
    case FORMAT_LAYOUT_RGTC:
    case FORMAT_LAYOUT_ETC:
    case FORMAT_LAYOUT_BPTC:
    case FORMAT_LAYOUT_ASTC:
    case FORMAT_LAYOUT_ATC:
    case FORMAT_LAYOUT_FXT1: return true;
    default: return false;
  }
}

unsigned format_plane_count(pipe_format format) {
  switch (pixel_format_description(format).layout) {
    case FORMAT_LAYOUT_PLANAR2: return 2;
    case FORMAT_LAYOUT_PLANAR3: return 3;
    default: return 1;
  }
}

bool format_is_scaled(pipe_format format) {
  // When every channel is padding, first_real returns a void channel, which the type tests below
  // reject.
  const format_channel& channel = pixel_format_description(format).first_real();
  return format != PIPE_FORMAT_NONE && !channel.normalized && !channel.pure_integer &&
         (channel.type == FORMAT_TYPE_UNSIGNED || channel.type == FORMAT_TYPE_SIGNED);
}

bool format_fits_8unorm(const format_description& desc) {
  // sRGB has to leave before the switch, because the S3TC case accepts whatever reaches it.
  if (desc.colorspace == FORMAT_COLORSPACE_SRGB) return false;
  switch (desc.layout) {
    case FORMAT_LAYOUT_PLAIN:
      return std::ranges::all_of(desc.channel, [](const format_channel& channel) {
        return channel.type == FORMAT_TYPE_VOID || is_unorm_of_at_most(channel, 8);
      });
    case FORMAT_LAYOUT_S3TC: return true;
    case FORMAT_LAYOUT_RGTC: return !desc.is_snorm;
    default: break;
  }
  // In the remaining layouts the answer depends on the single format, so the accepted ones are
  // listed by name and a new format is refused until added here.
  switch (desc.format) {
    case PIPE_FORMAT_ETC1_RGB8:
    case PIPE_FORMAT_BPTC_RGBA_UNORM:
    case PIPE_FORMAT_UYVY:
    case PIPE_FORMAT_VYUY:
    case PIPE_FORMAT_YUYV:
    case PIPE_FORMAT_YVYU:
    case PIPE_FORMAT_R8G8_B8G8_UNORM:
    case PIPE_FORMAT_G8R8_G8B8_UNORM:
    case PIPE_FORMAT_R1_UNORM: return true;
    default: return false;
  }
}

bool format_is_rgba8_variant(const format_description& desc) {
  return desc.layout == FORMAT_LAYOUT_PLAIN && std::ranges::all_of(desc.channel, [](const format_channel& channel) {
           // The size test covers padding too. Absent channels have size 0, so a format with fewer
           // than four channels fails.
           return channel.size == 8 && (channel.type == FORMAT_TYPE_VOID || is_unorm_of_at_most(channel, 8));
         });
}

bool format_is_rgbx(pipe_format format) {
  const format_description& desc = pixel_format_description(format);
  // The channel count includes padding, which separates four channels with an unused last one from
  // a true three-channel format.
  return desc.is_color() && desc.channel_count == 4 && desc.swizzle[3] == FORMAT_SWIZZLE_1;
}

bool format_is_luminance(pipe_format format) { return has_color_swizzle(format, make_swizzle("xxx1")); }
bool format_is_alpha(pipe_format format) { return has_color_swizzle(format, make_swizzle("000x")); }
bool format_is_luminance_alpha(pipe_format format) { return has_color_swizzle(format, make_swizzle("xxxy")); }
bool format_is_red_alpha(pipe_format format) { return has_color_swizzle(format, make_swizzle("x00y")); }
bool format_is_intensity(pipe_format format) { return has_color_swizzle(format, make_swizzle("xxxx")); }

unsigned format_color_mask(const format_description& desc) {
  // In these formats the swizzle names the depth and stencil channels, so reading it as R, G, B
  // and A would give a false mask.
  if (desc.colorspace == FORMAT_COLORSPACE_ZS) return 0;
  unsigned mask = 0;
  // Components that share a channel each set their bit: luminance, "xxx1", gives 7.
  for (unsigned i = 0; i < 4; ++i)
    if (desc.swizzle[i] <= FORMAT_SWIZZLE_W) mask |= 1u << i;
  return mask;
}

pipe_format format_stencil_only(pipe_format format) {
  switch (format) {
    case PIPE_FORMAT_Z24_UNORM_S8_UINT: return PIPE_FORMAT_X24S8_UINT;
    case PIPE_FORMAT_S8_UINT_Z24_UNORM: return PIPE_FORMAT_S8X24_UINT;
    case PIPE_FORMAT_Z32_FLOAT_S8X24_UINT: return PIPE_FORMAT_X32_S8X24_UINT;
    default: return format;
  }
}

pipe_format format_luminance_to_red(pipe_format format) {
  // If no red relative exists, format_with_swizzle hands back the input, so a caller may still
  // hold a luminance format.
  if (format_is_luminance(format)) return format_with_swizzle(format, make_swizzle("x001"));
  if (!format_is_luminance_alpha(format)) return format;
  return format_with_swizzle(format, format_is_plain(format) ? make_swizzle("x00y") : make_swizzle("xy01"));
}

pipe_format format_intensity_to_red(pipe_format format) {
  return format_is_intensity(format) ? format_with_swizzle(format, make_swizzle("x001")) : format;
}

pipe_format format_of_array(format_type type, unsigned bits, unsigned count, bool normalized, bool pure_integer) {
  // Keeps the index count - 1 inside the four swizzles below.
  if (count < 1 || count > 4) return PIPE_FORMAT_NONE;
  constexpr swizzle4 in_order[] = {make_swizzle("x001"), make_swizzle("xy01"), make_swizzle("xyz1"), identity_swizzle};
  const format_channel first{type, normalized, pure_integer, uint8_t(bits)};
  // Comparing channel 0 is enough, since is_array promises that the others are of the same kind
  // and size.
  for (const format_description& desc : format_description_table)
    if (desc.channel[0] == first && desc.is_array && desc.channel_count == count &&
        desc.swizzle == in_order[count - 1] && desc.colorspace == FORMAT_COLORSPACE_RGB &&
        desc.format != PIPE_FORMAT_NONE)
      return desc.format;
  return PIPE_FORMAT_NONE;
}

bool format_copy_compatible(const format_description& src, const format_description& dst) {
  if (src.format == dst.format) return true;
  if (src.layout != FORMAT_LAYOUT_PLAIN || dst.layout != FORMAT_LAYOUT_PLAIN || src.block_bits != dst.block_bits ||
      src.channel_count != dst.channel_count || src.colorspace != dst.colorspace)
    return false;
  for (unsigned i = 0; i < 4; ++i) {
    if (src.channel[i].size != dst.channel[i].size) return false;
    const uint8_t k = dst.swizzle[i];
    // Only components that the destination stores matter. Going from RGBA to RGBX, the
    // destination's alpha is the constant 1 and is skipped; in reverse, the destination reads W
    // where the source has 1, and the copy is refused.
    if (k <= FORMAT_SWIZZLE_W && (src.swizzle[i] != k || src.channel[k].type != dst.channel[k].type ||
                                  src.channel[k].normalized != dst.channel[k].normalized))
      return false;
  }
  return true;
}

double format_min_resolvable_depth(const format_description& desc) {
  unsigned bits = 24;  // what float depth, and a missing depth channel, are taken to resolve
  if (desc.swizzle[0] <= FORMAT_SWIZZLE_W && is_unorm_of_at_most(desc.channel[desc.swizzle[0]], 32))
    bits = desc.channel[desc.swizzle[0]].size;
  // A 16-bit unorm depth gives 1 / 65535. The shift is done in 64 bits because a depth channel may
  // have 32.
  return 1.0 / double((uint64_t{1} << bits) - 1);
}

void format_swizzle_color(void* dst, const void* src, const swizzle4& swizzle, bool is_integer) {
  // The array is indexed directly by selector: four source values, then a zero for
  // FORMAT_SWIZZLE_0, then the one set below. Values move as raw bits, so floats and integers
  // share the path, and the separate result lets `dst` overlap `src`.
  uint32_t values[FORMAT_SWIZZLE_NONE] = {}, result[4];
  std::memcpy(values, src, sizeof result);
  values[FORMAT_SWIZZLE_1] = is_integer ? 1 : std::bit_cast<uint32_t>(1.0f);
  for (unsigned i = 0; i < 4; ++i) result[i] = swizzle[i] < FORMAT_SWIZZLE_NONE ? values[swizzle[i]] : 0;
  std::memcpy(dst, result, sizeof result);
}

}  // namespace brelind
