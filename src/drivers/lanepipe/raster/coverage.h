// Finds the samples of one tile that a primitive covers, in the form that fragment code takes: rows of 4x4 blocks.
// Each row is sorted, four blocks to an operation, into blocks outside, inside and on an edge. Those inside are shaded
// in runs without further tests; in the others the 16 pixels are tested together.
#pragma once

#include <bit>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "drivers/lanepipe/raster/commands.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace coverage {

// Only the signs matter, so the arithmetic is left to wrap.
using lanes = uint32_t __attribute__((vector_size(16)));

inline constexpr int block_size = LP_BLOCK_SIZE;
inline constexpr uint32_t whole_block = 0xffff;

inline unsigned negative_lanes(lanes values) {
#ifdef __SSE2__
  return _mm_movemask_ps(__m128(values));
#else
  return values[0] >> 31 | values[1] >> 31 << 1 | values[2] >> 31 << 2 | values[3] >> 31 << 3;
#endif
}

inline unsigned negative_pixels(const lanes (&rows)[block_size]) {
#ifdef __SSE2__
  return _mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(__m128i(rows[0]), __m128i(rows[1])),
                                           _mm_packs_epi32(__m128i(rows[2]), __m128i(rows[3]))));
#else
  unsigned mask = 0;
  for (int row = 0; row < block_size; ++row) mask |= negative_lanes(rows[row]) << row * block_size;
  return mask;
#endif
}

// The pixels of a block that lie in some of its columns, or rows.
inline constexpr uint16_t columns_from[] = {0xffff, 0xeeee, 0xcccc, 0x8888},
                          columns_to[] = {0x1111, 0x3333, 0x7777, 0xffff};
inline constexpr uint16_t rows_from[] = {0xffff, 0xfff0, 0xff00, 0xf000}, rows_to[] = {0x000f, 0x00ff, 0x0fff, 0xffff};

// A plane counted in whole pixels from the first block. Dropping the subpixel bits of a value keeps its sign, and
// every step from there is a whole number, so this is exact.
template <unsigned Samples>
struct edge {
  uint32_t start[Samples];
  uint32_t dx, dy;
  lanes across;  // from a block's first pixel to each of its top row

  void set(const lp_rast_plane& plane, int x, int y) {
    const int64_t corner = plane.c + (int64_t{plane.dx} * x + int64_t{plane.dy} * y) * LP_FIXED_ONE;
    for (unsigned sample = 0; sample < Samples; ++sample) {
      const auto offset = [&](int axis) {
        return Samples > 1 ? int64_t(lp_sample_positions[sample][axis] * LP_FIXED_ONE) : 0;
      };
      start[sample] = (corner + plane.dx * offset(0) + plane.dy * offset(1)) >> LP_SUBPIXEL_BITS;
    }
    dx = plane.dx;
    dy = plane.dy;
    across = lanes{0, dx, 2 * dx, 3 * dx};
  }

  // The value that `pick` prefers among all the samples of the first block.
  uint32_t extreme(auto pick) const {
    int32_t value = start[0];
    for (unsigned sample = 1; sample < Samples; ++sample) value = pick(value, int32_t(start[sample]));
    return value + (block_size - 1) * (uint32_t(pick(int32_t(dx), 0)) + uint32_t(pick(int32_t(dy), 0)));
  }
};

// Columns and rows count blocks from the one that holds the corner of the box.
template <unsigned Planes, unsigned Samples, typename Shade>
class walker {
 public:
  walker(const lp_rast_plane* planes, unsigned plane_mask, const lp_box& box, Shade shade)
      : shade_(shade),
        x_(box.x0 & -block_size),
        y_(box.y0 & -block_size),
        last_column_(unsigned(box.x1 - x_) / block_size),
        last_row_(unsigned(box.y1 - y_) / block_size),
        left_(columns_from[box.x0 - x_]),
        right_(columns_to[box.x1 & (block_size - 1)]),
        top_(rows_from[box.y0 - y_]),
        bottom_(rows_to[box.y1 & (block_size - 1)]) {
    for (edge<Samples>& edge : edges_) edge.set(planes[pop_lowest_bit(plane_mask)], x_, y_);
  }

  void walk() {
    // Sorting a handful of blocks costs more than testing their pixels.
    if (Planes == 0 || last_column_ > 1) return sort_and_shade_blocks();
    for (unsigned row = 0; row <= last_row_; ++row)
      for (unsigned column = 0; column <= last_column_; ++column) shade_partly(column, row);
  }

 private:
  static constexpr uint64_t each_sample = Samples > 1 ? 0x0001'0001'0001'0001 : 1;

  uint32_t box_rows(unsigned row) const {
    return (row == 0 ? top_ : whole_block) & (row == last_row_ ? bottom_ : whole_block);
  }
  uint32_t box_columns(unsigned column) const {
    return (column == 0 ? left_ : whole_block) & (column == last_column_ ? right_ : whole_block);
  }

  void shade(unsigned column, unsigned row, uint64_t mask, unsigned blocks) {
    shade_(x_ + column * block_size, y_ + row * block_size, mask, blocks);
  }

  [[gnu::always_inline]] void shade_partly(unsigned column, unsigned row) {
    uint64_t outside = 0;
    for (unsigned sample = 0; sample < Samples; ++sample) {
      lanes rows[block_size] = {};
      for (const edge<Samples>& edge : edges_) {
        lanes values = edge.across + (edge.start[sample] + (edge.dx * column + edge.dy * row) * block_size);
        for (lanes& any_negative : rows) any_negative |= values, values += edge.dy;
      }
      outside |= uint64_t{negative_pixels(rows)} << sample * LP_BLOCK_PIXELS;
    }
    if (const uint64_t mask = (box_columns(column) & box_rows(row)) * each_sample & ~outside)
      shade(column, row, mask, 1);
  }

  void sort_and_shade_blocks() {
    std::array<lanes, Planes> highest, lowest;  // in the first four blocks of the row
    for (unsigned i = 0; i < Planes; ++i) {
      const lanes across = edges_[i].across * block_size;
      highest[i] = across + edges_[i].extreme([](int32_t a, int32_t b) { return std::max(a, b); });
      lowest[i] = across + edges_[i].extreme([](int32_t a, int32_t b) { return std::min(a, b); });
    }
    const uint32_t in_box = bit_mask(last_column_ + 1);
    const uint32_t cut_by_box = uint32_t{left_ != whole_block} | uint32_t{right_ != whole_block} << last_column_;

    for (unsigned row = 0; row <= last_row_; ++row) {
      uint32_t outside = 0, cut = cut_by_box;
      for (unsigned column = 0; Planes && column <= last_column_; column += 4) {
        lanes misses = {}, crosses = {};
        for (unsigned i = 0; i < Planes; ++i) {
          const uint32_t offset = (edges_[i].dx * column + edges_[i].dy * row) * block_size;
          misses |= highest[i] + offset;
          crosses |= lowest[i] + offset;
        }
        outside |= negative_lanes(misses) << column;
        cut |= negative_lanes(crosses) << column;
      }
      for (unsigned column : set_bits(in_box & cut & ~outside)) shade_partly(column, row);
      // In a convex shape those that are inside lie side by side.
      if (const uint32_t inside = in_box & ~cut)
        shade(std::countr_zero(inside), row, box_rows(row) * each_sample,
              std::bit_width(inside) - std::countr_zero(inside));
    }
  }

  Shade shade_;
  const int x_, y_;
  const unsigned last_column_, last_row_;
  const uint32_t left_, right_, top_, bottom_;
  std::array<edge<Samples>, Planes> edges_;
};

}  // namespace coverage

// Calls `shade(x, y, mask, blocks)`, as lp_fs_jit_function takes them, for what lies in the box and inside the planes
// of the mask. The box is not empty and lies in one tile, which those planes cut or at least come near.
template <unsigned Samples, typename Shade>
void lp_cover(const lp_rast_plane* planes, unsigned plane_mask, const lp_box& box, Shade shade) {
  constexpr uint8_t plane_counts[1 << LP_MAX_PLANES] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  switch (plane_counts[plane_mask]) {
    case 0: return coverage::walker<0, Samples, Shade>(planes, plane_mask, box, shade).walk();
    case 1: return coverage::walker<1, Samples, Shade>(planes, plane_mask, box, shade).walk();
    case 2: return coverage::walker<2, Samples, Shade>(planes, plane_mask, box, shade).walk();
    case 3: return coverage::walker<3, Samples, Shade>(planes, plane_mask, box, shade).walk();
    default: return coverage::walker<4, Samples, Shade>(planes, plane_mask, box, shade).walk();
  }
}

}  // namespace brelind
