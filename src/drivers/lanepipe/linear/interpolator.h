// Interpolates one input of a linear shader along the rows of a rectangle, in 1.15 fixed point, and gives each row as
// normalised bytes in the colour buffer's channel order.
#pragma once

#include <array>

#include "drivers/lanepipe/codegen/linear_records.h"

namespace brelind {

struct lp_linear_interp : lp_linear_elem {
  static constexpr unsigned lanes = 8;  // two pixels of four channels
  using values = std::array<int16_t, lanes>;

  values current, step, row_step;  // of pixels 0 and 1 of the next row; step spans two pixels
  uint32_t width;                  // rounded up to whole groups
  alignas(LP_LINEAR_ROW_ALIGNMENT) uint8_t row[LP_LINEAR_MAX_WIDTH * LP_LINEAR_PIXEL_BYTES];

  // False if a used channel leaves [0, 1] anywhere in the rectangle. `swizzles` gives the byte of each channel.
  // Perspective inputs are multiplied by `oow`. Without `is_read` the rows are fetched but not looked at, and are
  // left unmade.
  bool setup(unsigned x, unsigned y, unsigned width, unsigned height, unsigned usage_mask, float oow, bool perspective,
             const lp_vec4& a0, const lp_vec4& dadx, const lp_vec4& dady, const std::array<uint8_t, 4>& swizzles,
             bool is_read = true);
};

}  // namespace brelind
