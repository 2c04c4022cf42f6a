#include "gl/main/state/bezier.h"

#include <algorithm>
#include <array>

#include "gl/records/state/evaluator.h"

namespace brelind {
namespace {

inline constexpr unsigned MAX_DIM = 4;

// 1 / i, for the binomial coefficients of Horner's scheme.
constexpr std::array<float, MAX_EVAL_ORDER> reciprocals = [] {
  std::array<float, MAX_EVAL_ORDER> table{};
  for (unsigned i = 1; i < MAX_EVAL_ORDER; ++i) table[i] = 1.0f / float(i);
  return table;
}();

// The points of a curve whose consecutive points lie `stride` floats apart.
void horner_curve(const float* points, unsigned stride, float* out, unsigned dim, unsigned order, float t) {
  if (order < 2) {
    std::copy_n(points, dim, out);
    return;
  }
  const float s = 1 - t;
  float c = float(order - 1);
  for (unsigned k = 0; k < dim; ++k) out[k] = (t * c) * points[stride + k] + points[k] * s;
  float power = t * t;
  for (unsigned i = 2; i < order; ++i) {
    c = (c * float(order - i)) * reciprocals[i];
    for (unsigned k = 0; k < dim; ++k) out[k] = out[k] * s + points[i * stride + k] * (c * power);
    power *= t;
  }
}

float lerp(float a, float b, float t) { return a * (1 - t) + b * t; }

// Reduces a curve of `count` values by de Casteljau's steps until `remaining` are left, in place.
void reduce(float* values, unsigned count, unsigned remaining, float t) {
  for (; count > remaining; --count)
    for (unsigned i = 0; i + 1 < count; ++i) values[i] = lerp(values[i], values[i + 1], t);
}

// The last two points of a curve after its reduction: the curve's point lies between them at t, and their
// difference is its derivative divided by its degree.
struct curve_end {
  float point, difference;
};
curve_end curve_end_of(float* values, unsigned count, float t) {
  if (count < 2) return {values[0], 0};
  reduce(values, count, 2, t);
  return {lerp(values[0], values[1], t), values[1] - values[0]};
}

}  // namespace

void horner_bezier_curve(const float* points, float* out, unsigned dim, unsigned order, float t) {
  horner_curve(points, dim, out, dim, order, t);
}

void horner_bezier_surf(const float* net, float* out, unsigned dim, unsigned u_order, unsigned v_order, float u,
                        float v) {
  const unsigned u_stride = v_order * dim;
  std::array<float, MAX_EVAL_ORDER * MAX_DIM> reduced;
  // Along the lower order first, then one curve along the other.
  if (v_order > u_order) {
    if (u_order < 2) return horner_curve(net, dim, out, dim, v_order, v);
    for (unsigned j = 0; j < v_order; ++j) horner_curve(net + j * dim, u_stride, &reduced[j * dim], dim, u_order, u);
    horner_curve(reduced.data(), dim, out, dim, v_order, v);
  } else {
    if (v_order < 2) return horner_curve(net, u_stride, out, dim, u_order, u);
    for (unsigned i = 0; i < u_order; ++i) horner_curve(net + i * u_stride, dim, &reduced[i * dim], dim, v_order, v);
    horner_curve(reduced.data(), dim, out, dim, u_order, u);
  }
}

// Each component alone: the net is reduced along one direction to a curve, whose last two points give the point and
// the derivative along the other. An order of 1 is a curve along the other direction, with no derivative.
void de_casteljau_surf(const float* net, float* out, float* du, float* dv, float u, float v, unsigned dim,
                       unsigned u_order, unsigned v_order) {
  const unsigned u_stride = v_order * dim;
  std::array<float, MAX_EVAL_ORDER> column, row;
  for (unsigned k = 0; k < dim; ++k) {
    const auto at = [&](unsigned i, unsigned j) { return net[i * u_stride + j * dim + k]; };
    // Every row reduced along v to its point: a curve along u.
    for (unsigned i = 0; i < u_order; ++i) {
      for (unsigned j = 0; j < v_order; ++j) row[j] = at(i, j);
      reduce(row.data(), v_order, 1, v);
      column[i] = row[0];
    }
    const curve_end along_u = curve_end_of(column.data(), u_order, u);
    // Every column reduced along u: a curve along v.
    for (unsigned j = 0; j < v_order; ++j) {
      for (unsigned i = 0; i < u_order; ++i) column[i] = at(i, j);
      reduce(column.data(), u_order, 1, u);
      row[j] = column[0];
    }
    const curve_end along_v = curve_end_of(row.data(), v_order, v);
    out[k] = along_u.point;
    du[k] = along_u.difference;
    dv[k] = along_v.difference;
  }
}

}  // namespace brelind
