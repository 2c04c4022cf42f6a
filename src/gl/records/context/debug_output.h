// Debug output (GL_KHR_debug): messages pass a filter and reach the application's callback or a short log.
// Drivers post from their own threads, so every function here takes gl_context::debug_lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "khronos/gl.h"

namespace brelind {

struct gl_context;

inline constexpr unsigned MAX_DEBUG_MESSAGE_LENGTH = 4096;  // with the terminator
inline constexpr unsigned MAX_DEBUG_LOGGED_MESSAGES = 10;
inline constexpr unsigned MAX_DEBUG_GROUP_STACK_DEPTH = 64;

enum class debug_source : uint8_t { api, window_system, shader_compiler, third_party, application, other };
enum class debug_type : uint8_t {
  error,
  deprecated,
  undefined,
  portability,
  performance,
  other,
  marker,
  push_group,
  pop_group,
};
enum class debug_severity : uint8_t { low, medium, high, notification };

struct debug_header {
  debug_source source;
  debug_type type;
  GLuint id;
  debug_severity severity;
};

// Each place that posts a message keeps its id in a static cell, zero until this has numbered it.
uint32_t debug_message_id(uint32_t& cell);

bool debug_is_message_enabled(gl_context& ctx, const debug_header& header);

// Texts that are too long are cut short.
void debug_log_message(gl_context& ctx, const debug_header& header, std::string_view text);
[[gnu::format(printf, 6, 7)]] void gl_debug_message(gl_context& ctx, uint32_t& id, debug_source source, debug_type type,
                                                    debug_severity severity, const char* format, ...);
// A diagnostic of the shader compiler.
void gl_debug_message_shader(gl_context& ctx, debug_type type, uint32_t& id, std::string_view text);

// `flag` is GL_DEBUG_OUTPUT or GL_DEBUG_OUTPUT_SYNCHRONOUS. False when memory has run out.
bool set_debug_output_flag(gl_context& ctx, GLenum flag, bool value);
// Tells the driver whether, and from which threads, it may post messages.
void update_driver_debug_callback(gl_context& ctx);

// For glGet* and glGetPointerv.
GLint get_debug_state_value(gl_context& ctx, GLenum pname);
void* get_debug_callback(gl_context& ctx, GLenum pname);

}  // namespace brelind
