/*
 * Emits the code that turns a coordinate along one axis into the number of the nearest texel, or
 * into two neighbours and the weight of the second. The coordinate is first brought to texels or
 * to whole textures, with the offset added, then limited or folded as a float, and made an integer
 * last. Linear filtering subtracts half a texel, because the centre of texel n lies at n + 0.5.
 * Modes that reach the border leave numbers outside the level as they are.
 */
#include "pipe/brelvm/sample/wrap.h"

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/rounding.h"

namespace brelind {
namespace {

// The coordinate in texels, plus `shift`.
jit_value in_texels(const wrap_axis& axis, const jit_value& coordinate, double shift = 0) {
  // A normalized 0.5 on 8 texels with an offset of 1 and a shift of -0.5 gives 4.5.
  const jit_value added = axis.offset.exists() ? axis.offset.to_float() + shift : coordinate.like(shift);
  return axis.normalized ? brelvm_vec_mad(coordinate, axis.size.to_float(), added) : coordinate + added;
}

// The coordinate in whole textures.
jit_value in_periods(const wrap_axis& axis, const jit_value& coordinate) {
  if (!axis.normalized) return in_texels(axis, coordinate) / axis.size.to_float();
  return axis.offset.exists() ? coordinate + axis.offset.to_float() / axis.size.to_float() : coordinate;
}

// In texels within one period on either side of zero: the mirrored image lies on the negative side.
jit_value folded(const wrap_axis& axis, const jit_value& coordinate) {
  // The mirrored pattern repeats every two textures, hence the halves. On 8 texels 1.25 becomes
  // 0.625, less its rounded value -0.375, times 16 is -6; its absolute value 6 is the mirror image
  // of 10.
  const jit_value halves = in_periods(axis, coordinate) * 0.5;
  return (halves - brelvm_vec_round(halves)) * (axis.size.to_float() * 2);
}

// A NaN goes to the first texel.
jit_value clamp_to_centres(const wrap_axis& axis, const jit_value& texels) {
  return brelvm_vec_min(brelvm_vec_max(texels, 0), (axis.size - 1).to_float());
}

// 2.75 gives texels 2 and 3 with a weight of 0.75. Nothing is limited here, so that is left to the
// caller.
texel_pair pair_at(const jit_value& texels) {
  const auto [first, weight] = brelvm_vec_ifloor_fract(texels);
  return {first, first + 1, weight};
}

// Past either end the weight is 0, so the edge texel alone counts: on 8 texels 9.5 gives 7, 7 and
// 0, while -0.3 gives 0, 1 and 0. Truncation equals the floor because the clamped value is not
// negative.
texel_pair pair_inside(const wrap_axis& axis, const jit_value& texels) {
  const jit_value inside = clamp_to_centres(axis, texels), first = inside.to_int();
  return {first, brelvm_vec_min(first + 1, axis.size - 1), inside - first.to_float()};
}

// Wraps each texel on its own: clamped to the edge, after mirroring about zero if `mirrors`.
texel_pair gathered_pair(const wrap_axis& axis, const jit_value& texels, bool mirrors) {
  const jit_value size = axis.size.to_float();
  // The clamp keeps infinities within the integer's range and still leaves one texel outside at
  // either end.
  texel_pair pair = pair_at(brelvm_vec_clamp(texels, -size - 1, size));
  // The exclusive or with the sign maps -1 to 0 and -3 to 2. For -0.3 clamped to the edge both
  // texels become 0, where `pair_inside` would name texel 1, which a gather would show.
  for (jit_value* texel : {&pair.first, &pair.second})
    *texel = brelvm_vec_min(mirrors ? *texel ^ *texel >> 31 : brelvm_vec_max(*texel, 0), axis.size - 1);
  return pair;
}

texel_pair repeated_pair(const wrap_axis& axis, const jit_value& coordinate) {
  const jit_value last = axis.size - 1;
  // The mask wraps negative numbers as well: -1 & 7 is 7.
  if (axis.power_of_two) {
    const texel_pair pair = pair_at(in_texels(axis, coordinate, -0.5));
    return {pair.first & last, pair.second & last, pair.weight};
  }
  // On 5 texels 0.05 gives -0.25: the first texel, -1, is huge as an unsigned number and becomes
  // 4, the second is 0. At 0.95 the value is 4.25, and the second texel, 5, returns to 0.
  const texel_pair pair =
      pair_at(brelvm_vec_mad(brelvm_vec_fract_safe(in_periods(axis, coordinate)), axis.size.to_float(), -0.5));
  return {brelvm_vec_min(pair.first.as_uint(), last).as_int(), brelvm_vec_select(pair.second > last, 0, pair.second),
          pair.weight};
}

}  // namespace

jit_value brelvm_wrap_nearest(const wrap_axis& axis, const jit_value& coordinate) {
  switch (axis.mode) {
    case PIPE_TEX_WRAP_REPEAT:
      if (axis.power_of_two) return brelvm_vec_ifloor(in_texels(axis, coordinate)) & (axis.size - 1);
      return (brelvm_vec_fract_safe(in_periods(axis, coordinate)) * axis.size.to_float()).to_int();
    case PIPE_TEX_WRAP_CLAMP:
    case PIPE_TEX_WRAP_CLAMP_TO_EDGE: return clamp_to_centres(axis, in_texels(axis, coordinate)).to_int();
    // The floor matters here: truncation would move -0.5 to texel 0 rather than to the border at
    // -1.
    case PIPE_TEX_WRAP_CLAMP_TO_BORDER: return brelvm_vec_ifloor(in_texels(axis, coordinate));
    case PIPE_TEX_WRAP_MIRROR_REPEAT: return clamp_to_centres(axis, brelvm_vec_abs(folded(axis, coordinate))).to_int();
    case PIPE_TEX_WRAP_MIRROR_CLAMP_TO_BORDER: return brelvm_vec_itrunc(brelvm_vec_abs(in_texels(axis, coordinate)));
    default:
      // Compared unsigned, the integer that a NaN truncates to lies past the last texel, which it reads.
      return brelvm_vec_min(brelvm_vec_itrunc(brelvm_vec_abs(in_texels(axis, coordinate))).as_uint(), axis.size - 1)
          .as_int();
  }
}

texel_pair brelvm_wrap_linear(const wrap_axis& axis, const jit_value& coordinate, bool is_gather) {
  switch (axis.mode) {
    case PIPE_TEX_WRAP_REPEAT: return repeated_pair(axis, coordinate);
    case PIPE_TEX_WRAP_CLAMP:
      // The results run from -0.5 to size - 0.5, so the border can have at most half of the
      // weight.
      return pair_at(brelvm_vec_clamp(in_texels(axis, coordinate), 0, axis.size.to_float()) - 0.5);
    case PIPE_TEX_WRAP_CLAMP_TO_BORDER: return pair_at(in_texels(axis, coordinate, -0.5));
    case PIPE_TEX_WRAP_MIRROR_CLAMP:
      return pair_at(brelvm_vec_min(brelvm_vec_abs(in_texels(axis, coordinate)), axis.size.to_float()) - 0.5);
    case PIPE_TEX_WRAP_MIRROR_CLAMP_TO_BORDER: return pair_at(brelvm_vec_abs(in_texels(axis, coordinate)) - 0.5);
    case PIPE_TEX_WRAP_CLAMP_TO_EDGE: {
      // A NaN reads the last texel.
      const jit_value texels = brelvm_vec_min(in_texels(axis, coordinate), axis.size.to_float()) - 0.5;
      return is_gather ? gathered_pair(axis, texels, false) : pair_inside(axis, texels);
    }
    case PIPE_TEX_WRAP_MIRROR_CLAMP_TO_EDGE:
      // A NaN reads the last texel, as when clamped to the edge.
      if (!is_gather)
        return pair_inside(axis,
                           brelvm_vec_min(brelvm_vec_abs(in_texels(axis, coordinate)), axis.size.to_float()) - 0.5);
      [[fallthrough]];
    default: {
      const jit_value texels =
          axis.mode == PIPE_TEX_WRAP_MIRROR_REPEAT ? folded(axis, coordinate) : in_texels(axis, coordinate);
      // A gather passes the signed value, so each texel is mirrored by itself: -2.2 gives 2 and
      // then 1, in the order of the mirrored image. The filter works on the absolute value and
      // gets 1 and 2.
      return is_gather ? gathered_pair(axis, texels - 0.5, true) : pair_inside(axis, brelvm_vec_abs(texels) - 0.5);
    }
  }
}

}  // namespace brelind
