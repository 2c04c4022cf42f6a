// The BPTC blocks of 8-bit RGBA. The decoder knows all eight modes; the encoder writes only mode 4.
#include "util/format/codecs/bptc.h"

namespace brelind {
namespace {

// How the extra lowest bit of the endpoints is stored: not at all, one for each endpoint, or one
// shared by the two ends of a subset.
enum class low_bit { none, per_endpoint, per_subset };

struct bc7_mode {
  uint8_t subsets, partition_bits, rotation_bits, index_selection_bits, color_bits, alpha_bits;
  low_bit p_bits;
  uint8_t index_bits, secondary_index_bits;
};

constexpr bc7_mode bc7_modes[8] = {
    {3, 4, 0, 0, 4, 0, low_bit::per_endpoint, 3, 0}, {2, 6, 0, 0, 6, 0, low_bit::per_subset, 3, 0},
    {3, 6, 0, 0, 5, 0, low_bit::none, 2, 0},         {2, 6, 0, 0, 7, 0, low_bit::per_endpoint, 2, 0},
    {1, 0, 2, 1, 5, 6, low_bit::none, 2, 3},         {1, 0, 2, 0, 7, 8, low_bit::none, 2, 2},
    {1, 0, 0, 0, 7, 7, low_bit::per_endpoint, 4, 0}, {2, 6, 0, 0, 5, 5, low_bit::per_endpoint, 2, 0}};

class bc7_decoder {
 public:
  explicit bc7_decoder(const uint8_t* block) : bits_(block) {
    // Without a set bit, countr_zero would give 8, one past the last mode.
    if (block[0] == 0) return;
    const unsigned number = std::countr_zero(block[0]);
    mode_ = &bc7_modes[number];
    // The number is in unary: a first byte of 0x10 means mode 4 and takes five bits.
    bits_.take(number + 1);
    partition_ = bptc_partition(mode_->subsets, bits_.take(mode_->partition_bits));
    rotation_ = bits_.take(mode_->rotation_bits);
    swap_indices_ = bits_.take(mode_->index_selection_bits);
    read_endpoints();
  }

  texel8 texel(unsigned x, unsigned y) const {
    if (!mode_) return {};
    const unsigned t = 4 * y + x;
    index color = read_index(bits_.position(), mode_->index_bits, t), alpha = color;
    // The second set of indices starts after the whole of the first.
    if (mode_->secondary_index_bits)
      alpha =
          read_index(bits_.position() + partition_.index_data_bits(mode_->index_bits), mode_->secondary_index_bits, t);
    // The width travels with its value, so in mode 4 colour then uses the 3-bit indices and alpha
    // the 2-bit ones.
    if (swap_indices_) std::swap(color, alpha);

    const texel8* ends = &endpoints_[2 * partition_.subset(t)];
    texel8 result;
    for (unsigned c = 0; c < 4; ++c) {
      const index& used = c < 3 ? color : alpha;
      result[c] = bptc_interpolate(ends[0][c], ends[1][c], used.value, used.bits);
    }
    // Values 1, 2 and 3 exchange alpha with red, green and blue. This has to follow the
    // interpolation, which works on the channels as stored.
    if (rotation_) std::swap(result[3], result[rotation_ - 1]);
    return result;
  }

 private:
  struct index {
    unsigned value, bits;
  };

  index read_index(unsigned first, unsigned bits, unsigned t) const {
    return {partition_.read_index(bits_, first, bits, t), bits};
  }

  unsigned stored_bits(unsigned channel) const { return channel < 3 ? mode_->color_bits : mode_->alpha_bits; }

  void read_endpoints() {
    const std::span ends(endpoints_.data(), 2 * mode_->subsets);
    for (unsigned c = 0; c < 4; ++c)
      for (texel8& end : ends) end[c] = bits_.take(stored_bits(c));

    const unsigned extra = mode_->p_bits != low_bit::none;
    unsigned p_bit = 0;
    for (unsigned e = 0; e < ends.size(); ++e) {
      // With per_subset the bit is read at the even end and kept for the odd one. With none,
      // take(0) yields 0.
      if (mode_->p_bits == low_bit::per_endpoint || e % 2 == 0) p_bit = bits_.take(extra);
      for (unsigned c = 0; c < 4; ++c) {
        const unsigned width = stored_bits(c) + extra, value = ends[e][c] << extra | p_bit;
        // Repeats the top bits below the value to fill 8 bits: 22 in 5 bits becomes 22 << 3 | 22
        // >> 2 = 181. The width has to be at least 4 for this. A mode without alpha bits is
        // opaque.
        ends[e][c] = stored_bits(c) ? value << (8 - width) | value >> (2 * width - 8) : 255;
      }
    }
  }

  block_bits bits_;                 // left at the first index
  const bc7_mode* mode_ = nullptr;  // none makes the block transparent black
  bptc_partition partition_;
  unsigned rotation_ = 0;
  bool swap_indices_ = false;
  std::array<texel8, 6> endpoints_;
};

void encode_block(uint8_t* block, const void* source, block_extent extent) {
  constexpr unsigned number = 4;
  constexpr bc7_mode mode = bc7_modes[number];
  // Colour and alpha are fitted apart, as mode 4 has a set of indices for each.
  bptc_line<int, 3> color{.extent = extent};
  bptc_line<int, 1> alpha{.extent = extent};
  extent.for_each([&](unsigned t) {
    const texel8& texel = static_cast<const texel8*>(source)[t];
    color.texels[t] = {texel[0], texel[1], texel[2]};
    alpha.texels[t] = {texel[3]};
  });
  color.fit();
  alpha.fit();

  block_bits bits;
  // Writes 16 in 8 bits: the unary mode number, with rotation and index selection left at zero, so
  // colour takes the 2-bit indices.
  bits.append(bit(number), number + 1 + mode.rotation_bits + mode.index_selection_bits);
  // Goes channel by channel with both ends together, the order in which read_endpoints takes them.
  for (unsigned c = 0; c < 3; ++c)
    for (const auto& end : color.ends) bits.append(end[c] >> (8 - mode.color_bits), mode.color_bits);
  for (const auto& end : alpha.ends) bits.append(end[0] >> (8 - mode.alpha_bits), mode.alpha_bits);
  color.append_indices(bits, mode.index_bits);
  alpha.append_indices(bits, mode.secondary_index_bits);
  bits.store(block);
}

}  // namespace

block_codec bc7_codec(const format_description& desc) {
  return make_block_codec<bc7_decoder>(rgba8_texel_format(desc), encode_block);
}

}  // namespace brelind
