// For the checks of a command that have a function of their own, and tell whether it may go on:
// `if (level < 0) return refuse(ctx, GL_INVALID_VALUE, "%s(level=%d)", caller, level);`.
#pragma once

#include <cstdint>

#include "gl/records/context/errors.h"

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

// The range of a command that binds `count` objects from `first` on, such as glBindTextures: a negative count is
// GL_INVALID_VALUE, and a range that passes `limit`, the value of `limit_name`, is GL_INVALID_OPERATION.
inline bool check_bind_range(gl_context& ctx, GLuint first, GLsizei count, unsigned limit, const char* limit_name,
                             const char* caller) {
  if (count < 0) return refuse(ctx, GL_INVALID_VALUE, "%s(count=%d < 0)", caller, count);
  // Summed in 64 bits, so that no first and count can wrap past the limit.
  if (uint64_t{first} + uint64_t(count) > limit)
    return refuse(ctx, GL_INVALID_OPERATION, "%s(first=%u + count=%d > the value of %s=%u)", caller, first, count,
                  limit_name, limit);
  return true;
}

}  // namespace brelind
