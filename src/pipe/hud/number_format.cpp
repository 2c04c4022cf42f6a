/*
 * Turns a value into short text for display: it is divided down through the units of its kind,
 * printed with as many decimals as its size calls for, and followed by the unit.
 */
#include <cmath>
#include <cstdio>

#include "pipe/hud/hud_private.h"

namespace brelind {
namespace {

struct unit_family {
  double divisor;
  unsigned max_steps;
  std::array<const char*, 7> units;
};

constexpr unit_family counts = {1000, 6, {"", " k", " M", " G", " T", " P", " E"}};

// By pipe_driver_query_type.
constexpr unit_family unit_families[] = {
    counts,
    counts,
    {0, 0, {""}},
    {0, 0, {"%"}},
    {1024, 6, {" B", " KB", " MB", " GB", " TB", " PB", " EB"}},
    {1000, 2, {" us", " ms", " s"}},
    {1000, 3, {" Hz", " KHz", " MHz", " GHz"}},
    {0, 0, {" (-dBm)"}},
    {0, 0, {" C"}},
    {1000, 1, {" mV", " V"}},
    {1000, 1, {" mA", " A"}},
    {1000, 1, {" mW", " W"}},
};

// Whether the value equals its truncation to a 32-bit integer.
bool is_whole(double value) { return value >= INT32_MIN && value <= INT32_MAX && value == std::trunc(value); }

}  // namespace

const char* hud_value_precision(double d) {
  constexpr double exact_limit = 4503599627370496.0;  // 2^52: beyond it every double is whole
  // Rounding to thousandths first keeps tiny noise from forcing decimals: 2.0000001 becomes 2 and
  // takes "%.0f".
  if (!is_whole(d * 1000) && std::fabs(d * 1000) < exact_limit) d = std::round(d * 1000) / 1000;
  if (d >= 1000 || is_whole(d)) return "%.0f";
  if (d >= 100 || is_whole(d * 10)) return "%.1f";
  if (d >= 10 || is_whole(d * 100)) return "%.2f";
  return "%.3f";
}

std::string hud_format_value(pipe_driver_query_type kind, double value) {
  // A kind past the table's end is shown as a plain count.
  const unit_family& family = size_t(kind) < std::size(unit_families) ? unit_families[kind] : counts;
  unsigned unit = 0;
  // The test is strict, so 1000 stays "1000" while 1500 becomes "1.5 k". Families with max_steps 0
  // do not enter the loop, so their zero divisor is not used.
  while (unit < family.max_steps && value > family.divisor) {
    value /= family.divisor;
    ++unit;
  }
  char text[64];
  const int length = std::snprintf(text, sizeof text, hud_value_precision(value), value);
  if (length <= 0) return {};
  return std::string(text) + family.units[unit];
}

}  // namespace brelind
