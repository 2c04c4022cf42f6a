// For the checks of a command that have a function of their own, and tell whether it may go on:
// `if (level < 0) return refuse(ctx, GL_INVALID_VALUE, "%s(level=%d)", caller, level);`.
#pragma once

#include "gl/main/context/errors.h"

namespace brelind {

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wgcc-compat"
#pragma clang diagnostic ignored "-Wformat-security"

// Records the error and returns false.
template <class... Arguments>
[[gnu::cold, gnu::format(printf, 3, 4)]] bool refuse(gl_context& ctx, GLenum error, const char* format,
                                                     Arguments... arguments) {
  gl_record_error(ctx, error, format, arguments...);
  return false;
}

#pragma clang diagnostic pop

}  // namespace brelind
