// The BPTC blocks of half-float RGB. The decoder knows all fourteen modes; the encoder writes only the one with a
// single region and plain 10-bit endpoints.
#include <cstdlib>
#include <string_view>

#include "util/format/codecs/bptc.h"
#include "util/format/describe.h"
#include "util/numeric/half_float.h"

namespace brelind {
namespace {

// One run of adjacent stored bits and its place in an endpoint channel. The unused entries of a
// mode have a count of zero, so reading them moves no cursor and changes no endpoint.
struct bc6h_field {
  uint8_t component, endpoint, first_bit, count;
  bool reversed;
};

struct bc6h_mode {
  uint8_t code, regions, endpoint_bits;
  std::array<uint8_t, 3> delta_bits;  // zero when every endpoint is stored whole
  std::array<bc6h_field, 24> fields{};

  // `layout` lists the stored bits in order: "g2:3-0" is bits 0 to 3 of the green of endpoint 2, and a range written
  // upward is stored from its highest bit down.
  constexpr bc6h_mode(uint8_t code, uint8_t regions, uint8_t endpoint_bits, std::array<uint8_t, 3> delta_bits,
                      std::string_view layout)
      : code(code), regions(regions), endpoint_bits(endpoint_bits), delta_bits(delta_bits) {
    // Each turn consumes one item and the space after it. "r0:10-15" gives component 0, endpoint
    // 0, first_bit 10 and count 6, and is reversed because 10 is below 15. A layout can have at
    // most 24 items.
    for (bc6h_field* field = fields.data(); !layout.empty(); ++field) {
      field->component = std::string_view("rgb").find(layout[0]);
      field->endpoint = layout[1] - '0';
      layout.remove_prefix(3);
      unsigned left = describe::take_number(layout), right = left;
      if (layout.starts_with('-')) layout.remove_prefix(1), right = describe::take_number(layout);
      field->reversed = left < right;
      field->first_bit = std::min(left, right);
      field->count = std::max(left, right) - field->first_bit + 1;
      layout.remove_prefix(!layout.empty());
    }
  }
};

// A layout must account for each bit between the code and the partition number or the indices, or
// all later fields shift. Mode 0x03, for instance, has 5 + 60 bits before 63 bits of indices,
// which fills the 128.
constexpr bc6h_mode bc6h_modes[] = {
    {0x00,
     2,
     10,
     {5, 5, 5},
     "g2:4 b2:4 b3:4 r0:9-0 g0:9-0 b0:9-0 r1:4-0 g3:4 g2:3-0 g1:4-0 b3:0 g3:3-0 b1:4-0 b3:1 b2:3-0 r2:4-0 b3:2 "
     "r3:4-0 b3:3"},
    {0x01,
     2,
     7,
     {6, 6, 6},
     "g2:5 g3:4 g3:5 r0:6-0 b3:0 b3:1 b2:4 g0:6-0 b2:5 b3:2 g2:4 b0:6-0 b3:3 b3:5 b3:4 r1:5-0 g2:3-0 g1:5-0 g3:3-0 "
     "b1:5-0 b2:3-0 r2:5-0 r3:5-0"},
    {0x02,
     2,
     11,
     {5, 4, 4},
     "r0:9-0 g0:9-0 b0:9-0 r1:4-0 r0:10 g2:3-0 g1:3-0 g0:10 b3:0 g3:3-0 b1:3-0 b0:10 b3:1 b2:3-0 r2:4-0 b3:2 r3:4-0 "
     "b3:3"},
    {0x06,
     2,
     11,
     {4, 5, 4},
     "r0:9-0 g0:9-0 b0:9-0 r1:3-0 r0:10 g3:4 g2:3-0 g1:4-0 g0:10 g3:3-0 b1:3-0 b0:10 b3:1 b2:3-0 r2:3-0 b3:0 b3:2 "
     "r3:3-0 g2:4 b3:3"},
    {0x0a,
     2,
     11,
     {4, 4, 5},
     "r0:9-0 g0:9-0 b0:9-0 r1:3-0 r0:10 b2:4 g2:3-0 g1:3-0 g0:10 b3:0 g3:3-0 b1:4-0 b0:10 b2:3-0 r2:3-0 b3:1 b3:2 "
     "r3:3-0 b3:4 b3:3"},
    {0x0e,
     2,
     9,
     {5, 5, 5},
     "r0:8-0 b2:4 g0:8-0 g2:4 b0:8-0 b3:4 r1:4-0 g3:4 g2:3-0 g1:4-0 b3:0 g3:3-0 b1:4-0 b3:1 b2:3-0 r2:4-0 b3:2 "
     "r3:4-0 b3:3"},
    {0x12,
     2,
     8,
     {6, 5, 5},
     "r0:7-0 g3:4 b2:4 g0:7-0 b3:2 g2:4 b0:7-0 b3:3 b3:4 r1:5-0 g2:3-0 g1:4-0 b3:0 g3:3-0 b1:4-0 b3:1 b2:3-0 r2:5-0 "
     "r3:5-0"},
    {0x16,
     2,
     8,
     {5, 6, 5},
     "r0:7-0 b3:0 b2:4 g0:7-0 g2:5 g2:4 b0:7-0 g3:5 b3:4 r1:4-0 g3:4 g2:3-0 g1:5-0 g3:3-0 b1:4-0 b3:1 b2:3-0 r2:4-0 "
     "b3:2 r3:4-0 b3:3"},
    {0x1a,
     2,
     8,
     {5, 5, 6},
     "r0:7-0 b3:1 b2:4 g0:7-0 b2:5 g2:4 b0:7-0 b3:5 b3:4 r1:4-0 g3:4 g2:3-0 g1:4-0 b3:0 g3:3-0 b1:5-0 b2:3-0 r2:4-0 "
     "b3:2 r3:4-0 b3:3"},
    {0x1e,
     2,
     6,
     {},
     "r0:5-0 g3:4 b3:0 b3:1 b2:4 g0:5-0 g2:5 b2:5 b3:2 g2:4 b0:5-0 g3:5 b3:3 b3:5 b3:4 r1:5-0 g2:3-0 g1:5-0 g3:3-0 "
     "b1:5-0 b2:3-0 r2:5-0 r3:5-0"},
    {0x03, 1, 10, {}, "r0:9-0 g0:9-0 b0:9-0 r1:9-0 g1:9-0 b1:9-0"},
    {0x07, 1, 11, {9, 9, 9}, "r0:9-0 g0:9-0 b0:9-0 r1:8-0 r0:10 g1:8-0 g0:10 b1:8-0 b0:10"},
    {0x0b, 1, 12, {8, 8, 8}, "r0:9-0 g0:9-0 b0:9-0 r1:7-0 r0:10-11 g1:7-0 g0:10-11 b1:7-0 b0:10-11"},
    {0x0f, 1, 16, {4, 4, 4}, "r0:9-0 g0:9-0 b0:9-0 r1:3-0 r0:10-15 g1:3-0 g0:10-15 b1:3-0 b0:10-15"}};

constexpr unsigned long_code_bits = 5, short_code_bits = 2, partition_bits = 5;

using float_texel = std::array<float, 4>;

template <bool Signed>
class bc6h_decoder {
 public:
  explicit bc6h_decoder(const uint8_t* block) : bits_(block) {
    // The codes 0x00 and 0x01 are short and have bit 1 clear, while the others have it set, so
    // this bit alone tells the length.
    const unsigned code = bits_.take(block[0] & 2 ? long_code_bits : short_code_bits);
    const bc6h_mode* mode = std::ranges::find(bc6h_modes, code, &bc6h_mode::code);
    if (mode == std::end(bc6h_modes)) return;  // reserved: the zero endpoints make it opaque black
    read_endpoints(*mode);
    if (mode->regions == 2) {
      // The partition number follows the endpoints. Taking it leaves the cursor at the first
      // index, where texel() starts from.
      partition_ = bptc_partition(2, bits_.take(partition_bits));
      index_bits_ = 3;
    }
  }

  float_texel texel(unsigned x, unsigned y) const {
    const unsigned t = 4 * y + x, index = partition_.read_index(bits_, bits_.position(), index_bits_, t);
    const auto* ends = &endpoints_[2 * partition_.subset(t)];
    float_texel result = {0, 0, 0, 1};
    for (unsigned c = 0; c < 3; ++c) {
      const int value = bptc_interpolate(ends[0][c], ends[1][c], index, index_bits_);
      // Maps the top of the range to the largest finite half, 0x7bff: 65535 * 31 >> 6 and 32767 *
      // 31 >> 5 are both 31743. A signed value is scaled by its magnitude, since a half keeps its
      // sign in a separate bit.
      result[c] =
          half_to_float(Signed ? (std::abs(value) * 31 >> 5) | (value < 0 ? half_sign_bit : 0) : value * 31 >> 6);
    }
    return result;
  }

 private:
  static int unquantize(int code, unsigned bits) {
    if (Signed) code = sign_extend(code, bits);
    const unsigned magnitude_bits = bits - Signed;
    // Zero must stay zero and not gain the rounding term below. Codes this wide already span the
    // full range.
    if (magnitude_bits >= 15 || code == 0) return code;
    // All ones, and the most negative code, go to the end of the range. Other codes land in the
    // middle of their step: an unsigned 1 in 10 bits becomes (32768 + 16384) >> 9 = 96.
    const int magnitude = std::abs(code) >= int(bit_mask(magnitude_bits))
                              ? (Signed ? INT16_MAX : UINT16_MAX)
                              : ((std::abs(code) << 15) + 0x4000) >> (bits - 1);
    return code < 0 ? -magnitude : magnitude;
  }

  void read_endpoints(const bc6h_mode& mode) {
    // A channel is put together by OR from scattered pieces, so endpoints_ has to start at zero.
    for (const bc6h_field& field : mode.fields) {
      const uint32_t stored = bits_.take(field.count);
      const uint32_t value = field.reversed ? reverse_bits(stored) >> (32 - field.count) : stored;
      endpoints_[field.endpoint][field.component] |= value << field.first_bit;
    }
    for (unsigned c = 0; c < 3; ++c) {
      // Copied before the loop, because endpoint 0 is unquantized first and the deltas apply to
      // its stored code.
      const int base = endpoints_[0][c];
      for (unsigned e = 0; e < 2 * mode.regions; ++e) {
        int code = endpoints_[e][c];
        // The sum wraps at endpoint_bits: in an 11-bit mode, 0x7ff plus 1 is 0.
        if (e > 0 && mode.delta_bits[c])
          code = (base + sign_extend(code, mode.delta_bits[c])) & bit_mask(mode.endpoint_bits);
        endpoints_[e][c] = unquantize(code, mode.endpoint_bits);
      }
    }
  }

  block_bits bits_;  // left at the first index
  bptc_partition partition_;
  unsigned index_bits_ = 4;
  std::array<std::array<int, 3>, 4> endpoints_{};
};

template <bool Signed>
void encode_block(uint8_t* block, const void* source, block_extent extent) {
  constexpr unsigned code = 0x03, endpoint_bits = 10, index_bits = 4;
  constexpr float largest = half_to_float(half_max);
  bptc_line<float, 3> line{.extent = extent};
  extent.for_each([&](unsigned t) {
    for (unsigned c = 0; c < 3; ++c) {
      const float x = static_cast<const float_texel*>(source)[t][c];
      // Only NaN fails x == x, and it becomes 0. Infinities come down to the largest finite half,
      // and the unsigned format turns negative values into 0.
      line.texels[t][c] = x == x ? clamp_nan_low(x, Signed ? -largest : 0.0f, largest) : 0.0f;
    }
  });
  line.fit();

  block_bits bits;
  bits.append(code, long_code_bits);
  // Writes red, green and blue of one end and then of the other, as the layout of mode 0x03 lists
  // them.
  for (const auto& end : line.ends)
    for (float x : end) {
      const uint16_t half = float_to_half(x);
      // 1.0 is the half 0x3c00, and 15360 * 1024 / 31744 = 495 in the unsigned format, which
      // decodes to 0x3c00 again. The clamp above keeps the half below half_infinity, so the result
      // can't reach 1024. For a negative value, append cuts the two's complement to 10 bits.
      const int magnitude = (half & ~half_sign_bit) * bit(endpoint_bits - Signed) / half_infinity;
      bits.append(half & half_sign_bit ? -magnitude : magnitude, endpoint_bits);
    }
  line.append_indices(bits, index_bits);
  bits.store(block);
}

}  // namespace

block_codec bc6h_codec(bool is_signed) {
  constexpr pipe_format texel_format = PIPE_FORMAT_R32G32B32X32_FLOAT;
  // make_block_codec constructs a decoder from the block alone, so the signedness has to be a
  // template argument.
  return is_signed ? make_block_codec<bc6h_decoder<true>>(texel_format, encode_block<true>)
                   : make_block_codec<bc6h_decoder<false>>(texel_format, encode_block<false>);
}

}  // namespace brelind
