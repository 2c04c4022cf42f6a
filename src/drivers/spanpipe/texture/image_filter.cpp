/*
 * Turns a coordinate within one mip level into filtered texels. Callers build a texture_point with
 * select_array_layer or project_onto_cube, and its layer counts from the start of the resource,
 * not of the view. Sampling and gathering have locate turn each coordinate into wrapped indices
 * and a weight, then read through texel. An index may leave the level on purpose: texel answers it
 * with the border colour or, on a seamless cube map, with a texel of the neighbouring face. The
 * filter keeps references to the view, sampler state and cache, which must outlive it.
 */
#include "drivers/spanpipe/texture/image_filter.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "pipe/auxiliary/state_records.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// The order is that of the layers within a cube. Each negative face follows its positive one,
// which project_onto_cube relies on when it adds 1.
enum cube_face { positive_x, negative_x, positive_y, negative_y, positive_z, negative_z, cube_face_count };

// Far beyond any texture, yet safe to convert to an integer. A value that is not a number becomes the lower bound.
float bounded(float value, float low = -0x1p30f, float high = 0x1p30f) {
  // The test is written so that NaN fails it. std::clamp would let NaN through.
  return value > low ? std::min(value, high) : low;
}

// The remainder in C++ keeps the sign of the value, so the size is added before a second one: with
// size 8, -1 gives -1, then 7. The size must be positive.
int modulo(int value, int size) { return (value % size + size) % size; }

// An index outside the level stands for the border.
int wrap_index(pipe_tex_wrap wrap, int index, int size) {
  switch (wrap) {
    case PIPE_TEX_WRAP_REPEAT: return modulo(index, size);
    // The pattern repeats every two sizes, and its second half runs backwards. With size 4, index
    // 5 becomes min(5, 2) = 2, and -1 becomes 7 and then 0.
    case PIPE_TEX_WRAP_MIRROR_REPEAT: index = modulo(index, 2 * size); return std::min(index, 2 * size - 1 - index);
    case PIPE_TEX_WRAP_CLAMP_TO_EDGE:
    case PIPE_TEX_WRAP_MIRROR_CLAMP_TO_EDGE: return std::clamp(index, 0, size - 1);
    default: return index;
  }
}

// Where a texel just beyond an edge of a face lies on the neighbouring face.
struct seam {
  // These values index the positions array in image_filter::texel, so both must keep the same
  // order.
  enum position : uint8_t { zero, last, along, reversed };
  cube_face face;
  position x, y;
};

// By face, then beyond the left, right, lower and upper edge.
constexpr seam seams[cube_face_count][4] = {
    {{positive_z, seam::last, seam::along},
     {negative_z, seam::zero, seam::along},
     {positive_y, seam::last, seam::reversed},
     {negative_y, seam::last, seam::along}},
    {{negative_z, seam::last, seam::along},
     {positive_z, seam::zero, seam::along},
     {positive_y, seam::zero, seam::along},
     {negative_y, seam::zero, seam::reversed}},
    {{negative_x, seam::along, seam::zero},
     {positive_x, seam::reversed, seam::zero},
     {negative_z, seam::reversed, seam::zero},
     {positive_z, seam::along, seam::zero}},
    {{negative_x, seam::reversed, seam::last},
     {positive_x, seam::along, seam::last},
     {positive_z, seam::along, seam::last},
     {negative_z, seam::reversed, seam::last}},
    {{negative_x, seam::last, seam::along},
     {positive_x, seam::zero, seam::along},
     {positive_y, seam::along, seam::last},
     {negative_y, seam::along, seam::zero}},
    {{positive_x, seam::last, seam::along},
     {negative_x, seam::zero, seam::along},
     {positive_y, seam::reversed, seam::zero},
     {negative_y, seam::reversed, seam::last}},
};

bool is_one_dimensional(pipe_texture_target target) {
  return target == PIPE_TEXTURE_1D || target == PIPE_TEXTURE_1D_ARRAY;
}

}  // namespace

// Adding a half and truncating rounds to the nearest element, and NaN becomes element 0. A view of
// layers 6 to 23 with 6 layers each has 3 elements, so index 1.6 gives element 2, which starts at
// layer 18.
unsigned select_array_layer(const pipe_sampler_view& view, float index, unsigned layers_each) {
  const unsigned count = std::max((view.u.tex.last_layer - view.u.tex.first_layer + 1) / layers_each, 1u);
  return view.u.tex.first_layer + layers_each * unsigned(bounded(index + 0.5f, 0, count - 1));
}

texture_point project_onto_cube(float x, float y, float z, unsigned first_layer) {
  const auto on_face = [&](cube_face face, float major, float s, float t) {
    const float scale = 0.5f / std::abs(major);
    return texture_point{s * scale + 0.5f, t * scale + 0.5f, 0, first_layer + face + (major < 0)};
  };
  if (std::abs(x) >= std::abs(y) && std::abs(x) >= std::abs(z)) return on_face(positive_x, x, x < 0 ? z : -z, -y);
  if (std::abs(y) >= std::abs(z)) return on_face(positive_y, y, x, y < 0 ? -z : z);
  return on_face(positive_z, z, z < 0 ? -x : x, -y);
}

image_filter::image_filter(const pipe_sampler_view& view, const pipe_sampler_state& state,
                           spanpipe_tex_tile_cache& cache, texel_offsets offsets)
    : view_(view),
      state_(state),
      cache_(cache),
      offsets_(offsets),
      is_seamless_(state.seamless_cube_map && pipe_target_is_cube(view.target)),
      border_(std::bit_cast<float4>(state.border_color)) {
  // The border is limited to the values the format can represent. Other formats, integer ones
  // among them, keep the bits of the border colour as given.
  if (format_is_unorm(view.format) || format_is_snorm(view.format))
    border_ = clamp(border_, format_is_snorm(view.format) ? -1 : 0, 1);
}

image_filter::taps image_filter::locate(unsigned axis, pipe_tex_filter filter, float coordinate, int size) const {
  const bool is_linear = filter == PIPE_TEX_FILTER_LINEAR;
  pipe_tex_wrap wrap = std::array{state_.wrap_s, state_.wrap_t, state_.wrap_r}[axis];
  // The sampler's wrap mode gives way to one that, when filtering linearly, lets an index go at
  // most one texel past an edge, to -1 or to size. That is the reach of the seams table.
  if (is_seamless_) wrap = PIPE_TEX_WRAP_CLAMP;

  float u = coordinate * (state_.unnormalized_coords ? 1 : size) + offsets_[axis];
  // As in the generated samplers, a NaN takes the last texel when filtered linearly within the edges, else the first.
  if (std::isnan(u) && is_linear && wrap == PIPE_TEX_WRAP_CLAMP_TO_EDGE) u = float(size);
  u = bounded(u);
  // This needs the mirrored clamp modes to be the last ones in the enumeration.
  if (wrap >= PIPE_TEX_WRAP_MIRROR_CLAMP) u = std::abs(u);
  if (wrap == PIPE_TEX_WRAP_CLAMP || wrap == PIPE_TEX_WRAP_MIRROR_CLAMP) {
    u = bounded(u, 0, size);
    // A coordinate at the far edge would give the index size, which texel treats as outside. The
    // nearest filter must stay on the last texel instead.
    if (!is_linear) wrap = PIPE_TEX_WRAP_CLAMP_TO_EDGE;
  }
  // Texel centres lie at halves. A position of 3.2 becomes 2.7, so texels 2 and 3 are blended and
  // the second weighs 0.7.
  if (is_linear) u -= 0.5f;
  const int first = std::floor(u);
  return {{wrap_index(wrap, first, size), is_linear ? wrap_index(wrap, first + 1, size) : 0}, u - first};
}

float4 image_filter::texel(int x, int y, int layer, unsigned level, const pipe_box& size) const {
  const bool x_outside = x < 0 || x >= size.width, y_outside = y < 0 || y >= size.height;
  // The layer is tested too, because for a 3D texture it is a slice index from locate and can lie
  // outside as well.
  if (!x_outside && !y_outside && layer >= 0 && layer < size.depth) return cache_.get(x, y, layer, level);
  if (!is_seamless_) return border_;

  // At a corner only the x edge is crossed.
  const int face = (layer - view_.u.tex.first_layer) % cube_face_count, last = size.width - 1;
  // On face positive_x with 8 texels a side, x = -1 and y = 3 pick the first entry, so texel (7,
  // 3) of positive_z is read.
  const seam& to = seams[face][x_outside ? x > 0 : 2 + (y > 0)];
  const int along = x_outside ? std::clamp(y, 0, last) : x;
  const int positions[] = {0, last, along, last - along};
  // Taking away the face gives the first layer of the same cube, from which the neighbour is
  // counted.
  return cache_.get(positions[to.x], positions[to.y], layer - face + to.face, level);
}

// Axes that the target lacks get index 0 and are not blended. Unless the texture is 3D, the third
// index is the point's layer, which is read as it is. Linear filtering blends along x in row, then
// along y in slice, then across slices.
float4 image_filter::sample(pipe_tex_filter filter, const texture_point& point, unsigned level) const {
  const pipe_box size = util_level_box(*view_.texture, level);
  const bool has_rows = !is_one_dimensional(view_.target), has_slices = view_.target == PIPE_TEXTURE_3D;
  const taps x = locate(0, filter, point.s, size.width);
  const taps y = has_rows ? locate(1, filter, point.t, size.height) : taps{};
  const taps z = has_slices ? locate(2, filter, point.r, size.depth) : taps{{int(point.layer)}};
  if (filter == PIPE_TEX_FILTER_NEAREST) return texel(x.index[0], y.index[0], z.index[0], level, size);

  const auto row = [&](int j, int k) {
    return lerp(x.weight, texel(x.index[0], j, k, level, size), texel(x.index[1], j, k, level, size));
  };
  const auto slice = [&](int k) {
    return has_rows ? lerp(y.weight, row(y.index[0], k), row(y.index[1], k)) : row(0, k);
  };
  return has_slices ? lerp(z.weight, slice(z.index[0]), slice(z.index[1])) : slice(z.index[0]);
}

std::array<float4, 4> image_filter::gather(const texture_point& point, unsigned level) const {
  const pipe_box size = util_level_box(*view_.texture, level);
  // Asking for the linear filter gives the same indices and wrapping as a linear sample; the
  // weights go unused.
  const taps x = locate(0, PIPE_TEX_FILTER_LINEAR, point.s, size.width);
  const taps y = locate(1, PIPE_TEX_FILTER_LINEAR, point.t, size.height);
  const auto corner = [&](int i, int j) { return texel(x.index[i], y.index[j], point.layer, level, size); };
  return {corner(0, 1), corner(1, 1), corner(1, 0), corner(0, 0)};
}

}  // namespace brelind
