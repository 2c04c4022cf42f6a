/*
 * Decodes four bytes that two neighbouring texels share into one opaque RGBA8 value per lane. A
 * table gives the meaning of each byte by letter; the fetch gathers the whole pair, picks bytes by
 * letter and either packs them as they are or converts them from YUV first.
 */
#include "pipe/brelvm/format/subsampled.h"

#include <algorithm>
#include <string_view>

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/format/gather.h"

namespace brelind {
namespace {

struct pair_layout {
  pipe_format format;
  std::string_view bytes;
};

// Each entry needs all three letters of its colour space, since the fetch looks them up without
// checking that they were found.
constexpr pair_layout layouts[] = {
    {PIPE_FORMAT_UYVY, "uyvy"},
    {PIPE_FORMAT_VYUY, "vyuy"},
    {PIPE_FORMAT_YUYV, "yuyv"},
    {PIPE_FORMAT_YVYU, "yvyu"},
    {PIPE_FORMAT_R8G8_B8G8_UNORM, "rgbg"},
    {PIPE_FORMAT_G8R8_G8B8_UNORM, "grgb"},
    {PIPE_FORMAT_R8G8_R8B8_UNORM, "rgrb"},
    {PIPE_FORMAT_G8R8_B8R8_UNORM, "grbr"},
    {PIPE_FORMAT_G8B8_G8R8_UNORM, "gbgr"},
    {PIPE_FORMAT_B8G8_R8G8_UNORM, "bgrg"},
};

// The parts are combined without masks, so each must already lie within 0 to 255.
jit_value pack_opaque(const jit_value& r, const jit_value& g, const jit_value& b) {
  return (r | g << 8 | b << 16 | 0xff000000).as_uint();
}

// ITU-R BT.601 with studio range, in 8.8 fixed point.
jit_value yuv_to_rgba8(const jit_value& y, const jit_value& u, const jit_value& v) {
  // The 128 rounds the later shift by 8. Luma 235 gives 298 * 219 + 128 = 65390, or 255 after the
  // shift. The operands must be signed, as the differences can be negative.
  const jit_value luma = 298 * (y - 16) + 128, blue = u - 128, red = v - 128;
  const auto finish = [](const jit_value& sum) { return brelvm_vec_clamp(sum >> 8, 0, UINT8_MAX); };
  return pack_opaque(finish(luma + 409 * red), finish(luma - 100 * blue - 208 * red), finish(luma + 516 * blue));
}

}  // namespace

std::string_view brelvm_subsampled_pair_bytes(pipe_format format) {
  const pair_layout* layout = std::ranges::find(layouts, format, &pair_layout::format);
  return layout == std::end(layouts) ? std::string_view() : layout->bytes;
}

jit_value brelvm_fetch_subsampled_aos(const format_description& format, const brelvm_texel_address& at) {
  const std::string_view bytes = brelvm_subsampled_pair_bytes(format.format);
  if (bytes.empty()) return {};

  const jit_value pair = brelvm_gather(jit_u32, at.base, at.offsets);
  const auto sample = [&](char letter) {
    const auto byte = [&](size_t index) { return brelvm_vec_bit_field(pair, index * 8, 8).as_int(); };
    // In "uyvy", 'y' is found at 1 and 3, so the texel with `at.i` 1 reads byte 3; 'u' is found
    // only at 0, so both texels read that byte.
    const size_t left = bytes.find(letter), right = bytes.rfind(letter);
    return left == right ? byte(left) : brelvm_vec_select(at.i == 0, byte(left), byte(right));
  };
  if (format.colorspace == FORMAT_COLORSPACE_YUV) return yuv_to_rgba8(sample('y'), sample('u'), sample('v'));
  return pack_opaque(sample('r'), sample('g'), sample('b'));
}

}  // namespace brelind
