// The ways in which a command names its framebuffer: by target, by name, or as EXT_direct_state_access does.
// Each command has one body, which returns at once if it gets no framebuffer.
#pragma once

#include "gl/main/framebuffers/framebuffer_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"

namespace brelind {

struct framebuffer_call {
  gl_context& ctx;
  gl_framebuffer* framebuffer;  // null after an error has been recorded
  const char* caller;
};

// `refusal` formats the caller's name and the target's.
inline framebuffer_call bound_framebuffer(GLenum target, const char* caller,
                                          const char* refusal = "%s(invalid target %s)") {
  gl_context& ctx = current_context();
  if (gl_framebuffer* framebuffer = framebuffer_for_target(ctx, target)) return {ctx, framebuffer, caller};
  return {ctx, gl_refuse(ctx, GL_INVALID_ENUM, refusal, caller, gl_enum_name(target)), caller};
}

// What name 0 stands for.
inline gl_framebuffer& window_framebuffer(const gl_context& ctx, GLenum target) {
  const ref<gl_framebuffer>& window = target == GL_READ_FRAMEBUFFER ? ctx.winsys_read_buffer : ctx.winsys_draw_buffer;
  return window ? *window : get_incomplete_framebuffer();
}

inline framebuffer_call named_framebuffer(GLuint name, const char* caller, GLenum target = GL_DRAW_FRAMEBUFFER) {
  gl_context& ctx = current_context();
  return {ctx, name ? lookup_framebuffer_err(ctx, name, caller) : &window_framebuffer(ctx, target), caller};
}

inline framebuffer_call ext_named_framebuffer(GLuint name, const char* caller, GLenum target = GL_DRAW_FRAMEBUFFER) {
  gl_context& ctx = current_context();
  return {ctx, name ? lookup_or_create_framebuffer(ctx, name, caller) : &window_framebuffer(ctx, target), caller};
}

}  // namespace brelind
