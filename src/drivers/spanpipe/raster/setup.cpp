#include "drivers/spanpipe/raster/setup.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <optional>

#include "drivers/spanpipe/context.h"
#include "pipe/interface/screen.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Positions are snapped to this grid, so that coverage is decided exactly and shared edges leave no gaps.
constexpr int64_t subpixels = 256;
// Beyond any viewport, and small enough for the products of edge functions.
constexpr float max_coordinate = 1 << 20;

struct fixed_point {
  int64_t x, y;
};

int64_t floor_divide(int64_t dividend, int64_t divisor) { return dividend / divisor - (dividend % divisor < 0); }

// The inside of a triangle's edge: the pixels with a * x + b * y + c >= 0.
struct half_plane {
  int64_t a, b, c;

  // For a triangle of positive area. A pixel on the edge is inside when the edge is a left one, or else a top one
  // or, under the bottom-edge rule, a bottom one.
  half_plane(fixed_point from, fixed_point to, bool bottom_edge_rule)
      : a((from.y - to.y) * subpixels), b((to.x - from.x) * subpixels), c(from.x * to.y - from.y * to.x) {
    if (a < 0 || (a == 0 && (b > 0) == bottom_edge_rule)) --c;
  }

  void narrow(int y, int& start, int& end) const {
    const int64_t at_zero = b * y + c;
    if (a > 0) start = std::clamp<int64_t>(-floor_divide(at_zero, a), start, end);
    if (a < 0) end = std::clamp<int64_t>(floor_divide(at_zero, -a) + 1, start, end);
    if (a == 0 && at_zero < 0) end = start;
  }
};

bool is_drawable(setup_vertex vertex) {
  return std::abs(vertex->x) < max_coordinate && std::abs(vertex->y) < max_coordinate;
}

// Beyond the largest framebuffer, and small enough that a line between such ends is walked in 64-bit fixed point.
constexpr double max_line_coordinate = 1 << 18;

// A line's ends beyond max_line_coordinate are moved onto it before the walk, so they may lie anywhere.
bool is_finite(setup_vertex vertex) { return std::isfinite(vertex->x) && std::isfinite(vertex->y); }

// Cuts off the parts of the segment from `ends[0]` to `ends[1]` that lie outside the box from `low` to `high`, which
// draw nothing; false when nothing is left. Ends inside stay as they are.
bool trim_to_box(std::array<double, 2> (&ends)[2], std::array<double, 2> low, std::array<double, 2> high) {
  double enter = 0, leave = 1;
  for (unsigned axis = 0; axis < 2; ++axis) {
    const double from = ends[0][axis], change = ends[1][axis] - from;
    if (change == 0) {
      if (from < low[axis] || from > high[axis]) return false;
      continue;
    }
    const auto [near, far] = std::minmax((low[axis] - from) / change, (high[axis] - from) / change);
    enter = std::max(enter, near);
    leave = std::min(leave, far);
  }
  if (enter > leave) return false;
  const std::array<double, 2> start = ends[0], change = {ends[1][0] - start[0], ends[1][1] - start[1]};
  for (unsigned axis = 0; axis < 2; ++axis) {
    if (enter > 0) ends[0][axis] = start[axis] + enter * change[axis];
    if (leave < 1) ends[1][axis] = start[axis] + leave * change[axis];
  }
  return true;
}

// A thin line by the diamond-exit rule: in each column of an x-major line (each row of a y-major one) the fragment
// is the pixel whose diamond the line crosses there, produced when the segment meets that diamond and does not end
// inside it. Positions are in fixed point, with pixel centres at multiples of `unit`. The rule's small movement of
// the ends, which settles ties, is a part of a grid step: forwards along the major axis, so that an end on the border
// of a diamond counts as outside it whichever way the line runs, and towards OpenGL's left or bottom across it. It is
// of different parity in x and y, so that no end lies on the border of a diamond or the middle of a column.
struct diamond_line {
  static constexpr int64_t nudge_scale = 4;
  static constexpr int64_t unit = nudge_scale * subpixels;
  using point = std::array<int64_t, 2>;

  point from, to;
  int major = 0;

  // `bottom_at_greater_y`: the framebuffer's y runs against OpenGL's, whose bottom then lies towards greater y.
  diamond_line(const std::array<double, 2> (&ends)[2], float pixel_offset, bool bottom_at_greater_y) {
    for (unsigned axis = 0; axis < 2; ++axis) {
      from[axis] = nudge_scale * std::llround((ends[0][axis] - pixel_offset) * subpixels);
      to[axis] = nudge_scale * std::llround((ends[1][axis] - pixel_offset) * subpixels);
    }
    major = std::abs(to[0] - from[0]) >= std::abs(to[1] - from[1]) ? 0 : 1;
    constexpr point nudge_sizes = {nudge_scale / 2, 1};
    point nudge;
    nudge[major] = to[major] < from[major] ? -nudge_sizes[major] : nudge_sizes[major];
    nudge[1 - major] = major == 1 || !bottom_at_greater_y ? -nudge_sizes[1 - major] : nudge_sizes[1 - major];
    for (unsigned axis = 0; axis < 2; ++axis) {
      from[axis] += nudge[axis];
      to[axis] += nudge[axis];
    }
  }

  bool is_point() const { return from == to; }
  int64_t first_along() const { return pixel_of(from[major]); }
  int64_t last_along() const { return pixel_of(to[major]); }

  // The pixel across the major axis that the line lights in column (or row) `along`, if any.
  std::optional<int64_t> fragment_across(int64_t along) const {
    const int minor = 1 - major;
    const int64_t middle = along * unit, run = to[major] - from[major], rise = to[minor] - from[minor];
    // The pixel in which the line crosses the middle of the column, where it meets that pixel's diamond.
    const int64_t sign = run < 0 ? -1 : 1;
    const int64_t across = floor_divide(
        sign * (from[minor] * run + (middle - from[major]) * rise) + unit / 2 * sign * run, unit * sign * run);
    point centre;
    centre[major] = middle;
    centre[minor] = across * unit;
    if (is_in_diamond(to, centre)) return std::nullopt;
    const bool crosses_middle = std::min(from[major], to[major]) < middle && middle < std::max(from[major], to[major]);
    return crosses_middle || is_in_diamond(from, centre) ? std::optional(across) : std::nullopt;
  }

 private:
  static int64_t pixel_of(int64_t position) { return floor_divide(position + unit / 2, unit); }
  static bool is_in_diamond(point p, point centre) {
    return std::abs(p[0] - centre[0]) + std::abs(p[1] - centre[1]) < unit / 2;
  }
};

uint32_t integer_attribute(setup_vertex vertex, unsigned attribute) {
  return attribute ? std::bit_cast<uint32_t>(float(vertex[attribute].x)) : 0;
}

}  // namespace

bool setup_offsets_polygons(const pipe_rasterizer_state& rasterizer) {
  return rasterizer.fill_front == PIPE_POLYGON_MODE_FILL && rasterizer.fill_back == PIPE_POLYGON_MODE_FILL;
}

void primitive_setup::lay_out_vertices() {
  const draw_module_state& draw = *context_.draw_module;
  layout_ = {};
  layout_.add(DRAW_EMIT_4F, draw_current_shader_position_output(draw));
  inputs_.clear();
  const spanpipe_shader* shader = context_.stages[VORL_SHADER_FRAGMENT].shader;
  for (unsigned i = 0; shader && i < shader->info.input_count; ++i) {
    const tgsi_semantic semantic = shader->info.input_semantic[i];
    const unsigned index = shader->info.input_semantic_index[i];
    int source = draw_find_shader_output(draw, semantic, index);
    if (source < 0 && semantic == TGSI_SEMANTIC_COLOR)
      source = draw_find_shader_output(draw, TGSI_SEMANTIC_BCOLOR, index);
    layout_.add(DRAW_EMIT_4F, source);

    const tgsi_interpolation mode = shader->info.input_interpolation[i];
    const bool is_flat =
        mode == TGSI_INTERPOLATE_CONSTANT || (mode == TGSI_INTERPOLATE_COLOR && context_.rasterizer->flatshade);
    inputs_.push_back(semantic == TGSI_SEMANTIC_POSITION ? interpolation::position
                      : is_flat                          ? interpolation::constant
                      : mode == TGSI_INTERPOLATE_LINEAR  ? interpolation::linear
                                                         : interpolation::perspective);
  }

  const auto extra = [&](tgsi_semantic semantic, bool is_wanted = true) {
    const int source = is_wanted ? draw_find_shader_output(draw, semantic) : -1;
    return source < 0 ? 0 : layout_.add(DRAW_EMIT_4F, source);
  };
  point_size_ = extra(TGSI_SEMANTIC_PSIZE, context_.rasterizer->point_size_per_vertex);
  viewport_index_ = extra(TGSI_SEMANTIC_VIEWPORT_INDEX);
  layer_ = extra(TGSI_SEMANTIC_LAYER);
  facing_ = extra(TGSI_SEMANTIC_FACE, draw_will_inject_frontface(draw));
}

void primitive_setup::prepare() {
  lay_out_vertices();
  pixel_offset_ = context_.rasterizer->half_pixel_center ? 0.5f : 0;
  const pipe_framebuffer_state& framebuffer = *context_.framebuffer;
  last_layer_ = UINT16_MAX;
  const auto limit_layers = [&](const ref<pipe_surface>& surface) {
    if (surface) last_layer_ = std::min<unsigned>(last_layer_, surface->u.tex.last_layer - surface->u.tex.first_layer);
  };
  std::ranges::for_each(framebuffer.cbufs, limit_layers);
  limit_layers(framebuffer.zsbuf);
  // Twice the depth buffer's step, so that one unit survives rounding.
  const format_description& depth =
      pixel_format_description(framebuffer.zsbuf ? framebuffer.zsbuf->format : PIPE_FORMAT_NONE);
  const bool is_float = depth.has_depth() && depth.channel[depth.swizzle[0]].type == FORMAT_TYPE_FLOAT;
  depth_unit_ = is_float ? 0 : float(2 * format_min_resolvable_depth(depth));
  context_.quads.begin();
}

void primitive_setup::begin_primitive(setup_vertex provoking) {
  primitive_.layer = std::min(integer_attribute(provoking, layer_), last_layer_);
  primitive_.viewport = integer_attribute(provoking, viewport_index_);
  if (primitive_.viewport >= PIPE_MAX_VIEWPORTS) primitive_.viewport = 0;
  primitive_.is_back_facing = facing_ && provoking[facing_].x <= 0;
  primitive_.depth_offset = 0;

  clip_x_ = {0, context_.framebuffer->width};
  clip_y_ = {0, context_.framebuffer->height};
  if (context_.rasterizer->scissor) {
    const pipe_scissor_state& scissor = context_.scissors[primitive_.viewport];
    clip_x_.end = std::min<int>(scissor.maxx, clip_x_.end);
    clip_y_.end = std::min<int>(scissor.maxy, clip_y_.end);
    clip_x_.start = std::min<int>(scissor.minx, clip_x_.end);
    clip_y_.start = std::min<int>(scissor.miny, clip_y_.end);
  }
  // The draw module leaves such points and lines, and the triangles that it widens them into, unclipped in x and y.
  if (context_.rasterizer->point_line_tri_clip && context_.drawn_class != VORL_PRIM_TRIANGLES) {
    const pipe_viewport_state& viewport = context_.viewports[primitive_.viewport];
    for (unsigned axis = 0; axis < 2; ++axis) {
      pixel_range& clip = axis == 0 ? clip_x_ : clip_y_;
      const auto first_pixel_from = [&](float side) {
        const float edge = viewport.translate[axis] + side * std::abs(viewport.scale[axis]);
        return int(std::ceil(std::clamp(edge, float(clip.start), float(clip.end)) - 0.5f));
      };
      clip = {std::max(clip.start, first_pixel_from(-1)), std::min(clip.end, first_pixel_from(1))};
    }
  }
  ++context_.queries.counters().statistics.c_primitives;
}

tgsi_interp_coefficients primitive_setup::window_position_plane() const {
  const auto& properties = context_.stages[VORL_SHADER_FRAGMENT].shader->info.properties;
  const float centre = properties[TGSI_PROPERTY_FS_COORD_PIXEL_CENTER] == TGSI_FS_COORD_PIXEL_CENTER_INTEGER ? 0 : 0.5f;
  const bool is_flipped = properties[TGSI_PROPERTY_FS_COORD_ORIGIN] == TGSI_FS_COORD_ORIGIN_LOWER_LEFT;
  const tgsi_interp_coefficients& depth = primitive_.position;
  return {{centre, is_flipped ? context_.framebuffer->height - 1 + centre : centre,
           depth.a0[2] + primitive_.depth_offset, depth.a0[3]},
          {1, 0, depth.dadx[2], depth.dadx[3]},
          {0, is_flipped ? -1.0f : 1.0f, depth.dady[2], depth.dady[3]}};
}

template <class Slopes>
void primitive_setup::set_planes(setup_vertex origin, setup_vertex provoking, Slopes slopes) {
  const auto plane_of = [&](auto value_at) {
    const auto [dx, dy] = slopes(value_at);
    const float4 at_zero = value_at(origin) - dx * (origin->x - pixel_offset_) - dy * (origin->y - pixel_offset_);
    return std::bit_cast<tgsi_interp_coefficients>(std::array{at_zero, dx, dy});
  };
  primitive_.position = plane_of([](setup_vertex v) { return v[0]; });
  for (size_t i = 0; i < inputs_.size(); ++i) {
    tgsi_interp_coefficients& plane = primitive_.inputs[i];
    switch (inputs_[i]) {
      case interpolation::constant:
        plane = std::bit_cast<tgsi_interp_coefficients>(std::array<float4, 3>{provoking[i + 1]});
        break;
      case interpolation::linear: plane = plane_of([=](setup_vertex v) { return v[i + 1]; }); break;
      case interpolation::perspective: plane = plane_of([=](setup_vertex v) { return v[i + 1] * v->w; }); break;
      case interpolation::position: plane = window_position_plane(); break;
    }
  }
}

// The polygon offset of a triangle, from the largest change of its depth along x or y.
float primitive_setup::depth_offset(setup_vertex v0, setup_vertex v1, setup_vertex v2, float inverse_area) const {
  const pipe_rasterizer_state& rasterizer = *context_.rasterizer;
  const float4 edge1 = *v1 - *v0, edge2 = *v2 - *v0;
  const float slope = std::fmax(std::abs((edge1.z * edge2.y - edge2.z * edge1.y) * inverse_area),
                                std::abs((edge2.z * edge1.x - edge1.z * edge2.x) * inverse_area));
  // In floats, a unit is the step between floats at the largest depth of the triangle.
  const float largest = std::fmax(std::abs(v0->z), std::fmax(std::abs(v1->z), std::abs(v2->z)));
  const float unit = depth_unit_ ? depth_unit_ : std::nextafter(largest, INFINITY) - largest;
  const float offset = slope * rasterizer.offset_scale + rasterizer.offset_units * unit;
  if (rasterizer.offset_clamp > 0) return std::fmin(offset, rasterizer.offset_clamp);
  return rasterizer.offset_clamp < 0 ? std::fmax(offset, rasterizer.offset_clamp) : offset;
}

// The covered pixels of row y, which is even, and of the row after it.
void primitive_setup::emit_rows(int y, pixel_range upper, pixel_range lower) {
  const auto pair_mask = [](pixel_range row, int x) {
    return (x >= row.start && x < row.end) | (x + 1 >= row.start && x + 1 < row.end) << 1;
  };
  const int start =
      std::min(upper.start < upper.end ? upper.start : INT_MAX, lower.start < lower.end ? lower.start : INT_MAX);
  for (int x = start & ~1; x < std::max(upper.end, lower.end); x += 2)
    if (const unsigned mask = pair_mask(upper, x) | pair_mask(lower, x) << 2)
      context_.quads.run(primitive_, x, y, mask);
}

void primitive_setup::emit_pixel(int x, int y) {
  if (x >= clip_x_.start && x < clip_x_.end && y >= clip_y_.start && y < clip_y_.end)
    context_.quads.run(primitive_, x & ~1, y & ~1, 1u << (x % 2 + 2 * (y % 2)));
}

void primitive_setup::triangle(setup_vertex v0, setup_vertex v1, setup_vertex v2) {
  if (!is_drawable(v0) || !is_drawable(v1) || !is_drawable(v2)) return;
  const pipe_rasterizer_state& rasterizer = *context_.rasterizer;
  const auto snap = [&](setup_vertex v) {
    return fixed_point{std::llrint((v->x - pixel_offset_) * subpixels),
                       std::llrint((v->y - pixel_offset_) * subpixels)};
  };
  fixed_point p0 = snap(v0), p1 = snap(v1), p2 = snap(v2);
  const int64_t area = (p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y);
  const float4 edge1 = *v1 - *v0, edge2 = *v2 - *v0;
  const float inverse_area = 1 / (edge1.x * edge2.y - edge2.x * edge1.y);
  const bool is_back_facing = (area < 0) != rasterizer.front_ccw;
  if (area == 0 || !std::isfinite(inverse_area) ||
      (rasterizer.cull_face & (is_back_facing ? PIPE_FACE_BACK : PIPE_FACE_FRONT)))
    return;

  const setup_vertex provoking = rasterizer.flatshade_first ? v0 : v2;
  begin_primitive(provoking);
  if (!facing_) primitive_.is_back_facing = is_back_facing;
  // The triangles into which the draw module widens points and lines are not polygons.
  if (rasterizer.offset_tri && setup_offsets_polygons(rasterizer) && context_.drawn_class == VORL_PRIM_TRIANGLES)
    primitive_.depth_offset = depth_offset(v0, v1, v2, inverse_area);
  set_planes(v0, provoking, [&](auto value_at) {
    const float4 change1 = value_at(v1) - value_at(v0), change2 = value_at(v2) - value_at(v0);
    return std::array{(change1 * edge2.y - change2 * edge1.y) * inverse_area,
                      (change2 * edge1.x - change1 * edge2.x) * inverse_area};
  });

  if (area < 0) std::swap(p1, p2);
  const bool bottom_rule = rasterizer.bottom_edge_rule;
  const half_plane edges[] = {{p0, p1, bottom_rule}, {p1, p2, bottom_rule}, {p2, p0, bottom_rule}};
  const auto [top, bottom] = std::minmax({p0.y, p1.y, p2.y});
  const pixel_range rows = {std::max<int>(top / subpixels, clip_y_.start),
                            std::min<int>(bottom / subpixels + 1, clip_y_.end)};
  const auto covered = [&](int y) {
    pixel_range span = y >= rows.start && y < rows.end ? clip_x_ : pixel_range{};
    for (const half_plane& edge : edges) edge.narrow(y, span.start, span.end);
    return span;
  };
  for (int y = rows.start & ~1; y < rows.end; y += 2) emit_rows(y, covered(y), covered(y + 1));
}

// The diamond-exit rule picks the fragments of a thin line, and only the line's ends decide them: the clip rectangle
// chooses which of them are emitted, so a scissor discards fragments and never moves them.
void primitive_setup::line(setup_vertex v0, setup_vertex v1) {
  if (!is_finite(v0) || !is_finite(v1)) return;
  const float4 direction = *v1 - *v0;
  if (direction.x == 0 && direction.y == 0) return;
  // A line that the draw module left unclipped may reach anywhere; only its ends beyond every framebuffer move.
  std::array<double, 2> ends[] = {{v0->x, v0->y}, {v1->x, v1->y}};
  if (!trim_to_box(ends, {-max_line_coordinate, -max_line_coordinate}, {max_line_coordinate, max_line_coordinate}))
    return;
  // The bottom-edge rule is that of a framebuffer whose y runs against OpenGL's.
  const diamond_line walk(ends, pixel_offset_, context_.rasterizer->bottom_edge_rule);
  if (walk.is_point()) return;

  const setup_vertex provoking = context_.rasterizer->flatshade_first ? v0 : v1;
  begin_primitive(provoking);
  set_planes(v0, provoking, [&](auto value_at) {
    const float4 change = (value_at(v1) - value_at(v0)) / (direction.x * direction.x + direction.y * direction.y);
    return std::array{change * direction.x, change * direction.y};
  });

  const pixel_range& clip = walk.major == 0 ? clip_x_ : clip_y_;
  const int64_t first = walk.first_along(), last = walk.last_along(), step = first <= last ? 1 : -1;
  const int64_t start = step > 0 ? std::max<int64_t>(first, clip.start) : std::min<int64_t>(first, clip.end - 1);
  const int64_t stop = step > 0 ? std::min<int64_t>(last, clip.end - 1) : std::max<int64_t>(last, clip.start);
  for (int64_t along = start; step > 0 ? along <= stop : along >= stop; along += step)
    if (const std::optional<int64_t> across = walk.fragment_across(along)) {
      int at[2];
      at[walk.major] = int(along);
      at[1 - walk.major] = int(*across);
      emit_pixel(at[0], at[1]);
    }
}

// Sprites and smooth points have become triangles in the draw module.
void primitive_setup::point(setup_vertex v) {
  if (!is_drawable(v)) return;
  begin_primitive(v);
  set_planes(v, v, [](auto) { return std::array<float4, 2>{}; });
  const float size =
      std::fmin(point_size_ ? v[point_size_].x : context_.rasterizer->point_size, context_.screen->caps.max_point_size);
  if (size <= 1) return emit_pixel(std::floor(v->x), std::floor(v->y));

  const int width = std::lround(size);
  const int left = std::floor(v->x + 0.5f - width / 2.0f), top = std::floor(v->y + 0.5f - width / 2.0f);
  const auto covered = [&](int y) {
    const bool is_inside = y >= std::max(top, clip_y_.start) && y < std::min(top + width, clip_y_.end);
    return is_inside ? pixel_range{std::max(left, clip_x_.start), std::min(left + width, clip_x_.end)} : pixel_range{};
  };
  for (int y = top & ~1; y < top + width; y += 2) emit_rows(y, covered(y), covered(y + 1));
}

}  // namespace brelind
