// Serves one texture sample of a linear shader along the rows of a rectangle: the texels that each pixel of the next
// row samples, as normalised bytes in the colour buffer's channel order. Coordinates step in 16.16 fixed point; the
// filter is nearest or bilinear with 8-bit weights.
#pragma once

#include "drivers/lanepipe/codegen/linear_records.h"
#include "pipe/brelvm/core/jit_records.h"
#include "pipe/brelvm/sample/keys.h"

namespace brelind {

struct lp_linear_sampler : lp_linear_elem {
  // Of the texture's level that the view begins with.
  const uint8_t* texels;
  uint32_t texture_width, texture_height, stride;
  int32_t s, t;  // of the next row's first pixel
  int32_t dsdx, dsdy, dtdx, dtdy;
  int32_t width;
  int32_t rows_left;  // of the rectangle, the next one included
  bool axis_aligned;
  bool clamps;  // to the edge: some texels lie outside the texture
  alignas(LP_LINEAR_ROW_ALIGNMENT) uint32_t row[LP_LINEAR_MAX_WIDTH];

  // The two source rows that the last rows were blended from, filtered along x.
  alignas(LP_LINEAR_ROW_ALIGNMENT) uint32_t cached[2][LP_LINEAR_MAX_WIDTH];
  int32_t cached_row[2];
  unsigned next_slot;

  // False if the rectangle needs what the linear path does not do. `red_first`: the colour buffer's order. With
  // `exact`, only texels as they are will do, unfiltered.
  bool setup(const lp_linear_texture_op& op, const static_sampler_unit& unit, const brelvm_jit_texture& texture,
             unsigned x, unsigned y, unsigned width, unsigned height, const lp_vec4* a0, const lp_vec4* dadx,
             const lp_vec4* dady, bool red_first, bool exact = false);
};

// Whether the linear path can sample with this texture and sampler at all.
bool lp_linear_sampler_ok(const static_sampler_unit& unit);

// a + (b - a) * weight / 256, rounded to nearest, for each byte of two texels; the weight goes from 0 to 256.
uint32_t lp_linear_blend(uint32_t a, uint32_t b, unsigned weight);

}  // namespace brelind
