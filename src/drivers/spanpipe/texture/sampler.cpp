/*
 * Answers a shader's texture requests for a quad of pixels at a time, and owns the tile cache of
 * each texture unit. For sampling, each lane's coordinates become a point, its gradients a level
 * of detail, and the filtered texel is compared with a reference if asked, then swizzled. Queries
 * of the level of detail share those first steps, while fetches read single texels by integer
 * position without a filter. A view must be bound through set_view, which creates and points the
 * cache that the reads depend on.
 */
#include "drivers/spanpipe/texture/sampler.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "drivers/spanpipe/compare.h"
#include "drivers/spanpipe/lanes.h"
#include "drivers/spanpipe/resource.h"
#include "drivers/spanpipe/texture/mip_filter.h"
#include "pipe/auxiliary/state_records.h"
#include "util/format/queries.h"
#include "util/format/rect.h"

namespace brelind {
namespace {

constexpr unsigned cube_faces = 6;

float4 swizzled(const pipe_sampler_view& view, float4 texel) {
  // Integer texels travel as raw bits in floats, so their one is the bit pattern of the integer 1.
  const float one = format_is_pure_integer(view.format) ? std::bit_cast<float>(1) : 1.0f;
  // The swizzle values index this array, so its order must match theirs: four channels, zero, one,
  // and a last value that also reads as zero.
  const float sources[] = {texel.r, texel.g, texel.b, texel.a, 0, one, 0};
  return {sources[view.swizzle_r], sources[view.swizzle_g], sources[view.swizzle_b], sources[view.swizzle_a]};
}

// The array index sits behind the coordinates the target needs: t for 1D arrays, r for 2D arrays,
// w for cube arrays. For cube arrays it counts whole cubes, so index 2 in a view that starts at
// layer 0 begins at layer 12.
texture_point point_of(const pipe_sampler_view& view, float4 coordinates) {
  const unsigned first_layer = view.u.tex.first_layer;
  const float s = coordinates.x, t = coordinates.y, r = coordinates.z;
  switch (view.target) {
    case PIPE_TEXTURE_1D_ARRAY: return {s, 0, 0, select_array_layer(view, t)};
    case PIPE_TEXTURE_2D_ARRAY: return {s, t, 0, select_array_layer(view, r)};
    case PIPE_TEXTURE_CUBE: return project_onto_cube(s, t, r, first_layer);
    case PIPE_TEXTURE_CUBE_ARRAY:
      return project_onto_cube(s, t, r, select_array_layer(view, coordinates.w, cube_faces));
    default: return {s, t, r, first_layer};
  }
}

// The reference follows the coordinates that the target needs.
float shadow_reference(const pipe_sampler_view& view, const tgsi_sample_request& request, unsigned lane) {
  const bool is_fourth = view.target == PIPE_TEXTURE_2D_ARRAY || view.target == PIPE_TEXTURE_CUBE;
  const float reference =
      (view.target == PIPE_TEXTURE_CUBE_ARRAY ? request.cube_array_reference : request.coords[is_fourth ? 3 : 2])
          .f[lane];
  // Formats that are not floating point hold depths from 0 to 1, so a reference of 1.2 is compared
  // as 1.
  return format_is_float(view.format) ? reference : std::clamp(reference, 0.0f, 1.0f);
}

// Yields the steps from a pixel to its neighbours, either as the shader gave them or as
// differences within the quad. The result stays zero when neither source applies.
texture_gradients gradients_of(const pipe_sampler_view& view, const tgsi_sample_request& request, unsigned lane,
                               bool has_derivatives) {
  enum { top_left, top_right, bottom_left, bottom_right };
  texture_gradients gradients = {0, 0};
  if (request.control == sampler_lod_control::explicit_derivatives) {
    for (unsigned axis = 0; axis < request.derivatives.size(); ++axis) {
      gradients.dx[axis] = request.derivatives[axis][0].f[lane];
      gradients.dy[axis] = request.derivatives[axis][1].f[lane];
    }
  } else if (has_derivatives && request.control <= sampler_lod_control::bias) {
    // The differences are taken from the bottom left lane, so before the cube map step the four
    // lanes share one pair of gradients.
    const float4 origin = lane_of(request.coords, bottom_left);
    gradients = {lane_of(request.coords, bottom_right) - origin, lane_of(request.coords, top_left) - origin};
  }
  // On a cube map, the steps of the two minor coordinates divided by the major one, which moves too: the face's s
  // and t are halves of these quotients. They go to x and y, as a two-dimensional image's steps do.
  if (pipe_target_is_cube(view.target)) {
    const float4 direction = lane_of(request.coords, lane), size = __builtin_elementwise_abs(direction);
    // Ties are settled as in project_onto_cube, so the gradients belong to the face that is
    // sampled.
    const int major = size.x >= size.y && size.x >= size.z ? 0 : size.y >= size.z ? 1 : 2;
    const int first = major == 0 ? 1 : 0, second = major == 2 ? 1 : 2;
    const float length = size[major], sign = direction[major] < 0 ? -1.0f : 1.0f;
    const auto on_face = [&](const float4& step) {
      // The major coordinate is divided by as a magnitude, so its step changes sign with it. For
      // direction (2, 1, 0) and step (1, 1, 0), growth is 1 and the first quotient changes by (1 -
      // 0.5) / 2 = 0.25.
      const float growth = sign * step[major];
      return float4{(step[first] - direction[first] / length * growth) / length,
                    (step[second] - direction[second] / length * growth) / length, 0, 0};
    };
    gradients = {on_face(gradients.dx), on_face(gradients.dy)};
  }
  return gradients;
}

// Before the sampler's bias.
float requested_lod(const tgsi_sample_request& request, unsigned lane, const mip_filter& levels,
                    const texture_gradients& gradients, bool has_derivatives) {
  // A stage without derivatives has no footprint to measure, so its implicit level of detail is 0.
  // The lambda keeps the logarithm from being computed for controls that do not need it.
  const auto implicit = [&] { return has_derivatives ? levels.level_of_detail(gradients) : 0; };
  switch (request.control) {
    case sampler_lod_control::none: return implicit();
    case sampler_lod_control::bias: return implicit() + request.lod.f[lane];
    case sampler_lod_control::explicit_lod: return request.lod.f[lane];
    case sampler_lod_control::explicit_derivatives: return levels.level_of_detail(gradients);
    default: return 0;
  }
}

// Both the size query and the fetch take their range from here, so they agree on how many texels
// there are.
std::span<const std::byte> buffer_of(const pipe_sampler_view& view) {
  return spanpipe_buffer_range(view.texture.get(), view.u.buf.offset, view.u.buf.size);
}

}  // namespace

// Entries that a target does not use are zero. The last entry is never filled here, which leaves
// it free for view_dimensions to store the level count. For cube arrays, 12 layers are reported as
// 2 cubes.
std::array<int32_t, 4> queried_dimensions(pipe_texture_target target, const pipe_resource& resource, unsigned level,
                                          unsigned layers) {
  const pipe_box size = util_level_box(resource, level);
  switch (target) {
    case PIPE_TEXTURE_1D: return {size.width};
    case PIPE_TEXTURE_1D_ARRAY: return {size.width, int32_t(layers)};
    case PIPE_TEXTURE_2D_ARRAY: return {size.width, size.height, int32_t(layers)};
    case PIPE_TEXTURE_CUBE_ARRAY: return {size.width, size.height, int32_t(layers / cube_faces)};
    case PIPE_TEXTURE_3D: return {size.width, size.height, size.depth};
    default: return {size.width, size.height};
  }
}

void spanpipe_sampler_interface::set_view(unsigned unit, ref<pipe_sampler_view> view) {
  if (view == views[unit]) return;
  // A cache is made when its unit first gets a view, and it stays when the view is removed, so
  // binding again does not allocate.
  if (view && !caches_[unit]) caches_[unit] = std::make_unique_for_overwrite<spanpipe_tex_tile_cache>();
  if (view) caches_[unit]->set_view(*view);
  // The cache has been pointed at the new view before the reference to the old one is dropped
  // here.
  views[unit] = std::move(view);
}

void spanpipe_sampler_interface::revalidate() {
  for (size_t unit = 0; unit < views.size(); ++unit)
    if (views[unit]) caches_[unit]->revalidate();
}

// Buffers can be fetched from but not sampled. Callers answer with zeros when this is false, and
// may otherwise dereference both the view and the sampler state.
bool spanpipe_sampler_interface::can_sample(const tgsi_sample_request& request) const {
  const pipe_sampler_view* view = views[request.view_unit].get();
  return view && view->target != PIPE_BUFFER && states[request.sampler_unit];
}

void spanpipe_sampler_interface::sample_quad(const tgsi_sample_request& request, quad_vector& rgba) {
  if (!can_sample(request)) return rgba.fill({});
  const pipe_sampler_view& view = *views[request.view_unit];
  const pipe_sampler_state& state = *states[request.sampler_unit];
  // The mip filter refers to this object, so it must be declared first and live as long.
  const image_filter images(view, state, *caches_[request.view_unit], request.offsets);
  const mip_filter levels(view, state, images);

  for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; ++lane) {
    const texture_point point = point_of(view, lane_of(request.coords, lane));
    // The comparison replaces the texel by 0 or 1 before the swizzle applies. An ordinary sample
    // arrives here already filtered, whereas a gather passes in its four texels one by one.
    const auto resolved = [&](float4 texel) {
      if (!state.compare_mode) return swizzled(view, texel);
      const float lit = passes(state.compare_func, shadow_reference(view, request, lane), texel.r);
      return swizzled(view, float4{lit, lit, lit, 1});
    };

    float4 result;
    if (request.control == sampler_lod_control::gather) {
      // A gather has no use for a level of detail, so the integer bits of that channel carry the
      // component to return. Lane 0 decides for the whole quad, and the component is picked after
      // the swizzle.
      const unsigned component = state.compare_mode ? 0 : request.lod.u[0] % TGSI_NUM_CHANNELS;
      for (int i = 0; const float4 texel : images.gather(point, view.u.tex.first_level))
        result[i++] = resolved(texel)[component];
    } else {
      const texture_gradients gradients = gradients_of(view, request, lane, has_derivatives_);
      // The sampler's bias is added before the clamp, so it cannot push the level beyond the
      // sampler's limits.
      const float lod = requested_lod(request, lane, levels, gradients, has_derivatives_) + state.lod_bias;
      result = resolved(levels.sample(point, levels.clamp_lod(lod), gradients));
    }
    set_lane(rgba, lane, result);
  }
}

// The level of detail is reported with its biases but unclamped, while the mip level is what
// sampling would use. With a linear mip filter, a max_lod of 4 and enough levels, 5.3 is reported
// beside mip level 4.
void spanpipe_sampler_interface::lod_query(const tgsi_sample_request& request, quad_channel& mip_level,
                                           quad_channel& lod) {
  mip_level = lod = {};
  if (!can_sample(request)) return;
  const pipe_sampler_view& view = *views[request.view_unit];
  const pipe_sampler_state& state = *states[request.sampler_unit];
  const image_filter images(view, state, *caches_[request.view_unit], {});
  const mip_filter levels(view, state, images);
  for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; ++lane) {
    lod.f[lane] =
        requested_lod(request, lane, levels, gradients_of(view, request, lane, has_derivatives_), has_derivatives_) +
        state.lod_bias;
    mip_level.f[lane] = levels.relative_level(levels.clamp_lod(lod.f[lane]));
  }
}

std::array<int32_t, 4> spanpipe_sampler_interface::view_dimensions(unsigned unit, int level) {
  const pipe_sampler_view* view = views[unit].get();
  if (!view) return {};
  // The size of a buffer is counted in whole texels: 256 bytes of 16-byte texels give 16.
  if (view->target == PIPE_BUFFER) return {int32_t(buffer_of(*view).size() / format_block_bytes(view->format))};
  const auto& range = view->u.tex;
  const int level_count = range.last_level - range.first_level + 1;
  // The level counts from the view's first. Outside the view every entry is zero, the level count
  // included.
  if (level < 0 || level >= level_count) return {};
  auto dimensions = queried_dimensions(view->target, *view->texture, range.first_level + level,
                                       range.last_layer - range.first_layer + 1);
  dimensions.back() = level_count;
  return dimensions;
}

// A position outside the texture is moved to its nearest texel.
float4 spanpipe_sampler_interface::fetch(unsigned unit, std::array<int, 4> position, texel_offsets offsets) {
  const pipe_sampler_view& view = *views[unit];
  const auto along = [&](unsigned axis, int64_t size) {
    // The sum is made in 64 bits so that a large position plus an offset cannot overflow. The size
    // must be at least 1, or the bounds of the clamp would cross.
    return std::clamp<int64_t>(int64_t{position[axis]} + offsets[axis], 0, size - 1);
  };
  if (view.target == PIPE_BUFFER) {
    const size_t texel_size = format_block_bytes(view.format);
    const std::span<const std::byte> bytes = buffer_of(view);
    float4 texel = 0;
    // A range shorter than one texel has nothing to clamp to, so it reads as zero.
    if (bytes.size() >= texel_size)
      format_unpack_rgba(view.format, &texel, &bytes[along(0, bytes.size() / texel_size) * texel_size], 1);
    return texel;
  }

  const auto& range = view.u.tex;
  const unsigned level = range.first_level + std::clamp(position.back(), 0, range.last_level - range.first_level);
  const pipe_box size = util_level_box(*view.texture, level);
  // Array indices are clamped to the view's layers and take no offset, while a slice of a 3D
  // texture is clamped and offset like any coordinate.
  const unsigned layer = view.target == PIPE_TEXTURE_3D         ? along(2, size.depth)
                         : view.target == PIPE_TEXTURE_1D_ARRAY ? select_array_layer(view, position[1])
                         : view.target == PIPE_TEXTURE_2D_ARRAY ? select_array_layer(view, position[2])
                                                                : range.first_layer;
  // For a 1D array the second position is the layer, but a height of 1 clamps it to row 0.
  return caches_[unit]->get(along(0, size.width), along(1, size.height), layer, level);
}

void spanpipe_sampler_interface::fetch_texels(unsigned unit, const quad_vector& position, texel_offsets offsets,
                                              quad_vector& rgba) {
  // fetch dereferences the view without a test, so this check has to come first.
  if (!views[unit]) return rgba.fill({});
  // The position's lanes hold integers as raw bits, so they are reinterpreted and not converted.
  for (unsigned lane = 0; lane < TGSI_QUAD_SIZE; ++lane)
    set_lane(rgba, lane,
             swizzled(*views[unit], fetch(unit, std::bit_cast<std::array<int, 4>>(lane_of(position, lane)), offsets)));
}

}  // namespace brelind
