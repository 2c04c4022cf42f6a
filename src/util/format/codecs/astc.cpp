// Decodes two-dimensional ASTC blocks of the LDR profile to 8 bits a channel (Khronos Data Format Specification, ASTC).
// A malformed block, and a partition with HDR endpoints, come out magenta.
#include <algorithm>
#include <optional>

#include "util/format/astc_tables.h"
#include "util/format/codecs/block_codec.h"

namespace brelind {
namespace {

using color = std::array<int, 4>;
using endpoint_pair = std::array<color, 2>;

constexpr texel8 error_color = {255, 0, 255, 255};
constexpr unsigned max_weights = 64, min_weight_bits = 24, max_weight_bits = 96, max_color_values = 18;
constexpr unsigned void_extent_mode = 0x1fc;

// Reads `out.size()` values from the low end of `source`, and looks each up in `unquantized`.
template <class T>
void decode_sequence(unsigned __int128 source, const astc_range<T>& range, const uint8_t* unquantized,
                     std::span<uint8_t> out) {
  // The bits that pack the trits or quints of a group are spread between its values.
  static constexpr uint8_t trit_shares[] = {2, 2, 1, 2, 1}, quint_shares[] = {3, 2, 2}, no_shares[] = {0};
  const std::span<const uint8_t> shares = range.trit    ? std::span<const uint8_t>(trit_shares)
                                          : range.quint ? std::span<const uint8_t>(quint_shares)
                                                        : no_shares;
  const astc_tables& tables = astc_tables_get();
  block_bits bits(source);
  for (size_t first = 0; first < out.size(); first += shares.size()) {
    const size_t count = std::min(shares.size(), out.size() - first);
    unsigned low[5], packed = 0;
    // The last group may be short. The shares of its absent values are not stored, and their
    // places in `packed` stay zero.
    for (unsigned i = 0, filled = 0; i < count; filled += shares[i++]) {
      low[i] = bits.take(range.bits);
      packed |= bits.take(shares[i]) << filled;
    }
    // A range of plain bits comes through the quint table with `packed` at 0, so entry 0 there has
    // to hold zero digits. A digit takes three bits and becomes the high part of its value: digit
    // 2 above two low bits of 3 gives 2 << 2 | 3 = 11.
    const unsigned digits = range.trit ? tables.trits[packed] : tables.quints[packed];
    for (unsigned i = 0; i < count; ++i)
      out[first + i] = unquantized[range.offset + (((digits >> 3 * i) & 7) << range.bits | low[i])];
  }
}

// Moves the top bit of an offset into its base, and leaves the offset a signed 6-bit number.
void transfer_bit(int& offset, int& base) {
  // The base must change first, since the next line discards the bit it takes. A base of 0x10 and
  // an offset of 0xc0 become 0x88 and -32.
  base = base >> 1 | (offset & 0x80);
  offset = sign_extend(offset >> 1, 6);
}

color contract_blue(const color& c) { return {(c[0] + c[2]) >> 1, (c[1] + c[2]) >> 1, c[2], c[3]}; }

// The order of the endpoints tells whether red and green were stored relative to blue.
endpoint_pair resolve_blue_contraction(const color& first, const color& second) {
  // A tie counts as the direct order. After the offset modes these sums are still unclamped, so
  // the test comes down to the sign of the summed colour offsets; clamping earlier could change
  // the outcome.
  if (second[0] + second[1] + second[2] >= first[0] + first[1] + first[2]) return {first, second};
  return {contract_blue(second), contract_blue(first)};
}

enum endpoint_mode {
  luminance_direct = 0,
  luminance_base_offset = 1,
  luminance_alpha_direct = 4,
  luminance_alpha_base_offset = 5,
  rgb_base_scale = 6,
  rgb_direct = 8,
  rgb_base_offset = 9,
  rgb_base_scale_two_alphas = 10,
  rgba_direct = 12,
  rgba_base_offset = 13,
};

constexpr unsigned value_count_of(unsigned mode) { return 2 * (mode / 4 + 1); }

// The results still need clamping.
endpoint_pair decode_endpoints(unsigned mode, const uint8_t* values) {
  std::array<int, 8> v;
  // A mode that stores no alpha finds 255 in the places its case reads alpha from, such as v[2]
  // and v[3] for luminance_direct.
  v.fill(255);
  std::copy_n(values, value_count_of(mode), v.begin());
  if (mode == luminance_alpha_base_offset || mode == rgb_base_offset || mode == rgba_base_offset)
    for (unsigned i = 0; i < value_count_of(mode); i += 2) {
      transfer_bit(v[i + 1], v[i]);
      v[i + 1] += v[i];
    }

  switch (mode) {
    case luminance_base_offset:
      // v[1] builds on the new v[0], so the order counts: 0x80 and 0x45 become 0x60 and then 0x60
      // + 5 = 0x65. The sum can pass 255.
      v[0] = v[0] >> 2 | (v[1] & 0xc0);
      v[1] = v[0] + (v[1] & 0x3f);
      [[fallthrough]];
    case luminance_direct:
    case luminance_alpha_direct:
    case luminance_alpha_base_offset: return {color{v[0], v[0], v[0], v[2]}, color{v[1], v[1], v[1], v[3]}};
    case rgb_base_scale:
    case rgb_base_scale_two_alphas:
      return {color{v[0] * v[3] >> 8, v[1] * v[3] >> 8, v[2] * v[3] >> 8, v[4]}, color{v[0], v[1], v[2], v[5]}};
    case rgb_direct:
    case rgb_base_offset:
    case rgba_direct:
    case rgba_base_offset: return resolve_blue_contraction({v[0], v[2], v[4], v[6]}, {v[1], v[3], v[5], v[7]});
    // Equal ends make the partition magenta whatever its weights. The other partitions still
    // decode, because value_count_of covers these modes too and keeps their values in place.
    default: {
      const color magenta = {error_color[0], error_color[1], error_color[2], error_color[3]};
      return {magenta, magenta};
    }
  }
}

struct weight_grid {
  unsigned width, height, planes, range_code;

  unsigned count() const { return width * height * planes; }
};

// Returns nothing for a reserved mode. As an example, 0x053 has a = 2, b = 0 and range 7, which
// makes a 4 by 4 grid with one plane.
std::optional<weight_grid> decode_block_mode(unsigned mode) {
  const auto field = [&](unsigned first, unsigned count) { return extract_bits(mode, first, count); };
  if (field(0, 4) == 0) return {};
  const unsigned a = field(5, 2), b = field(7, 2);
  const unsigned range = (field(0, 2) ? field(0, 2) : field(2, 2)) << 1 | field(4, 1);
  const auto grid = [&](unsigned width, unsigned height) {
    return weight_grid{width, height, 1 + field(10, 1), field(9, 1) << 3 | range};
  };
  if (field(0, 2) != 0) {
    switch (field(2, 2)) {
      case 0: return grid(b + 4, a + 2);
      case 1: return grid(b + 8, a + 2);
      case 2: return grid(a + 2, b + 8);
      default: return b >= 2 ? grid(b, a + 2) : grid(a + 2, b + 6);
    }
  }
  switch (b) {
    case 0: return grid(12, a + 2);
    case 1: return grid(a + 2, 12);
    // Bits 9 and 10 hold the height here, so they can't select the upper ranges or a second plane
    // as they do in `grid`.
    case 2: return weight_grid{a + 6, field(9, 2) + 6, 1, range};
    default: return a == 0 ? grid(6, 10) : a == 1 ? std::optional(grid(10, 6)) : std::nullopt;
  }
}

// Reads one block from both ends: the cursor of bits_ climbs through mode, partitions and colours,
// while data_end_ falls past the weights and the fields below them. The colours get what remains
// between the two, so the weights must be read first. Both marks move, so an object serves for a
// single decode.
class astc_block_decoder {
 public:
  astc_block_decoder(const format_description& footprint, const uint8_t* block)
      : width_(footprint.block_width),
        height_(footprint.block_height),
        srgb_(footprint.colorspace == FORMAT_COLORSPACE_SRGB),
        word_(load_unaligned<unsigned __int128>(block)),
        bits_(word_) {}

  void decode(texel8* texels) {
    // This test has to come first, because decode_block_mode would take the same bits for a
    // reserved mode.
    if (bits_.at(0, 9) == void_extent_mode)
      std::fill_n(texels, width_ * height_, void_extent_color());
    else if (read_weights() && read_endpoints())
      write_texels(texels);
    else
      std::fill_n(texels, width_ * height_, error_color);
  }

 private:
  texel8 void_extent_color() const {
    constexpr unsigned hdr_bit = 9, coordinate_bits = 13;
    const auto bound = [&](unsigned i) { return bits_.at(12 + coordinate_bits * i, coordinate_bits); };
    // The AND is all ones only if all four bounds are, which means that no extent is given.
    // Otherwise each low bound must lie below its high one.
    const bool unbounded = (bound(0) & bound(1) & bound(2) & bound(3)) == bit_mask(coordinate_bits);
    if (bits_.at(hdr_bit, 1) || !(unbounded || (bound(0) < bound(1) && bound(2) < bound(3)))) return error_color;
    const auto high_byte = [&](unsigned channel) { return uint8_t(bits_.at(72 + 16 * channel, 8)); };
    return {high_byte(0), high_byte(1), high_byte(2), high_byte(3)};
  }

  // The weights are stored from the top of the block downward.
  bool read_weights() {
    const std::optional<weight_grid> grid = decode_block_mode(bits_.take(11));
    if (!grid || grid->width > width_ || grid->height > height_ || grid->count() > max_weights) return false;
    grid_ = *grid;
    const auto& range = tables_.weight_ranges[grid_.range_code];
    const unsigned size = range.sequence_bits(grid_.count());
    if (size < min_weight_bits || size > max_weight_bits) return false;
    data_end_ -= size;
    // Reversing the whole block turns bit 127 into bit 0, so that decode_sequence can read the
    // weights upward like the colours.
    const unsigned __int128 reversed =
        static_cast<unsigned __int128>(__builtin_bitreverse64(word_)) << 64 | __builtin_bitreverse64(word_ >> 64);
    decode_sequence(reversed, range, tables_.weight_values.data(), std::span(weights_).first(grid_.count()));
    return true;
  }

  unsigned take_below_weights(unsigned count) { return bits_.at(data_end_ -= count, count); }

  std::array<unsigned, 4> read_endpoint_modes() {
    std::array<unsigned, 4> modes;
    if (partitions_ > 1) seed_ = bits_.take(10);
    const unsigned class_selector = partitions_ > 1 ? bits_.take(2) : 0;
    modes.fill(bits_.take(4));
    if (class_selector == 0) return modes;

    // One bit for each partition raises its class, and then two bits for each choose within the class.
    const unsigned packed = modes[0] | take_below_weights(3 * partitions_ - 4) << 4;
    // With two partitions, selector 2 and a `packed` of 0b100110, the first partition has class 1
    // and low bits 1, which is mode 5, and the second has class 2 and low bits 2, which is mode
    // 10.
    for (unsigned p = 0; p < partitions_; ++p)
      modes[p] = (class_selector - 1 + extract_bits(packed, p, 1)) << 2 | extract_bits(packed, partitions_ + 2 * p, 2);
    return modes;
  }

  bool read_endpoints() {
    partitions_ = bits_.take(2) + 1;
    if (partitions_ == 4 && grid_.planes == 2) return false;
    const std::array<unsigned, 4> modes = read_endpoint_modes();
    // The channel lies below the extra mode bits, so it can be taken only after
    // read_endpoint_modes.
    if (grid_.planes == 2) second_plane_channel_ = take_below_weights(2);

    unsigned count = 0;
    for (unsigned p = 0; p < partitions_; ++p) count += value_count_of(modes[p]);
    // The first range that fits wins, so color_ranges has to run from the finest range to the
    // coarsest.
    const auto range = std::ranges::find_if(tables_.color_ranges, [&](const auto& candidate) {
      return bits_.position() + candidate.sequence_bits(count) <= data_end_;
    });
    // Four partitions of eight values would make 32, more than `values` holds, so the count is
    // checked before anything is decoded.
    if (count > max_color_values || range == tables_.color_ranges.end()) return false;

    uint8_t values[max_color_values];
    decode_sequence(word_ >> bits_.position(), *range, tables_.color_values.data(), {values, count});
    for (unsigned p = 0, first = 0; p < partitions_; first += value_count_of(modes[p++])) {
      endpoints_[p] = decode_endpoints(modes[p], values + first);
      // Clamping waits until the blue contraction is done. A channel of 255 then widens to 0xffff,
      // or to 0xff80 for sRGB.
      for (color& end : endpoints_[p])
        for (int& channel : end)
          channel = std::clamp(channel, 0, 255), channel = channel << 8 | (srgb_ ? 0x80 : channel);
    }
    return true;
  }

  // In sixteenths of a grid cell.
  static unsigned grid_position(unsigned texel, unsigned block_extent, unsigned grid_extent) {
    // The block extent must be above 1. With 6 texels over 4 grid points the step is 1027 / 5 =
    // 205, so texel 2 lands at (410 * 3 + 32) >> 6 = 19, which is point 1 and 3 sixteenths, and
    // texel 5 at 48, exactly point 3.
    return ((1024 + block_extent / 2) / (block_extent - 1) * texel * (grid_extent - 1) + 32) >> 6;
  }

  int infilled_weight(unsigned s, unsigned t, unsigned plane) const {
    // The four factors below add up to 16, so the result stays within the range of the stored
    // weights. The planes are interleaved, which is why a step to the right is `planes` entries
    // long.
    const unsigned fs = s % 16, ft = t % 16, both = (fs * ft + 8) >> 4;
    const unsigned right = grid_.planes, down = grid_.width * grid_.planes;
    const uint8_t* cell = &weights_[t / 16 * down + s / 16 * right + plane];
    return (cell[0] * (16 - fs - ft + both) + cell[right] * (fs - both) + cell[down] * (ft - both) +
            cell[down + right] * both + 8) >>
           4;
  }

  void write_texels(texel8* out) const {
    const bool small_block = width_ * height_ <= astc_small_block_texels;
    for (unsigned y = 0; y < height_; ++y) {
      const unsigned t = grid_position(y, height_, grid_.height);
      for (unsigned x = 0; x < width_; ++x, ++out) {
        const unsigned s = grid_position(x, width_, grid_.width);
        color weights;
        weights.fill(infilled_weight(s, t, 0));
        if (grid_.planes == 2) weights[second_plane_channel_] = infilled_weight(s, t, 1);
        const auto& [first, second] =
            endpoints_[partitions_ > 1 ? astc_partition_index(seed_, x, y, partitions_, small_block) : 0];
        // The shift is 6 for the two factors, which sum to 64, and 8 to come down to 8 bits: ends
        // of 0xffff and 0 at weight 32 give 2097152 >> 14 = 128.
        for (unsigned c = 0; c < 4; ++c) (*out)[c] = (first[c] * (64 - weights[c]) + second[c] * weights[c] + 32) >> 14;
      }
    }
  }

  const astc_tables& tables_ = astc_tables_get();
  const unsigned width_, height_;
  const bool srgb_;
  const unsigned __int128 word_;
  block_bits bits_;
  unsigned data_end_ = 128;  // everything from here up has been read

  weight_grid grid_{};
  // Infill reads, with a factor of zero, one row and one column past the grid.
  std::array<uint8_t, max_weights + 2 * (12 + 1)> weights_{};
  unsigned partitions_ = 1, seed_ = 0, second_plane_channel_ = 0;
  std::array<endpoint_pair, 4> endpoints_;  // 16 bits a channel
};

}  // namespace

block_codec astc_codec(const format_description& desc) {
  // A format whose blocks have depth gets an empty codec, with null function pointers.
  if (desc.block_depth > 1) return {};
  return {rgba8_texel_format(desc), [](const format_description& footprint, const uint8_t* block, void* texels) {
            astc_block_decoder(footprint, block).decode(static_cast<texel8*>(texels));
          }};
}

}  // namespace brelind
