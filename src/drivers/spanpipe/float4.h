// A colour or texel as one vector value. An integer format keeps its bits in the same four words.
#pragma once

namespace brelind {

using float4 = float __attribute__((ext_vector_type(4)));

inline float4 lerp(float weight, float4 from, float4 to) { return from + weight * (to - from); }

// A value that is not a number becomes `low`.
inline float4 clamp(float4 value, float low, float high) {
  return __builtin_elementwise_min(__builtin_elementwise_max(value, float4(low)), float4(high));
}

}  // namespace brelind
