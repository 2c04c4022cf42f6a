#include "frontend/loader/loader_log.h"

namespace brelind {

void loader_log(log_severity severity, const char* format, ...) {
  const bool is_detail = severity == log_severity::info || severity == log_severity::debug;
  if (is_detail && !debug_log_enabled()) return;
  va_list args;
  va_start(args, format);
  util_log_message_v(severity, log_default_tag, format, args);
  va_end(args);
}

}  // namespace brelind
