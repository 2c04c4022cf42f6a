/*
 * Works out which texels a lookup reads on one level and how much each weighs. Each axis is
 * wrapped on its own, and under a linear filter each doubles the list of texels and adds a weight.
 * For seamless cube maps the texels that fall off a face are then moved to the neighboring one,
 * and the array layer is added last. The order of texels and weights is the one that
 * reduce_footprint() folds.
 */
#include "pipe/brelvm/sample/footprint.h"

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/sample/cube.h"
#include "pipe/brelvm/sample/wrap.h"

namespace brelind {
namespace {

wrap_axis axis_of(const sample_context& context, const texel_layout& layout, unsigned axis) {
  const static_texture_key& key = context.texture_key;
  // Cube lookups ignore texel offsets; a value that does not exist means no offset.
  const bool takes_offset = context.request.key.offsets && !pipe_target_is_cube(key.target);
  return {.mode = context.wrap(axis),
          .normalized = context.sampler_key.normalized_coords,
          .power_of_two = axis == 0   ? key.pot_width
                          : axis == 1 ? key.pot_height
                                      : key.pot_depth,
          .size = layout.extent(axis),
          .offset = takes_offset ? context.request.offsets[axis] : jit_value()};
}

texel_pair linear_pair(const sample_context& context, const wrap_axis& axis, const jit_value& coordinate,
                       const jit_value& linear_lanes) {
  // A seamless cube map must let the pair run over the edge of the face, whatever the sampler's
  // wrap mode, because cross_cube_edges() finds the neighbor from coordinates that are out of
  // range. The nearest texel below still uses the sampler's own mode.
  wrap_axis unwrapped = axis;
  unwrapped.mode = PIPE_TEX_WRAP_CLAMP;
  const texel_pair pair =
      brelvm_wrap_linear(context.sampler_key.seamless_cube_map ? unwrapped : axis, coordinate, context.is_gather());
  if (!linear_lanes.exists()) return pair;
  // Lanes that do not filter linearly get the nearest texel twice with weight 0, and blend() then
  // returns the first one under any reduction mode.
  const jit_value nearest = brelvm_wrap_nearest(axis, coordinate);
  return {brelvm_vec_select(linear_lanes, pair.first, nearest), brelvm_vec_select(linear_lanes, pair.second, nearest),
          brelvm_vec_select(linear_lanes, pair.weight, 0)};
}

// Few lookups straddle an edge, so the work of crossing one is behind a branch.
void cross_cube_edges(footprint& print, const jit_value& size) {
  std::vector<jit_value> coords;
  jit_value any_off;
  for (const texel_coords& at : print.texels) {
    // Read as unsigned, -1 becomes the largest value, so one comparison finds both -1 and size.
    const jit_value off_x = at[0].as_uint() >= size, off_y = at[1].as_uint() >= size;
    // One entry for each texel, in the order of print.texels, since average_corners() pairs them
    // by index.
    print.beyond_corner.push_back(off_x & off_y);
    any_off |= off_x | off_y;
    coords.insert(coords.end(), at.begin(), at.end());
  }
  coords = brelvm_update_if(
      any_off.any(), coords,
      [&] {
        std::vector<jit_value> moved;
        for (const texel_coords& at : print.texels)
          for (const jit_value& coordinate : brelvm_cube_new_coords(at, size)) moved.push_back(coordinate);
        return moved;
      },
      jit_odds::unlikely);
  // Reads back in the order in which both lists were filled: texel by texel, all coordinates of
  // each.
  for (auto next = coords.begin(); texel_coords & at : print.texels)
    for (jit_value& coordinate : at) coordinate = *next++;
}

}  // namespace

footprint brelvm_find_footprint(const sample_context& context, const texel_layout& layout, const image_filter& filter,
                                const jit_vec4& coords) {
  footprint print{.texels = {{jit_value(), jit_value(), context.face}}};
  for (unsigned axis = 0; axis < context.dimensions(); ++axis) {
    const wrap_axis wrap = axis_of(context, layout, axis);
    if (filter.filter == PIPE_TEX_FILTER_NEAREST) {
      print.texels[0][axis] = brelvm_wrap_nearest(wrap, coords[axis]);
      continue;
    }
    const texel_pair pair = linear_pair(context, wrap, coords[axis], filter.linear_lanes);
    print.weights.push_back(pair.weight);
    // The count is taken before the list grows. Texel i keeps the first choice and its copy at i +
    // count gets the second, so x then y gives (x0,y0), (x1,y0), (x0,y1), (x1,y1).
    for (size_t i = 0, count = print.texels.size(); i < count; ++i) {
      print.texels.push_back(print.texels[i]);
      print.texels[i][axis] = pair.first;
      print.texels.back()[axis] = pair.second;
    }
  }
  // The faces are square, so one extent serves both axes. Otherwise beyond_corner stays empty, by
  // which sample() knows that there is nothing to mend.
  if (context.sampler_key.seamless_cube_map && filter.filter == PIPE_TEX_FILTER_LINEAR)
    cross_cube_edges(print, layout.extent(0));
  // Only now, as brelvm_cube_new_coords() must get the coordinates before any layer is added.
  if (context.layer.exists())
    for (texel_coords& at : print.texels) at[LAYER_AXIS] += context.layer;
  return print;
}

}  // namespace brelind
