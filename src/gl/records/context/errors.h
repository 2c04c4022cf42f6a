// How the GL layer reports: errors to glGetError, and errors and warnings to the log and to debug output.
// Nothing is formatted unless somebody is listening.
#pragma once

#include <concepts>

#include "khronos/gl.h"
#include "util/debug/implementation_problem.h"  // which the GL layer reports with its errors
#include "util/memory/ref.h"

namespace brelind {

struct gl_context;

struct error_state {
  GLenum value = GL_NO_ERROR;  // the first error since glGetError was last called

  // With VORL_DEBUG, a run of one error from one place is logged once and then counted.
  const char* logged_format = nullptr;
  unsigned repeats = 0;
};

// `format` must be a literal: its address identifies the place.
[[gnu::cold, gnu::format(printf, 3, 4)]] void gl_record_error(gl_context& ctx, GLenum error, const char* format, ...);

// The same for checks and lookups, which `return gl_refuse(...)`: the result converts to false, to a null pointer
// and to a null reference.
struct refusal {
  template <std::same_as<bool> Bool>
  operator Bool() const {
    return false;
  }
  template <class T>
  operator T*() const {
    return nullptr;
  }
  template <class T>
  operator ref<T>() const {
    return nullptr;
  }
};
[[gnu::cold, gnu::format(printf, 3, 4)]] refusal gl_refuse(gl_context& ctx, GLenum error, const char* format, ...);

// GL_OUT_OF_MEMORY on the current context, if there is one.
[[gnu::cold]] void gl_error_out_of_memory(const char* operation);

// To the log, with VORL_DEBUG. `ctx` may be null.
[[gnu::cold, gnu::format(printf, 2, 3)]] void gl_warning(gl_context* ctx, const char* format, ...);

// Where the reports that VORL_GLSL=errors asks for (a failed compile or link with its info log) are sent. It
// discards them: the info log already reaches the application, and the debug log is for VORL_DEBUG.
[[gnu::format(printf, 2, 3)]] inline void gl_debug_print_disabled(gl_context&, const char*, ...) {}

// The enumerant's name, or its value in hexadecimal. The latter lasts until this thread has asked for a few more.
const char* gl_enum_name(GLenum value);

}  // namespace brelind
