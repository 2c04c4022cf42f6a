/*
 * Sets line width and stipple, marking the rasterizer state dirty only when a value changes.
 */
#include "gl/records/state/line.h"

#include <algorithm>

#include "gl/glapi/commands.h"
#include "gl/records/context/context.h"

namespace brelind {

inline constexpr GLint MAX_LINE_STIPPLE_FACTOR = 256;

template <validation V>
void glLineWidth(GLfloat width) {
  gl_context& ctx = current_context();
  if (ctx.line.width == width) return;
  // A forward-compatible core context also refuses widths above 1, so 1.5 is an error there;
  // without validation any width is stored.
  if (V == validation::on && (width <= 0 || (ctx.is_forward_compatible_core() && width > 1)))
    return gl_record_error(ctx, GL_INVALID_VALUE, "glLineWidth");
  begin_state_change(ctx, GL_LINE_BIT, DIRTY_RASTERIZER);
  ctx.line.width = width;
}

void glLineStipple(GLint factor, GLushort pattern) {
  gl_context& ctx = current_context();
  // Factors out of range are clamped, not refused: 0 becomes 1 and 300 becomes 256.
  factor = std::clamp(factor, 1, MAX_LINE_STIPPLE_FACTOR);
  if (ctx.line.stipple_factor == factor && ctx.line.stipple_pattern == pattern) return;
  begin_state_change(ctx, GL_LINE_BIT, DIRTY_RASTERIZER);
  ctx.line.stipple_factor = factor;
  ctx.line.stipple_pattern = pattern;
}

}  // namespace brelind
