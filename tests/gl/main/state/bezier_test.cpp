/*
 * Checks the Bezier evaluators against a direct sum of Bernstein polynomials in double precision.
 * Curves are compared with values worked out by hand. Surfaces run through several pairs of orders
 * and parameters, and two evaluators must agree with reference(), one of them also in its partial
 * derivatives. An order is the number of control points in a direction, one more than the degree.
 */
#include "gl/main/state/bezier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace brelind {
namespace {

// tgamma(n + 1) is n!, so the quotient is the binomial coefficient. Degree 3, i 3 and t 0.5 give 1
// * 0.125 * 1. The index must not exceed the degree, as the subtraction is unsigned.
double bernstein(unsigned degree, unsigned i, double t) {
  return std::tgamma(degree + 1) / (std::tgamma(i + 1) * std::tgamma(degree - i + 1)) * std::pow(t, i) *
         std::pow(1 - t, degree - i);
}

// The surface and its partial derivatives, each divided by its degree, by the Bernstein form in double precision.
struct surface_sample {
  double point, du, dv;
};
surface_sample reference(const std::vector<float>& net, unsigned u_order, unsigned v_order, double u, double v) {
  // The derivative of a basis function divided by the degree.
  const auto derivative = [](unsigned order, unsigned i, double t) {
    // A single control point makes a constant. Leaving here also keeps degree - 1 from wrapping
    // below zero.
    if (order < 2) return 0.0;
    const unsigned degree = order - 1;
    // The difference of two basis functions one degree lower; the conditions drop the neighbour
    // that doesn't exist at either end.
    return ((i > 0 ? bernstein(degree - 1, i - 1, t) : 0) - (i < degree ? bernstein(degree - 1, i, t) : 0));
  };
  surface_sample sample{};
  for (unsigned i = 0; i < u_order; ++i)
    for (unsigned j = 0; j < v_order; ++j) {
      // The net is stored with v running fastest.
      const double p = net[i * v_order + j];
      const double bu = bernstein(u_order - 1, i, u), bv = bernstein(v_order - 1, j, v);
      sample.point += p * bu * bv;
      sample.du += p * derivative(u_order, i, u) * bv;
      sample.dv += p * bu * derivative(v_order, j, v);
    }
  return sample;
}

TEST(bezier, curves_follow_the_bernstein_form) {
  // Only the last point is nonzero, so the curve is t^3. The line below gives 2 + 0.25 * (6 - 2) =
  // 3, and order 1 gives its single point.
  const float cubic[] = {0, 0, 0, 1};
  float out = 0;
  horner_bezier_curve(cubic, &out, 1, 4, 0.5f);
  EXPECT_FLOAT_EQ(out, 0.125f);
  const float line[] = {2, 6};
  horner_bezier_curve(line, &out, 1, 2, 0.25f);
  EXPECT_FLOAT_EQ(out, 3);
  horner_bezier_curve(line, &out, 1, 1, 0.25f);
  EXPECT_FLOAT_EQ(out, 2);
}

TEST(bezier, surfaces_and_their_derivatives_agree_with_the_bernstein_form) {
  const std::pair<unsigned, unsigned> orders[] = {{2, 2}, {3, 5}, {5, 3}, {4, 4}, {1, 4}, {4, 1}, {1, 1}};
  for (const auto& [u_order, v_order] : orders) {
    // Exactly the net: an order of 1 must not reach past it.
    std::vector<float> net(u_order * v_order);
    // Sine values give the net no symmetry, so exchanged directions would show.
    for (unsigned n = 0; n < net.size(); ++n) net[n] = float(std::sin(1.7 * n + 0.3));
    for (const auto& [u, v] : {std::pair{0.5f, 0.5f}, {0.2f, 0.9f}, {1.0f, 0.0f}}) {
      const surface_sample expected = reference(net, u_order, v_order, u, v);
      float point, du, dv, horner;
      de_casteljau_surf(net.data(), &point, &du, &dv, u, v, 1, u_order, v_order);
      horner_bezier_surf(net.data(), &horner, 1, u_order, v_order, u, v);
      const std::string where = std::to_string(u_order) + "x" + std::to_string(v_order);
      EXPECT_NEAR(point, expected.point, 1e-5) << where;
      EXPECT_NEAR(horner, expected.point, 1e-5) << where;
      EXPECT_NEAR(du, expected.du, 1e-5) << where;
      EXPECT_NEAR(dv, expected.dv, 1e-5) << where;
    }
  }
}

}  // namespace
}  // namespace brelind
