// ETC1, ETC2 and EAC (OpenGL ES 3.2, annex C; Khronos Data Format Specification). A block is one big-endian 64-bit
// word, and its texels are numbered down the columns.
#include <algorithm>

#include "util/format/codecs/block_codec.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

constexpr int etc1_modifier_table[8][2] = {{2, 8},   {5, 17},  {9, 29},   {13, 42},
                                           {18, 60}, {24, 80}, {33, 106}, {47, 183}};
constexpr int paint_distances[8] = {3, 6, 11, 16, 23, 32, 41, 64};

// Indices 4 to 7 are the one's complements of indices 0 to 3.
constexpr int8_t eac_modifier_table[16][4] = {
    {-3, -6, -9, -15}, {-3, -7, -10, -13}, {-2, -5, -8, -13}, {-2, -4, -6, -13}, {-3, -6, -8, -12}, {-3, -7, -9, -11},
    {-4, -7, -8, -11}, {-3, -5, -8, -11},  {-2, -6, -8, -10}, {-2, -5, -8, -10}, {-2, -4, -8, -10}, {-2, -5, -7, -10},
    {-3, -4, -7, -10}, {-1, -2, -3, -10},  {-4, -6, -8, -9},  {-3, -5, -7, -9}};

class etc_word {
 public:
  explicit etc_word(const uint8_t* block) : bits_(byte_swap(load_unaligned<uint64_t>(block))) {}

  // The bits from `high` down to `low`, as the standard's tables name them.
  int operator()(unsigned high, unsigned low) const { return extract_bits(bits_, low, high - low + 1); }
  int operator()(unsigned index) const { return (bits_ >> index) & 1; }

 private:
  uint64_t bits_;
};

enum class etc_kind { etc1, etc2, punch_through };

template <etc_kind Kind>
class etc_color_decoder {
 public:
  // Chooses the mode and fills colors_ once for all texels. Punch-through blocks have no
  // individual mode, since their bit 33 says whether they are opaque; they go straight to base
  // plus difference.
  explicit etc_color_decoder(const uint8_t* block) : w_(block) {
    if (Kind != etc_kind::punch_through && !w_(differential_bit)) {
      colors_ = {from_4_bits(w_(63, 60), w_(55, 52), w_(47, 44)), from_4_bits(w_(59, 56), w_(51, 48), w_(43, 40))};
      return;
    }
    // ETC2 finds room for its further modes in the sums that overflow.
    for (int c = 0; c < 3; ++c) {
      // A 5-bit base and a signed 3-bit difference: 30 + 3 = 33 overflows. Red is tested before
      // green and green before blue, so the first sum out of range decides the mode, and the
      // colours stored so far are replaced as a whole.
      const int base = w_(63 - 8 * c, 59 - 8 * c), sum = base + sign_extend(w_(58 - 8 * c, 56 - 8 * c), 3);
      if (Kind != etc_kind::etc1 && (sum < 0 || sum > 31)) {
        c == 0 ? read_t_mode() : c == 1 ? read_h_mode() : read_planar_mode();
        return;
      }
      colors_[0][c] = replicate_unorm_bits<5, 8>(base);
      // An ETC1 sum past 0..31 is expanded by the same rule, on eight bits, as a wrapped byte.
      const uint8_t v = uint8_t(sum);
      // Within range this is plain bit replication: 31 gives 248 + 7 = 255. A sum of -1 becomes
      // 255, then 2103, which wraps to 55.
      colors_[1][c] = uint8_t(v * 8 + v / 4);
    }
  }

  texel8 texel(unsigned x, unsigned y) const {
    // Planar blocks must be handled first, because they keep colours in the bits that hold indices
    // in the other modes. Holes come before the paint case, because T and H blocks can have them
    // too.
    if (mode_ == mode::planar) return planar_texel(x, y);
    const unsigned n = 4 * x + y, index = w_(16 + n) << 1 | w_(n);
    const bool has_holes = Kind == etc_kind::punch_through && !w_(opaque_bit);
    if (has_holes && index == 2) return {};
    if (mode_ == mode::paint) return clamped(colors_[index]);

    const bool second = (w_(flip_bit) ? y : x) >= 2;
    // The low bit of the index picks the small or the large modifier and the high bit its sign:
    // table row 0 gives 2, 8, -2 and -8 for indices 0 to 3. In blocks with holes, index 0 is the
    // base colour unchanged.
    const int size = has_holes && index == 0 ? 0 : etc1_modifier_table[second ? w_(36, 34) : w_(39, 37)][index & 1];
    return clamped(offset(colors_[second], index & 2 ? -size : size));
  }

 private:
  using color = std::array<int, 3>;
  enum class mode { sub_blocks, paint, planar };
  static constexpr unsigned flip_bit = 32, differential_bit = 33, opaque_bit = 33;

  static color from_4_bits(int r, int g, int b) { return {r * 17, g * 17, b * 17}; }
  static color from_676_bits(int r, int g, int b) { return {r << 2 | r >> 4, g << 1 | g >> 6, b << 2 | b >> 4}; }
  static color offset(const color& c, int by) { return {c[0] + by, c[1] + by, c[2] + by}; }
  static texel8 clamped(const color& c) {
    const auto byte = [&](int i) { return uint8_t(std::clamp(c[i], 0, 255)); };
    return {byte(0), byte(1), byte(2), 255};
  }

  // Bits 63 to 61 and 58 carry no colour here, which leaves them free to push the red sum out of
  // range. Bit 33 is skipped because it is the differential or opaque bit. The offset colours stay
  // unclamped until texel().
  void read_t_mode() {
    const color first = from_4_bits(w_(60, 59) << 2 | w_(57, 56), w_(55, 52), w_(51, 48));
    const color second = from_4_bits(w_(47, 44), w_(43, 40), w_(39, 36));
    const int distance = paint_distances[w_(35, 34) << 1 | w_(32)];
    mode_ = mode::paint;
    colors_ = {first, offset(second, distance), second, offset(second, -distance)};
  }

  void read_h_mode() {
    const color first = from_4_bits(w_(62, 59), w_(58, 56) << 1 | w_(52), w_(51) << 3 | w_(49, 47));
    const color second = from_4_bits(w_(46, 43), w_(42, 39), w_(38, 35));
    // The order of the two base colours supplies the lowest bit of the distance index. The arrays
    // compare by red, then green, then blue.
    const int distance = paint_distances[w_(34) << 2 | w_(32) << 1 | (first >= second)];
    mode_ = mode::paint;
    colors_ = {offset(first, distance), offset(first, -distance), offset(second, distance), offset(second, -distance)};
  }

  // The three colours reach down to bit 0, so there are no indices. Bits 63 and 55 are skipped,
  // free to keep the red and green sums in range, since the constructor tests those before blue.
  void read_planar_mode() {
    mode_ = mode::planar;
    colors_ = {from_676_bits(w_(62, 57), w_(56) << 6 | w_(54, 49), w_(48) << 5 | w_(44, 43) << 3 | w_(41, 39)),
               from_676_bits(w_(38, 34) << 1 | w_(32), w_(31, 25), w_(24, 19)),
               from_676_bits(w_(18, 13), w_(12, 6), w_(5, 0))};
  }

  // The second and third colours belong to x = 4 and y = 4, just outside the block. With origin 0
  // and horizontal 255, x = 3 and y = 0 give (765 + 2) >> 2 = 191. Texels far from the origin can
  // leave 0..255, hence the clamp.
  texel8 planar_texel(int x, int y) const {
    const color &origin = colors_[0], &horizontal = colors_[1], &vertical = colors_[2];
    color result;
    for (int c = 0; c < 3; ++c)
      result[c] = (x * (horizontal[c] - origin[c]) + y * (vertical[c] - origin[c]) + 4 * origin[c] + 2) >> 2;
    return clamped(result);
  }

  etc_word w_;
  mode mode_ = mode::sub_blocks;
  // Sub-blocks use two entries, planar three, and paint all four, one for each index.
  std::array<color, 4> colors_{};
};

// `T` is uint8_t for alpha, and uint16_t or int16_t for an 11-bit channel, which is widened to fill it.
template <class T>
class eac_decoder {
 public:
  explicit eac_decoder(const uint8_t* block) : w_(block) {}

  T texel(unsigned x, unsigned y) const {
    // Texel 0 has the highest index bits, 47 to 45, and texel 15 the lowest.
    const unsigned low = 45 - 3 * (4 * x + y), index = w_(low + 2, low);
    const int entry = eac_modifier_table[w_(51, 48)][index & 3], modifier = index & 4 ? ~entry : entry;
    const int base = w_(63, 56), multiplier = w_(55, 52);
    if constexpr (sizeof(T) == 1) return std::clamp(base + modifier * multiplier, 0, 255);

    // With a multiplier of 0 the modifier is still added here, unscaled, whereas the 8-bit case
    // above gives the base alone.
    const int change = multiplier ? modifier * multiplier * 8 : modifier;
    if constexpr (std::is_unsigned_v<T>)
      return replicate_unorm_bits<11, 16>(std::clamp(base * 8 + 4 + change, 0, 2047));
    // A base of -128 counts as -127. Together with widening the magnitude and not the signed
    // value, this keeps the two signs symmetric.
    const int value = std::clamp(std::max<int>(int8_t(base), -127) * 8 + change, -1023, 1023);
    return value < 0 ? -replicate_unorm_bits<10, 15>(-value) : replicate_unorm_bits<10, 15>(value);
  }

 private:
  etc_word w_;
};

struct etc2_rgba8_decoder {
  eac_decoder<uint8_t> alpha;
  etc_color_decoder<etc_kind::etc2> color;

  explicit etc2_rgba8_decoder(const uint8_t* block) : alpha(block), color(block + 8) {}

  texel8 texel(unsigned x, unsigned y) const {
    texel8 result = color.texel(x, y);
    result[3] = alpha.texel(x, y);
    return result;
  }
};

}  // namespace

// The switch looks at the linear form of the format, while the texel format for colour comes from
// desc itself. A format that is not listed gets an empty codec.
block_codec etc_codec(const format_description& desc) {
  const pipe_format rgba8 = rgba8_texel_format(desc);
  switch (format_to_linear(desc.format)) {
    case PIPE_FORMAT_ETC1_RGB8: return make_block_codec<etc_color_decoder<etc_kind::etc1>>(rgba8);
    case PIPE_FORMAT_ETC2_RGB8: return make_block_codec<etc_color_decoder<etc_kind::etc2>>(rgba8);
    case PIPE_FORMAT_ETC2_RGB8A1: return make_block_codec<etc_color_decoder<etc_kind::punch_through>>(rgba8);
    case PIPE_FORMAT_ETC2_RGBA8: return make_block_codec<etc2_rgba8_decoder>(rgba8);
    case PIPE_FORMAT_ETC2_R11_UNORM: return make_block_codec<eac_decoder<uint16_t>>(PIPE_FORMAT_R16_UNORM);
    case PIPE_FORMAT_ETC2_R11_SNORM: return make_block_codec<eac_decoder<int16_t>>(PIPE_FORMAT_R16_SNORM);
    case PIPE_FORMAT_ETC2_RG11_UNORM:
      return make_block_codec<two_channel_decoder<eac_decoder<uint16_t>>>(PIPE_FORMAT_R16G16_UNORM);
    case PIPE_FORMAT_ETC2_RG11_SNORM:
      return make_block_codec<two_channel_decoder<eac_decoder<int16_t>>>(PIPE_FORMAT_R16G16_SNORM);
    default: return {};
  }
}

}  // namespace brelind
