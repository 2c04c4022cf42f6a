// Weak stand-ins for functions that a context needs and the library does not have yet.
// A real definition takes the place of its stand-in, which should then be deleted from here.

#include "gl/main/draw/vertex_array_object.h"
#include "gl/main/state/viewport.h"
#include "gl/state_tracker/draw.h"
#include "gl/state_tracker/texture.h"
#include "gl/state_tracker/window_framebuffer.h"
#include "support/gl/test_context.h"

namespace brelind {

[[gnu::weak]] void init_lighting_state(gl_context&) {}
[[gnu::weak]] void init_matrix_stacks(gl_context&) {}
[[gnu::weak]] void free_attrib_stacks(gl_context&) {}
[[gnu::weak]] gl_matrix& texture_matrix(gl_context&, unsigned) {
  static gl_matrix identity;
  return identity;
}
[[gnu::weak]] void set_viewport_indexed(gl_context&, unsigned, float, float, float, float) {}
[[gnu::weak]] void set_scissor_indexed(gl_context& ctx, unsigned index, const scissor_rect& rect) {
  ctx.scissor.rects[index] = rect;
}
[[gnu::weak]] void update_clip_plane(gl_context&, unsigned) {}
[[gnu::weak]] viewport_transform get_viewport_transform(const gl_context& ctx, unsigned index) {
  const viewport_attrib& v = ctx.viewports[index];
  return {.scale = {v.width / 2, v.height / 2, (v.far - v.near) / 2},
          .translate = {v.x + v.width / 2, v.y + v.height / 2, (v.far + v.near) / 2}};
}

}  // namespace brelind
