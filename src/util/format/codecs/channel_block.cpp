/*
 * Turns the values of one channel in a block into 8 bytes by trying several endpoint pairs and
 * keeping the one with the least squared error. A candidate carries the block's bits and its error
 * together: the functions that build one choose the endpoints, then assign an index to each
 * visited texel, and encode() compares the results. Errors are measured with channel_block_value,
 * which the decoder also uses, so they are those of the decoded block. The order of the endpoints
 * selects the form: first > second gives eight values, otherwise six and the extremes of T.
 */
#include "util/format/codecs/channel_block.h"

#include <algorithm>

namespace brelind {
namespace {

template <class T>
class channel_block_encoder {
 public:
  channel_block_encoder(const T* values, unsigned step, block_extent extent, single_value_shortcut shortcut)
      : values_(values), step_(step), extent_(extent), shortcut_(shortcut) {}

  // Tries the costlier candidates only while the error is high. Ties go to the earlier one.
  uint64_t encode() const {
    constexpr unsigned good_error = 32, fair_error = 96;
    int smallest = highest, largest = lowest, inner_smallest = highest, inner_largest = lowest;
    for_each([&](unsigned, int value) {
      smallest = std::min(smallest, value);
      largest = std::max(largest, value);
      // Six-value blocks have indices 6 and 7 for the extremes, so these need not widen the inner
      // range. If all values are extremes the inner pair stays inverted, but eight_values is then
      // exact and encode() returns before using it.
      if (value == lowest || value == highest) return;
      inner_smallest = std::min(inner_smallest, value);
      inner_largest = std::max(inner_largest, value);
    });
    const bool at_extreme = smallest == lowest || smallest == highest;
    if (smallest == largest && (shortcut_ == single_value_shortcut::any_value || at_extreme))
      return candidate(smallest, smallest).bits;

    candidate best = eight_values(smallest, largest);
    if (best.error < good_error) return best.bits;
    const auto consider = [&](const candidate& other) { best = other.error < best.error ? other : best; };
    consider(six_values(inner_smallest, inner_largest, lowest, highest - 1));
    if (best.error > fair_error) consider(refined_six_values((inner_largest - inner_smallest) / 28));
    return best.bits;
  }

 private:
  static constexpr int lowest = std::numeric_limits<T>::min(), highest = std::numeric_limits<T>::max();
  static constexpr int lowest_index = 6, highest_index = 7;

  struct candidate {
    int first, second;
    uint64_t bits;
    unsigned error = 0;

    // The casts keep a negative endpoint from spreading its sign over the index bits. Texels that
    // are not visited keep index 0.
    candidate(int first, int second) : first(first), second(second), bits(uint8_t(first) | uint8_t(second) << 8) {}

    void assign(unsigned texel, int value, int index) {
      const int difference = value - channel_block_value<T>(first, second, index);
      bits |= uint64_t(index) << (16 + 3 * texel);
      error += difference * difference;
    }
  };

  template <class Visit>
  void for_each(Visit visit) const {
    extent_.for_each([&](unsigned texel) { visit(texel, int{values_[texel * step_]}); });
  }

  // The endpoints have indices 0 and 1, and the values between them count on from 2.
  static int index_of_step(int step, int steps) { return step == 0 ? 0 : step == steps ? 1 : step + 1; }

  static int nearest_of_six(int value, int low, int high) {
    // Each limit is halfway between two steps. With low 10 and high 60 the limits are 15, 25, 35,
    // 45 and 55, so 30 stops at step 2, whose value is 30.
    int step = 0;
    while (step < 5 && value > (low * (9 - 2 * step) + high * (2 * step + 1)) / 10) ++step;
    return step;
  }

  candidate eight_values(int low, int high) const {
    // High goes first to select eight values. Equal ends select the six-value form instead, but
    // each texel then runs on to step 7 and takes index 1, the second endpoint, so the block is
    // still exact.
    candidate result(high, low);
    for_each([&](unsigned texel, int value) {
      int step = 0;
      while (step < 7 && value <= (low * (2 * step + 1) + high * (13 - 2 * step)) / 14) ++step;
      result.assign(texel, value, index_of_step(step, 7));
    });
    return result;
  }

  // Values up to `low_cut` and above `high_cut` take the extremes.
  candidate six_values(int low, int high, int low_cut, int high_cut) const {
    candidate result(low, high);
    for_each([&](unsigned texel, int value) {
      const int inner = index_of_step(nearest_of_six(value, low, high), 5);
      result.assign(texel, value, value <= low_cut ? lowest_index : value > high_cut ? highest_index : inner);
    });
    return result;
  }

  // Leaves the values within `margin` of the extremes to them, and moves each endpoint by the mean error of its texels.
  candidate refined_six_values(int margin) const {
    int low = highest, high = lowest;
    for_each([&](unsigned, int value) {
      if (value < highest - margin) high = std::max(high, value);
      if (value > lowest + margin) low = std::min(low, value);
    });
    // No range is left, for example when a single value lies between the margins, so the widest
    // inner range is used.
    if (high <= low) low = lowest + 1, high = highest - 1;

    int low_sum = 0, low_count = 0, high_sum = 0, high_count = 0;
    for_each([&](unsigned, int value) {
      if (value <= (lowest + low) / 2 || value > (highest + high) / 2) return;
      const int step = nearest_of_six(value, low, high), error = value - (low * (5 - step) + high * step) / 5;
      if (step < 5) low_sum += error, ++low_count;
      // A texel between the ends counts for both: with ends 10 and 60, a value of 33 is nearest to
      // 30 and adds 3 to both sums.
      if (step > 0) high_sum += error, ++high_count;
    });
    low = std::clamp(low + low_sum / std::max(low_count, 1), lowest, highest);
    high = std::clamp(high + high_sum / std::max(high_count, 1), lowest, highest);
    return six_values(low, high, (lowest + low) / 2, (highest + high) / 2);
  }

  const T* values_;
  unsigned step_;
  block_extent extent_;
  single_value_shortcut shortcut_;
};

}  // namespace

template <class T>
void encode_channel_block(uint8_t* block, const T* values, unsigned step, block_extent extent,
                          single_value_shortcut shortcut) {
  store_unaligned(block, channel_block_encoder<T>(values, step, extent, shortcut).encode());
}

// The template is defined in this source file, so a further T needs its own instantiation here.
template void encode_channel_block(uint8_t*, const uint8_t*, unsigned, block_extent, single_value_shortcut);
template void encode_channel_block(uint8_t*, const int8_t*, unsigned, block_extent, single_value_shortcut);

}  // namespace brelind
