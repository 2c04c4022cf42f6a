// How each pixel format lies in memory: its block, its channels, and which channel feeds which of R, G, B and A.
// The table is constant, so any thread may read it.
#pragma once

#include <array>
#include <cstdint>

#include "util/format/pipe_format.h"

namespace brelind {

enum format_layout : uint8_t {
  FORMAT_LAYOUT_PLAIN,       // one texel per block, channels at fixed bit positions
  FORMAT_LAYOUT_SUBSAMPLED,  // two texels share their chroma
  FORMAT_LAYOUT_S3TC,
  FORMAT_LAYOUT_RGTC,  // LATC too
  FORMAT_LAYOUT_ETC,
  FORMAT_LAYOUT_BPTC,
  FORMAT_LAYOUT_ASTC,
  FORMAT_LAYOUT_ATC,
  FORMAT_LAYOUT_PLANAR2,
  FORMAT_LAYOUT_PLANAR3,
  FORMAT_LAYOUT_FXT1,
  FORMAT_LAYOUT_OTHER,
};

enum format_type : uint8_t {
  FORMAT_TYPE_VOID,  // padding, or a whole compressed block
  FORMAT_TYPE_UNSIGNED,
  FORMAT_TYPE_SIGNED,
  FORMAT_TYPE_FIXED,  // 16.16
  FORMAT_TYPE_FLOAT,
};

// Where a component comes from. Sampler views and the GL layer use the same selectors.
enum format_swizzle : uint8_t {
  FORMAT_SWIZZLE_X,
  FORMAT_SWIZZLE_Y,
  FORMAT_SWIZZLE_Z,
  FORMAT_SWIZZLE_W,
  FORMAT_SWIZZLE_0,
  FORMAT_SWIZZLE_1,
  FORMAT_SWIZZLE_NONE,
};

// One format_swizzle for each of R, G, B and A.
using swizzle4 = std::array<uint8_t, 4>;

inline constexpr swizzle4 identity_swizzle = {FORMAT_SWIZZLE_X, FORMAT_SWIZZLE_Y, FORMAT_SWIZZLE_Z, FORMAT_SWIZZLE_W};

// Spells a swizzle with the letters x, y, z, w, 0, 1, and _ for none: make_swizzle("zyx1").
constexpr swizzle4 make_swizzle(const char (&letters)[5]) {
  swizzle4 swizzle{};
  for (unsigned i = 0; i < 4; ++i)
    while ("xyzw01_"[swizzle[i]] != letters[i]) ++swizzle[i];
  return swizzle;
}

enum format_colorspace : uint8_t {
  FORMAT_COLORSPACE_RGB,
  FORMAT_COLORSPACE_SRGB,
  FORMAT_COLORSPACE_YUV,
  FORMAT_COLORSPACE_ZS,
};

// An integer channel that is neither normalized nor pure is "scaled": read as the float of the same value.
struct format_channel {
  format_type type = FORMAT_TYPE_VOID;
  bool normalized = false;
  bool pure_integer = false;
  uint8_t size = 0;   // bits
  uint8_t shift = 0;  // first bit, in the block read as one little-endian integer

  constexpr bool operator==(const format_channel&) const = default;
};

struct format_description {
  pipe_format format = PIPE_FORMAT_NONE;
  const char* name = nullptr;        // "PIPE_FORMAT_R8_UNORM"; null for the unused values
  const char* short_name = nullptr;  // "r8_unorm"
  unsigned block_width = 0;
  unsigned block_height = 0;
  unsigned block_depth = 0;
  unsigned block_bits = 0;  // 0 for the planar YUV formats
  format_layout layout = FORMAT_LAYOUT_PLAIN;
  uint8_t channel_count = 0;  // padding included
  bool is_array = false;      // equal byte-sized elements of one kind
  bool is_bitmask = false;    // integer fields of one 8-, 16- or 32-bit word
  bool is_mixed = false;      // the real channels differ in kind
  bool is_unorm = false;
  bool is_snorm = false;
  std::array<format_channel, 4> channel{};
  swizzle4 swizzle{};  // depth and stencil formats: element 0 names the depth channel, element 1 the stencil channel
  format_colorspace colorspace = FORMAT_COLORSPACE_RGB;
  pipe_format srgb_counterpart = PIPE_FORMAT_NONE;  // the same bits in the other of the linear and sRGB spaces

  // At least 1, also for formats without a single block.
  constexpr unsigned block_bytes() const { return block_bits < 8 ? 1 : block_bits / 8; }

  // The index of the first channel that is not padding, or -1.
  constexpr int first_real_channel() const {
    for (int i = 0; i < 4; ++i)
      if (channel[i].type != FORMAT_TYPE_VOID) return i;
    return -1;
  }

  // That channel itself; a void one when there is none.
  constexpr const format_channel& first_real() const {
    const int index = first_real_channel();
    return channel[index < 0 ? 0 : index];
  }

  constexpr bool is_color() const {
    return colorspace == FORMAT_COLORSPACE_RGB || colorspace == FORMAT_COLORSPACE_SRGB;
  }
  constexpr bool has_depth() const { return colorspace == FORMAT_COLORSPACE_ZS && swizzle[0] != FORMAT_SWIZZLE_NONE; }
  constexpr bool has_stencil() const { return colorspace == FORMAT_COLORSPACE_ZS && swizzle[1] != FORMAT_SWIZZLE_NONE; }

  // The first of R, G, B and A that reads a channel, and so is stored in it; -1 when none does.
  constexpr int component_of_channel(unsigned index) const {
    for (int i = 0; i < 4; ++i)
      if (swizzle[i] == index) return i;
    return -1;
  }
};

extern const std::array<format_description, PIPE_FORMAT_COUNT> format_description_table;

inline const format_description& pixel_format_description(pipe_format format) {
  return format_description_table[format];
}

}  // namespace brelind
