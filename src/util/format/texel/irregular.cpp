// The formats of one texel per block that no rule per channel describes.
#include <algorithm>
#include <cmath>

#include "util/format/packed_float.h"
#include "util/format/texel/routines.h"

namespace brelind {
namespace {

// Wraps a pair of conversion functions, passed as template arguments, as a texel type. The packed
// word has no alpha: unpacking supplies 1 or 255, and packing ignores the fourth component. The
// 8-bit paths go through floats.
template <auto Decode, auto Encode>
struct packed_float_texel {
  using stored = uint32_t;

  static rgba<float> to_float(stored word) {
    const auto [red, green, blue] = Decode(word);
    return {red, green, blue, 1.0f};
  }
  static rgba8 to_8unorm(stored word) {
    const auto [red, green, blue] = Decode(word);
    return {uint8_t(float_to_unorm<8>(red)), uint8_t(float_to_unorm<8>(green)), uint8_t(float_to_unorm<8>(blue)), 255};
  }
  static stored from_float(rgba<float> color) { return Encode(color[0], color[1], color[2]); }
  static stored from_8unorm(rgba8 color) {
    return Encode(unorm_to_float<8>(color[0]), unorm_to_float<8>(color[1]), unorm_to_float<8>(color[2]));
  }
};

// Two components of a unit vector; blue is the third.
struct normal_texel {
  using stored = std::array<int8_t, 2>;
  static constexpr int one = INT8_MAX;

  // Negative values become 0 and the division truncates: 127 gives 255, and 64 gives 128.
  static uint8_t widen(int value) { return std::max(value, 0) * 255 / one; }
  // Solves x^2 + y^2 + z^2 = 127^2 for a z that is not negative. Red 100 and green 0 leave 6129,
  // whose root truncates to 78 and widens to 156. The inner limit keeps the root defined when the
  // stored pair is longer than a unit vector.
  static uint8_t blue(stored texel) {
    return widen(int(std::sqrt(float(std::max(one * one - texel[0] * texel[0] - texel[1] * texel[1], 0)))));
  }
  // Truncates toward zero, so 0.5 gives 63; a NaN gives -127.
  static int8_t narrow(float x) { return int8_t(clamp_nan_low(x, -1.0f, 1.0f) * one); }

  static rgba<float> to_float(stored texel) {
    return {texel[0] * (1.0f / one), texel[1] * (1.0f / one), unorm_to_float<8>(blue(texel)), 1.0f};
  }
  static rgba8 to_8unorm(stored texel) { return {widen(texel[0]), widen(texel[1]), blue(texel), 255}; }
  static stored from_float(rgba<float> color) { return {narrow(color[0]), narrow(color[1])}; }
  // Halving maps 0..255 to 0..127, so this path never stores a negative component. Blue is
  // dropped, since unpacking derives it again.
  static stored from_8unorm(rgba8 color) { return {int8_t(color[0] >> 1), int8_t(color[1] >> 1)}; }
};

// Works for any `Texel` with a `stored` type and these four conversions. Unpackers are installed
// as rows, packers as rectangles made of rows, and the fetch reuses the float row.
template <class Texel>
format_routines routines() {
  using stored = typename Texel::stored;
  return {{.unpack_rgba_8unorm = map_row<stored, Texel::to_8unorm>, .unpack_rgba = map_row<stored, Texel::to_float>},
          {.pack_rgba_8unorm = rect_of_rows<map_row<rgba8, Texel::from_8unorm>>,
           .pack_rgba_float = rect_of_rows<map_row<rgba<float>, Texel::from_float>, word_step>},
          fetch_by_row<map_row<stored, Texel::to_float>>};
}

}  // namespace

// Each assignment replaces the whole entry of its format, including anything installed there
// before.
void install_irregular(format_routine_table& table) {
  table[PIPE_FORMAT_R11G11B10_FLOAT] = routines<packed_float_texel<r11g11b10f_to_float3, float3_to_r11g11b10f>>();
  table[PIPE_FORMAT_R9G9B9E5_FLOAT] = routines<packed_float_texel<rgb9e5_to_float3, float3_to_rgb9e5>>();
  table[PIPE_FORMAT_R8G8Bx_SNORM] = routines<normal_texel>();
}

}  // namespace brelind
