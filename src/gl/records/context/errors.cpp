#include "gl/records/context/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "gl/glapi/entry_point.h"
#include "gl/records/context/context.h"
#include "gl/records/context/debug_output.h"
#include "util/debug/log.h"

namespace brelind {
namespace {

using message_buffer = char[MAX_DEBUG_MESSAGE_LENGTH];

void log_repeats(error_state& errors) {
  if (!errors.repeats) return;
  char text[80];
  std::snprintf(text, sizeof text, "%d similar %s errors", errors.repeats, gl_enum_name(errors.value));
  debug_log_output(log_severity::error, text);
  errors.repeats = 0;
}

bool should_log(error_state& errors, GLenum error, const char* format) {
  static const bool debugging = std::getenv("VORL_DEBUG") != nullptr;
  if (!debugging) return false;
  if (error == errors.value && format == errors.logged_format) {
    ++errors.repeats;
    return false;
  }
  log_repeats(errors);
  errors.logged_format = format;
  return true;
}

[[gnu::format(printf, 3, 0)]] void record_error(gl_context& ctx, GLenum error, const char* format, va_list args) {
  static uint32_t id;
  const debug_header header{debug_source::api, debug_type::error, debug_message_id(id), debug_severity::high};
  const bool log = should_log(ctx.error, error, format);
  const bool post = debug_is_message_enabled(ctx, header);

  if (log || post) {
    message_buffer text;
    const int prefix = std::snprintf(text, sizeof text, "%s in ", gl_enum_name(error));
    std::vsnprintf(text + prefix, sizeof text - prefix, format, args);
    if (log) debug_log_output(log_severity::error, text);
    if (post) debug_log_message(ctx, header, text);
  }
  if (ctx.error.value == GL_NO_ERROR) ctx.error.value = error;
}

}  // namespace

void gl_record_error(gl_context& ctx, GLenum error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  record_error(ctx, error, format, args);
  va_end(args);
}

refusal gl_refuse(gl_context& ctx, GLenum error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  record_error(ctx, error, format, args);
  va_end(args);
  return {};
}

void gl_error_out_of_memory(const char* operation) {
  if (gl_context* ctx = get_current_context())
    gl_record_error(*ctx, GL_OUT_OF_MEMORY, "out of memory in %s", operation);
}

void report_exhausted_entry_point() { gl_error_out_of_memory("a GL command"); }

void gl_warning(gl_context* ctx, const char* format, ...) {
  message_buffer text;
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (ctx) log_repeats(ctx->error);
  debug_log_output(log_severity::warning, text);
}

}  // namespace brelind
