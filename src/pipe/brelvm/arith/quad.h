// Screen-space derivatives. Each four lanes are a 2x2 quad of pixels: top left, top right, bottom left, bottom right.
#pragma once

#include "pipe/brelvm/core/module.h"

namespace brelind {

inline constexpr unsigned BRELVM_QUAD_SIZE = 4;

// The difference along each lane's own row or column.
jit_value brelvm_ddx(const jit_value& value);
jit_value brelvm_ddy(const jit_value& value);

// In each quad: da/dx, da/dy, db/dx, db/dy, all taken at the top left pixel.
jit_value brelvm_packed_ddx_ddy(const jit_value& a, const jit_value& b);

// The low halves of both vectors, then their high halves: two quads side by side become two rows, and back.
std::array<jit_value, 2> brelvm_quad_twiddle(const jit_value& left, const jit_value& right);

}  // namespace brelind
