/*
 * Turns the plane equation of one shader input into rows of bytes, two pixels to a vector, by
 * adding fixed-point steps. Setup checks the rectangle, converts the start and the slopes, and
 * picks the row function kept in `fetch`: one that steps, one that repeats a single row, or one
 * that gives zeros. The stepping one keeps its place in `current`, so it must be called once for
 * each row, in order, and each call overwrites the row before.
 */
#include "drivers/lanepipe/linear/interpolator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr float fixed_one = 32767;  // 1.15 fixed point
constexpr unsigned channels = 4, fraction_bits = 7;

// A converted value, cut to what 16 bits hold.
int16_t to_fixed(float value, float lowest) {
  return int16_t(std::clamp(std::trunc(value * fixed_one), lowest, fixed_one));
}

using wrapping_lanes = uint16_t __attribute__((vector_size(16)));
using signed_lanes = int16_t __attribute__((vector_size(16)));
static_assert(sizeof(lp_linear_interp::values) == sizeof(wrapping_lanes));

wrapping_lanes load(const lp_linear_interp::values& values) {
  wrapping_lanes result;
  std::memcpy(&result, values.data(), sizeof result);
  return result;
}

// Two pixels from each, every lane to a byte with unsigned saturation.
void store_bytes(uint8_t* pixels, signed_lanes first, signed_lanes second) {
#ifdef __SSE2__
  // Shifting by 7 leaves the top eight bits of the fraction: 32767 becomes 255 and 16383 becomes
  // 127. The store needs `pixels` aligned to 16 bytes.
  _mm_store_si128(reinterpret_cast<__m128i*>(pixels), _mm_packus_epi16(_mm_srai_epi16(__m128i(first), fraction_bits),
                                                                       _mm_srai_epi16(__m128i(second), fraction_bits)));
#else
  for (unsigned lane = 0; lane < lp_linear_interp::lanes; ++lane) {
    pixels[lane] = uint8_t(std::clamp(first[lane] >> fraction_bits, 0, 255));
    pixels[lp_linear_interp::lanes + lane] = uint8_t(std::clamp(second[lane] >> fraction_bits, 0, 255));
  }
#endif
}

void compute_row(lp_linear_interp& interp) {
  const wrapping_lanes step = load(interp.step);
  wrapping_lanes value = load(interp.current);
  for (unsigned pixel = 0; pixel < interp.width; pixel += LP_LINEAR_GROUP) {
    const wrapping_lanes next = value + step;
    store_bytes(interp.row + pixel * channels, signed_lanes(value), signed_lanes(next));
    value = next + step;
  }
  // Starts from `current` again, since `value` has moved along the row.
  const wrapping_lanes start = load(interp.current) + load(interp.row_step);
  std::memcpy(interp.current.data(), &start, sizeof start);
}

const uint8_t* next_row(lp_linear_elem* self) {
  lp_linear_interp& interp = *static_cast<lp_linear_interp*>(self);
  compute_row(interp);
  return interp.row;
}

const uint8_t* same_row(lp_linear_elem* self) { return static_cast<lp_linear_interp*>(self)->row; }

const uint8_t* unmade_row(lp_linear_elem*) {
  alignas(LP_LINEAR_ROW_ALIGNMENT) static constexpr uint8_t zeros[LP_LINEAR_MAX_WIDTH * LP_LINEAR_PIXEL_BYTES] = {};
  return zeros;
}

}  // namespace

bool lp_linear_interp::setup(unsigned x, unsigned y, unsigned width, unsigned height, unsigned usage_mask, float oow,
                             bool perspective, const lp_vec4& a0, const lp_vec4& dadx, const lp_vec4& dady,
                             const std::array<uint8_t, 4>& swizzles, bool is_read) {
  const float scale = perspective ? oow : 1;
  bool varies_along_y = false;
  current = step = row_step = {};
  for (unsigned c : set_bits(usage_mask & bit_mask(channels))) {
    const float dx = dadx[c] * scale, dy = dady[c] * scale, a = a0[c] * scale + float(x) * dx + float(y) * dy;
    const float right = float(width - 1) * dx, down = float(height - 1) * dy;
    const float corners[] = {a, a + right, a + down, a + right + down};
    // A plane has its extremes at the corners, so four values settle the whole rectangle. The
    // negated test also refuses NaN.
    if (!(*std::ranges::min_element(corners) >= 0 && *std::ranges::max_element(corners) <= 1)) return false;

    // A slope beyond one passes the corner test only along a side one pixel long, where no pixel
    // uses it, so clamping it is harmless.
    const int16_t start = to_fixed(a, 0), across = to_fixed(dx, -fixed_one), along = to_fixed(dy, -fixed_one);
    const unsigned lane = swizzles[c];
    current[lane] = start;
    current[channels + lane] = int16_t(start + across);
    // Doubling wraps only for slopes above a half, as 32767 gives -2. Such a rectangle is at most
    // two pixels wide, so only padding pixels are affected.
    step[lane] = step[channels + lane] = int16_t(2 * across);
    row_step[lane] = row_step[channels + lane] = along;
    varies_along_y |= along != 0;
  }
  this->width = align_up(width, LP_LINEAR_GROUP);
  if (!is_read) {
    fetch = unmade_row;
  } else if (varies_along_y) {
    fetch = next_row;
  } else {
    // Needs the lanes and the rounded width set above.
    compute_row(*this);
    fetch = same_row;
  }
  return true;
}

}  // namespace brelind
