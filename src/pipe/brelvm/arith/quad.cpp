/*
 * Computes differences between the pixels of each 2x2 quad, and regroups quads into rows, purely
 * by shuffling lanes and subtracting.
 */
#include "pipe/brelvm/arith/quad.h"

#include "pipe/brelvm/arith/shuffle.h"

namespace brelind {

jit_value brelvm_ddx(const jit_value& value) {
  // Without a whole quad there is no neighbour to subtract, so the derivative is zero.
  if (value.length() < BRELVM_QUAD_SIZE) return value.like(0);
  return brelvm_swizzle_repeat(value, {1, 1, 3, 3}) - brelvm_swizzle_repeat(value, {0, 0, 2, 2});
}

jit_value brelvm_ddy(const jit_value& value) {
  if (value.length() < BRELVM_QUAD_SIZE) return value.like(0);
  return brelvm_swizzle_repeat(value, {2, 3, 2, 3}) - brelvm_swizzle_repeat(value, {0, 1, 0, 1});
}

jit_value brelvm_packed_ddx_ddy(const jit_value& a, const jit_value& b) {
  // With 4 lanes the origins are 0, 0, 4, 4 and the neighbours 1, 2, 5, 6, where 4 and up index
  // `b`.
  const auto origin = [&](unsigned i) { return i / 4 * 4 + i / 2 % 2 * a.length(); };
  const jit_value neighbours = brelvm_shuffle(a, b, a.length(), [&](unsigned i) { return origin(i) + 1 + i % 2; });
  return neighbours - brelvm_shuffle(a, b, a.length(), origin);
}

std::array<jit_value, 2> brelvm_quad_twiddle(const jit_value& left, const jit_value& right) {
  const unsigned length = left.length(), half = length / 2;
  // For 4 lanes the rows are 0, 1, 4, 5 and 2, 3, 6, 7; doing it twice restores the input.
  const auto row = [&](unsigned start) {
    return brelvm_shuffle(left, right, length, [&](unsigned i) { return start + i % half + i / half * length; });
  };
  return {row(0), row(half)};
}

}  // namespace brelind
