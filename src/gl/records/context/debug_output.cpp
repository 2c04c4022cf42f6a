#include "gl/records/context/debug_output.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "gl/records/context/context.h"
#include "gl/records/context/debug_state.h"
#include "pipe/interface/context.h"
#include "util/debug/debug_callback.h"

namespace brelind {
namespace {

// Posting is how running out of memory is reported, so it must not throw itself.
bool try_append(debug_state& state, const debug_header& header, std::string_view text) noexcept {
  try {
    state.log.push_back({header, std::string(text)});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void append_to_log(debug_state& state, const debug_header& header, std::string_view text) {
  static uint32_t failure_id;
  if (state.log.size() == MAX_DEBUG_LOGGED_MESSAGES || try_append(state, header, text)) return;
  try_append(state, {debug_source::other, debug_type::error, debug_message_id(failure_id), debug_severity::high},
             "Debugging error: out of memory");
}

[[gnu::format(printf, 3, 0)]] void post_formatted(gl_context& ctx, const debug_header& header, const char* format,
                                                  va_list args) {
  if (!debug_is_message_enabled(ctx, header)) return;
  char text[MAX_DEBUG_MESSAGE_LENGTH];
  std::vsnprintf(text, sizeof text, format, args);
  debug_log_message(ctx, header, text);
}

debug_header driver_message_header(debug_message_type kind, GLuint id) {
  using enum debug_message_type;
  switch (kind) {
    case out_of_memory:
    case error: return {debug_source::api, debug_type::error, id, debug_severity::medium};
    case shader_info: return {debug_source::shader_compiler, debug_type::other, id, debug_severity::notification};
    case perf_info:
    case fallback: return {debug_source::api, debug_type::performance, id, debug_severity::notification};
    case info:
    case conformance: return {debug_source::api, debug_type::other, id, debug_severity::notification};
  }
  return {debug_source::api, debug_type::error, id, debug_severity::low};
}

[[gnu::format(printf, 4, 0)]] void driver_debug_message(void* data, uint32_t* id, debug_message_type kind,
                                                        const char* format, va_list args) {
  post_formatted(*static_cast<gl_context*>(data), driver_message_header(kind, debug_message_id(*id)), format, args);
}

}  // namespace

debug_state& get_debug_state(gl_context& ctx) {
  if (!ctx.debug) ctx.debug = std::make_unique<debug_state>();
  return *ctx.debug;
}

uint32_t debug_message_id(uint32_t& cell) {
  static std::atomic<uint32_t> last_id;
  std::atomic_ref id(cell);
  if (uint32_t unset = 0; id.load(std::memory_order_relaxed) == unset) id.compare_exchange_strong(unset, ++last_id);
  return id.load(std::memory_order_relaxed);
}

bool debug_is_message_enabled(gl_context& ctx, const debug_header& header) {
  std::lock_guard lock(ctx.debug_lock);
  return ctx.debug && ctx.debug->passes(header);
}

void debug_log_message(gl_context& ctx, const debug_header& header, std::string_view text) {
  text = text.substr(0, MAX_DEBUG_MESSAGE_LENGTH - 1);
  std::unique_lock lock(ctx.debug_lock);
  if (!ctx.debug || !ctx.debug->passes(header)) return;
  const GLDEBUGPROC callback = ctx.debug->callback;
  const void* user_param = ctx.debug->user_param;
  if (!callback) return append_to_log(*ctx.debug, header, text);

  // The callback may use debug output itself, and is promised a terminated text.
  lock.unlock();
  char terminated[MAX_DEBUG_MESSAGE_LENGTH];
  terminated[text.copy(terminated, text.size())] = '\0';
  callback(debug_source_enums[unsigned(header.source)], debug_type_enums[unsigned(header.type)], header.id,
           debug_severity_enums[unsigned(header.severity)], GLsizei(text.size()), terminated, user_param);
}

void gl_debug_message(gl_context& ctx, uint32_t& id, debug_source source, debug_type type, debug_severity severity,
                      const char* format, ...) {
  va_list args;
  va_start(args, format);
  post_formatted(ctx, {source, type, debug_message_id(id), severity}, format, args);
  va_end(args);
}

void gl_debug_message_shader(gl_context& ctx, debug_type type, uint32_t& id, std::string_view text) {
  debug_log_message(ctx, {debug_source::shader_compiler, type, debug_message_id(id), debug_severity::high}, text);
}

bool set_debug_output_flag(gl_context& ctx, GLenum flag, bool value) {
  try {
    std::lock_guard lock(ctx.debug_lock);
    debug_state& state = get_debug_state(ctx);
    (flag == GL_DEBUG_OUTPUT ? state.output : state.synchronous) = value;
    return true;
  } catch (const std::bad_alloc&) {
    if (&ctx == get_current_context()) gl_record_error(ctx, GL_OUT_OF_MEMORY, "allocating debug state");
    return false;
  }
}

void update_driver_debug_callback(gl_context& ctx) {
  if (!ctx.pipe || !ctx.pipe->set_debug_callback) return;
  const debug_callback callback{.async = !get_debug_state_value(ctx, GL_DEBUG_OUTPUT_SYNCHRONOUS),
                                .debug_message = driver_debug_message,
                                .data = &ctx};
  ctx.pipe->set_debug_callback(ctx.pipe, get_debug_state_value(ctx, GL_DEBUG_OUTPUT) ? &callback : nullptr);
}

GLint get_debug_state_value(gl_context& ctx, GLenum pname) {
  std::lock_guard lock(ctx.debug_lock);
  if (!ctx.debug) return pname == GL_DEBUG_GROUP_STACK_DEPTH ? 1 : 0;
  const debug_state& state = *ctx.debug;
  switch (pname) {
    case GL_DEBUG_OUTPUT: return state.output;
    case GL_DEBUG_OUTPUT_SYNCHRONOUS: return state.synchronous;
    case GL_DEBUG_LOGGED_MESSAGES: return GLint(state.log.size());
    case GL_DEBUG_NEXT_LOGGED_MESSAGE_LENGTH: return state.log.empty() ? 0 : GLint(state.log.front().text.size() + 1);
    case GL_DEBUG_GROUP_STACK_DEPTH: return GLint(state.groups.size());
    default: return 0;
  }
}

void* get_debug_callback(gl_context& ctx, GLenum pname) {
  std::lock_guard lock(ctx.debug_lock);
  if (!ctx.debug) return nullptr;
  if (pname == GL_DEBUG_CALLBACK_FUNCTION) return reinterpret_cast<void*>(ctx.debug->callback);
  return pname == GL_DEBUG_CALLBACK_USER_PARAM ? const_cast<void*>(ctx.debug->user_param) : nullptr;
}

}  // namespace brelind
