// Whether the state allows drawing, and with which primitive modes.
// It is worked out at the first draw after a change, so that the others only test a mask.
#pragma once

#include "gl/records/context/context.h"

namespace brelind {

// Call after any change of the programs, pipeline, sampler uniforms, draw framebuffer, blending, polygon modes,
// conservative rasterisation or transform feedback.
inline void update_valid_to_render_state(gl_context& ctx) {
  ctx.draw.drawable_modes = ctx.draw.drawable_modes_indexed = 0;
  ctx.draw.summary_stale = true;
}

enum class draw_kind : bool { arrays, indexed };

GLenum diagnose_draw_mode(gl_context& ctx, GLenum mode, draw_kind kind);

// The error, if any, of drawing this mode now. Derived state must be up to date.
inline GLenum draw_error_for_mode(gl_context& ctx, GLenum mode, draw_kind kind = draw_kind::arrays) {
  const uint32_t modes = kind == draw_kind::indexed ? ctx.draw.drawable_modes_indexed : ctx.draw.drawable_modes;
  if (mode < VORL_PRIM_COUNT && modes & bit(mode)) [[likely]]
    return GL_NO_ERROR;
  return diagnose_draw_mode(ctx, mode, kind);
}

// The same for glDrawPixels, glCopyPixels and glBitmap.
GLenum draw_error_for_pixel_rectangles(gl_context& ctx);

// The points, lines or triangles that a draw is made of.
uint64_t count_draw_primitives(GLenum mode, uint32_t count, uint32_t instances);

}  // namespace brelind
