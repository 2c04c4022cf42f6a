/*
 * Turns the levels of a patch into points and an index list, using integer positions until
 * add_point converts them. A subdivision places the points along one edge or axis; patch_builder
 * lays points out ring by ring from the outside in, then joins neighbouring rings with triangles.
 * The joining code computes indices from the order in which points were added, with inside_ and
 * outside_ walking along the two rings, so placement and joining must change together. Isolines
 * need no rings and write their indices as they go.
 */
#include "pipe/draw/shaders/tessellator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace brelind {
namespace {

using fixed = uint32_t;
constexpr unsigned fraction_bits = 16;
// one_third rounds down to 21845 and two_thirds is exactly twice that, so an inset taken at the
// middle, half * two_thirds, comes to one_third again.
constexpr fixed one = 1 << fraction_bits, half = one / 2, one_third = one / 3, two_thirds = 2 * one_third;

constexpr fixed reciprocal(unsigned n) { return (one + n / 2) / n; }
constexpr unsigned without_highest_bit(unsigned n) { return n - std::bit_floor(n); }

// The order in which the points of half an edge appear as its level grows.
constexpr uint8_t ruler[] = {0, 32, 16, 8,  17, 4,  18, 9,  19, 2,  20, 10, 21, 5,  22, 11, 23,
                             1, 24, 12, 25, 6,  26, 13, 27, 3,  28, 14, 29, 7,  30, 15, 31};

// One edge or axis, divided symmetrically about its middle. A fractional level blends two whole ones.
class subdivision {
 public:
  subdivision() = default;
  // Works on half the edge. An odd division at level 4 has a reach of 2.5: floor is 2, half_points
  // 3 and the fraction a half, so it lies midway between 3 and 5 segments and has 6 points.
  subdivision(float level, bool odd) : odd(odd), is_one(level == 1) {
    const fixed half_level = (fixed(std::lrint(level * one)) + 1) / 2;
    // Level 1 takes the extra half even when the division is even. It then has two segments and a
    // middle point instead of a floor of zero, which reciprocal could not take.
    const fixed reach = half_level + (odd || half_level == half ? half : 0);
    const unsigned floor = reach >> fraction_bits;
    fraction_ = reach % one;
    half_points = floor + (fraction_ != 0);
    // The point after split_point_ is the one being added: at the lower whole level it coincides
    // with split_point_. Without a fraction the split lies beyond the half and has no effect.
    split_point_ = !fraction_ ? half_points + 1 : odd && floor == 1 ? 0 : 2 * without_highest_bit(floor - odd) + 1;
    floor_step_ = reciprocal(2 * floor - odd);
    ceiling_step_ = reciprocal(2 * half_points - odd);
    points = 2 * half_points + !odd;
  }

  // The far half is measured from its own end and subtracted from one, so a point and its mirror
  // image add up to exactly one. With 4 points, point 1 is at 21845 and point 2 at 43691.
  fixed place(unsigned point) const {
    const bool mirrored = point >= half_points;
    if (mirrored) point = 2 * half_points - point - odd;
    if (point == half_points) return half;
    // In the example of level 4, points 1 and 2 both count as point 1 of the lower level, and
    // blend to 17476 and 24030.
    const unsigned floor_point = point - (point > split_point_);
    const fixed position =
        ((one - fraction_) * floor_step_ * floor_point + fraction_ * ceiling_step_ * point + half) >> fraction_bits;
    return mirrored ? one - position : position;
  }

  bool odd = false, is_one = false;
  unsigned half_points = 0;
  int points = 0;

 private:
  fixed fraction_ = 0, floor_step_ = 0, ceiling_step_ = 0;
  unsigned split_point_ = 0;
};

// Consecutive points. A row that closes a ring ends on the ring's first point.
struct point_row {
  int first, step = 1;
  // Positions start at 0, so -1 means that the row does not wrap.
  int wraps_at = -1, wraps_to = 0;

  int operator[](int position) const { return position == wraps_at ? wraps_to : first + step * position; }
};

// Serves one patch. outside_ starts at 0, so the result must hold no points when building begins.
class patch_builder {
 public:
  patch_builder(const tess_mode& mode, tess_result& result) : mode_(mode), result_(result) {}

  void isolines(const tess_levels& levels) {
    if (!(levels.outer[0] > 0 && levels.outer[1] > 0)) return;
    // The number of lines is whole in every partitioning mode. No line is drawn at v = 1: level 2
    // gives lines at 0 and one half.
    const float lines = std::ceil(std::clamp<float>(levels.outer[0], 1, tess_result::max_level));
    const subdivision density(lines, int(lines) % 2), detail = outer_edge(levels.outer[1]);
    for (int line = 0; line < density.points - 1; ++line) {
      for (int i = 0; i < detail.points; ++i) {
        // The second index belongs to the point that the next statement adds.
        if (i > 0) add_index(result_.point_count - 1), add_index(result_.point_count);
        add_point(detail.place(i), density.place(line));
      }
    }
  }

  void triangles(const tess_levels& levels) {
    if (!read_levels(std::span(levels.outer, 3), std::span(levels.inner, 1))) return;
    if (all_ones_) {
      add_point(0, one), add_point(0, 0), add_point(one, 0);
      return add_triangle(0, 1, 2);
    }
    triangle_points();
    connect_rings(3, (inner_[0].points + 1) / 2);
    // After the last join outside_ is at the innermost ring, which has two points a side when the
    // level is odd: a single triangle.
    if (inner_[0].odd) add_triangle(outside_, outside_ + 1, outside_ + 2);
  }

  void quads(const tess_levels& levels) {
    if (!read_levels(levels.outer, levels.inner)) return;
    if (all_ones_) {
      add_point(0, 0), add_point(one, 0), add_point(one, one), add_point(0, one);
      return add_triangle(0, 1, 3), add_triangle(1, 2, 3);
    }
    quad_points();
    connect_rings(4, (std::min(inner_[0].points, inner_[1].points) + 1) / 2);
    connect_quad_centre();
  }

 private:
  // Which way the diagonal of each cell between two rows runs.
  enum class diagonals { uniform, flipped_in_the_middle, mirrored };

  bool is_integer() const { return mode_.partitioning == tess_partitioning::integer; }
  bool is_fractional_odd() const { return mode_.partitioning == tess_partitioning::fractional_odd; }

  // A NaN becomes the lowest level.
  float clamp_level(float level, float lowest = 1) const {
    if (mode_.partitioning == tess_partitioning::fractional_even) lowest = 2;
    // Fractional odd stops at 63, because anything above it would blend towards 65 segments, and
    // so 66 points, more than the result has room for.
    level = std::min<float>(level > lowest ? level : lowest, tess_result::max_level - is_fractional_odd());
    // Rounding to 16.16 here makes the later test for level 1 exact.
    return is_integer() ? std::ceil(level) : std::rint(level * one) / one;
  }

  subdivision outer_edge(float level) const {
    level = clamp_level(level);
    return {level, is_integer() ? int(level) % 2 == 1 : is_fractional_odd()};
  }

  bool read_levels(std::span<const float> outer, std::span<const float> inner) {
    // Written so that a NaN fails as well and discards the patch.
    if (!std::ranges::all_of(outer, [](float level) { return level > 0; })) return false;
    // Once anything is divided, the inside needs a ring of its own.
    const auto above_one = [](float level) { return level > 1 + 0.5f / one; };
    const bool divided =
        std::ranges::any_of(outer, above_one) || (inner.size() > 1 && std::ranges::any_of(inner, above_one));
    // The least step above one: 65537 in fixed point gives a reach just over 1, hence two half
    // points and four in all, which leaves two per side for the inner ring.
    const float lowest_inner = is_fractional_odd() && divided ? 1 + 1.0f / one : 1;

    all_ones_ = true;
    for (size_t edge = 0; edge < outer.size(); ++edge) all_ones_ &= (outer_[edge] = outer_edge(outer[edge])).is_one;
    for (size_t axis = 0; axis < inner.size(); ++axis) {
      const float level = clamp_level(inner[axis], lowest_inner);
      subdivision& division = inner_[axis];
      // Integer level 1 counts as even inside, giving three points, so that the inner ring shrinks
      // to the middle one.
      division = {level, is_integer() ? int(level) % 2 == 1 && level != 1 : is_fractional_odd()};
      division.points = std::max(division.points, division.odd ? 4 : 3);
      all_ones_ &= division.is_one;
    }
    return true;
  }

  void add_point(fixed u, fixed v) {
    result_.u[result_.point_count] = float(u) / one;
    result_.v[result_.point_count++] = float(v) / one;
  }

  void add_index(int index) { result_.indices[result_.index_count++] = index; }

  // The corners come counter-clockwise.
  void add_triangle(int a, int b, int c) {
    // Exchanging the last two reverses the winding and keeps the first vertex first.
    if (mode_.clockwise) std::swap(b, c);
    add_index(a), add_index(b), add_index(c);
  }

  // One side of a ring, without its last point, which starts the next side.
  static void along(const subdivision& axis, int ring, bool rising, auto&& add) {
    const int last = axis.points - 1;
    // With 5 points, ring 0 gives four and ring 1 two. Ring 2 gives none, which is why the callers
    // add a collapsed centre themselves.
    for (int i = ring; i < last - ring; ++i) add(axis.place(rising ? i : last - i));
  }

  void triangle_ring(const subdivision& left, const subdivision& bottom, const subdivision& slope, int ring,
                     fixed inset) {
    // Moving along the side by half the inset brings the corners onto the inset lines. For inner
    // level 3, place(1) is 21845, the inset 14563 and the shift 7282, so the first corner is at
    // (14563, 14563).
    const fixed shift = (inset + 1) / 2;
    along(left, ring, false, [&](fixed t) { add_point(inset, t - shift); });
    along(bottom, ring, true, [&](fixed t) { add_point(t - shift, inset); });
    along(slope, ring, false, [&](fixed t) { add_point(t - shift, one - (t - shift) - inset); });
  }

  void triangle_points() {
    triangle_ring(outer_[0], outer_[1], outer_[2], 0, 0);
    inside_ = result_.point_count;
    const subdivision& inner = inner_[0];
    for (int ring = 1; ring < inner.points / 2; ++ring)
      triangle_ring(inner, inner, inner, ring, (inner.place(ring) * two_thirds + half) >> fraction_bits);
    if (!inner.odd) add_point(one_third, one_third);
  }

  // Runs down the left side, then along the bottom, up the right and back along the top.
  // connect_rings takes the sides in this order.
  void quad_ring(const std::array<subdivision, 4>& sides, int ring, fixed left, fixed bottom, fixed right, fixed top) {
    along(sides[0], ring, false, [&](fixed t) { add_point(left, t); });
    along(sides[1], ring, true, [&](fixed t) { add_point(t, bottom); });
    along(sides[2], ring, true, [&](fixed t) { add_point(right, t); });
    along(sides[3], ring, false, [&](fixed t) { add_point(t, top); });
  }

  void quad_points() {
    quad_ring(outer_, 0, 0, 0, one, one);
    inside_ = result_.point_count;
    const auto& [u, v] = inner_;
    // With 5 points along u and 3 along v this is 1: there is no full inner ring, just a row of
    // three points at v = half.
    const int rings = std::min(u.points, v.points) / 2;
    for (int ring = 1; ring < rings; ++ring)
      quad_ring({v, u, v, u}, ring, u.place(ring), v.place(ring), u.place(u.points - 1 - ring),
                v.place(v.points - 1 - ring));
    // With an even level the innermost ring has collapsed into a row.
    if (u.points > v.points && !v.odd)
      for (int i = rings; i < u.points - rings; ++i) add_point(u.place(i), half);
    else if (v.points >= u.points && !u.odd)
      for (int i = v.points - 1 - rings; i >= rings; --i) add_point(half, v.place(i));
  }

  // Joins `count` points of `in` to as many of `out`, from its point `offset` on.
  void stitch_cells(point_row in, point_row out, int offset, int count, diagonals pattern) {
    // Each cell has corners a, b on the inner row and c, d on the outer. Flipped cells are cut
    // from c to b, the others from a to d.
    for (int i = 0; i < count - 1; ++i) {
      const int a = in[i], b = in[i + 1], c = out[offset + i], d = out[offset + i + 1];
      if (pattern == diagonals::mirrored ? i < count / 2
                                         : pattern == diagonals::flipped_in_the_middle && i == count / 2 - 1)
        add_triangle(c, b, a), add_triangle(c, d, b);
      else if (pattern == diagonals::flipped_in_the_middle)
        add_triangle(c, d, a), add_triangle(a, d, b);
      else
        add_triangle(a, c, d), add_triangle(a, d, b);
    }
  }

  // Between two inner rings, of which the outer has two more points a side.
  void stitch_trapezoid(point_row in, point_row out, int count) {
    add_triangle(out[0], out[1], in[0]);
    stitch_cells(in, out, 1, count, diagonals::mirrored);
    add_triangle(out[count], out[count + 1], in[count - 1]);
  }

  // Between an outer edge and the first ring, whose levels are unrelated. Both halves advance in the ruler's order, so
  // the triangles are symmetric and change little when a level does.
  void stitch_transition(point_row in, const subdivision& inner, point_row out, const subdivision& outer) {
    // Counts a half without the middle segment of an odd division. The inner side skips ruler
    // entry 0, as the first ring is one segment shorter at each end.
    const unsigned in_half = inner.half_points - inner.odd, out_half = outer.half_points - outer.odd;
    int i = 0, o = 0;
    const auto advance_in = [&] { add_triangle(in[i], out[o], in[i + 1]), ++i; };
    const auto advance_out = [&] { add_triangle(out[o], out[o + 1], in[i]), ++o; };
    for (size_t k = 0; k < std::size(ruler); ++k) {
      if (k > 0 && ruler[k] < in_half) advance_in();
      if (ruler[k] < out_half) advance_out();
    }
    if (inner.odd) advance_in();
    if (outer.odd) add_triangle(in[i], out[o], out[o + 1]), ++o;
    // Going back through the ruler, with outer before inner, mirrors the first half.
    for (size_t k = std::size(ruler); k-- > 0;) {
      if (ruler[k] < out_half) advance_out();
      if (k > 0 && ruler[k] < in_half) advance_in();
    }
  }

  void connect_rings(int sides, int rings) {
    const bool quad = sides == 4;
    for (int ring = 1; ring < rings; ++ring) {
      const int first_inside = inside_, first_outside = outside_;
      for (int side = 0; side < sides; ++side) {
        const subdivision &axis = inner_[quad && side % 2 == 0], &across = inner_[quad && side % 2 == 1];
        // Each ring inwards loses two points a side: with 5 points, ring 1 has three and ring 2
        // one.
        const int in_count = axis.points - 2 * ring, out_count = ring == 1 ? outer_[side].points : in_count + 2;
        // The far side of a collapsed ring runs back over the points of the near one.
        const bool returns = quad && side >= 2 && across.points - 2 * ring == 1;
        point_row in = {inside_, returns ? -1 : 1}, out = {outside_};
        if (side == sides - 1) {
          // The ring's last side ends on its first point, not on the next index, which already
          // belongs to the ring further in.
          in.wraps_at = in_count - 1, in.wraps_to = first_inside;
          out.wraps_at = out_count - 1, out.wraps_to = first_outside;
        }
        ring == 1 ? stitch_transition(in, axis, out, outer_[side]) : stitch_trapezoid(in, out, in_count);
        // A side's last point starts the next side, so each row advances by one less than its
        // count.
        outside_ += out_count - 1;
        inside_ += in.step * (in_count - 1);
      }
    }
  }

  // With an odd level the innermost ring encloses a row of cells.
  void connect_quad_centre() {
    const auto& [u, v] = inner_;
    // With 6 points along u and 4 along v there are 3 cells inside a ring of 8 points. The bottom
    // row is points 1 to 4; the top row, from the left, is 0, 7, 6, 5, hence the wrap at position
    // 0.
    const int cells = std::abs(u.points - v.points) + 1;
    if (u.points > v.points && v.odd)
      stitch_cells({outside_ + 2 * cells + 2, -1, 0, outside_}, {outside_ + 1}, 0, cells + 1, diagonals::uniform);
    else if (v.points >= u.points && u.odd)
      stitch_cells({outside_ + 2 * cells + 1, -1}, {outside_}, 0, cells + 1,
                   v.odd ? diagonals::flipped_in_the_middle : diagonals::uniform);
  }

  const tess_mode& mode_;
  tess_result& result_;
  std::array<subdivision, 4> outer_;
  std::array<subdivision, 2> inner_;
  bool all_ones_ = false;
  int inside_ = 0, outside_ = 0;  // the first points of the two sides to be joined next
};

}  // namespace

void tessellator_tessellate(const tess_mode& mode, const tess_levels& levels, tess_result& result) {
  result.point_count = result.index_count = 0;
  patch_builder builder(mode, result);
  if (mode.domain == VORL_PRIM_LINES) builder.isolines(levels);
  if (mode.domain == VORL_PRIM_TRIANGLES) builder.triangles(levels);
  if (mode.domain == VORL_PRIM_QUADS) builder.quads(levels);
  // Points are drawn once each, however many triangles or lines share them, so the indices built
  // above are replaced by 0, 1, 2 and so on.
  if (mode.point_mode)
    for (result.index_count = 0; result.index_count < result.point_count; ++result.index_count)
      result.indices[result.index_count] = result.index_count;
}

}  // namespace brelind
