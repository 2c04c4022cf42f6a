/*
 * Builds the 8-bit sRGB tables at compile time and evaluates the curve at run time for single
 * floats. The three tables of 256 entries come from one double-precision decoding function, each
 * through its own rounding, while the table of line segments is written out. The encoding table
 * has no formula of its own: it searches the decoding function for the nearest code.
 */
#include "util/format/srgb.h"

#include <cmath>

namespace brelind {
namespace {

// Newton's method, since std::pow is not constexpr. `x` lies in (0, 1].
constexpr double fifth_root(double x) {
  // Starting at 1, which is never below the root for this range, the steps approach the root from
  // above and `root` stays positive, so the division is defined.
  double root = 1;
  for (int step = 0; step < 24; ++step) root = (4 * root + x / (root * root * root * root)) / 5;
  return root;
}

constexpr double decode(double x) {
  if (x <= 0.04045) return x / 12.92;
  const double base = (x + 0.055) / 1.055;
  // This is base^2.4, split into base^2 times the fifth root of base^2.
  return base * base * fifth_root(base * base);
}

constexpr double round_to_eight_digits(double x) {
  // Scales until eight digits stand before the point: 0.0003 needs 1e11, which gives 30000000.
  // Zero would never get there, hence the first test.
  double scale = 1e7;
  while (x > 0 && x * scale < 1e7) scale *= 10;
  return double(int64_t(x * scale + 0.5)) / scale;
}

template <class T, class Entry>
constexpr std::array<T, 256> tabulate(Entry entry) {
  std::array<T, 256> table{};
  // Entries are made in ascending order by one `entry` object, which the encoding table relies on.
  // The cast to an integer type truncates, so such an entry must do its own rounding.
  for (unsigned i = 0; i < table.size(); ++i) table[i] = T(entry(i / 255.0));
  return table;
}

}  // namespace

constinit const std::array<float, 256> srgb8_to_linear_float_table =
    tabulate<float>([](double x) { return round_to_eight_digits(decode(x)); });

constinit const std::array<uint8_t, 256> srgb8_to_linear8_table =
    tabulate<uint8_t>([](double x) { return 255 * decode(x) + 0.5; });

constinit const std::array<uint8_t, 256> linear8_to_srgb8_table = tabulate<uint8_t>([code = 0](double x) mutable {
  while (code < 255 && decode((code + 0.5) / 255) < x) ++code;
  return code;
});

// The last entry, 0x7c330723, has bias 31795 and slope 1827. At position 255 that makes 31795 *
// 512 + 1827 * 255 = 16744925, and shifting right by 16 gives 255.
constinit const std::array<uint32_t, 104> float_to_srgb8_table = {
    0x0073000d, 0x007a000d, 0x0080000d, 0x0087000d, 0x008d000d, 0x0094000d, 0x009a000d, 0x00a1000d, 0x00a7001a,
    0x00b4001a, 0x00c1001a, 0x00ce001a, 0x00da001a, 0x00e7001a, 0x00f4001a, 0x0101001a, 0x010e0033, 0x01280033,
    0x01410033, 0x015b0033, 0x01750033, 0x018f0033, 0x01a80033, 0x01c20033, 0x01dc0067, 0x020f0067, 0x02430067,
    0x02760067, 0x02aa0067, 0x02dd0067, 0x03110067, 0x03440067, 0x037800ce, 0x03df00ce, 0x044600ce, 0x04ad00ce,
    0x051400ce, 0x057b00c5, 0x05dd00bc, 0x063b00b5, 0x06970158, 0x07420142, 0x07e30130, 0x087b0120, 0x090b0112,
    0x09940106, 0x0a1700fc, 0x0a9500f2, 0x0b0f01cb, 0x0bf401ae, 0x0ccb0195, 0x0d950180, 0x0e56016e, 0x0f0d015e,
    0x0fbc0150, 0x10630143, 0x11070264, 0x1238023e, 0x1357021d, 0x14660201, 0x156601e9, 0x165a01d3, 0x174401c0,
    0x182401af, 0x18fe0331, 0x1a9602fe, 0x1c1502d2, 0x1d7e02ad, 0x1ed4028d, 0x201a0270, 0x21520256, 0x227d0240,
    0x239f0443, 0x25c003fe, 0x27bf03c4, 0x29a10392, 0x2b6a0367, 0x2d1d0341, 0x2ebe031f, 0x304d0300, 0x31d105b0,
    0x34a80555, 0x37520507, 0x39d504c5, 0x3c37048b, 0x3e7c0458, 0x40a8042a, 0x42bd0401, 0x44c20798, 0x488e071e,
    0x4c1c06b6, 0x4f76065d, 0x52a50610, 0x55ac05cc, 0x5892058f, 0x5b590559, 0x5e0c0a23, 0x631c0980, 0x67db08f6,
    0x6c55087f, 0x70940818, 0x74a007bd, 0x787d076c, 0x7c330723,
};

float srgb_to_linear_float(float x) {
  // The clamp also turns a NaN into 0. Above the linear part the power is computed in double and
  // narrowed once.
  x = clamp_nan_low(x, 0.0f, 1.0f);
  return x <= 0.04045f ? x / 12.92f : float(std::pow((x + 0.055) / 1.055, 2.4));
}

float linear_to_srgb_float(float x) {
  x = clamp_nan_low(x, 0.0f, 1.0f);
  return x < 0.0031308f ? 12.92f * x : float(1.055 * std::pow(double{x}, 1 / 2.4) - 0.055);
}

}  // namespace brelind
