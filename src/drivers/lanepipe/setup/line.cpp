// A line is drawn as a quadrilateral: a true rectangle, or a parallelogram whose ends are moved to the border of their
// pixel wherever that makes it agree with the diamond-exit rule (OpenGL 4.5, section 14.5.1).

#include "drivers/lanepipe/setup/setup.h"

namespace brelind {
namespace {

using vec2 = std::array<float, 2>;
enum axis : unsigned { x_axis, y_axis };

// Lines may arrive unclipped. This keeps their edges within the rasteriser's arithmetic, and leaves every end that
// could reach the framebuffer where it is.
bool trim_to_guard_band(vec2& start, vec2& end) {
  constexpr float lowest = -4096, highest = 16384 + 4096;
  for (const axis along : {x_axis, y_axis}) {
    if (std::max(start[along], end[along]) < lowest || std::min(start[along], end[along]) > highest) return false;
    for (vec2* point : {&start, &end}) {
      const float inside = std::clamp((*point)[along], lowest, highest);
      if (inside == (*point)[along]) continue;
      const double slope = (double{end[!along]} - start[!along]) / (double{end[along]} - start[along]);
      (*point)[!along] += (double{inside} - (*point)[along]) * slope;
      (*point)[along] = inside;
    }
  }
  return true;
}

class diamond_rule {
 public:
  // `back` points from the end of the line to its start.
  diamond_rule(vec2 back, axis major, bool bottom_edge_rule)
      : back_(back),
        major_(major),
        minor_(axis(!major)),
        slope_(back[minor_] / back[major]),
        low_side_owns_ties_(major == x_axis || !bottom_edge_rule) {}

  vec2 adjusted_start(vec2 start) const {
    const vec2 offset = from_center(start);
    const bool is_wanted =
        is_in_diamond(offset) ||
        (!is_past_center(offset, major_) && (!is_past_center(offset, minor_) || crosses(start, offset, false)));
    return is_wanted == covers_center_as_start(offset) ? start : moved_back(start, offset);
  }

  vec2 adjusted_end(vec2 end) const {
    vec2 offset = from_center(end);
    if (offset[minor_] == -0.5f && back_[minor_] < 0) offset[minor_] = 0.5f;
    const bool is_wanted = !is_in_diamond(offset) && is_past_center(offset, major_) &&
                           (is_past_center(offset, minor_) || crosses(end, offset, major_ == y_axis));
    return is_wanted != covers_center_as_start(offset) ? end : moved_back(end, offset);
  }

 private:
  static float fraction(float value) { return value - std::floor(value); }
  static vec2 from_center(vec2 point) { return {fraction(point[0]) - 0.5f, fraction(point[1]) - 0.5f}; }
  static bool is_in_diamond(vec2 offset) { return std::abs(offset[0]) + std::abs(offset[1]) < 0.5f; }

  // In the direction of travel.
  bool is_past_center(vec2 offset, axis along) const {
    return along == x_axis ? (offset[along] >= 0) == (back_[along] <= 0) : (offset[along] <= 0) == (back_[along] >= 0);
  }

  // Whether the line meets the middle of the pixel's major axis inside the pixel.
  bool crosses(vec2 point, vec2 offset, bool includes_border) const {
    const float meeting = fraction(point[minor_]) + offset[major_] * slope_;
    return (includes_border ? meeting >= 0 : meeting > 0) && meeting < 1;
  }

  bool covers_center_as_start(vec2 offset) const {
    return (low_side_owns_ties_ ? offset[major_] > 0 : offset[major_] >= 0) == (back_[major_] > 0);
  }

  // To where the line enters the pixel's column, or row.
  vec2 moved_back(vec2 point, vec2 offset) const {
    const float distance = (back_[major_] > 0 ? 0.5f : -0.5f) - offset[major_];
    point[major_] += distance;
    point[minor_] += distance * slope_;
    return point;
  }

  const vec2 back_;
  const axis major_, minor_;
  const float slope_;
  const bool low_side_owns_ties_;
};

// Spreads attributes along a line.
struct line_gradient {
  vec2 start;      // relative to the samples of pixel (0, 0)
  vec2 direction;  // by how much of the way back from the end to the start one pixel moves

  void set(lp_primitive& primitive, unsigned slot, const lp_vec4& first, const lp_vec4& second, float first_scale = 1,
           float second_scale = 1) const {
    for (unsigned channel = 0; channel < 4; ++channel) {
      const float value = first[channel] * first_scale, change = value - second[channel] * second_scale;
      const float dadx = change * direction[0], dady = change * direction[1];
      primitive.a0()[slot][channel] = value - (dadx * start[0] + dady * start[1]);
      primitive.dadx()[slot][channel] = dadx;
      primitive.dady()[slot][channel] = dady;
    }
  }
};

void set_coefficients(lp_primitive& primitive, const line_gradient& gradient, std::span<const lp_shader_input> inputs,
                      lp_vertex first, lp_vertex second, lp_vertex provoking) {
  gradient.set(primitive, 0, *first, *second);
  for (const axis along : {x_axis, y_axis}) {
    primitive.a0()[0][along] = 0;
    primitive.dadx()[0][along] = along == x_axis;
    primitive.dady()[0][along] = along == y_axis;
  }
  for (unsigned slot = 1; const lp_shader_input& input : inputs) {
    const unsigned source = input.src_index;
    if (input.interp == lp_interp::perspective) {
      gradient.set(primitive, slot, first[source], second[source], first[0][3], second[0][3]);
    } else if (input.interp == lp_interp::linear) {
      gradient.set(primitive, slot, first[source], second[source]);
    } else {
      primitive.a0()[slot] = provoking[source];
      if (input.interp == lp_interp::facing) primitive.a0()[slot].fill(primitive.front_facing ? 1 : -1);
      primitive.dadx()[slot] = primitive.dady()[slot] = {};
    }
    ++slot;
  }
}

}  // namespace

void lp_setup::line(lp_vertex first, lp_vertex second) {
  const pipe_rasterizer_state& rasterizer = state_.rasterizer;
  vec2 start = {first[0][0], first[0][1]}, end = {second[0][0], second[0][1]};
  const vec2 back = {start[0] - end[0], start[1] - end[1]};
  const float length_squared = back[0] * back[0] + back[1] * back[1];
  line_gradient gradient = {.start = {start[0] - pixel_offset_, start[1] - pixel_offset_}};
  if (!std::isnormal(length_squared) || !trim_to_guard_band(start, end)) return;

  const float width = std::min(rasterizer.line_width, LP_MAX_LINE_WIDTH);
  const long columns = std::lrint(std::max(width, 1.0f));  // across a line that is not a rectangle
  // A fragment of a rectangle or of a thin line takes the values of the point of the segment nearest its centre
  // (OpenGL 4.6, section 14.5.1).
  gradient.direction = {back[0] / length_squared, back[1] / length_squared};
  lp_fixed_point side;  // from the middle of the line to its edge
  if (rasterizer.line_rectangular) {
    const float scale = width / 2 / std::sqrt(length_squared);
    side = {to_fixed(-back[1] * scale), to_fixed(back[0] * scale)};
  } else {
    const axis major = std::abs(back[0]) >= std::abs(back[1]) ? x_axis : y_axis;
    // A wide line repeats each fragment of the thin line across the minor axis, values and all (section 14.5.2.1):
    // its values change along the major axis only, as they do along the thin line's run of fragments.
    if (columns > 1) {
      gradient.direction = {};
      gradient.direction[major] = 1 / back[major];
    }
    const diamond_rule rule(back, major, rasterizer.bottom_edge_rule);
    start = rule.adjusted_start(start);
    end = rule.adjusted_end(end);
    const int32_t half = columns * (back[major] > 0 ? LP_FIXED_ONE / 2 : -LP_FIXED_ONE / 2);
    side = major == x_axis ? lp_fixed_point{0, half} : lp_fixed_point{-half, 0};
  }

  const lp_fixed_point from = snap(start[0], start[1]), to = snap(end[0], end[1]);
  const lp_vertex provoking = rasterizer.flatshade_first ? first : second;
  lp_primitive* primitive = begin_polygon<4>({{{from.x - side.x, from.y - side.y},
                                               {to.x - side.x, to.y - side.y},
                                               {to.x + side.x, to.y + side.y},
                                               {from.x + side.x, from.y + side.y}}},
                                             provoking, facing_of(first), state_.point_and_line_regions);
  if (!primitive) return;
  set_coefficients(*primitive, gradient, state_.setup_key.inputs(), first, second, provoking);
  scene_.bin(*primitive, false);
}

}  // namespace brelind
