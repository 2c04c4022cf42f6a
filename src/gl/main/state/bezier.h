// Evaluates the Bezier curves and surfaces of evaluator maps. A control point has `dim` components, at most four;
// point (i, j) of a net, with j along v, starts at (i * v_order + j) * dim. Parameters lie in [0, 1].
#pragma once

namespace brelind {

void horner_bezier_curve(const float* points, float* out, unsigned dim, unsigned order, float t);
void horner_bezier_surf(const float* net, float* out, unsigned dim, unsigned u_order, unsigned v_order, float u,
                        float v);

// Also gives the partial derivatives, each divided by the degree of its direction; zero for order 1.
void de_casteljau_surf(const float* net, float* out, float* du, float* dv, float u, float v, unsigned dim,
                       unsigned u_order, unsigned v_order);

}  // namespace brelind
