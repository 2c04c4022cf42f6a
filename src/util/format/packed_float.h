// Three unsigned floats in one 32-bit word: 11, 11 and 10 bits each (EXT_packed_float), or 9-bit mantissas that share
// an exponent (EXT_texture_shared_exponent). Negative values encode as 0 and large ones as the largest finite value.
#pragma once

#include <array>
#include <cstdint>

namespace brelind {

uint32_t float3_to_r11g11b10f(float red, float green, float blue);
std::array<float, 3> r11g11b10f_to_float3(uint32_t word);

uint32_t float3_to_rgb9e5(float red, float green, float blue);
std::array<float, 3> rgb9e5_to_float3(uint32_t word);

}  // namespace brelind
