// FXT1 (3DFX_texture_compression_FXT1): 128 bits for two 4x4 tiles side by side. The indices come first, the left
// tile's before the right one's, then 15-bit colours with blue lowest, and the top bits name the mode.
#include <algorithm>
#include <span>

#include "util/format/codecs/block_codec.h"

namespace brelind {
namespace {

constexpr unsigned color_bits = 15, colors_start = 64, high_colors_start = 96, alphas_start = 109;
constexpr unsigned flag_bit = 124;  // "interpolate" in the alpha mode, "has transparency" in the mixed mode
// These ranges overlap on purpose. In the mixed mode the top bit alone marks the mode, and bits
// 125 and 126 are the green low bits of the two tiles. The second high colour also ends at bit
// 125, so modes 0 and 1 both lead to decode_high.
constexpr unsigned mode_start = 125, green_low_bits_start = 125;
constexpr unsigned chroma_mode = 2, alpha_mode = 3, first_mixed_mode = 4;
constexpr unsigned transparent_index = 3;

class fxt1_decoder {
 public:
  explicit fxt1_decoder(const uint8_t* block) : bits_(block) {}

  texel8 texel(unsigned x, unsigned y) const {
    // Texels are numbered by rows within a tile, and the right tile starts at 16: x = 5, y = 2 is
    // texel 25, with a 2-bit index at bit 50 or a 3-bit index at bit 75.
    const unsigned tile = x / 4, t = 16 * tile + 4 * y + x % 4, mode = bits_.at(mode_start, 3);
    const unsigned index = bits_.at(2 * t, 2);
    if (mode >= first_mixed_mode) return decode_mixed(tile, index);
    if (mode == alpha_mode) return decode_alpha(tile, index);
    if (mode == chroma_mode) return color(colors_start, index);
    return decode_high(bits_.at(3 * t, 3));
  }

 private:
  static uint8_t expand(unsigned value, unsigned bits) { return (value * 255 + bit_mask(bits) / 2) / bit_mask(bits); }

  // The bias sets the rounding: 3 for six steps and 1 for three round to the nearest, while 0 for
  // two rounds down, so halfway from 0 to 255 is 127.
  static texel8 interpolate(const texel8& a, const texel8& b, unsigned step, unsigned steps, unsigned bias) {
    texel8 result;
    for (unsigned c = 0; c < 4; ++c) result[c] = (a[c] * (steps - step) + b[c] * step + bias) / steps;
    return result;
  }

  texel8 color(unsigned start, unsigned k) const {
    const auto channel = [&](unsigned shift) { return expand(bits_.at(start + color_bits * k + shift, 5), 5); };
    return {channel(10), channel(5), channel(0), 255};
  }

  texel8 color_with_alpha(unsigned k) const {
    texel8 result = color(colors_start, k);
    result[3] = expand(bits_.at(alphas_start + 5 * k, 5), 5);
    return result;
  }

  texel8 color_with_green_low_bit(unsigned k, unsigned low_bit) const {
    texel8 result = color(colors_start, k);
    result[1] = expand(bits_.at(colors_start + color_bits * k + 5, 5) << 1 | low_bit, 6);
    return result;
  }

  texel8 decode_high(unsigned index) const {
    return index == 7 ? texel8{} : interpolate(color(high_colors_start, 0), color(high_colors_start, 1), index, 6, 3);
  }

  texel8 decode_alpha(unsigned tile, unsigned index) const {
    // Each tile blends from its own colour, 0 or 2, towards colour 1, which both share. Without
    // the flag the indices pick the three colours directly.
    if (bits_.at(flag_bit, 1)) return interpolate(color_with_alpha(2 * tile), color_with_alpha(1), index, 3, 1);
    return index == transparent_index ? texel8{} : color_with_alpha(index);
  }

  texel8 decode_mixed(unsigned tile, unsigned index) const {
    const unsigned low_bit = bits_.at(green_low_bits_start + tile, 1);
    const texel8 second = color_with_green_low_bit(2 * tile + 1, low_bit);
    if (bits_.at(flag_bit, 1))
      return index == transparent_index ? texel8{} : interpolate(color(colors_start, 2 * tile), second, index, 2, 0);
    // The first colour's low green bit is hidden in the top bit of the tile's first index.
    return interpolate(color_with_green_low_bit(2 * tile, low_bit ^ bits_.at(32 * tile + 1, 1)), second, index, 3, 1);
  }

  block_bits bits_;
};

using tile = std::array<texel8, 16>;
using point = std::array<float, 4>;

bool is_transparent_black(const texel8& texel) { return texel == texel8{}; }
point to_point(const texel8& texel) { return {float(texel[0]), float(texel[1]), float(texel[2]), float(texel[3])}; }

int channel_sum(const texel8& texel, unsigned channels) {
  int sum = 0;
  for (unsigned c = 0; c < channels; ++c) sum += texel[c];
  return sum;
}

// A tile's two end colours and the index of each texel between them.
struct tile_fit {
  point first{}, second{};
  uint32_t indices = 0;

  // Places each texel on the line from first to second, rounded to the nearest step. From 0 to 90
  // in one channel with 3 steps, 40 gives 1.33 + 0.5 and so index 1. The result is ORed in, so
  // indices must be 0 on entry; equal ends leave them so.
  void project(const tile& texels, unsigned channels, int steps) {
    float length_squared = 0;
    for (unsigned c = 0; c < channels; ++c) length_squared += (second[c] - first[c]) * (second[c] - first[c]);
    if (length_squared == 0) return;
    for (unsigned t = 0; t < 16; ++t) {
      float along = 0;
      for (unsigned c = 0; c < channels; ++c) along += (texels[t][c] - first[c]) * (second[c] - first[c]);
      indices |= uint32_t(clamp_nan_low<float>(along * steps / length_squared + 0.5f, 0, steps)) << 2 * t;
    }
  }
};

// The ends are the first texels with the least and the greatest key.
template <class Key>
tile_fit between_extremes(std::span<const texel8> texels, Key key) {
  // The span must not be empty, since both results are dereferenced. If all keys are equal, both
  // ends are the first texel.
  return {to_point(*std::ranges::min_element(texels, {}, key)), to_point(*std::ranges::max_element(texels, {}, key))};
}

void append_color(block_bits& bits, const point& color) {
  for (int c : {2, 1, 0}) bits.append(unsigned(color[c]) / 8, 5);
}

// The sixth bit of green: append_color stores 204 as 25, and this gives the 1 that extends it to
// 51.
unsigned green_low_bit(const point& color) { return (unsigned(color[1]) >> 2) & 1; }

unsigned max_variance_channel(const tile& texels) {
  int variance[3];
  for (unsigned c = 0; c < 3; ++c) {
    int sum = 0, squares = 0;
    for (const texel8& texel : texels) sum += texel[c], squares += texel[c] * texel[c];
    // This is 256 times the variance, which ranks the channels alike without a division.
    variance[c] = 16 * squares - sum * sum;
  }
  return std::ranges::max_element(variance) - variance;
}

tile_fit fit_opaque(const tile& texels) {
  tile_fit fit = between_extremes(texels, [c = max_variance_channel(texels)](const texel8& texel) { return texel[c]; });
  if (fit.first == fit.second) return fit;
  fit.project(texels, 3, 3);
  // The decoder takes the first colour's low green bit to be the second's XOR the top bit of texel
  // 0's index. Where that does not hold, swapping the ends and turning index i into 3 - i flips
  // the index bit, while the XOR of the two green bits stays the same.
  if (((fit.indices >> 1) & 1) != (green_low_bit(fit.first) ^ green_low_bit(fit.second)))
    return {fit.second, fit.first, ~fit.indices};
  return fit;
}

tile_fit fit_with_holes(const tile& texels) {
  tile solid;
  const auto end = std::ranges::remove_copy_if(texels, solid.begin(), is_transparent_black).out;
  tile_fit fit;
  // A tile of nothing but holes keeps its zero ends, and project then leaves the indices at 0.
  if (end != solid.begin())
    fit = between_extremes({solid.begin(), end}, [](const texel8& texel) { return channel_sum(texel, 3); });
  fit.project(texels, 3, 2);
  // The holes were given an index by project too, but 3 has both bits set, so it overrides
  // whatever is there.
  for (unsigned t = 0; t < 16; ++t)
    if (is_transparent_black(texels[t])) fit.indices |= transparent_index << 2 * t;
  return fit;
}

block_bits encode_mixed(const std::array<tile, 2>& tiles, bool has_holes) {
  const auto fit_tile = has_holes ? fit_with_holes : fit_opaque;
  const tile_fit fits[] = {fit_tile(tiles[0]), fit_tile(tiles[1])};
  block_bits bits;
  // The order of the appends is the layout: 64 bits of indices, 60 of colours, the flag at bit
  // 124, two green bits, and a last 1 that marks the mixed mode.
  for (const tile_fit& fit : fits) bits.append(fit.indices, 32);
  for (const tile_fit& fit : fits) append_color(bits, fit.first), append_color(bits, fit.second);
  bits.append(has_holes, 1);
  for (const tile_fit& fit : fits) bits.append(green_low_bit(fit.second), 1);
  bits.append(1, 1);
  return bits;
}

// Drops channels from the sum until it tells two texels apart. `weight` gathers every sum.
tile_fit alpha_extremes(const tile& texels, float& weight) {
  // Equal sums can hide different colours: (10, 20, 30, 200) and (20, 10, 30, 200) agree until red
  // alone is left. The weight stays 0 just for a tile that is all transparent black.
  for (unsigned channels = 4;; --channels) {
    const auto sum = [&](const texel8& texel) { return channel_sum(texel, channels); };
    for (const texel8& texel : texels) weight += sum(texel);
    const tile_fit fit = between_extremes(texels, sum);
    if (fit.first != fit.second || channels == 1) return fit;
  }
}

// The two tiles share their second colour, which is made from the closest pair of their extremes.
block_bits encode_alpha(const std::array<tile, 2>& tiles) {
  float weights[2] = {};
  tile_fit fits[] = {alpha_extremes(tiles[0], weights[0]), alpha_extremes(tiles[1], weights[1])};
  const auto gap = [&](unsigned pair) {
    // Bit 1 of the pair picks the end of the left tile and bit 0 that of the right one. The swaps
    // below then make the closest ends the second ones.
    const point &left = pair & 2 ? fits[0].second : fits[0].first, &right = pair & 1 ? fits[1].second : fits[1].first;
    float sum = 0;
    for (unsigned c = 0; c < 4; ++c) sum += (left[c] - right[c]) * (left[c] - right[c]);
    return sum;
  };
  const unsigned closest = std::ranges::min({0u, 1u, 2u, 3u}, {}, gap);
  if (!(closest & 2)) std::swap(fits[0].first, fits[0].second);
  if (!(closest & 1)) std::swap(fits[1].first, fits[1].second);
  // A tile of transparent black has no weight and so does not darken the shared colour. The
  // divisor is above 0 because encode_block comes here only if some texel is not transparent
  // black.
  point shared;
  for (unsigned c = 0; c < 4; ++c)
    shared[c] = (fits[0].second[c] * weights[0] + fits[1].second[c] * weights[1]) / (weights[0] + weights[1]);

  block_bits bits;
  for (unsigned side = 0; side < 2; ++side) {
    // This must be read before the shared colour replaces the second end. A uniform tile keeps
    // index 0, its own colour, for all its texels.
    const bool uniform = fits[side].first == fits[side].second;
    fits[side].second = shared;
    if (!uniform) fits[side].project(tiles[side], 4, 3);
    bits.append(fits[side].indices, 32);
  }
  const point colors[] = {fits[0].first, shared, fits[1].first};
  for (const point& color : colors) append_color(bits, color);
  for (const point& color : colors) bits.append(unsigned(color[3]) / 8, 5);
  bits.append(1, 1);
  bits.append(alpha_mode, 3);
  return bits;
}

template <bool HasAlpha>
void encode_block(uint8_t* block, const void* source, block_extent) {
  // All 32 texels are read whatever the extent, so the source must hold a full 8x4 block. An alpha
  // of 253 or more counts as opaque, and such texels alone do not call for the alpha mode.
  constexpr uint8_t nearly_opaque = 253;
  std::array<tile, 2> tiles;
  unsigned holes = 0;
  bool translucent = false;
  for (unsigned i = 0; i < 32; ++i) {
    // For example, i = 13 is row 1, column 5, which is texel 5 of tile 1.
    texel8& texel = tiles[i % 8 / 4][i / 8 * 4 + i % 4];
    texel = static_cast<const texel8*>(source)[i];
    if (!HasAlpha) texel[3] = 255;
    holes += is_transparent_black(texel);
    translucent |= !is_transparent_black(texel) && texel[3] < nearly_opaque;
  }
  // The ones make every 3-bit index 7 and the zero word selects mode 0, so decode_high gives
  // transparent black throughout.
  if (holes == 32) return store_unaligned(block, std::array<uint32_t, 4>{UINT32_MAX, UINT32_MAX, UINT32_MAX, 0});
  (translucent ? encode_alpha(tiles) : encode_mixed(tiles, holes > 0)).store(block);
}

// Hides the base's texel(), so that transparent texels come out as opaque black.
struct fxt1_rgb_decoder : fxt1_decoder {
  using fxt1_decoder::fxt1_decoder;

  texel8 texel(unsigned x, unsigned y) const {
    texel8 result = fxt1_decoder::texel(x, y);
    result[3] = 255;
    return result;
  }
};

}  // namespace

block_codec fxt1_codec(const format_description& desc) {
  const pipe_format texel_format = rgba8_texel_format(desc);
  block_codec codec = desc.format == PIPE_FORMAT_FXT1_RGB
                          ? make_block_codec<fxt1_rgb_decoder, 8>(texel_format, encode_block<false>)
                          : make_block_codec<fxt1_decoder, 8>(texel_format, encode_block<true>);
  codec.repeats_image = true;
  return codec;
}

}  // namespace brelind
