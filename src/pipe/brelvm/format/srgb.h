// Quick approximations of the sRGB curves, close enough that every 8-bit code survives decoding and encoding.
#pragma once

#include "pipe/brelvm/core/module.h"

namespace brelind {

// Between codes of at most 8 bits in 32-bit lanes and linear floats. Encoding clamps.
jit_value brelvm_srgb_to_linear(const jit_value& code, unsigned bits = 8);
jit_value brelvm_linear_to_srgb(const jit_value& linear, unsigned bits = 8);

}  // namespace brelind
