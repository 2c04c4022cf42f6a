// RGTC and LATC (BC4 and BC5): one or two channel blocks. The two families differ only in their swizzle.
#include <algorithm>
#include <cmath>

#include "util/format/codecs/channel_block.h"

namespace brelind {
namespace {

// Signed codes become floats by a division, so that each is the nearest float to code / 127; -128 is -1.
template <pipe_format TexelFormat, unsigned Channels>
void signed_codes_to_float(void* dst, const void* src, unsigned width) {
  const swizzle4& swizzle = pixel_format_description(TexelFormat).swizzle;
  for (size_t x = 0; x < width; ++x) {
    const auto codes = load_unaligned<std::array<int8_t, Channels>>(static_cast<const uint8_t*>(src) + x * Channels);
    std::array<float, 4> texel;
    for (unsigned i = 0; i < 4; ++i) {
      // A selector below Channels names a code, so one code can fill several components. Other
      // selectors give the constant 1 or 0.
      const uint8_t selector = swizzle[i];
      texel[i] = selector < Channels ? (codes[selector] == INT8_MIN ? -1.0f : float(codes[selector]) / INT8_MAX)
                                     : float(selector == FORMAT_SWIZZLE_1);
    }
    store_unaligned(static_cast<uint8_t*>(dst) + x * sizeof texel, texel);
  }
}

// Floats become signed codes by truncation toward zero, and NaN becomes 0. Each channel takes the first component
// that the swizzle shows it in: red, then green or alpha.
template <pipe_format TexelFormat, unsigned Channels>
void float_to_signed_codes(void* dst, ptrdiff_t dst_stride, const void* src, ptrdiff_t src_stride, unsigned width,
                           unsigned height) {
  const swizzle4& swizzle = pixel_format_description(TexelFormat).swizzle;
  std::array<unsigned, Channels> source;
  // Inverts the swizzle. Every channel has to appear in it, because find would otherwise give 4,
  // past the last component.
  for (unsigned channel = 0; channel < Channels; ++channel)
    source[channel] = unsigned(std::ranges::find(swizzle, channel) - swizzle.begin());
  for (unsigned y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const auto texel = load_unaligned<std::array<float, 4>>(static_cast<const uint8_t*>(src) + y * src_stride +
                                                              x * sizeof(std::array<float, 4>));
      std::array<int8_t, Channels> codes;
      for (unsigned channel = 0; channel < Channels; ++channel) {
        const float value = texel[source[channel]];
        // NaN is tested first because clamp would pass it on, and converting it to an integer is
        // undefined. A value of 0.5 gives 63.5 and so 63; -1 gives -127, so the code -128 is never
        // written.
        codes[channel] = std::isnan(value) ? 0 : int8_t(std::clamp(value, -1.0f, 1.0f) * INT8_MAX);
      }
      store_unaligned(static_cast<uint8_t*>(dst) + y * dst_stride + x * Channels, codes);
    }
  }
}

// Builds the codec for one or two interleaved channels of T. The texel format goes to
// make_block_codec and, for signed types, to the float conversions, which read the swizzle from
// it, so both families share this code.
template <class T, unsigned Channels, pipe_format TexelFormat>
block_codec codec() {
  using one_channel = channel_block_decoder<T>;
  using decoder = std::conditional_t<Channels == 1, one_channel, two_channel_decoder<one_channel>>;
  block_codec result =
      make_block_codec<decoder>(TexelFormat, [](uint8_t* block, const void* texels, block_extent extent) {
        // The channel blocks follow one another at 8-byte distances. Texels are interleaved, so
        // each channel starts at its own offset and steps by Channels. The default shortcut
        // applies, which writes a block of any single value directly.
        for (unsigned channel = 0; channel < Channels; ++channel)
          encode_channel_block(block + 8 * channel, static_cast<const T*>(texels) + channel, Channels, extent);
      });
  // Both directions are replaced together, so that reading and writing agree on a scale of 127.
  // Unsigned codecs keep what make_block_codec returned.
  if constexpr (std::is_signed_v<T>) {
    result.to_float = signed_codes_to_float<TexelFormat, Channels>;
    result.from_float = float_to_signed_codes<TexelFormat, Channels>;
  }
  return result;
}

}  // namespace

// An RGTC case and its LATC counterpart differ in the texel format alone. A format that is not
// listed gets an empty codec, so a new one needs a case here.
block_codec rgtc_codec(const format_description& desc) {
  switch (desc.format) {
    case PIPE_FORMAT_RGTC1_UNORM: return codec<uint8_t, 1, PIPE_FORMAT_R8_UNORM>();
    case PIPE_FORMAT_RGTC1_SNORM: return codec<int8_t, 1, PIPE_FORMAT_R8_SNORM>();
    case PIPE_FORMAT_RGTC2_UNORM: return codec<uint8_t, 2, PIPE_FORMAT_R8G8_UNORM>();
    case PIPE_FORMAT_RGTC2_SNORM: return codec<int8_t, 2, PIPE_FORMAT_R8G8_SNORM>();
    case PIPE_FORMAT_LATC1_UNORM: return codec<uint8_t, 1, PIPE_FORMAT_L8_UNORM>();
    case PIPE_FORMAT_LATC1_SNORM: return codec<int8_t, 1, PIPE_FORMAT_L8_SNORM>();
    case PIPE_FORMAT_LATC2_UNORM: return codec<uint8_t, 2, PIPE_FORMAT_L8A8_UNORM>();
    case PIPE_FORMAT_LATC2_SNORM: return codec<int8_t, 2, PIPE_FORMAT_L8A8_SNORM>();
    default: return {};
  }
}

}  // namespace brelind
