/*
 * Emits the code that reads texels as component vectors, packed bytes or interleaved lanes, and
 * that writes them. Reads take the first path that the format allows: unpacking gathered words,
 * decoding a block to four bytes in generated code, or calling the host. The interleaved form is
 * built on the other two reads, except for a lone texel of equal channels, which is loaded as one
 * vector. Writes encode all lanes first and then store the active ones singly.
 */
#include "pipe/brelvm/format/fetch.h"

#include <algorithm>

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/convert.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/core/flow.h"
#include "pipe/brelvm/format/channels.h"
#include "pipe/brelvm/format/compressed.h"
#include "pipe/brelvm/format/gather.h"
#include "pipe/brelvm/format/host_fetch.h"
#include "pipe/brelvm/format/subsampled.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

constexpr unsigned byte_bits = 8, word_bits = 32;

// Four bytes per texel, still sRGB-encoded or signed if the format is; nothing if the block needs the host.
jit_value decode_block(const format_description& format, const brelvm_texel_address& at) {
  switch (format.layout) {
    case FORMAT_LAYOUT_S3TC: return brelvm_fetch_s3tc_aos(format, at);
    case FORMAT_LAYOUT_RGTC: return brelvm_fetch_rgtc_aos(format, at);
    case FORMAT_LAYOUT_SUBSAMPLED: return brelvm_fetch_subsampled_aos(format, at);
    default: return {};
  }
}

// Takes one word per texel, so the whole texel must lie within 32 bits.
jit_value plain_to_rgba8(const format_description& format, const jit_value& word) {
  const swizzle4 swizzle = brelvm_format_swizzle(format);
  // Channels of a byte each need no widening, only a new order.
  if (format.is_array && format.first_real().size == byte_bits)
    return brelvm_vec_swizzle_aos(word.as(jit_unorm(byte_bits).lanes(word.length() * 4)), swizzle).as(word.type());

  // Components that are constant zero are never touched below and keep this value.
  jit_value texel = word.like(0);
  for (unsigned c = 0; c < 4; ++c) {
    // For alpha, c = 3, this sets 0xff000000.
    if (swizzle[c] == FORMAT_SWIZZLE_1) texel |= uint32_t{UINT8_MAX} << c * byte_bits;
    // A constant has no channel to look up.
    if (swizzle[c] > FORMAT_SWIZZLE_W) continue;
    const format_channel& channel = format.channel[swizzle[c]];
    const jit_value field = brelvm_vec_bit_field(word, channel.shift, channel.size);
    // A full 4-bit field, 15, widens to 255 and as green, c = 1, becomes 0xff00.
    texel |= brelvm_rescale_unorm(field, channel.size, byte_bits) << c * byte_bits;
  }
  return texel;
}

// One texel of equal channels is a vector already.
jit_value fetch_array_texel(const format_description& format, const jit_value& address) {
  const format_channel& channel = format.first_real();
  const brelvm_vec_type stored{.floating = channel.type == FORMAT_TYPE_FLOAT,
                               .fixed = channel.type == FORMAT_TYPE_FIXED,
                               .sign = channel.type != FORMAT_TYPE_UNSIGNED,
                               .norm = channel.normalized,
                               .width = channel.size,
                               .length = format.channel_count};
  // The load assumes no more than byte alignment. Formats with fewer channels are brought to four
  // lanes so that the swizzle can fill all components.
  const jit_value channels = brelvm_resize_vector(address.load(stored, 1), 4);
  // Converting comes before the swizzle, so its constants are put in as values of the result type.
  return brelvm_vec_swizzle_aos(brelvm_conv(channels, brelvm_vec_type_for_format(format, 4)), format.swizzle);
}

}  // namespace

jit_vec4 brelvm_fetch_texels_soa(const format_description& format, const brelvm_texel_address& at) {
  if (brelvm_can_unpack(format))
    return brelvm_unpack_rgba_soa(format, brelvm_gather_words(format.block_bits, at.base, at.offsets));

  const jit_value bytes = decode_block(format, at);
  if (!bytes.exists()) return brelvm_fetch_on_host(format, at);
  // The block decoders leave sRGB codes and signs in the bytes, so these are unpacked as the
  // matching four-byte format, which finishes the conversion.
  const pipe_format decoded = format.colorspace == FORMAT_COLORSPACE_SRGB ? PIPE_FORMAT_R8G8B8A8_SRGB
                              : format.is_snorm                           ? PIPE_FORMAT_R8G8B8A8_SNORM
                                                                          : PIPE_FORMAT_R8G8B8A8_UNORM;
  return brelvm_unpack_rgba_soa(pixel_format_description(decoded), {bytes});
}

jit_value brelvm_fetch_rgba8(const format_description& format, const brelvm_texel_address& at) {
  // Formats allowed here fit 8-bit channels, and the first word is the only one used.
  if (format.layout == FORMAT_LAYOUT_PLAIN)
    return plain_to_rgba8(format, brelvm_gather_words(format.block_bits, at.base, at.offsets)[0]);
  const jit_value bytes = decode_block(format, at);
  return bytes.exists() ? bytes : brelvm_fetch_rgba8_on_host(format, at);
}

jit_value brelvm_fetch_rgba_aos(const format_description& format, brelvm_vec_type type,
                                const brelvm_texel_address& at) {
  // The caller's length is replaced: 8 texels give 32 lanes.
  type = type.lanes(at.offsets.length() * 4);
  if (type.to_scalar() == jit_unorm(byte_bits) && format_fits_8unorm(format))
    return brelvm_fetch_rgba8(format, at).as(type);

  // Four lanes mean a single texel, and then the offsets hold one lane too.
  const bool is_vector = type.length == 4 && format.layout == FORMAT_LAYOUT_PLAIN && format.is_array &&
                         format.colorspace == FORMAT_COLORSPACE_RGB;
  const jit_value texels = is_vector ? fetch_array_texel(format, at.base + at.offsets)
                                     : brelvm_soa_to_aos(brelvm_fetch_texels_soa(format, at));
  // Integers bound for floats keep their bits: 1 stays 0x00000001, where a conversion would make
  // it 1.0.
  return type.floating && !texels.type().floating ? texels.as(type) : brelvm_conv(texels, type);
}

void brelvm_store_rgba_soa(const format_description& format, const brelvm_texel_address& at, const jit_vec4& color,
                           const jit_value& condition) {
  const std::vector<jit_value> words = brelvm_pack_rgba_soa(format, color);
  // An unwritable format emits no store at all.
  if (words.empty()) return;
  for (const jit_value& lane : jit_active_lanes(condition)) {
    const jit_value texel = at.base + at.offsets.lane(lane);
    for (unsigned w = 0; w < words.size(); ++w) {
      // The last word may be partial. A 48-bit texel is stored as 32 and then 16 bits, so the
      // bytes of its neighbour stay as they were.
      const unsigned bits = std::min(format.block_bits - w * word_bits, word_bits);
      (texel + w * sizeof(uint32_t)).store(words[w].lane(lane).to_width(bits), 1);
    }
  }
}

}  // namespace brelind
