// The screen loader's messages, given without their newline: errors and warnings are always printed on standard
// error as they stand, information and debugging reach the log only when VORL_DEBUG asks for them.
#pragma once

#include "util/debug/log.h"

namespace brelind {

[[gnu::format(printf, 2, 3)]] void loader_log(log_severity severity, const char* format, ...);

}  // namespace brelind
