// The area texture of morphological anti-aliasing. An edge along the top of a row of pixels ends, at either end,
// either flat or with a crossing edge on the side of the pixels (the contour steps down into them) or on the side of
// their neighbours (it steps up). The technique replaces the staircase by a line from half a pixel up or down at each
// stepping end to the middle of the edge, and blends each pixel by the areas that the line cuts from it.
#include <cmath>

#include "pipe/auxiliary/postprocess/queue_private.h"

namespace brelind {
namespace {

// Crossing-edge patterns, as the weights shader finds them: four times the filtered crossing edge, 3/4 of which comes
// from the pixels' side and 1/4 from their neighbours'.
constexpr unsigned neighbour_side = 1, pixel_side = 3;

struct point {
  double x, y;
};

// Where the contour lies at an end with this pattern: below the edge is the pixels' side.
double end_height(unsigned pattern) {
  switch (pattern) {
    case pixel_side: return -0.5;
    case neighbour_side: return 0.5;
    default: return 0;
  }
}

struct coverage {
  double pixel_side = 0;      // the part of the pixel beyond the line, which takes the neighbour's colour
  double neighbour_side = 0;  // the part of the neighbour that takes the pixel's
};

void add_area(coverage& out, double area) { (area < 0 ? out.pixel_side : out.neighbour_side) += std::abs(area); }

// The signed areas between the edge and the segment over the pixel from x to x + 1: a trapezoid, or two triangles
// where the segment crosses the edge.
void add_segment(coverage& out, point a, point b, double x) {
  const double left = std::max(x, a.x), right = std::min(x + 1, b.x);
  if (right <= left || b.x == a.x) return;
  const auto height = [&](double at) { return a.y + (b.y - a.y) * (at - a.x) / (b.x - a.x); };
  const double y1 = height(left), y2 = height(right);
  if ((y1 <= 0 && y2 <= 0) || (y1 >= 0 && y2 >= 0)) return add_area(out, (y1 + y2) / 2 * (right - left));
  const double crossing = left + (right - left) * y1 / (y1 - y2);
  add_area(out, y1 * (crossing - left) / 2);
  add_area(out, y2 * (right - crossing) / 2);
}

coverage pixel_coverage(unsigned left_pattern, unsigned right_pattern, unsigned left, unsigned right) {
  const double length = left + right + 1;
  const point middle = {length / 2, 0};
  coverage out;
  add_segment(out, {0, end_height(left_pattern)}, middle, left);
  add_segment(out, middle, {length, end_height(right_pattern)}, left);
  return out;
}

uint8_t unorm8(double value) { return uint8_t(std::lround(std::min(value, 1.0) * 255)); }

}  // namespace

const std::array<uint8_t, pp_area_size * pp_area_size * 2>& pp_mlaa_area_table() {
  static const auto table = [] {
    std::array<uint8_t, pp_area_size * pp_area_size * 2> texels{};
    for (unsigned p1 = 0; p1 < pp_area_patterns; ++p1)
      for (unsigned p2 = 0; p2 < pp_area_patterns; ++p2)
        for (unsigned left = 0; left < pp_area_distances; ++left)
          for (unsigned right = 0; right < pp_area_distances; ++right) {
            const coverage c = pixel_coverage(p1, p2, left, right);
            const unsigned x = p1 * pp_area_distances + left, y = p2 * pp_area_distances + right;
            uint8_t* texel = &texels[(y * pp_area_size + x) * 2];
            texel[0] = unorm8(c.pixel_side);
            texel[1] = unorm8(c.neighbour_side);
          }
    return texels;
  }();
  return table;
}

}  // namespace brelind
