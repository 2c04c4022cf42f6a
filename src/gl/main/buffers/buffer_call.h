// The three ways in which a command names its buffer: by target, by name, or as EXT_direct_state_access does.
// Each command has one body, which takes a buffer_call and returns at once if that has no buffer.
#pragma once

#include "gl/glapi/validation.h"
#include "gl/main/buffers/buffer_commands.h"
#include "gl/records/context/context.h"

namespace brelind {

struct buffer_call {
  gl_context& ctx;
  // Null after an error has been recorded. A reference of the command's own, since another context may delete the
  // name, or this command unbind the buffer, while it works.
  ref<gl_buffer_object> buffer;
  const char* caller;
  GLenum target = 0;  // of the first form
};

inline buffer_call bound_buffer(GLenum target, const char* caller, GLenum error_if_empty = GL_INVALID_OPERATION) {
  gl_context& ctx = current_context();
  const buffer_binding_point point = buffer_target_binding(ctx, target);
  if (!point.exists()) return {ctx, gl_refuse(ctx, GL_INVALID_ENUM, "%s(target)", caller), caller};
  if (!point.get()) return {ctx, gl_refuse(ctx, error_if_empty, "%s(no buffer bound)", caller), caller};
  return {ctx, ref(point.get()), caller, target};
}

inline buffer_call named_buffer(GLuint name, const char* caller) {
  gl_context& ctx = current_context();
  return {ctx, lookup_buffer_object_err(ctx, name, caller), caller};
}

inline buffer_call ext_named_buffer(GLuint name, const char* caller) {
  gl_context& ctx = current_context();
  if (name == 0) return {ctx, gl_refuse(ctx, GL_INVALID_OPERATION, "%s(buffer=0)", caller), caller};
  return {ctx, lookup_or_create_buffer(ctx, name, caller), caller};
}

// Whether the application has said that it will hardly ever change the buffer, and keeps doing so.
inline bool is_static_buffer_overused(const gl_buffer_object& buffer, unsigned updates) {
  constexpr unsigned tolerated_updates = 3;
  return updates > tolerated_updates && (buffer.usage == GL_STATIC_DRAW || buffer.usage == GL_STATIC_COPY);
}

}  // namespace brelind
