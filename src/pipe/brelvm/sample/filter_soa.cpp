/*
 * Emits the code that turns the texel positions of a footprint into one filtered color, with each
 * component held as a vector over the lanes. sample() reads every texel through read_texel(),
 * mends missing cube corners, then either returns four gathered values or folds the texels axis by
 * axis with blend(). A texel has one component when it is compared or gathered and four otherwise,
 * and finish() widens the result to four. Residency travels apart from the colors, in the variable
 * of the context.
 */
#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/sample/border.h"
#include "pipe/brelvm/sample/filter.h"
#include "pipe/brelvm/sample/view_swizzle.h"

namespace brelind {
namespace {

// Copies only the coordinates of axes whose wrap mode can reach the border; the others stay
// non-existent, so they take no part in the test. read_texel() takes a result that does not exist
// to mean that no lane needs the border color.
jit_value reaches_border(const sample_context& context, const texel_layout& layout, const texel_coords& at) {
  const static_sampler_key& key = context.sampler_key;
  texel_coords tested;
  for (unsigned axis = 0; axis < context.dimensions(); ++axis)
    if (wrap_mode_uses_border_color(context.wrap(axis), key.min_img_filter, key.mag_img_filter))
      tested[axis] = at[axis];
  return layout.outside(tested);
}

// What is filtered of a texel: the outcome of a comparison, the component to gather, or all four.
filtered_color read_texel(const sample_context& context, const texel_layout& layout, const texel_coords& at) {
  const jit_value outside = reaches_border(context, layout, at);
  const brelvm_texel_address address = layout.address(at, outside);
  // Residency is and-ed over all texels of the lookup, so a single texel that is not resident
  // clears its lane for good.
  if (context.resident.exists()) context.resident.store(context.resident.load() & layout.resident(address));
  jit_vec4 texel = brelvm_read_texels(context.texture_key, context.texture, address);
  // The border color goes in before the comparison and the gather below, so both see it as if it
  // had been read.
  if (outside.exists()) texel = brelvm_apply_border_color(context, texel, outside);

  if (context.sampler_key.compare_mode) {
    const pipe_compare_func func = context.sampler_key.compare_func;
    // An ordered comparison fails if an operand is NaN, yet NaN does differ from every number, so
    // not-equal takes the other function.
    const auto compare = func == PIPE_FUNC_NOTEQUAL ? brelvm_vec_compare : brelvm_vec_compare_ordered;
    // The mask of all ones or all zeros keeps or clears the bits of 1.0, giving 1.0 or 0.0. The
    // reference is the left operand: PIPE_FUNC_LESS passes where it is below the texel.
    return {texel[0].like(1.0) & compare(func, context.request.depth_reference, texel[0])};
  }
  if (context.is_gather())
    return {
        brelvm_view_swizzle_pick(texel, context.texture_key, context.texture, context.request.key.gather_component)};
  return {texel.begin(), texel.end()};
}

// The texel that is missing at a corner of the cube becomes the average of the three that meet there.
void average_corners(std::vector<filtered_color>& texels, std::span<const jit_value> beyond_corner) {
  jit_value any_corner;
  for (const jit_value& beyond : beyond_corner) any_corner |= beyond;
  const size_t components = texels[0].size();
  std::vector<jit_value> values;
  // The order is component first, then texel: with four texels, component 1 of texel 2 is
  // values[6]. The branch and the loop that copies back must keep to it.
  for (size_t c = 0; c < components; ++c)
    for (const filtered_color& texel : texels) values.push_back(texel[c]);

  values = brelvm_update_if(
      any_corner.any(), values,
      [&] {
        std::vector<jit_value> mended;
        for (size_t c = 0; c < components; ++c) {
          jit_value sum;
          // The missing texel adds 0, so texels of 3, 6 and 9 sum to 18 and it becomes 6. In lanes
          // without a corner the sum covers all texels, but no select picks it.
          for (size_t i = 0; i < texels.size(); ++i) sum += brelvm_vec_select(beyond_corner[i], 0, texels[i][c]);
          for (size_t i = 0; i < texels.size(); ++i)
            mended.push_back(brelvm_vec_select(beyond_corner[i], sum * (1.0 / 3), texels[i][c]));
        }
        return mended;
      },
      jit_odds::unlikely);
  for (size_t c = 0, next = 0; c < components; ++c)
    for (filtered_color& texel : texels) texel[c] = values[next++];
}

filtered_color blend(const sample_context& context, const jit_value& weight, const filtered_color& first,
                     const filtered_color& second) {
  const pipe_tex_reduction_mode mode = context.sampler_key.reduction_mode;
  filtered_color result;
  for (size_t c = 0; c < first.size(); ++c) {
    if (mode == PIPE_TEX_REDUCTION_WEIGHTED_AVERAGE) {
      result.push_back(brelvm_vec_lerp(weight, first[c], second[c]));
    } else {
      const jit_value extreme =
          mode == PIPE_TEX_REDUCTION_MIN ? brelvm_vec_min(first[c], second[c]) : brelvm_vec_max(first[c], second[c]);
      // A second texel of weight 0 is not part of the footprint and must not win the minimum or
      // maximum.
      result.push_back(brelvm_vec_select(weight != 0, extreme, first[c]));
    }
  }
  return result;
}

filtered_color sample(const sample_context& context, const texel_layout& layout, const footprint& print) {
  std::vector<filtered_color> texels;
  for (const texel_coords& at : print.texels) texels.push_back(read_texel(context, layout, at));
  if (!print.beyond_corner.empty() && texels[0][0].type().floating &&
      context.sampler_key.reduction_mode == PIPE_TEX_REDUCTION_WEIGHTED_AVERAGE)
    average_corners(texels, print.beyond_corner);

  // Bit 0 of the index is the second texel along x, bit 1 the second along y, so the order is
  // (x0,y1), (x1,y1), (x1,y0), (x0,y0). This needs a linear footprint of two axes; its weights go
  // unused.
  if (context.is_gather()) return {texels[0b10][0], texels[0b11][0], texels[0b01][0], texels[0b00][0]};
  return reduce_footprint(std::move(texels), print.weights,
                          [&](const auto&... operands) { return blend(context, operands...); });
}

jit_vec4 finish(const sample_context&, const filtered_color& color) {
  // A single component, as from a comparison, is repeated in all four places.
  return jit_vec4_of([&](unsigned c) { return color[c % color.size()]; });
}

}  // namespace

const texel_filter brelvm_soa_filter = {sample, blend, finish};

}  // namespace brelind
