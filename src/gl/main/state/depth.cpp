#include "gl/records/state/depth.h"

#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

// A NaN becomes 0.
double clamp_depth(double depth) { return depth > 0 ? (depth < 1 ? depth : 1) : 0; }

}  // namespace

template <validation V>
void glDepthFunc(GLenum func) {
  gl_context& ctx = current_context();
  if (ctx.depth.func == func) return;
  if (V == validation::on && (func < GL_NEVER || func > GL_ALWAYS))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glDepth.Func");
  begin_state_change(ctx, GL_DEPTH_BUFFER_BIT, DIRTY_DSA);
  ctx.depth.func = func;
  update_allow_draw_out_of_order(ctx);
}

void glDepthMask(GLboolean flag) {
  gl_context& ctx = current_context();
  if (ctx.depth.write_mask == bool(flag)) return;
  begin_state_change(ctx, GL_DEPTH_BUFFER_BIT, DIRTY_DSA);
  ctx.depth.write_mask = flag;
  update_allow_draw_out_of_order(ctx);
}

void glClearDepth(GLdouble depth) {
  gl_context& ctx = current_context();
  ctx.changed_attrib_groups |= GL_DEPTH_BUFFER_BIT;
  ctx.depth.clear = clamp_depth(depth);
}

void glClearDepthf(GLfloat depth) { glClearDepth(depth); }

void glDepthBoundsEXT(GLclampd zmin, GLclampd zmax) {
  gl_context& ctx = current_context();
  if (zmin > zmax) return gl_record_error(ctx, GL_INVALID_VALUE, "glDepthBoundsEXT(zmin > zmax)");
  zmin = clamp_depth(zmin);
  zmax = clamp_depth(zmax);
  if (ctx.depth.bounds_min == zmin && ctx.depth.bounds_max == zmax) return;
  begin_state_change(ctx, GL_DEPTH_BUFFER_BIT, DIRTY_DSA);
  ctx.depth.bounds_min = zmin;
  ctx.depth.bounds_max = zmax;
}

}  // namespace brelind
