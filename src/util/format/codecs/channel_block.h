// The 8-byte block of one channel that RGTC, LATC and the alpha of DXT5 are made of: two endpoints and sixteen 3-bit
// indices. `T` is uint8_t or int8_t.
#pragma once

#include <limits>

#include "util/format/codecs/block_codec.h"

namespace brelind {

// Eight interpolated values when first > second; otherwise six, and the two extremes of T.
template <class T>
constexpr T channel_block_value(int first, int second, int index) {
  if (index < 2) return T(index == 0 ? first : second);
  if (first > second) return T((first * (8 - index) + second * (index - 1)) / 7);
  if (index < 6) return T((first * (6 - index) + second * (index - 1)) / 5);
  return index == 6 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

template <class T>
class channel_block_decoder {
 public:
  explicit channel_block_decoder(const uint8_t* block) : bits_(load_unaligned<uint64_t>(block)) {}

  T texel(unsigned x, unsigned y) const {
    return channel_block_value<T>(T(bits_), T(bits_ >> 8), (bits_ >> (16 + 3 * (4 * y + x))) & 7);
  }

 private:
  uint64_t bits_;
};

// Which blocks of one repeated value are written as that value with every index 0. DXT5 alpha keeps the shortcut for
// the extremes alone: a block of one value between them takes the eight-value candidate, with both ends that value.
enum class single_value_shortcut { any_value, extremes_only };

// The value of texel t is values[t * step].
template <class T>
void encode_channel_block(uint8_t* block, const T* values, unsigned step, block_extent extent,
                          single_value_shortcut shortcut = single_value_shortcut::any_value);

}  // namespace brelind
