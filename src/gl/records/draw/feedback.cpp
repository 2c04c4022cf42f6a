/*
 * Appends feedback values to the application's array one float at a time, and widens the selection
 * depth range.
 */
#include "gl/records/draw/feedback.h"

#include <cmath>

#include "gl/records/context/context.h"
#include "gl/records/pixels/pixel_transfer.h"

namespace brelind {

void feedback_token(gl_context& ctx, float value) { ctx.feedback.buffer.push(value); }

void feedback_vertex(gl_context& ctx, const vec4f& window, const vec4f& color, const vec4f& texcoord) {
  const auto push = [&](std::span<const float> values) {
    for (float value : values) feedback_token(ctx, value);
  };
  // Each type has all that the one before it has.
  const GLenum type = ctx.feedback.type;
  // The comparisons rely on the enumerants' numeric order: GL_3D_COLOR gives 3 + 4 = 7 values.
  push({window.data(), type == GL_2D ? 2u : type == GL_4D_COLOR_TEXTURE ? 4u : 3u});
  if (type >= GL_3D_COLOR) push(color);
  if (type >= GL_3D_COLOR_TEXTURE) push(texcoord);
}

void update_hw_select_depth_range(gl_context& ctx, float z) {
  // Scaled in double, because UINT32_MAX as a float rounds up to 2^32, which does not fit at z =
  // 1.
  const auto scaled = uint32_t(std::llround(double(clamp_unit(z)) * UINT32_MAX));
  ctx.select.hit.include({true, scaled, scaled});
}

}  // namespace brelind
