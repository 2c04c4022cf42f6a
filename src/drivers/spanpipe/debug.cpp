/*
 * Parses the SPANPIPE_DEBUG environment variable into a bit mask on the first call and answers
 * later calls from that stored mask.
 */
#include "drivers/spanpipe/debug.h"

#include "util/os/env_options.h"

namespace brelind {

uint64_t spanpipe_debug_flags() {
  static constexpr debug_flag_entry table[] = {
      {"vs", SPANPIPE_DEBUG_VS, "dump vertex shader assembly to stderr"},
      {"gs", SPANPIPE_DEBUG_GS, "dump geometry shader assembly to stderr"},
      {"fs", SPANPIPE_DEBUG_FS, "dump fragment shader assembly to stderr"},
      {"cs", SPANPIPE_DEBUG_CS, "dump compute shader assembly to stderr"},
      {"no_rast", SPANPIPE_DEBUG_NO_RAST, "no-ops rasterization, for profiling purposes"},
      {"use_llvm", SPANPIPE_DEBUG_USE_LLVM, "Use LLVM if available for shaders"},
  };
  // Initialised once, by whichever thread gets here first; a change to the variable after that has
  // no effect.
  static const uint64_t flags = debug_get_flags_option("SPANPIPE_DEBUG", table, 0);
  return flags;
}

bool spanpipe_debug(spanpipe_debug_flag flag) { return spanpipe_debug_flags() & flag; }

}  // namespace brelind
