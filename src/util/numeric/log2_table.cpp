#include "util/numeric/log2_table.h"

#include <numbers>

namespace brelind {
namespace {

// ln x = 2 artanh((x - 1) / (x + 1)), whose series reaches double precision within twenty terms for x from 1 to 2.
constexpr double constant_log2(double x) {
  const double ratio = (x - 1) / (x + 1);
  double sum = 0, power = ratio;
  for (int odd = 1; odd < 40; odd += 2, power *= ratio * ratio) sum += power / odd;
  return 2 * sum * std::numbers::log2e;
}

}  // namespace

constinit decltype(log2_table) log2_table = [] {
  std::remove_const_t<decltype(log2_table)> table;
  for (unsigned i = 0; i < table.size(); ++i) table[i] = float(constant_log2(1 + double(i) / (1 << log2_table_bits)));
  return table;
}();

}  // namespace brelind
