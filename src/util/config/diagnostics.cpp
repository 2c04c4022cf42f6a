/*
 * Formats a message and writes it to standard error with a prefix, after an environment variable
 * has been asked whether to stay silent.
 */
#include "util/config/diagnostics.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "util/debug/log.h"
#include "util/os/env_options.h"
#include "util/text/string_format.h"

namespace brelind {

void driconf_message(const char* format, ...) {
  // The word may stand anywhere in the value. As the fallback is itself "quiet", an unset variable
  // silences these messages.
  if (std::strstr(debug_get_option("LIBGL_DEBUG", "quiet"), "quiet")) return;
  va_list args;
  va_start(args, format);
  const std::string text = string_vprintf(format, args);
  va_end(args);
  print_message(message_stream::standard_error, "libGL: %s\n", text.c_str());
}

void driconf_attention(const char* format, ...) {
  if (std::strstr(debug_get_option("VORL_DEBUG", ""), "silent")) return;
  va_list args;
  va_start(args, format);
  const std::string text = string_vprintf(format, args);
  va_end(args);
  print_message(message_stream::standard_error, "ATTENTION: %s\n", text.c_str());
}

}  // namespace brelind
