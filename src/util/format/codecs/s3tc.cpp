// S3TC (BC1 to BC3). A colour block is two 5:6:5 endpoints and sixteen 2-bit indices; DXT3 and DXT5 put eight bytes
// of alpha before it.
#include <algorithm>
#include <cstdlib>
#include <span>

#include "util/format/codecs/channel_block.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// The decoder and the block entry point take the kind as a template argument, so their tests on it
// are settled at compile time; color_block_encoder takes it at run time.
enum class s3tc_kind { dxt1_rgb, dxt1_rgba, dxt3, dxt5 };

constexpr bool is_dxt1(s3tc_kind kind) { return kind == s3tc_kind::dxt1_rgb || kind == s3tc_kind::dxt1_rgba; }
constexpr unsigned color_offset(s3tc_kind kind) { return is_dxt1(kind) ? 0 : 8; }

// In DXT1, first <= second selects three colours and (transparent) black.
struct color_block {
  // Loaded and stored as raw bytes, so the order and sizes of these members are the layout of the
  // encoded block.
  uint16_t first, second;
  uint32_t indices;
};

using color = std::array<int, 3>;

// The division drops the fraction: 255 and 0 in parts 1:2 give 85, while 100 and 51 in parts 1:1
// give 75.
color blend(const color& a, int a_parts, const color& b, int b_parts) {
  color result;
  for (int c = 0; c < 3; ++c) result[c] = (a[c] * a_parts + b[c] * b_parts) / (a_parts + b_parts);
  return result;
}

// The order is that of the stored 2-bit index, and the `thirds` table in refine_ends relies on it.
std::array<color, 4> four_colors(const color& a, const color& b) {
  return {a, b, blend(a, 2, b, 1), blend(a, 1, b, 2)};
}

color expand_565(uint16_t value) {
  return {int(replicate_unorm_bits<5, 8>(value >> 11)), int(replicate_unorm_bits<6, 8>((value >> 5) & 63)),
          int(replicate_unorm_bits<5, 8>(value & 31))};
}

// Low bits are cut off, not rounded, so red 96 and red 103 both become 12. Each channel must lie
// in 0 to 255, or it would spill into its neighbour's bits.
uint16_t to_565(const color& c) { return (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3; }

template <s3tc_kind Kind>
class s3tc_decoder {
 public:
  // The palette is worked out once per block, but the alpha of DXT3 and DXT5 is read later through
  // block_, so the block must outlive the decoder.
  explicit s3tc_decoder(const uint8_t* block) : block_(block) {
    const auto colors = load_unaligned<color_block>(block + color_offset(Kind));
    const color first = expand_565(colors.first), second = expand_565(colors.second);
    indices_ = colors.indices;
    // The order of the endpoints carries meaning in DXT1 only; the other kinds have four colours
    // even when first <= second.
    if (!is_dxt1(Kind) || colors.first > colors.second)
      palette_ = {opaque(first), opaque(second), opaque(blend(first, 2, second, 1)),
                  opaque(blend(first, 1, second, 2))};
    else
      palette_ = {opaque(first), opaque(second), opaque(blend(first, 1, second, 1)),
                  texel8{0, 0, 0, Kind == s3tc_kind::dxt1_rgba ? 0 : 255}};
  }

  texel8 texel(unsigned x, unsigned y) const {
    const unsigned t = 4 * y + x;
    // Texel (1, 2) has t = 9, so its index sits in bits 18 and 19.
    texel8 result = palette_[(indices_ >> 2 * t) & 3];
    // Two texels share a byte, the even one in the low half. Texel 5 is the high half of byte 2,
    // and a stored 10 widens to 170.
    if constexpr (Kind == s3tc_kind::dxt3) result[3] = replicate_unorm_bits<4, 8>((block_[t / 2] >> t % 2 * 4) & 15);
    if constexpr (Kind == s3tc_kind::dxt5) result[3] = channel_block_decoder<uint8_t>(block_).texel(x, y);
    return result;
  }

 private:
  static texel8 opaque(const color& c) { return {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), 255}; }

  const uint8_t* block_;
  uint32_t indices_;
  std::array<texel8, 4> palette_;
};

// Weighted by how much each channel adds to the perceived brightness.
int distance(const color& a, const color& b) {
  const int red = a[0] - b[0], green = a[1] - b[1], blue = a[2] - b[2];
  // The largest distance is 21 * 255 * 255 = 1365525, so the sum over sixteen texels still fits an
  // int.
  return 4 * red * red + 16 * green * green + blue * blue;
}

unsigned nearest(std::span<const color> palette, const color& to) {
  // Among equally near entries the first wins. A block of one colour therefore uses index 0
  // throughout, which is the right colour even though its equal ends make DXT1 read it as a
  // three-colour block.
  return std::ranges::min_element(palette, {}, [&](const color& entry) { return distance(entry, to); }) -
         palette.begin();
}

// Starts from the darkest and the brightest texel, and never searches over pairs of colours.
class color_block_encoder {
 public:
  color_block_encoder(const texel8* texels, block_extent extent, s3tc_kind kind)
      : texels_(texels), extent_(extent), kind_(kind) {}

  color_block encode() {
    choose_ends();
    refine_ends();
    separate_close_ends();
    // Clears the bits that 5:6:5 cannot hold, so that the palettes below are built from ends
    // without them.
    for (color& end : ends_) end = {end[0] & 0xf8, end[1] & 0xfc, end[2] & 0xf8};
    // Refining and separating may have reversed the order, and the order written is what tells a
    // DXT1 decoder which palette to use.
    if (to_565(ends_[0]) < to_565(ends_[1])) std::swap(ends_[0], ends_[1]);
    const uint16_t greater = to_565(ends_[0]), lesser = to_565(ends_[1]);

    // The three-colour block is written with its ends swapped, so its first two entries trade indices; a texel as
    // near to both ends takes the greater one either way.
    constexpr uint32_t four_color_indices[] = {0, 1, 2, 3}, three_color_indices[] = {1, 0, 2};
    const fit four = fit_to(four_colors(ends_[0], ends_[1]), four_color_indices);
    if (is_dxt1(kind_)) {
      const fit three = fit_to(std::array{ends_[0], ends_[1], blend(ends_[0], 1, ends_[1], 1)}, three_color_indices);
      // Only the three-colour block has a transparent entry, so one transparent texel forces it,
      // whatever the errors are. An opaque texel never gets index 3 there, because the palette
      // fitted has just three entries.
      if (has_transparent_ || three.error < four.error) return {lesser, greater, three.indices};
    }
    return {greater, lesser, four.indices};
  }

 private:
  struct fit {
    uint32_t indices = 0;
    int error = 0;
  };

  color color_of(unsigned t) const { return {texels_[t][0], texels_[t][1], texels_[t][2]}; }
  bool is_transparent(unsigned t) const { return kind_ == s3tc_kind::dxt1_rgba && texels_[t][3] <= 127; }

  void choose_ends() {
    color darkest = color_of(0), brightest = darkest;
    extent_.for_each([&](unsigned t) {
      has_transparent_ |= is_transparent(t);
      if (is_transparent(t)) return;
      const int brightness = distance(color_of(t), {});
      if (brightness > distance(brightest, {})) brightest = color_of(t);
      if (brightness < distance(darkest, {})) darkest = color_of(t);
    });
    ends_ = {brightest, darkest};
    // Brightness and 5:6:5 order can disagree: pure green is brighter than pure red, yet red packs
    // to 0xF800 and green to 0x07E0, so the two are swapped here.
    if (to_565(darkest) < to_565(brightest)) std::swap(ends_[0], ends_[1]);
  }

  // Moves each end by the mean error of the texels, in proportion to its share in their colour.
  void refine_ends() {
    // Thirds of each end in the palette entry of that index: entry 2 is two parts of end 0 and one
    // of end 1.
    constexpr int thirds[2][4] = {{3, 0, 2, 1}, {0, 3, 1, 2}};
    const std::array<color, 4> palette = four_colors(ends_[0], ends_[1]);
    color error[2] = {};
    int total[2] = {};
    extent_.for_each([&](unsigned t) {
      const unsigned index = nearest(palette, color_of(t));
      for (int end = 0; end < 2; ++end) {
        total[end] += thirds[end][index];
        for (int c = 0; c < 3; ++c) error[end][c] += thirds[end][index] * (texels_[t][c] - palette[index][c]);
      }
    });
    for (int end = 0; end < 2; ++end)
      for (int c = 0; c < 3; ++c)
        ends_[end][c] = std::clamp(ends_[end][c] + error[end][c] / std::max(total[end], 1), 0, 255);
  }

  // Ends that would fall on one 5:6:5 value are pushed apart, so that the colours between them stay usable.
  void separate_close_ends() {
    // Green counts double because its 6-bit step is 4, half the step of 8 that red and blue have.
    const color gap = {std::abs(ends_[0][0] - ends_[1][0]), 2 * std::abs(ends_[0][1] - ends_[1][1]),
                       std::abs(ends_[0][2] - ends_[1][2])};
    const int widest = std::ranges::max(gap);
    if (widest >= 8) return;
    const int factor = widest > 4 ? 2 : widest > 2 ? 3 : 4;
    for (int c = 0; c < 3; ++c) {
      // The comparison picks end 1 on a tie, where the gap is 0 and nothing moves. Reds of 100 and
      // 103, with no wider gap elsewhere, have factor 3: the greater becomes 103 + 9 = 112, and
      // the ends pack to 12 and 14.
      int& greater = ends_[ends_[1][c] >= ends_[0][c]][c];
      greater = std::min(greater + factor * gap[c], 255);
    }
  }

  // `stored[i]` is the index written for palette entry i. A transparent texel adds no error.
  fit fit_to(std::span<const color> palette, std::span<const uint32_t> stored) const {
    constexpr uint32_t transparent_index = 3;
    fit result;
    extent_.for_each([&](unsigned t) {
      if (is_transparent(t)) {
        result.indices |= transparent_index << 2 * t;
        return;
      }
      const unsigned index = nearest(palette, color_of(t));
      result.indices |= stored[index] << 2 * t;
      result.error += distance(palette[index], color_of(t));
    });
    return result;
  }

  const texel8* texels_;
  block_extent extent_;
  s3tc_kind kind_;
  std::array<color, 2> ends_{};
  bool has_transparent_ = false;
};

template <s3tc_kind Kind>
void encode_block(uint8_t* block, const void* source, block_extent extent) {
  const texel8* texels = static_cast<const texel8*>(source);
  // Keeps the high four bits of each alpha. All sixteen texels are read whatever the extent, so
  // those past the image edge must have been filled in.
  if constexpr (Kind == s3tc_kind::dxt3)
    for (unsigned i = 0; i < 8; ++i) block[i] = texels[2 * i][3] >> 4 | (texels[2 * i + 1][3] & 0xf0);
  if constexpr (Kind == s3tc_kind::dxt5)
    encode_channel_block(block, static_cast<const uint8_t*>(source) + 3, sizeof(texel8), extent,
                         single_value_shortcut::extremes_only);
  store_unaligned(block + color_offset(Kind), color_block_encoder(texels, extent, Kind).encode());
}

template <s3tc_kind Kind>
block_codec codec(const format_description& desc) {
  return make_block_codec<s3tc_decoder<Kind>>(rgba8_texel_format(desc), encode_block<Kind>);
}

}  // namespace

block_codec s3tc_codec(const format_description& desc) {
  // The sRGB variants share the codecs of their linear counterparts, while `desc` still describes
  // the format asked for. Formats that match no case get an empty codec.
  switch (format_to_linear(desc.format)) {
    case PIPE_FORMAT_DXT1_RGB: return codec<s3tc_kind::dxt1_rgb>(desc);
    case PIPE_FORMAT_DXT1_RGBA: return codec<s3tc_kind::dxt1_rgba>(desc);
    case PIPE_FORMAT_DXT3_RGBA: return codec<s3tc_kind::dxt3>(desc);
    case PIPE_FORMAT_DXT5_RGBA: return codec<s3tc_kind::dxt5>(desc);
    default: return {};
  }
}

}  // namespace brelind
