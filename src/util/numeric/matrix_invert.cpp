/*
 * Applies to an identity matrix the row operations that would turn the input into the identity,
 * which makes it the inverse. A downward sweep clears below each pivot, then an upward sweep
 * clears above. All work happens in a local copy that is written out last, which is why `out` may
 * be `in`.
 */
#include "util/numeric/matrix_invert.h"

#include <array>
#include <cmath>
#include <utility>

namespace brelind {
namespace {

constexpr int order = 4;

// A row of the matrix, followed by that row of what becomes the inverse.
using augmented_row = std::array<float, 2 * order>;

void subtract_multiple(augmented_row& row, const augmented_row& pivot, float factor, int first_column) {
  for (int column = first_column; column < 2 * order; ++column)
    if (pivot[column] != 0.0f) row[column] -= factor * pivot[column];
}

}  // namespace

// Gauss-Jordan elimination with partial pivoting.
bool matrix_invert_general(std::span<float, 16> out, std::span<const float, 16> in) {
  augmented_row rows[order] = {};
  for (int r = 0; r < order; ++r) {
    for (int c = 0; c < order; ++c) rows[r][c] = in[c * order + r];
    rows[r][order + r] = 1.0f;
  }

  for (int c = 0; c < order; ++c) {
    // One bubble pass lifts the largest remaining entry of column c to row c, so the factors used
    // below it are at most 1 in size.
    for (int r = order - 1; r > c; --r)
      if (std::fabs(rows[r][c]) > std::fabs(rows[r - 1][c])) std::swap(rows[r], rows[r - 1]);
    if (rows[c][c] == 0.0f) return false;
    for (int r = c + 1; r < order; ++r) subtract_multiple(rows[r], rows[c], rows[r][c] / rows[c][c], c + 1);
  }

  for (int c = order - 1; c >= 0; --c) {
    const float scale = 1.0f / rows[c][c];
    for (int column = order; column < 2 * order; ++column) rows[c][column] *= scale;
    for (int r = 0; r < c; ++r) subtract_multiple(rows[r], rows[c], rows[r][c], order);
  }

  for (int r = 0; r < order; ++r)
    for (int c = 0; c < order; ++c) out[c * order + r] = rows[r][order + c];
  return true;
}

}  // namespace brelind
