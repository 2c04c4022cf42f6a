// RGTC and LATC (BC4 and BC5): one or two channel blocks. The two families differ only in their swizzle.
#include "util/format/codecs/channel_block.h"

namespace brelind {
namespace {

template <class T, unsigned Channels>
block_codec codec(pipe_format texel_format) {
  using one_channel = channel_block_decoder<T>;
  using decoder = std::conditional_t<Channels == 1, one_channel, two_channel_decoder<one_channel>>;
  return make_block_codec<decoder>(texel_format, [](uint8_t* block, const void* texels, block_extent extent) {
    for (unsigned channel = 0; channel < Channels; ++channel)
      encode_channel_block(block + 8 * channel, static_cast<const T*>(texels) + channel, Channels, extent);
  });
}

}  // namespace

block_codec rgtc_codec(const format_description& desc) {
  switch (desc.format) {
    case PIPE_FORMAT_RGTC1_UNORM: return codec<uint8_t, 1>(PIPE_FORMAT_R8_UNORM);
    case PIPE_FORMAT_RGTC1_SNORM: return codec<int8_t, 1>(PIPE_FORMAT_R8_SNORM);
    case PIPE_FORMAT_RGTC2_UNORM: return codec<uint8_t, 2>(PIPE_FORMAT_R8G8_UNORM);
    case PIPE_FORMAT_RGTC2_SNORM: return codec<int8_t, 2>(PIPE_FORMAT_R8G8_SNORM);
    case PIPE_FORMAT_LATC1_UNORM: return codec<uint8_t, 1>(PIPE_FORMAT_L8_UNORM);
    case PIPE_FORMAT_LATC1_SNORM: return codec<int8_t, 1>(PIPE_FORMAT_L8_SNORM);
    case PIPE_FORMAT_LATC2_UNORM: return codec<uint8_t, 2>(PIPE_FORMAT_L8A8_UNORM);
    case PIPE_FORMAT_LATC2_SNORM: return codec<int8_t, 2>(PIPE_FORMAT_L8A8_SNORM);
    default: return {};
  }
}

}  // namespace brelind
