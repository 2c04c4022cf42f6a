// The kinds of GPU tracing that VORL_GPU_TRACES asks for.
#pragma once

#include <cstdint>

#include "util/enum_flags.h"

namespace brelind {

enum class gpu_trace_kind : uint32_t {
  print = 0x01,
  json = 0x02,
  profiler_active = 0x04,  // a condition at run time, not a setting: queries leave it out
  profiler = 0x08,
  markers = 0x10,
  indirects = 0x20,
  csv = 0x40,
};
BRELIND_ENUM_FLAGS(gpu_trace_kind);

// Whether all of `kinds` are on. The variable is read at the first call.
bool gpu_trace_enabled(gpu_trace_kind kinds);

}  // namespace brelind
