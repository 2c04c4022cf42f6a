#include "util/config/diagnostics.h"

#include <cstdio>
#include <cstring>

#include "util/os/env_options.h"
#include "util/text/string_format.h"

namespace brelind {

void driconf_message(const char* format, ...) {
  if (std::strstr(debug_get_option("LIBGL_DEBUG", "quiet"), "quiet")) return;
  va_list args;
  va_start(args, format);
  std::fprintf(stderr, "libGL: %s\n", string_vprintf(format, args).c_str());
  va_end(args);
}

void driconf_attention(const char* format, ...) {
  if (std::strstr(debug_get_option("VORL_DEBUG", ""), "silent")) return;
  va_list args;
  va_start(args, format);
  std::fprintf(stderr, "ATTENTION: %s\n", string_vprintf(format, args).c_str());
  va_end(args);
}

}  // namespace brelind
