// Between the interpreter's registers, which hold each channel for four lanes, and one lane's four channels.
#pragma once

#include "compiler/tgsi/exec/quad.h"
#include "drivers/spanpipe/float4.h"

namespace brelind {

inline float4 lane_of(const quad_vector& vector, unsigned lane) {
  return {vector[0].f[lane], vector[1].f[lane], vector[2].f[lane], vector[3].f[lane]};
}

inline void set_lane(quad_vector& vector, unsigned lane, float4 value) {
  for (unsigned channel = 0; channel < TGSI_NUM_CHANNELS; ++channel) vector[channel].f[lane] = value[channel];
}

}  // namespace brelind
