// The fixed tables of ASTC (Khronos Data Format Specification, ASTC). Our own decoder reads them, and they are packed
// so that a decoding shader can take them as buffer textures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "util/format/pipe_format.h"

namespace brelind {

// How a sequence stores each value: `bits` plain bits, below a trit or a quint if there is one.
template <class T>
struct astc_range {
  T bits, trit, quint;
  T offset;  // of the range's unquantised values, which are indexed by the stored value

  constexpr unsigned value_count() const { return (trit ? 3 : quint ? 5 : 1) << bits; }
  constexpr unsigned sequence_bits(unsigned count) const {
    return count * bits + (8 * count * trit + 4) / 5 + (7 * count * quint + 2) / 3;
  }
};

// The colour ranges from 256 values down to 6. The selection table leaves out the last.
inline constexpr unsigned astc_color_range_count = 17;

struct astc_tables {
  std::array<astc_range<uint16_t>, astc_color_range_count> color_ranges;
  std::array<uint8_t, 1192> color_values;
  // By the number of endpoint pairs less one and the bits available: the largest range that fits, or zeros.
  astc_range<uint16_t> color_range_selection[9][128];

  std::array<astc_range<uint8_t>, 16> weight_ranges;  // by range code; codes 0, 1, 8 and 9 are invalid
  std::array<uint8_t, 142> weight_values;             // 0 to 64

  // Five trits or three quints, three bits apart.
  std::array<uint16_t, 256> trits;
  std::array<uint16_t, 128> quints;
};

const astc_tables& astc_tables_get();

struct astc_lut_view {
  const void* data;
  size_t size;
  pipe_format format;
};

// The colour range selection, colour values, weight ranges, weight values, and the trits followed by the quints.
std::array<astc_lut_view, 5> astc_lut_views();

// Blocks of at most this many texels double their coordinates for the partition function.
inline constexpr unsigned astc_small_block_texels = 30;

unsigned astc_partition_index(unsigned seed, unsigned x, unsigned y, unsigned partition_count, bool small_block);

// An image of 32 x 32 tiles, one for each seed. A byte holds a texel's partition among two, three and four, in two
// bits each. It is built on first use and lives as long as the process.
struct astc_partition_table {
  std::span<const uint8_t> bytes;
  unsigned width, height;
};

astc_partition_table astc_partition_table_get(unsigned block_width, unsigned block_height);

}  // namespace brelind
