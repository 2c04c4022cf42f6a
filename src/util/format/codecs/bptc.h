// What the two kinds of BPTC block share (Khronos Data Format Specification, BPTC): the shapes that divide a block
// into subsets, the way indices are stored, interpolation, and how our encoders pick two endpoints.
#pragma once

#include <algorithm>
#include <span>

#include "util/format/codecs/block_codec.h"

namespace brelind {

block_codec bc7_codec(const format_description& desc);
block_codec bc6h_codec(bool is_signed);

class bptc_partition {
 public:
  bptc_partition() = default;
  bptc_partition(unsigned subset_count, unsigned shape);

  unsigned subset(unsigned texel) const { return (subsets_ >> 2 * texel) & 3; }

  // Each subset has an anchor texel, whose index is stored without its top bit.
  unsigned index_data_bits(unsigned index_bits) const { return 16 * index_bits - std::popcount(anchors_); }
  unsigned read_index(const block_bits& bits, unsigned first, unsigned index_bits, unsigned texel) const {
    return bits.at(first + texel * index_bits - std::popcount(anchors_ & bit_mask(texel)),
                   index_bits - ((anchors_ >> texel) & 1));
  }

 private:
  uint32_t subsets_ = 0;
  uint32_t anchors_ = 1;
};

inline int bptc_interpolate(int first, int second, unsigned index, unsigned index_bits) {
  static constexpr uint8_t weights[3][16] = {
      {0, 21, 43, 64}, {0, 9, 18, 27, 37, 46, 55, 64}, {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64}};
  const int weight = weights[index_bits - 2][index];
  return (first * (64 - weight) + second * weight + 32) >> 6;
}

// A line through the texels of a block, from the mean of the darker ones to the mean of the brighter ones, where
// brightness is the sum of a texel's `Channels` values.
template <class T, size_t Channels>
struct bptc_line {
  using value = std::array<T, Channels>;

  std::array<value, 16> texels{};
  block_extent extent;
  std::array<value, 2> ends{};

  static T brightness(const value& v) {
    T sum = 0;
    for (T channel : v) sum += channel;
    return sum;
  }

  void fit() {
    T total = 0;
    extent.for_each([&](unsigned t) { total += brightness(texels[t]); });
    const T mean = total / T(extent.count());
    unsigned count[2] = {};
    extent.for_each([&](unsigned t) {
      const bool bright = !(brightness(texels[t]) < mean);
      ++count[bright];
      for (size_t c = 0; c < Channels; ++c) ends[bright][c] += texels[t][c];
    });
    for (int end = 0; end < 2; ++end)
      for (T& channel : ends[end]) channel /= T(std::max(count[end], 1u));
    if (count[0] == 0) ends[0] = ends[1];
    if (count[1] == 0) ends[1] = ends[0];

    // The anchor has room only for the lower half of the indices.
    const T middle = (brightness(ends[0]) + brightness(ends[1])) / 2;
    if ((middle >= brightness(texels[0])) != (middle >= brightness(ends[0]))) std::swap(ends[0], ends[1]);
  }

  void append_indices(block_bits& bits, unsigned index_bits) const {
    const T start = brightness(ends[0]), length = brightness(ends[1]) - start;
    for (unsigned t = 0; t < 16; ++t) {
      const unsigned stored_bits = index_bits - (t == 0);
      const bool used = length != 0 && t % 4 < extent.width && t / 4 < extent.height;
      const T index = used ? (brightness(texels[t]) - start) * T(bit_mask(index_bits)) / length : 0;
      bits.append(uint32_t(clamp_nan_low<T>(index, 0, bit_mask(stored_bits))), stored_bits);
    }
  }
};

}  // namespace brelind
