// Setup turns window-space points, lines and triangles into primitive records, and bins them: it snaps their corners
// to subpixels, culls them, and works out their edges and the plane equations of the fragment shader's inputs.
#pragma once

#include <bitset>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "drivers/lanepipe/codegen/setup_variant.h"
#include "drivers/lanepipe/raster/scene.h"

namespace brelind {

inline constexpr float LP_MAX_LINE_WIDTH = 255, LP_MAX_POINT_SIZE = 256;

// Its attributes; the first is (x, y, z, 1 / w).
using lp_vertex = const lp_vec4*;

// Derived from the bound state.
struct lp_setup_state {
  pipe_rasterizer_state rasterizer = {};  // `multisample` only with a framebuffer that has samples
  lp_setup_variant_key setup_key;
  const lp_setup_variant* variant = nullptr;          // of `setup_key`, or null if it could not be made
  std::bitset<PIPE_MAX_SHADER_INPUTS> sprite_inputs;  // those that the coordinate within a point replaces
  unsigned attribute_count = 0;
  // Attributes of a vertex, or 0 where it has none.
  uint8_t point_size_slot = 0, viewport_slot = 0, layer_slot = 0, face_slot = 0;
  // By viewport: the pixels that may be drawn.
  std::array<lp_box, PIPE_MAX_VIEWPORTS> triangle_regions = {}, point_and_line_regions = {};
  bool outlines_polygons = false;  // points and lines do, and bring the polygon's facing in `face_slot`
  bool opaque = false;
  bool finds_rectangles = false;
  bool accurate_a0 = false;  // attributes are anchored at the vertex nearest to the origin
};

struct lp_fixed_point {
  int32_t x, y;
};

// Lives for one batch of primitives, which all go into one scene with one fragment state.
class lp_setup {
 public:
  lp_setup(const lp_setup_state& state, lp_scene& scene, const lp_fragment_state& fragment_state, unsigned view_index)
      : state_(state),
        scene_(scene),
        fragment_state_(fragment_state),
        view_index_(view_index),
        pixel_offset_(state.rasterizer.half_pixel_center && !state.rasterizer.multisample ? 0.5f : 0) {}

  void point(lp_vertex vertex);
  void line(lp_vertex first, lp_vertex second);
  void triangle(lp_vertex v0, lp_vertex v1, lp_vertex v2);
  // Draws two triangles as the one upright rectangle that they make, or else returns false.
  bool rectangle(const lp_vertex (&first)[3], const lp_vertex (&second)[3]);
  // Whether the triangle could be half of such a rectangle.
  static bool is_half_rectangle(const lp_vertex (&corners)[3]);

 private:
  using regions = std::array<lp_box, PIPE_MAX_VIEWPORTS>;

  // Far enough for any viewport, and near enough for the arithmetic. NaN goes to one end too.
  static int32_t to_fixed(float value) {
    constexpr float limit = 1 << 24;
    const float scaled = std::min(limit, std::max(-limit, value * LP_FIXED_ONE));
#ifdef __SSE2__
    return _mm_cvtss_si32(_mm_set_ss(scaled));
#else
    return std::lrint(scaled);
#endif
  }
  // Relative to the samples of pixel (0, 0).
  lp_fixed_point snap(float x, float y) const { return {to_fixed(x - pixel_offset_), to_fixed(y - pixel_offset_)}; }
  lp_fixed_point snap(lp_vertex vertex) const { return snap(vertex[0][0], vertex[0][1]); }

  // The pixels with a sample between two corners. Without multisampling that is exact, under the fill rule.
  lp_box pixels_between(lp_fixed_point low, lp_fixed_point high) const {
    if (state_.rasterizer.multisample)
      return {low.x >> LP_SUBPIXEL_BITS, low.y >> LP_SUBPIXEL_BITS, high.x >> LP_SUBPIXEL_BITS,
              high.y >> LP_SUBPIXEL_BITS};
    const int32_t down = state_.rasterizer.bottom_edge_rule;
    return {(low.x + LP_FIXED_ONE - 1) >> LP_SUBPIXEL_BITS, (low.y + down + LP_FIXED_ONE - 1) >> LP_SUBPIXEL_BITS,
            (high.x - 1) >> LP_SUBPIXEL_BITS, (high.y + down - 1) >> LP_SUBPIXEL_BITS};
  }

  // A record without its planes and coefficients; null if none of the box may be drawn.
  lp_primitive* begin_primitive(lp_box box, unsigned plane_count, lp_vertex provoking, bool front_facing,
                                const regions& regions) {
    const auto index_in = [&](unsigned slot) { return slot ? std::bit_cast<uint32_t>(provoking[slot][0]) : 0; };
    const uint32_t viewport = index_in(state_.viewport_slot) < PIPE_MAX_VIEWPORTS ? index_in(state_.viewport_slot) : 0;
    box = box & regions[viewport];
    if (box.is_empty()) return nullptr;

    const unsigned coefficient_count = state_.setup_key.input_count + 1u;
    const uint64_t layer = uint64_t{index_in(state_.layer_slot)} + view_index_;
    return new (scene_.arena().allocate(lp_primitive::size_for(plane_count, coefficient_count)))
        lp_primitive{.state = &fragment_state_,
                     .x0 = int16_t(box.x0),
                     .y0 = int16_t(box.y0),
                     .x1 = int16_t(box.x1),
                     .y1 = int16_t(box.y1),
                     .layer = uint16_t(std::min<uint64_t>(layer, scene_.targets().max_layer)),
                     .plane_count = uint8_t(plane_count),
                     .coefficient_count = uint8_t(coefficient_count),
                     .viewport_index = uint8_t(viewport),
                     .view_index = uint8_t(view_index_),
                     .front_facing = front_facing};
  }

  // The same with the planes of a convex polygon, whose corners go counter-clockwise when y points down.
  template <size_t N>
  lp_primitive* begin_polygon(const std::array<lp_fixed_point, N>& corners, lp_vertex provoking, bool front_facing,
                              const regions& regions) {
    lp_fixed_point low = corners[0], high = corners[0];
    for (const lp_fixed_point& corner : corners) {
      low = {std::min(low.x, corner.x), std::min(low.y, corner.y)};
      high = {std::max(high.x, corner.x), std::max(high.y, corner.y)};
    }
    lp_primitive* primitive = begin_primitive(pixels_between(low, high), N, provoking, front_facing, regions);
    if (!primitive) return nullptr;
    for (size_t i = 0; i < N; ++i) primitive->planes()[i] = edge_between(corners[i], corners[(i + 1) % N]);
    return primitive;
  }

  // A sample exactly on an edge belongs to a left edge, and to a top or else a bottom one.
  lp_rast_plane edge_between(lp_fixed_point from, lp_fixed_point to) const {
    const int32_t dx = to.y - from.y, dy = from.x - to.x;
    const bool owns_ties = (dx > 0) | ((dx == 0) & (state_.rasterizer.bottom_edge_rule ? dy < 0 : dy > 0));
    return {-int64_t{dx} * from.x - int64_t{dy} * from.y - !owns_ties, dx, dy};
  }

  bool is_culled(bool front_facing) const {
    return state_.rasterizer.cull_face & (front_facing ? PIPE_FACE_FRONT : PIPE_FACE_BACK);
  }
  bool facing_of(lp_vertex vertex) const { return !state_.outlines_polygons || vertex[state_.face_slot][0] != 0; }

  void bin_point(lp_primitive& primitive, lp_vertex vertex, int32_t size);

  const lp_setup_state& state_;
  lp_scene& scene_;
  const lp_fragment_state& fragment_state_;
  const unsigned view_index_;
  const float pixel_offset_;
};

}  // namespace brelind
