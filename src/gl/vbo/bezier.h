// Points on the Bézier curves and surfaces of evaluator maps.
// A curve is a surface of order 1 in v.
#pragma once

#include "gl/records/state/evaluator.h"
#include "gl/records/state/matrix.h"

namespace brelind {

// The map must have points. Components that it lacks are those of (0, 0, 0, 1). `u` and `v` are in its domain.
vec4f evaluate_map(const eval_map& map, unsigned components, float u, float v);

// The unit normal of a map of positions, or zero where it has none.
vec3f evaluate_map_normal(const eval_map& map, unsigned components, float u, float v);

}  // namespace brelind
