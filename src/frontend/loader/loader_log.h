// The screen loader's messages: errors and warnings always reach the log, information and debugging only when
// VORL_DEBUG asks for them.
#pragma once

#include "util/debug/log.h"

namespace brelind {

[[gnu::format(printf, 2, 3)]] void loader_log(log_severity severity, const char* format, ...);

}  // namespace brelind
