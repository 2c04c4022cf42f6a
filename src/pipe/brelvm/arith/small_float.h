// Halves and the packed float formats. Encoding rounds toward zero, so finite values stay finite.
#pragma once

#include "pipe/brelvm/core/module.h"

namespace brelind {

// From 16-bit lanes of any kind, and to unsigned ones.
jit_value brelvm_half_to_float(const jit_value& halves);
jit_value brelvm_float_to_half(const jit_value& floats);

// Between 32-bit words and red, green and blue. A decoded alpha is 1.
jit_value brelvm_float_to_r11g11b10(const jit_vec4& color);
jit_vec4 brelvm_r11g11b10_to_float(const jit_value& packed);
jit_vec4 brelvm_rgb9e5_to_float(const jit_value& packed);

}  // namespace brelind
