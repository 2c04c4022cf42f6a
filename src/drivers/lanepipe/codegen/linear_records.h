// The records of the linear path, through which the host and a variant's span function meet. A span function shades
// one row of a rectangle in normalised bytes, four pixels at a time, from rows of interpolated inputs and of texels
// that the host prepares. This header needs no LLVM.
#pragma once

#include <cstdint>

#include "drivers/lanepipe/codegen/jit_records.h"
#include "drivers/lanepipe/codegen/linear_shader.h"
#include "util/format/pipe_format.h"

namespace brelind {

struct lp_fragment_state;

// The colour buffers and textures of the linear path hold four normalised bytes, red first or blue first.
constexpr bool lp_linear_is_red_first(pipe_format format) {
  return format == PIPE_FORMAT_R8G8B8A8_UNORM || format == PIPE_FORMAT_R8G8B8X8_UNORM;
}
constexpr bool lp_linear_is_blue_first(pipe_format format) {
  return format == PIPE_FORMAT_B8G8R8A8_UNORM || format == PIPE_FORMAT_B8G8R8X8_UNORM;
}
constexpr bool lp_linear_is_byte_format(pipe_format format) {
  return lp_linear_is_red_first(format) || lp_linear_is_blue_first(format);
}

inline constexpr unsigned LP_LINEAR_MAX_WIDTH = 64;  // of a row that a span function shades: a tile's
inline constexpr unsigned LP_LINEAR_GROUP = 4;       // pixels that a span function shades at a time
inline constexpr unsigned LP_LINEAR_PIXEL_BYTES = 4;
// Of the rows that `fetch` gives, so that the host may store whole groups of them in one step.
inline constexpr unsigned LP_LINEAR_ROW_ALIGNMENT = 16;

// An interpolator or a sampler. Each begins with `fetch`, which gives the next row: LP_LINEAR_MAX_WIDTH pixels of four
// bytes in the colour buffer's order, of which the row's width, rounded up to whole groups, may be read.
struct lp_linear_elem {
  using fetch_function = const uint8_t* (*)(lp_linear_elem* self);
  fetch_function fetch;
};

struct lp_linear_span_context {
  const uint8_t* constants;  // one byte for each word of constant buffer 0
  lp_linear_elem* tex[LP_LINEAR_MAX_TEXTURES];
  lp_linear_elem* inputs[LP_LINEAR_MAX_INPUTS];  // by driver location
  uint8_t* color0;                               // the row's first pixel
  uint32_t blend_color;                          // as one pixel of the colour buffer
  uint8_t alpha_ref_value;
};

// Shades `width` pixels from `color0` on. x and y are unused.
using lp_linear_span_function = uint8_t*(lp_linear_span_context* context, int32_t x, int32_t y, int32_t width);

// Of the coefficients: the position's, whose w divides perspective inputs, come first, then those of each input.
inline constexpr unsigned LP_LINEAR_POSITION_ATTRIBUTE = 0, LP_LINEAR_FIRST_INPUT_ATTRIBUTE = 1,
                          LP_LINEAR_W_CHANNEL = 3;

// Shades a rectangle of a primitive with `state`, in framebuffer pixels, whose colour buffer 0 begins at `color` with
// rows `stride` bytes apart; false if it cannot, and has not touched a pixel. A rectangle wider than
// LP_LINEAR_MAX_WIDTH is shaded in stretches of that many columns from x on, row by row across them, each as a
// rectangle of its own would be. The coefficients are those of
// lp_rast_thread_data. With `streams`, nothing reads the rectangle's pixels again soon, and those that it replaces may
// be stored past the caches; the caller then calls streaming_store_fence() before another thread may read them.
using lp_fs_linear_function = bool(const lp_fragment_state& state, unsigned x, unsigned y, unsigned width,
                                   unsigned height, const lp_vec4* a0, const lp_vec4* dadx, const lp_vec4* dady,
                                   uint8_t* color, unsigned stride, bool streams);

}  // namespace brelind
