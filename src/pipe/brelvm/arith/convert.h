// Conversions that keep the number a lane stands for: between floats, fixed point, normalised and plain integers.
#pragma once

#include <vector>

#include "pipe/brelvm/core/module.h"

namespace brelind {

// Each lane as the kind and width of `type`, clamped to its range. The length stays.
jit_value brelvm_conv(const jit_value& value, brelvm_vec_type type);
// The lanes of all sources in order, regrouped into vectors of `type`.
std::vector<jit_value> brelvm_conv(jit_list<jit_value> sources, brelvm_vec_type type);

// Between 32-bit floats in [0, 1], or [-1, 1], and integers of `bits` bits in 32-bit lanes.
jit_value brelvm_float_to_unorm(const jit_value& value, unsigned bits);
jit_value brelvm_unorm_to_float(const jit_value& value, unsigned bits);
// Any float: it is clamped to [-1, 1] first, and a NaN gives 0.
jit_value brelvm_float_to_snorm(const jit_value& value, unsigned bits);
jit_value brelvm_snorm_to_float(const jit_value& value, unsigned bits);
// From one unsigned normalised size to another within a lane: repeats the bits, or narrows to the nearest value.
jit_value brelvm_rescale_unorm(const jit_value& value, unsigned from_bits, unsigned to_bits);

// The two halves of an integer vector in lanes of twice the width, extended by its signedness.
std::array<jit_value, 2> brelvm_unpack2(const jit_value& value);
// The reverse, saturating to the range of the narrow integer lanes of `type`.
jit_value brelvm_pack2(const jit_value& low, const jit_value& high, brelvm_vec_type type);

}  // namespace brelind
