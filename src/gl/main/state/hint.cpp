/*
 * Stores the hints of glHint and passes the shader compiler thread limit to the screen. For a
 * hint, hint_of both decides whether the context has the target and finds its field, so glHint
 * needs no table of its own.
 */
#include "gl/records/state/hint.h"

#include <bit>

#include "gl/glapi/commands.h"
#include "gl/records/context/context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// The hint that a target names in this context, or null.
GLenum16* hint_of(gl_context& ctx, GLenum target) {
  // The result points into the context, so the caller can compare and write the hint in place.
  hint_state& hint = ctx.hint;
  const bool compat = ctx.is_compat(), core = ctx.is_core(), fixed_function = ctx.has_fixed_function();
  switch (target) {
    case GL_PERSPECTIVE_CORRECTION_HINT: return fixed_function ? &hint.perspective_correction : nullptr;
    case GL_POINT_SMOOTH_HINT: return fixed_function ? &hint.point_smooth : nullptr;
    case GL_LINE_SMOOTH_HINT: return fixed_function || core ? &hint.line_smooth : nullptr;
    case GL_POLYGON_SMOOTH_HINT: return compat || core ? &hint.polygon_smooth : nullptr;
    case GL_FOG_HINT: return fixed_function ? &hint.fog : nullptr;
    // The core profile alone lacks this one.
    case GL_GENERATE_MIPMAP_HINT: return core ? nullptr : &hint.generate_mipmap;
    case GL_TEXTURE_COMPRESSION_HINT: return compat || core ? &hint.texture_compression : nullptr;
    case GL_FRAGMENT_SHADER_DERIVATIVE_HINT:
      return ctx.extensions[gl_extension::ARB_fragment_shader] ? &hint.fragment_shader_derivative : nullptr;
    default: return nullptr;
  }
}

}  // namespace

void glHint(GLenum target, GLenum mode) {
  gl_context& ctx = current_context();
  if (mode != GL_DONT_CARE && mode != GL_FASTEST && mode != GL_NICEST)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glHint(mode)");
  GLenum16* hint = hint_of(ctx, target);
  if (!hint) return gl_record_error(ctx, GL_INVALID_ENUM, "glHint(target)");
  // Repeating the current hint marks no state as changed.
  if (*hint == mode) return;
  begin_state_change(ctx, GL_HINT_BIT, STATE_HINT);
  *hint = mode;
}

void glMaxShaderCompilerThreadsARB(GLuint count) {
  gl_context& ctx = current_context();
  // Keeps the bits, so 0xFFFFFFFF is stored as -1, while the screen receives the unsigned count.
  ctx.max_shader_compiler_threads = std::bit_cast<GLint>(count);
  // The hook is optional: without it the limit is just remembered.
  if (pipe_screen& screen = *ctx.screen; screen.set_max_shader_compiler_threads)
    screen.set_max_shader_compiler_threads(&screen, count);
}

}  // namespace brelind
