// What a compressed format supplies: the conversion of one block to and from the texels of a plain format.
// compressed.cpp builds the image, rectangle and fetch routines on that.
#pragma once

#include <array>
#include <cstdint>

#include "util/format/description.h"
#include "util/format/scalar.h"

namespace brelind {

// The part of a block that lies inside the image.
struct block_extent {
  unsigned width, height;

  unsigned count() const { return width * height; }

  // Visits the numbers of these texels in a block that is four wide.
  template <class Visit>
  void for_each(Visit visit) const {
    for (unsigned y = 0; y < height; ++y)
      for (unsigned x = 0; x < width; ++x) visit(4 * y + x);
  }
};

// `texels` is one whole block, row by row, and aligned. Beyond the extent an encoder finds the nearest texel of the
// image repeated, or with `repeats_image` the image itself repeated from its first row and column (x mod width).
struct block_codec {
  pipe_format texel_format = PIPE_FORMAT_NONE;
  void (*decode)(const format_description& desc, const uint8_t* block, void* texels) = nullptr;
  void (*fetch)(const uint8_t* block, unsigned x, unsigned y, void* texel) = nullptr;  // optional
  void (*encode)(uint8_t* block, const void* texels, block_extent extent) = nullptr;   // optional
  // Optional: read decoded texels as floats, and write them from floats, in place of the texel format's own routines.
  void (*to_float)(void* dst, const void* texels, unsigned width) = nullptr;
  void (*from_float)(void* texels, ptrdiff_t texel_stride, const void* src, ptrdiff_t src_stride, unsigned width,
                     unsigned height) = nullptr;
  bool repeats_image = false;
};

block_codec s3tc_codec(const format_description& desc);
block_codec rgtc_codec(const format_description& desc);
block_codec etc_codec(const format_description& desc);
block_codec bptc_codec(const format_description& desc);
block_codec fxt1_codec(const format_description& desc);
block_codec astc_codec(const format_description& desc);

using texel8 = std::array<uint8_t, 4>;

inline pipe_format rgba8_texel_format(const format_description& desc) {
  const bool has_alpha = desc.swizzle[3] != FORMAT_SWIZZLE_1;
  if (desc.colorspace == FORMAT_COLORSPACE_SRGB)
    return has_alpha ? PIPE_FORMAT_R8G8B8A8_SRGB : PIPE_FORMAT_R8G8B8X8_SRGB;
  return has_alpha ? PIPE_FORMAT_R8G8B8A8_UNORM : PIPE_FORMAT_R8G8B8X8_UNORM;
}

// The codec of a `Decoder`, which is constructed from a block and then answers texel(x, y).
template <class Decoder, unsigned Width = 4>
block_codec make_block_codec(pipe_format texel_format, decltype(block_codec::encode) encode = nullptr) {
  using texel = decltype(Decoder(nullptr).texel(0, 0));
  const auto decode = [](const format_description&, const uint8_t* block, void* texels) {
    const Decoder decoder(block);
    for (unsigned y = 0; y < 4; ++y)
      for (unsigned x = 0; x < Width; ++x) static_cast<texel*>(texels)[y * Width + x] = decoder.texel(x, y);
  };
  const auto fetch = [](const uint8_t* block, unsigned x, unsigned y, void* out) {
    *static_cast<texel*>(out) = Decoder(block).texel(x, y);
  };
  return {texel_format, decode, fetch, encode};
}

// Two single-channel blocks of eight bytes, one after the other.
template <class Decoder>
struct two_channel_decoder {
  Decoder first, second;

  explicit two_channel_decoder(const uint8_t* block) : first(block), second(block + 8) {}
  auto texel(unsigned x, unsigned y) const { return std::array{first.texel(x, y), second.texel(x, y)}; }
};

// A 128-bit block as a little-endian string of bits, with a cursor. Fields are at most 32 bits wide.
class block_bits {
 public:
  block_bits() = default;
  explicit block_bits(unsigned __int128 bits) : bits_(bits) {}
  explicit block_bits(const uint8_t* block) : bits_(load_unaligned<unsigned __int128>(block)) {}

  uint32_t at(unsigned first, unsigned count) const {
    return first < 128 ? uint32_t(bits_ >> first) & uint32_t((uint64_t{1} << count) - 1) : 0;
  }
  uint32_t take(unsigned count) { return at((position_ += count) - count, count); }

  void append(uint32_t value, unsigned count) {
    bits_ |= static_cast<unsigned __int128>(value & uint_max_of_width(count)) << position_;
    position_ += count;
  }

  unsigned position() const { return position_; }
  void store(uint8_t* block) const { store_unaligned(block, bits_); }

 private:
  unsigned __int128 bits_ = 0;
  unsigned position_ = 0;
};

}  // namespace brelind
