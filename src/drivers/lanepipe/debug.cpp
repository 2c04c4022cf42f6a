#include "drivers/lanepipe/debug.h"

#include <atomic>

#include "util/os/env_options.h"

namespace brelind {
namespace {

constexpr debug_flag_entry debug_options[] = {
    {"pipe", LP_DEBUG_PIPE},
    {"tgsi", LP_DEBUG_TGSI},
    {"tex", LP_DEBUG_TEX},
    {"setup", LP_DEBUG_SETUP},
    {"rast", LP_DEBUG_RAST},
    {"query", LP_DEBUG_QUERY},
    {"screen", LP_DEBUG_SCREEN},
    {"counters", LP_DEBUG_COUNTERS},
    {"scene", LP_DEBUG_SCENE},
    {"fence", LP_DEBUG_FENCE},
    {"no_fastpath", LP_DEBUG_NO_FASTPATH},
    {"linear", LP_DEBUG_LINEAR},
    {"linear2", LP_DEBUG_LINEAR2},
    {"mem", LP_DEBUG_MEM},
    {"fs", LP_DEBUG_FS},
    {"cs", LP_DEBUG_CS},
    {"accurate_a0", LP_DEBUG_ACCURATE_A0},
    {"mesh", LP_DEBUG_MESH},
};

constexpr debug_flag_entry perf_options[] = {
    {"texmem", LP_PERF_TEXMEM},
    {"no_mipmap", LP_PERF_NO_MIPMAP},
    {"no_linear", LP_PERF_NO_LINEAR},
    {"no_mip_linear", LP_PERF_NO_MIP_LINEAR},
    {"no_tex", LP_PERF_NO_TEX},
    {"no_blend", LP_PERF_NO_BLEND},
    {"no_depth", LP_PERF_NO_DEPTH},
    {"no_alphatest", LP_PERF_NO_ALPHATEST},
    {"no_rast_linear", LP_PERF_NO_RAST_LINEAR},
    {"no_shade", LP_PERF_NO_SHADE},
};

std::atomic<uint32_t> debug_flags, perf_flags;

}  // namespace

void lp_read_debug_options() {
  debug_flags = debug_get_flags_option("LP_DEBUG", debug_options, 0);
  perf_flags = debug_get_flags_option("LP_PERF", perf_options, 0);
}

bool lp_debug(lp_debug_flag flag) { return debug_flags.load(std::memory_order_relaxed) & flag; }
uint32_t lp_perf_flags() { return perf_flags.load(std::memory_order_relaxed); }

}  // namespace brelind
