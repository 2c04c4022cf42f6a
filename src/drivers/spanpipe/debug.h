// The switches of SPANPIPE_DEBUG.
#pragma once

#include <cstdint>

namespace brelind {

enum spanpipe_debug_flag : uint64_t {
  SPANPIPE_DEBUG_VS = 1 << 0,
  SPANPIPE_DEBUG_GS = 1 << 3,
  SPANPIPE_DEBUG_FS = 1 << 4,
  SPANPIPE_DEBUG_CS = 1 << 5,
  SPANPIPE_DEBUG_USE_LLVM = 1 << 6,
  SPANPIPE_DEBUG_NO_RAST = 1 << 7,
};

// The switches of the process, read from the environment once, when the first screen is created.
uint64_t spanpipe_debug_flags();
bool spanpipe_debug(spanpipe_debug_flag flag);

}  // namespace brelind
