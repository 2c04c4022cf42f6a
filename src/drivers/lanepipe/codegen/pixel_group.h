// The pixels that fragment code shades side by side: one 2x2 quad in four lanes, two next to each other in eight, a
// 4x4 block in sixteen, or two blocks next to each other in thirty-two.
#pragma once

#include <vector>

#include "drivers/lanepipe/codegen/jit_records.h"
#include "pipe/brelvm/core/record.h"
#include "util/format/description.h"

namespace brelind {

using lp_thread_ptr = jit_ptr<lp_rast_thread_data>;

struct lp_pixel_group {
  // Lanes go by quads of 2x2 pixels, left to right along two rows; 16 lanes are two such bands, one above the other,
  // which make a block, and 32 are a block and the one to its right.
  static constexpr unsigned band_lanes = 8, block_lanes = 16, max_height = LP_BLOCK_SIZE;
  static constexpr unsigned column_of(unsigned lane) {
    return lane / block_lanes * LP_BLOCK_SIZE + lane % band_lanes / 4 * 2 + lane % 2;
  }
  static constexpr unsigned row_of(unsigned lane) { return lane % block_lanes / band_lanes * 2 + lane / 2 % 2; }

  jit_value x, y;  // of the top left pixel
  unsigned length;
  bool one_row;  // the targets have no second row

  unsigned height() const { return length > band_lanes ? max_height : 2; }
  unsigned width() const { return length / height(); }
  unsigned lane_at(unsigned column, unsigned row) const {
    return column / LP_BLOCK_SIZE * block_lanes + row / 2 * band_lanes + column % LP_BLOCK_SIZE / 2 * 4 + row % 2 * 2 +
           column % 2;
  }
  // A constant with `of_lane(i)` in lane i.
  jit_value per_lane(brelvm_vec_type type, auto of_lane) const {
    std::vector<jit_operand> lanes;
    for (unsigned i = 0; i < length; ++i) lanes.push_back(of_lane(i));
    return x.state().constants(type.lanes(length), lanes);
  }
};

// One sample of a group's pixels in a target. Word k holds bits 32k and up of each lane's pixel. Nothing is read
// until `words` is called, so that a store that covers every lane need not read what it replaces.
class lp_stored_pixels {
 public:
  lp_stored_pixels(const lp_pixel_group& group, const jit_ptr<lp_jit_target>& target, const format_description& format,
                   const jit_value& sample);

  const format_description& format() const { return format_; }
  // Read where they are called.
  std::vector<jit_value> words() const;
  // Of all the lanes.
  void store(jit_list<jit_value> words) const;

 private:
  const lp_pixel_group group_;
  const format_description& format_;
  // A pixel is taken apart into the widest integers that make it up.
  const unsigned part_bits_, parts_;
  std::array<jit_value, lp_pixel_group::max_height> rows_;
};

}  // namespace brelind
