/*
 * Builds a mipmapped texture with repeatable pseudo-random contents and works out, in plain scalar
 * code, the colour a sampler state yields for a lookup. The constructor lays out the levels in one
 * allocation and records sizes, strides and offsets, which the addressing code then reads. A
 * lookup enters through sample, which picks the layer, cube face, mip levels and filter. It passes
 * these to filter_level, which gathers weighted texels for one level, and combine reduces them to
 * one colour, once per level and again across two levels.
 */
#include "test_texture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "util/format/access.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

using vector3 = std::array<double, 3>;

struct face_point {
  int face;
  double s, t;
};

// Picks the cube face by the component of largest magnitude and divides the other two by it, which
// maps them from -1..1 to 0..1. Faces come in pairs per axis, the odd one being the negative side.
// On ties z wins over x and y, and y wins over x.
face_point project(const vector3& v) {
  const auto [x, y, z] = v;
  const auto on = [](int face, double sc, double tc, double major) {
    return face_point{face + (major < 0), (sc / std::abs(major) + 1) / 2, (tc / std::abs(major) + 1) / 2};
  };
  if (std::abs(z) >= std::max(std::abs(x), std::abs(y))) return on(4, z < 0 ? -x : x, -y, z);
  return std::abs(x) > std::abs(y) ? on(0, x < 0 ? z : -z, -y, x) : on(2, x, y < 0 ? -z : z, y);
}

// Inverse of project for a point on the face, except that s and t here run from -1 to 1 rather
// than 0 to 1.
vector3 direction(int face, double s, double t) {
  const vector3 by_face[] = {{1, -t, -s}, {-1, -t, s}, {s, 1, t}, {s, -1, -t}, {s, -t, 1}, {-s, -t, -1}};
  return by_face[face];
}

// Reflects about the edge between texels -1 and 0, so -1 becomes 0 and -2 becomes 1.
int mirror(int i) { return i >= 0 ? i : -1 - i; }

int wrap(pipe_tex_wrap mode, int i, int size, bool linear) {
  const auto modulo = [](int a, int b) { return (a % b + b) % b; };
  switch (mode) {
    case PIPE_TEX_WRAP_REPEAT: return modulo(i, size);
    // The index stays out of range on purpose: filter_level recognises a border texel by it.
    case PIPE_TEX_WRAP_CLAMP_TO_BORDER:
    case PIPE_TEX_WRAP_MIRROR_CLAMP_TO_BORDER: return i;
    // The pattern repeats every two sizes. With size 4, index 5 gives 5 - 4 = 1 and then 3 - 1 =
    // 2, while index -1 wraps to 7 and ends at 0.
    case PIPE_TEX_WRAP_MIRROR_REPEAT: return size - 1 - mirror(modulo(i, 2 * size) - size);
    case PIPE_TEX_WRAP_MIRROR_CLAMP_TO_EDGE: return std::min(mirror(i), size - 1);
    default:
      // With linear filtering the plain clamps may step one texel outside and blend in the border.
      // With nearest filtering a coordinate clamped to exactly the size would give index size, so
      // it is pulled back to the last texel.
      return (mode == PIPE_TEX_WRAP_CLAMP || mode == PIPE_TEX_WRAP_MIRROR_CLAMP) && linear ? i
                                                                                           : std::clamp(i, 0, size - 1);
  }
}

color4 combine(pipe_tex_reduction_mode mode, const std::vector<std::pair<color4, double>>& weighted) {
  color4 result;
  for (int c = 0; c < 4; ++c) {
    double sum = 0, low = INFINITY, high = -INFINITY;
    for (const auto& [color, weight] : weighted) {
      // A texel without weight must not take part in the minimum or maximum, though it would not
      // change a finite sum.
      if (weight == 0) continue;
      sum += color[c] * weight;
      low = std::min<double>(low, color[c]);
      high = std::max<double>(high, color[c]);
    }
    result[c] = mode == PIPE_TEX_REDUCTION_MIN ? low : mode == PIPE_TEX_REDUCTION_MAX ? high : sum;
  }
  return result;
}

}  // namespace

test_texture::test_texture(pipe_texture_target target, pipe_format format, int3 base, int levels)
    : key{.format = format,
          .res_format = format,
          .swizzle = identity_swizzle,
          .target = target,
          .res_target = target,
          .pot_width = std::has_single_bit(unsigned(base[0])),
          .pot_height = std::has_single_bit(unsigned(base[1])),
          .pot_depth = std::has_single_bit(unsigned(base[2])),
          .level_zero_only = levels == 1} {
  record.width = base[0];
  record.height = base[1];
  record.depth = base[2];
  record.last_level = levels - 1;
  size_t total = 0;
  // size() reads the record's extents and the key's target, so both must be set before this loop.
  for (int level = 0; level < levels; ++level) {
    record.mip_offsets[level] = total;
    record.row_stride[level] = format_stride(format, size(level)[0]);
    record.img_stride[level] = format_2d_size(format, record.row_stride[level], size(level)[1]);
    total += record.img_stride[level] * size(level)[2];
  }
  memory_ = std::make_unique<guarded_memory>(total);
  record.base = memory_->data();
  // Seeding with the byte count gives textures of equal total size the same random sequence on
  // every run.
  std::mt19937 random(total);
  for (uint8_t& byte : memory_->bytes()) byte = random();
  // Random bytes could form NaNs or infinities, so float formats are refilled with values from 0
  // to 0.999.
  if (format_is_float(format))
    for (float& value : std::span(reinterpret_cast<float*>(memory_->data()), total / 4))
      value = random() % 1000 / 1000.0;
}

// Counts the axes that are filtered and minified. Layers and cube faces are not among them, so a
// cube counts as 2.
int test_texture::dimensions() const {
  if (key.target == PIPE_TEXTURE_3D) return 3;
  return key.target == PIPE_TEXTURE_1D || key.target == PIPE_TEXTURE_1D_ARRAY || key.target == PIPE_BUFFER ? 1 : 2;
}

int3 test_texture::size(int level) const {
  const auto minified = [&](int extent) { return std::max(extent >> level, 1); };
  // Only a 3D texture loses depth with each level; otherwise depth counts layers, with six per
  // cube, and stays the same.
  return {minified(record.width), minified(record.height), dimensions() == 3 ? minified(record.depth) : record.depth};
}

// Yields the start of the block holding the texel. The divisions must come before the
// multiplications to round down to whole blocks: with blocks 4 wide, x = 6 lies in block 1, and
// texel() passes the remainder 2 to the fetch.
uint8_t* test_texture::texel_address(int level, int3 at) const {
  return memory_->data() + record.mip_offsets[level] + at[2] * record.img_stride[level] +
         at[1] / format_block_height(key.format) * record.row_stride[level] +
         at[0] / format_block_width(key.format) * format_block_bytes(key.format);
}

color4 test_texture::texel(int level, int3 at) const {
  color4 color;
  pixel_format_fetch_function(key.format)(color.data(), texel_address(level, at),
                                          at[0] % format_block_width(key.format),
                                          at[1] % format_block_height(key.format));
  return color;
}

// The centre of a texel just off the face lies, seen from the middle of the cube, in the neighbouring face's texel.
color4 test_texture::seamless_texel(int level, int layer, int face, int x, int y) const {
  const int n = size(level)[0], inner_x = std::clamp(x, 0, n - 1), inner_y = std::clamp(y, 0, n - 1);
  // No texel exists diagonally past a cube corner, so the three that meet there are averaged. Each
  // recursive call has at least one coordinate inside, so the recursion stops after one step.
  if (x != inner_x && y != inner_y)
    return combine(PIPE_TEX_REDUCTION_WEIGHTED_AVERAGE,
                   {{seamless_texel(level, layer, face, inner_x, y), 1.0 / 3},
                    {seamless_texel(level, layer, face, x, inner_y), 1.0 / 3},
                    {seamless_texel(level, layer, face, inner_x, inner_y), 1.0 / 3}});
  // Going just past 1 makes the neighbour's axis the major one while landing in its outermost
  // texels. For n = 4 on face 0, x = -1 and y = 1 give the direction (1, 0.25, 1.0001), which
  // projects to texel (3, 1) of face 4.
  const auto centre = [&](int i) { return std::clamp((2 * i + 1.0) / n - 1, -1.0001, 1.0001); };
  const face_point point = project(direction(face, centre(x), centre(y)));
  // The face is added here, so layer must be the cube's first face.
  return texel(level, {int(point.s * n), int(point.t * n), layer + point.face});
}

color4 test_texture::filter_level(const pipe_sampler_state& sampler, const reference_lookup& lookup, int level,
                                  int layer, int face, bool linear) const {
  const pipe_tex_wrap wraps[] = {sampler.wrap_s, sampler.wrap_t, sampler.wrap_r};
  const bool seamless = face >= 0 && sampler.seamless_cube_map && linear;
  std::vector<std::pair<color4, double>> weighted;
  // Bit k of corner selects the lower or upper texel along axis k, which gives 2, 4 or 8 corners
  // when linear.
  for (int corner = 0; corner < (linear ? 1 << dimensions() : 1); ++corner) {
    int3 at = {0, 0, layer + std::max(face, 0)};
    double weight = 1;
    bool border = false;
    for (int axis = 0; axis < dimensions(); ++axis) {
      const int n = size(level)[axis], second = corner >> axis & 1;
      const pipe_tex_wrap mode = face >= 0 ? PIPE_TEX_WRAP_CLAMP_TO_EDGE : wraps[axis];
      double u = lookup.coords[axis] * double(sampler.unnormalized_coords ? 1 : n) + lookup.offsets[axis];
      // The mirrored clamps take the coordinate's distance from zero, then clamp as their unmirrored forms do.
      if (mode == PIPE_TEX_WRAP_MIRROR_CLAMP || mode == PIPE_TEX_WRAP_MIRROR_CLAMP_TO_BORDER) u = std::abs(u);
      if (mode == PIPE_TEX_WRAP_CLAMP || mode == PIPE_TEX_WRAP_MIRROR_CLAMP) u = std::clamp<double>(u, 0, n);
      // Texel centres lie at half-integers. Coordinate 0.7 over 4 texels becomes 2.8, then 2.3, so
      // texel 2 weighs 0.7 and texel 3 weighs 0.3.
      if (linear) u -= 0.5;
      if (linear) weight *= second ? u - std::floor(u) : 1 - (u - std::floor(u));
      at[axis] = std::floor(u) + second;
      // Seamless lookups keep the index outside the face, since seamless_texel needs it to find
      // the neighbour.
      if (!seamless) at[axis] = wrap(mode, at[axis], n, linear);
      border |= at[axis] < 0 || at[axis] >= n;
    }
    // A border texel has no storage, so texel zero is fetched in its place. The loop below
    // overwrites the channels whose swizzle is at most FORMAT_SWIZZLE_W; the others keep the
    // fetched value.
    color4 color = seamless ? seamless_texel(level, layer, face, at[0], at[1]) : texel(level, border ? int3{} : at);
    for (int c = 0; c < 4 && border && !seamless; ++c)
      if (pixel_format_description(key.format).swizzle[c] <= FORMAT_SWIZZLE_W)
        color[c] =
            format_is_float(key.format) ? sampler.border_color.f[c] : std::clamp(sampler.border_color.f[c], 0.0f, 1.0f);
    // Comparing comes before weighting, so the filter blends pass and fail results, not depths.
    if (sampler.compare_mode) color.fill(lookup.depth_reference <= color[0]);
    weighted.push_back({color, weight});
  }
  // Gather ignores the weights and returns texels (0,1), (1,1), (1,0), (0,0) in that order. It
  // needs the four entries of a linear, two-dimensional lookup.
  if (const int c = lookup.gather_component; c >= 0)
    return {weighted[2].first[c], weighted[3].first[c], weighted[1].first[c], weighted[0].first[c]};
  return combine(sampler.reduction_mode, weighted);
}

color4 test_texture::sample(const pipe_sampler_state& sampler, reference_lookup lookup) const {
  const auto nearest = [](float coordinate, int count) {
    return std::clamp<int>(std::lrint(coordinate), 0, count - 1);
  };
  int layer = 0, face = -1;
  if (key.target == PIPE_TEXTURE_1D_ARRAY || key.target == PIPE_TEXTURE_2D_ARRAY)
    layer = nearest(lookup.coords[2], record.depth);
  if (key.target == PIPE_TEXTURE_CUBE || key.target == PIPE_TEXTURE_CUBE_ARRAY) {
    // Each cube takes six consecutive layers: with depth 12, a coordinate of 1.2 selects cube 1,
    // starting at layer 6.
    layer = 6 * nearest(lookup.coords[3], record.depth / 6);
    const face_point point = project({lookup.coords[0], lookup.coords[1], lookup.coords[2]});
    lookup.coords = {float(point.s), float(point.t)};
    face = point.face;
  }
  const auto at_level = [&](int level, bool linear) {
    return filter_level(sampler, lookup, level, layer, face, linear);
  };
  const int first = record.first_level, last = record.last_level;
  if (lookup.gather_component >= 0) return at_level(first, true);

  // The bias is added before clamping, so the sampler's limits hold for the biased value.
  const double lod = std::clamp(lookup.lod + sampler.lod_bias, sampler.min_lod, sampler.max_lod);
  // The switch-over point c: where the API asks for it, a linear magnification filter with a nearest, mipmapped
  // minification filter magnifies up to half a level.
  const double c = sampler.api_half_level_switch_over && sampler.mag_img_filter == PIPE_TEX_FILTER_LINEAR &&
                           sampler.min_img_filter == PIPE_TEX_FILTER_NEAREST &&
                           sampler.min_mip_filter != PIPE_TEX_MIPFILTER_NONE
                       ? 0.5
                       : 0;
  const bool minified = lod > c;
  const bool linear = (minified ? sampler.min_img_filter : sampler.mag_img_filter) == PIPE_TEX_FILTER_LINEAR;
  if (!minified || sampler.min_mip_filter == PIPE_TEX_MIPFILTER_NONE) return at_level(first, linear);
  // Halves round down: a lod of 1.5 selects level 1 above the first, and 1.6 selects level 2.
  if (sampler.min_mip_filter == PIPE_TEX_MIPFILTER_NEAREST)
    return at_level(std::min<int>(first + std::ceil(lod - 0.5), last), linear);
  const int level = first + int(lod);
  // There is no level after the last to blend with.
  if (level >= last) return at_level(last, linear);
  const double fraction = lod - int(lod);
  // A lod of 1.25 blends levels 1 and 2 above the first with weights 0.75 and 0.25. For minimum
  // and maximum modes the weights matter only in that a zero fraction leaves the second level out.
  return combine(sampler.reduction_mode,
                 {{at_level(level, linear), 1 - fraction}, {at_level(level + 1, linear), fraction}});
}

}  // namespace brelind
