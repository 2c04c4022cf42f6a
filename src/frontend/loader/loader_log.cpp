/*
 * Routes each message by severity, either to the tagged log or, formatted into a string first, to
 * standard error.
 */
#include "frontend/loader/loader_log.h"

#include <string>

#include "util/text/string_format.h"

namespace brelind {

void loader_log(log_severity severity, const char* format, ...) {
  const bool is_detail = severity == log_severity::info || severity == log_severity::debug;
  // Returning before va_start means that a suppressed message costs no formatting and needs no
  // va_end.
  if (is_detail && !debug_log_enabled()) return;
  va_list args;
  va_start(args, format);
  if (is_detail) {
    util_log_message_v(severity, log_default_tag, format, args);
  } else {
    const std::string text = string_vprintf(format, args);
    print_message(message_stream::standard_error, "%s\n", text.c_str());
  }
  va_end(args);
}

}  // namespace brelind
