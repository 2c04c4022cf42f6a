#include "util/config/diagnostics.h"

#include <cstdio>
#include <cstring>

#include "util/debug/log.h"
#include "util/os/env_options.h"
#include "util/text/string_format.h"

namespace brelind {

void driconf_message(const char* format, ...) {
  if (std::strstr(debug_get_option("LIBGL_DEBUG", "quiet"), "quiet")) return;
  va_list args;
  va_start(args, format);
  util_log_message_v(log_severity::warning, "libGL", format, args);
  va_end(args);
}

void driconf_attention(const char* format, ...) {
  if (std::strstr(debug_get_option("VORL_DEBUG", ""), "silent")) return;
  va_list args;
  va_start(args, format);
  log_level(log_severity::warning, log_default_tag, "ATTENTION: %s", string_vprintf(format, args).c_str());
  va_end(args);
}

}  // namespace brelind
