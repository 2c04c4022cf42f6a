/*
 * Keeps the user clip planes and the conservative rasterization parameters. glClipPlane moves a
 * plane into eye space with the inverse modelview and stores it there, which is also the form that
 * queries return. The clip-space form is derived from the stored one with the inverse projection,
 * and glClipPlane does so at once only for an enabled plane. The float and integer raster calls
 * share one template, whose validation argument turns off its argument and extension checks.
 */
#include "gl/records/state/transform.h"

#include <algorithm>

#include "gl/glapi/commands.h"
#include "gl/main/state/matrix_commands.h"
#include "gl/main/state/transform_commands.h"
#include "gl/records/context/context.h"

namespace brelind {

// Reads the stored eye-space plane, so that has to be written first. The result depends on the
// current projection and goes stale when the projection changes.
void update_clip_plane(gl_context& ctx, unsigned plane) {
  gl_matrix& projection = ctx.matrices.projection.top;
  if (matrix_is_dirty(projection)) matrix_analyse(projection);
  ctx.transform.clip_planes[plane] = transform_vector(ctx.transform.eye_planes[plane], projection.inv);
}

void glClipPlane(GLenum plane, const GLdouble* equation) {
  gl_context& ctx = current_context();
  // An enum below GL_CLIP_PLANE0 wraps to a large unsigned value, so the single comparison below
  // rejects both ends.
  const unsigned index = plane - GL_CLIP_PLANE0;
  if (index >= ctx.consts.max_clip_planes) return gl_record_error(ctx, GL_INVALID_ENUM, "glClipPlane");
  gl_matrix& modelview = ctx.matrices.modelview.top;
  if (matrix_is_dirty(modelview)) matrix_analyse(modelview);
  const vec4f eye =
      transform_vector({float(equation[0]), float(equation[1]), float(equation[2]), float(equation[3])}, modelview.inv);
  transform_state& transform = ctx.transform;
  if (transform.eye_planes[index] == eye) return;
  begin_state_change(ctx, GL_TRANSFORM_BIT, STATE_TRANSFORM, DIRTY_CLIP);
  transform.eye_planes[index] = eye;
  // A disabled plane keeps its old clip-space equation, which must be derived again before use.
  // Plane 2 tests bit 0b100.
  if (transform.clip_planes_enabled & (1u << index)) update_clip_plane(ctx, index);
}

bool read_clip_plane(GLenum plane, GLdouble* equation, const char* caller) {
  gl_context& ctx = current_context();
  const unsigned index = plane - GL_CLIP_PLANE0;
  if (index >= ctx.consts.max_clip_planes) return gl_refuse(ctx, GL_INVALID_ENUM, "%s", caller);
  std::ranges::copy(ctx.transform.eye_planes[index], equation);
  return true;
}

void glGetClipPlane(GLenum plane, GLdouble* equation) { read_clip_plane(plane, equation, "glGetClipPlane"); }

namespace {

template <validation V>
void set_conservative_raster_parameter(GLenum pname, GLfloat param, const char* caller) {
  gl_context& ctx = current_context();
  const bool dilate = ctx.has(gl_extension::NV_conservative_raster_dilate);
  const bool pre_snap = ctx.has(gl_extension::NV_conservative_raster_pre_snap_triangles);
  // Either extension lets the call in; each pname then needs its own one below.
  if (V == validation::on && !dilate && !pre_snap)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s not supported", caller);
  if (!check_outside_begin_end(ctx)) return;
  rasterizer_controls& rasterizer = ctx.rasterizer;
  if (pname == GL_CONSERVATIVE_RASTER_DILATE_NV && (dilate || V == validation::off)) {
    if (V == validation::on && param < 0)
      return gl_record_error(ctx, GL_INVALID_VALUE, "%s(param=%g)", caller, double(param));
    begin_state_change(ctx, 0, DIRTY_RASTERIZER);
    const auto& range = ctx.consts.conservative_raster_dilate_range;
    // The negated test sends a NaN to the minimum as well. With a range of 0 to 0.75, a value of 2
    // becomes 0.75.
    rasterizer.conservative_dilate = !(param > range[0]) ? range[0] : std::min(range[1], param);
    return;
  }
  if (pname == GL_CONSERVATIVE_RASTER_MODE_NV && (pre_snap || V == validation::off)) {
    // The integer form arrives through float too, which holds these enums exactly because they are
    // below 2^24.
    const GLenum mode = GLenum(param);
    if (V == validation::on && mode != GL_CONSERVATIVE_RASTER_MODE_POST_SNAP_NV &&
        mode != GL_CONSERVATIVE_RASTER_MODE_PRE_SNAP_TRIANGLES_NV)
      return gl_record_error(ctx, GL_INVALID_ENUM, "%s(pname=%s)", caller, gl_enum_name(mode));
    begin_state_change(ctx, 0, DIRTY_RASTERIZER);
    rasterizer.conservative_mode = mode;
    return;
  }
  // Without validation an unknown pname is ignored silently.
  if (V == validation::on) gl_record_error(ctx, GL_INVALID_ENUM, "%s(pname=%s)", caller, gl_enum_name(pname));
}

}  // namespace

template <validation V>
void glConservativeRasterParameterfNV(GLenum pname, GLfloat value) {
  set_conservative_raster_parameter<V>(pname, value, "glConservativeRasterParameterfNV");
}

template <validation V>
void glConservativeRasterParameteriNV(GLenum pname, GLint param) {
  set_conservative_raster_parameter<V>(pname, float(param), "glConservativeRasterParameteriNV");
}

}  // namespace brelind
