// Inversion of a 4x4 matrix of no particular structure.
#pragma once

#include <span>

namespace brelind {

// Column-major; `out` may be `in`. False, with `out` untouched, when the matrix is singular.
bool matrix_invert_general(std::span<float, 16> out, std::span<const float, 16> in);

}  // namespace brelind
