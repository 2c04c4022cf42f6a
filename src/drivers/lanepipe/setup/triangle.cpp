// Triangles, and pairs of them that make a rectangle, which is shaded without a seam along its diagonal.

#include <cstring>

#include "drivers/lanepipe/setup/setup.h"

namespace brelind {
namespace {

// Twice the area; positive when counter-clockwise with y pointing down.
int64_t signed_area(lp_fixed_point a, lp_fixed_point b, lp_fixed_point c) {
  // The first factor of each product is widened to 64 bits before multiplying. With a (0,0), b
  // (0,2) and c (2,0) this gives 0 * 0 - 2 * -2 = 4, twice the area of 2.
  return int64_t{a.x - b.x} * (c.y - a.y) - int64_t{c.x - a.x} * (a.y - b.y);
}

// One sum tests six coordinates, because a NaN in any term carries through to the total.
// Infinities of opposite sign also add up to NaN and are rejected.
bool has_position(lp_vertex v0, lp_vertex v1, lp_vertex v2) {
  return !std::isnan(v0[0][0] + v0[0][1] + v1[0][0] + v1[0][1] + v2[0][0] + v2[0][1]);
}

void start_nearest_to_origin(lp_vertex (&vertices)[3]) {
  const auto distance = [](lp_vertex vertex) { return vertex[0][0] * vertex[0][0] + vertex[0][1] * vertex[0][1]; };
  // Rotating, unlike swapping two entries, keeps the cyclic order and with it the winding.
  std::ranges::rotate(vertices, std::ranges::min_element(vertices, {}, distance));
}

// The corner between a level and an upright side, or -1.
int right_angle_of(const lp_vertex (&corners)[3]) {
  for (int i = 0; i < 3; ++i) {
    const lp_vec4 &corner = *corners[i], &next = *corners[(i + 1) % 3], &previous = *corners[(i + 2) % 3];
    if ((corner[0] == next[0] && corner[1] == previous[1]) || (corner[1] == next[1] && corner[0] == previous[0]))
      return i;
  }
  return -1;
}

}  // namespace

void lp_setup::triangle(lp_vertex v0, lp_vertex v1, lp_vertex v2) {
  std::array corners = {snap(v0), snap(v1), snap(v2)};
  const int64_t area = signed_area(corners[0], corners[1], corners[2]);
  const bool front_facing = (area > 0) == state_.rasterizer.front_ccw;
  if (area == 0 || is_culled(front_facing) || !has_position(v0, v1, v2)) return;
  // Only the snapped corners are reordered, so that begin_polygon() gets a positive area. The
  // facing was decided before the swap, and compute() still gets the vertices in their own
  // winding.
  if (area < 0) std::swap(corners[1], corners[2]);

  lp_primitive* primitive =
      begin_polygon(corners, state_.rasterizer.flatshade_first ? v0 : v2, front_facing, state_.triangle_regions);
  if (!primitive) return;
  lp_vertex vertices[] = {v0, v1, v2};
  if (state_.accurate_a0) [[unlikely]]
    start_nearest_to_origin(vertices);
  state_.variant->compute(vertices[0], vertices[1], vertices[2], front_facing, primitive->a0(), primitive->dadx(),
                          primitive->dady());
  scene_.bin(*primitive, state_.opaque);
}

bool lp_setup::is_half_rectangle(const lp_vertex (&corners)[3]) { return right_angle_of(corners) >= 0; }

// True means the pair needs no more work, even when it was culled, empty or refused a primitive.
// False means nothing was drawn and the caller still has to draw both triangles.
bool lp_setup::rectangle(const lp_vertex (&first)[3], const lp_vertex (&second)[3]) {
  const int i = right_angle_of(first), j = right_angle_of(second);
  if (i < 0 || j < 0) return false;
  // Two halves that face the same way run along their diagonal in opposite directions.
  const lp_vertex a = first[i], b = first[(i + 1) % 3], c = second[j], d = first[(i + 2) % 3];
  const auto is_same = [&](lp_vertex one, lp_vertex other) {
    return one == other || std::memcmp(one, other, state_.attribute_count * sizeof(lp_vec4)) == 0;
  };
  if (!is_same(b, second[(j + 2) % 3]) || !is_same(d, second[(j + 1) % 3])) return false;
  if (a[0][3] != b[0][3] || a[0][3] != d[0][3]) return false;
  // The attributes of the first triangle must extend unchanged to the fourth corner, since
  // compute() sees only that triangle. Values 1 at a, 3 at b and 2 at d need 4 at c: 1 - 3 = 2 -
  // 4. A NaN fails the comparison, so has_position() is not needed here.
  for (unsigned slot = 0; slot < state_.attribute_count; ++slot)
    for (unsigned channel = 0; channel < 4; ++channel)
      if (a[slot][channel] - b[slot][channel] != d[slot][channel] - c[slot][channel]) return false;

  const lp_fixed_point one = snap(b), other = snap(d);
  const int64_t area = signed_area(snap(a), one, other);
  const bool front_facing = (area > 0) == state_.rasterizer.front_ccw;
  if (area == 0 || is_culled(front_facing)) return true;
  // The shared corners b and d are opposite ends of the diagonal, in either direction, so their
  // minima and maxima bound the whole rectangle.
  const lp_box box = pixels_between({std::min(one.x, other.x), std::min(one.y, other.y)},
                                    {std::max(one.x, other.x), std::max(one.y, other.y)});
  if (lp_primitive* primitive = begin_primitive(box, 0, a, front_facing, state_.triangle_regions)) {
    state_.variant->compute(first[0], first[1], first[2], front_facing, primitive->a0(), primitive->dadx(),
                            primitive->dady());
    scene_.bin(*primitive, state_.opaque);
  }
  return true;
}

}  // namespace brelind
