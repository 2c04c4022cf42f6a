/*
 * Evaluates a map as a tensor product: each direction gets a set of Bernstein weights, and
 * weighted_sum adds up the control points under the products of both sets. For a normal, one
 * direction at a time takes the weights of its derivative, and the cross product of the two slopes
 * is scaled to unit length. Nothing is kept between calls.
 */
#include "gl/vbo/bezier.h"

#include <cmath>

namespace brelind {
namespace {

// What each control point of one direction contributes.
using weights = std::array<float, MAX_EVAL_ORDER>;

// By de Casteljau's recurrence, which is exact at both ends.
weights bernstein(unsigned order, float t) {
  weights result{1};
  for (unsigned degree = 1; degree < order; ++degree) {
    // Runs downwards because result[i - 1] must still be of the degree before. For order 3 at t =
    // 0.5: {1}, {0.5, 0.5}, {0.25, 0.5, 0.25}.
    for (unsigned i = degree; i > 0; --i) result[i] = (1 - t) * result[i] + t * result[i - 1];
    result[0] *= 1 - t;
  }
  return result;
}

float parameter(const eval_map_axis& axis, float value) { return (value - axis.from) * axis.inverse_length; }

weights point_weights(const eval_map_axis& axis, float value) { return bernstein(axis.order, parameter(axis, value)); }

// Of the derivative, up to a positive factor.
weights slope_weights(const eval_map_axis& axis, float value) {
  // A constant has no slope; the code below would give it the weight -1.
  if (axis.order < 2) return {};
  weights result = bernstein(axis.order - 1, parameter(axis, value));
  // For order 3 at 0.5, {0.5, 0.5} becomes {-0.5, 0, 0.5}.
  for (unsigned i = axis.order - 1; i > 0; --i) result[i] = result[i - 1] - result[i];
  result[0] = -result[0];
  return result;
}

vec4f weighted_sum(const eval_map& map, unsigned components, const weights& u, const weights& v) {
  vec4f sum{};
  const float* point = map.points.data();
  for (unsigned i = 0; i < map.u.order; ++i)
    for (unsigned j = 0; j < map.v.order; ++j, point += components)
      for (unsigned k = 0; k < components; ++k) sum[k] += u[i] * v[j] * point[k];
  return sum;
}

}  // namespace

vec4f evaluate_map(const eval_map& map, unsigned components, float u, float v) {
  vec4f point = weighted_sum(map, components, point_weights(map.u, u), point_weights(map.v, v));
  if (components < 4) point[3] = 1;
  return point;
}

vec3f evaluate_map_normal(const eval_map& map, unsigned components, float u, float v) {
  const weights at_u = point_weights(map.u, u), at_v = point_weights(map.v, v);
  vec4f du = weighted_sum(map, components, slope_weights(map.u, u), at_v);
  vec4f dv = weighted_sum(map, components, at_u, slope_weights(map.v, v));
  if (components == 4) {
    // The quotient rule, without its positive denominator.
    const vec4f point = weighted_sum(map, components, at_u, at_v);
    for (vec4f* slope : {&du, &dv})
      for (unsigned k = 0; k < 3; ++k) (*slope)[k] = (*slope)[k] * point[3] - (*slope)[3] * point[k];
  }
  vec3f normal{du[1] * dv[2] - du[2] * dv[1], du[2] * dv[0] - du[0] * dv[2], du[0] * dv[1] - du[1] * dv[0]};
  // A zero cross product, as for a curve with its zero dv, stays zero instead of being divided by
  // 0.
  if (const float length = std::hypot(normal[0], normal[1], normal[2]); length != 0)
    for (float& component : normal) component /= length;
  return normal;
}

}  // namespace brelind
