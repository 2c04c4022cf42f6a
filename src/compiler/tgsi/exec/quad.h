// The values of the TGSI interpreter, which runs four invocations ("lanes") side by side.
// In a fragment shader the lanes are a 2x2 quad: top left, top right, bottom left, bottom right.
#pragma once

#include <array>
#include <cstdint>

#include "compiler/tgsi/enums.h"

namespace brelind {

inline constexpr unsigned TGSI_QUAD_SIZE = 4;
inline constexpr unsigned TGSI_ALL_LANES = 0xF;  // bit n of a lane mask is lane n

// One channel of a register: a word for each lane.
union alignas(16) quad_channel {
  uint32_t u[TGSI_QUAD_SIZE];
  int32_t i[TGSI_QUAD_SIZE];
  float f[TGSI_QUAD_SIZE];

  static constexpr quad_channel broadcast(uint32_t word) { return {.u = {word, word, word, word}}; }
  static constexpr quad_channel broadcast(int32_t word) { return {.i = {word, word, word, word}}; }
  static constexpr quad_channel broadcast(float value) { return {.f = {value, value, value, value}}; }
};

// One register: `vector[channel].f[lane]`.
using quad_vector = std::array<quad_channel, TGSI_NUM_CHANNELS>;

}  // namespace brelind
