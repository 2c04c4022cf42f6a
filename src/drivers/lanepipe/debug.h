// The process-wide switches LP_DEBUG and LP_PERF, which are read again whenever a screen is made.
#pragma once

#include <cstdint>

namespace brelind {

// Of these only TGSI, FS, CS, NO_FASTPATH, LINEAR and ACCURATE_A0 change something; LP_DEBUG accepts the others by
// name and they have no effect.
enum lp_debug_flag : uint32_t {
  LP_DEBUG_PIPE = 0x1,
  LP_DEBUG_TGSI = 0x2,
  LP_DEBUG_TEX = 0x4,
  LP_DEBUG_SETUP = 0x10,
  LP_DEBUG_RAST = 0x20,
  LP_DEBUG_QUERY = 0x40,
  LP_DEBUG_SCREEN = 0x80,
  LP_DEBUG_COUNTERS = 0x800,
  LP_DEBUG_SCENE = 0x1000,
  LP_DEBUG_FENCE = 0x2000,
  LP_DEBUG_MEM = 0x4000,
  LP_DEBUG_FS = 0x8000,
  LP_DEBUG_CS = 0x10000,
  LP_DEBUG_NO_FASTPATH = 0x80000,
  LP_DEBUG_LINEAR = 0x100000,
  LP_DEBUG_LINEAR2 = 0x200000,
  LP_DEBUG_ACCURATE_A0 = 0x800000,
  LP_DEBUG_MESH = 0x1000000,
};

// Each leaves out some work, to show what it costs.
enum lp_perf_flag : uint32_t {
  LP_PERF_TEXMEM = 0x1,
  LP_PERF_NO_MIP_LINEAR = 0x2,
  LP_PERF_NO_MIPMAP = 0x4,
  LP_PERF_NO_LINEAR = 0x8,
  LP_PERF_NO_TEX = 0x10,
  LP_PERF_NO_BLEND = 0x20,
  LP_PERF_NO_DEPTH = 0x40,
  LP_PERF_NO_ALPHATEST = 0x80,
  LP_PERF_NO_RAST_LINEAR = 0x100,
  LP_PERF_NO_SHADE = 0x200,
};

void lp_read_debug_options();

bool lp_debug(lp_debug_flag flag);
uint32_t lp_perf_flags();
inline bool lp_perf(lp_perf_flag flag) { return lp_perf_flags() & flag; }

}  // namespace brelind
