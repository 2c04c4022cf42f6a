// The formats whose four bytes hold two texels: each has one byte of its own, and they share the other two.
#include <algorithm>

#include "util/format/texel/routines.h"

namespace brelind {
namespace {

// Y, U and V; or G, R and B.
struct sample {
  uint8_t own, first_shared, second_shared;
};

// Keeps only the left texel's own byte, so `pack` has to encode the right one's separately. The
// mean rounds halves up, 10 and 13 giving 12, and the sum is an int, so 255 and 255 do not wrap.
sample with_mean_shared(sample left, sample right) {
  return {left.own, uint8_t((left.first_shared + right.first_shared + 1) / 2),
          uint8_t((left.second_shared + right.second_shared + 1) / 2)};
}

// ITU-R BT.601, studio range.
struct yuv_model {
  static constexpr int black = 16, neutral = 128;

  // The result is not clamped: with neutral shared bytes, an own byte of 235 gives 1.0 and 255
  // gives about 1.09.
  static void decode(sample s, rgba<float>& out) {
    constexpr float scale = 1.0f / 255;
    const float y = (s.own - black) * (255.0f / 219), u = s.first_shared - neutral, v = s.second_shared - neutral;
    out = {(y + 1.596f * v) * scale, (y - 0.391f * u - 0.813f * v) * scale, (y + 2.018f * u) * scale, 1.0f};
  }

  // Works in steps of 1/256, 298 being about 256 * 255 / 219. The clamp must come before the
  // narrowing: an own byte of 255 with neutral shared bytes reaches 278, which would wrap to 22.
  static void decode(sample s, rgba8& out) {
    const auto to_byte = [](int fixed) { return uint8_t(std::clamp((fixed + 128) >> 8, 0, 255)); };
    const int y = 298 * (s.own - black), u = s.first_shared - neutral, v = s.second_shared - neutral;
    out = {to_byte(y + 409 * v), to_byte(y - 100 * u - 208 * v), to_byte(y + 516 * u), 255};
  }

  static sample encode(rgba<float> color) {
    // Larger inputs could overflow the byte that `mix` returns; from 0 to 1, the own byte stays
    // within 16 to 235.
    for (float& x : color) x = clamp_nan_low(x, 0.0f, 1.0f);
    // The cast truncates toward zero before the offset is added. Full yellow has -111.9 for its
    // first shared value, which becomes -111 and is stored as 17; the byte overload rounds and
    // stores 16.
    const auto mix = [&](float r, float g, float b, int offset) {
      return uint8_t(int(255 * (r * color[0] + g * color[1] + b * color[2])) + offset);
    };
    return {mix(0.257f, 0.504f, 0.098f, black), mix(-0.148f, -0.291f, 0.439f, neutral),
            mix(0.439f, -0.368f, -0.071f, neutral)};
  }

  static sample encode(rgba8 color) {
    const auto mix = [&](int r, int g, int b, int offset) {
      return uint8_t(((r * color[0] + g * color[1] + b * color[2] + 128) >> 8) + offset);
    };
    return {mix(66, 129, 25, black), mix(-38, -74, 112, neutral), mix(112, -94, -18, neutral)};
  }

  template <class T>
  static sample encode_left(rgba<T> left, rgba<T> right) {
    return with_mean_shared(encode(left), encode(right));
  }
};

struct rgb_model {
  static void decode(sample s, rgba8& out) { out = {s.first_shared, s.own, s.second_shared, 255}; }
  static void decode(sample s, rgba<float>& out) {
    out = {unorm_to_float<8>(s.first_shared), unorm_to_float<8>(s.own), unorm_to_float<8>(s.second_shared), 1.0f};
  }

  static sample encode(rgba8 color) { return {color[1], color[0], color[2]}; }
  static sample encode(rgba<float> color) {
    return {uint8_t(float_to_unorm<8>(color[1])), uint8_t(float_to_unorm<8>(color[0])),
            uint8_t(float_to_unorm<8>(color[2]))};
  }

  static sample encode_left(rgba8 left, rgba8 right) { return with_mean_shared(encode(left), encode(right)); }
  // Averages red and blue before quantising, so they are rounded once, whereas the byte overload
  // averages values already encoded. Green comes from the left texel alone.
  static sample encode_left(rgba<float> left, rgba<float> right) {
    return encode(rgba<float>{(left[0] + right[0]) * 0.5f, left[1], (left[2] + right[2]) * 0.5f});
  }
};

// The parameters are byte positions. The right texel's own byte lies two after the left one's.
template <class Model, unsigned Own, unsigned FirstShared, unsigned SecondShared>
struct pair_format {
  static constexpr size_t block_bytes = 4;

  // `i` is the texel within the block, 0 or 1, not a column of the row: with Own at 1, texel 1
  // reads byte 3.
  template <class T>
  static void fetch(void* dst, const void* src, unsigned i, unsigned) {
    const uint8_t* block = static_cast<const uint8_t*>(src);
    rgba<T> color;
    Model::decode({block[Own + 2 * i], block[FirstShared], block[SecondShared]}, color);
    store_unaligned(dst, color);
  }

  template <class T>
  static void unpack(void* dst, const void* src, unsigned width) {
    for (size_t x = 0; x < width; ++x)
      fetch<T>(static_cast<uint8_t*>(dst) + x * sizeof(rgba<T>), static_cast<const uint8_t*>(src) + x / 2 * block_bytes,
               x % 2, 0);
  }

  template <class T>
  static void pack(void* dst, const void* src, unsigned width) {
    const auto texel = [&](size_t x) {
      return load_unaligned<rgba<T>>(static_cast<const uint8_t*>(src) + x * sizeof(rgba<T>));
    };
    uint8_t* block = static_cast<uint8_t*>(dst);
    for (size_t x = 0; x < width; x += 2, block += block_bytes) {
      // An odd width leaves the last texel without a partner. It is then paired with itself, which
      // preserves its shared values and avoids reading past the source row.
      const bool whole = x + 1 < width;
      const sample left = Model::encode_left(texel(x), texel(x + whole));
      block[Own] = left.own;
      // The last block is written in full even for an odd width, so a destination row needs (width
      // + 1) / 2 * 4 bytes: 8 for width 3.
      block[Own + 2] = whole ? Model::encode(texel(x + 1)).own : 0;
      block[FirstShared] = left.first_shared;
      block[SecondShared] = left.second_shared;
    }
  }

  static format_routines routines() {
    return {{.unpack_rgba_8unorm_rect = rect_of_rows<unpack<uint8_t>>, .unpack_rgba_rect = rect_of_rows<unpack<float>>},
            {.pack_rgba_8unorm = rect_of_rows<pack<uint8_t>>, .pack_rgba_float = rect_of_rows<pack<float>, word_step>},
            fetch<float>};
  }
};

}  // namespace

// UYVY stores U, Y, V, Y in byte order, hence 1, 0, 2. Exchanging the last two arguments swaps U
// and V.
void install_subsampled(format_routine_table& table) {
  table[PIPE_FORMAT_UYVY] = pair_format<yuv_model, 1, 0, 2>::routines();
  table[PIPE_FORMAT_VYUY] = pair_format<yuv_model, 1, 2, 0>::routines();
  table[PIPE_FORMAT_YUYV] = pair_format<yuv_model, 0, 1, 3>::routines();
  table[PIPE_FORMAT_YVYU] = pair_format<yuv_model, 0, 3, 1>::routines();
  table[PIPE_FORMAT_R8G8_B8G8_UNORM] = pair_format<rgb_model, 1, 0, 2>::routines();
}

}  // namespace brelind
