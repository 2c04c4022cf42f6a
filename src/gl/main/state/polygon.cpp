/*
 * Applies the polygon commands for culling, winding, fill mode, offset and stipple to the current
 * context. The plain setters compare the new values with the stored ones, begin a state change and
 * then write the record, so a repeated value costs nothing. begin_polygon_change has to come
 * before the first write, while the record still holds the old values. The stipple pattern takes
 * another route: it is unpacked from, or packed into, memory that the pixel buffer helpers check
 * and map first.
 */
#include "gl/records/state/polygon.h"

#include "gl/glapi/commands.h"
#include "gl/main/draw/validation.h"
#include "gl/main/state/polygon_commands.h"
#include "gl/pixels/pack.h"
#include "gl/pixels/pixel_buffer.h"
#include "gl/pixels/unpack.h"
#include "gl/records/context/context.h"
#include "gl/records/draw/array_state.h"

namespace brelind {
namespace {

inline constexpr texture_size polygon_stipple_size{32, 32, 1};

void begin_polygon_change(gl_context& ctx) { begin_state_change(ctx, GL_POLYGON_BIT, DIRTY_RASTERIZER); }

// GL_FILL_RECTANGLE_NV counts as a mode only in a context that has NV_fill_rectangle.
bool is_polygon_mode(const gl_context& ctx, GLenum mode) {
  return mode == GL_POINT || mode == GL_LINE || mode == GL_FILL ||
         (mode == GL_FILL_RECTANGLE_NV && ctx.extensions[gl_extension::NV_fill_rectangle]);
}

}  // namespace

void set_polygon_offset_clamp(gl_context& ctx, float factor, float units, float clamp) {
  polygon_state& polygon = ctx.polygon;
  if (polygon.offset_factor == factor && polygon.offset_units == units && polygon.offset_clamp == clamp) return;
  begin_polygon_change(ctx);
  polygon.offset_factor = factor;
  polygon.offset_units = units;
  polygon.offset_clamp = clamp;
}

template <validation V>
void glCullFace(GLenum mode) {
  gl_context& ctx = current_context();
  // A mode equal to the stored one returns before the enum check, so the check is spent on changes
  // alone.
  if (ctx.polygon.cull_face == mode) return;
  if (V == validation::on && mode != GL_FRONT && mode != GL_BACK && mode != GL_FRONT_AND_BACK)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glCullFace");
  begin_polygon_change(ctx);
  ctx.polygon.cull_face = mode;
}

template <validation V>
void glFrontFace(GLenum mode) {
  gl_context& ctx = current_context();
  if (ctx.polygon.front_face == mode) return;
  if (V == validation::on && mode != GL_CW && mode != GL_CCW)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glFrontFace");
  begin_polygon_change(ctx);
  ctx.polygon.front_face = mode;
}

template <validation V>
void glPolygonMode(GLenum face, GLenum mode) {
  gl_context& ctx = current_context();
  polygon_state& polygon = ctx.polygon;
  if constexpr (V == validation::on) {
    if (!is_polygon_mode(ctx, mode)) return gl_record_error(ctx, GL_INVALID_ENUM, "glPolygonMode(mode)");
    // A core context accepts GL_FRONT_AND_BACK alone; other contexts also take GL_FRONT and
    // GL_BACK.
    if (face != GL_FRONT_AND_BACK && (ctx.is_core() || (face != GL_FRONT && face != GL_BACK)))
      return gl_record_error(ctx, GL_INVALID_ENUM, "glPolygonMode(face)");
  }
  const bool front = face == GL_FRONT || face == GL_FRONT_AND_BACK, back = face == GL_BACK || face == GL_FRONT_AND_BACK;
  // A side that face does not select counts as unchanged. GL_FRONT with GL_LINE returns here when
  // front_mode is GL_LINE, whatever back_mode holds.
  if ((!front || polygon.front_mode == mode) && (!back || polygon.back_mode == mode)) return;
  // Read before the modes are overwritten, because leaving rectangle fill calls for the same
  // validity update as entering it.
  const bool was_rectangle = polygon.front_mode == GL_FILL_RECTANGLE_NV || polygon.back_mode == GL_FILL_RECTANGLE_NV;
  begin_polygon_change(ctx);
  if (front) polygon.front_mode = mode;
  if (back) polygon.back_mode = mode;
  update_edgeflag_state(ctx);
  if (ctx.extensions[gl_extension::INTEL_conservative_rasterization] || mode == GL_FILL_RECTANGLE_NV || was_rectangle)
    update_valid_to_render_state(ctx);
}

// A clamp of 0 leaves the offset unlimited.
void glPolygonOffset(GLfloat factor, GLfloat units) { set_polygon_offset_clamp(current_context(), factor, units, 0); }

void glPolygonOffsetClamp(GLfloat factor, GLfloat units, GLfloat clamp) {
  gl_context& ctx = current_context();
  if (!ctx.extensions[gl_extension::ARB_polygon_offset_clamp])
    return gl_record_error(ctx, GL_INVALID_OPERATION, "unsupported function (%s) called", "glPolygonOffsetClamp");
  set_polygon_offset_clamp(ctx, factor, units, clamp);
}

void glPolygonStipple(const GLubyte* pattern) {
  gl_context& ctx = current_context();
  // The command carries no buffer size, hence UNKNOWN_BUF_SIZE; the query below passes its
  // buf_size instead.
  if (!check_pbo_access(ctx, 2, ctx.unpack, polygon_stipple_size, GL_COLOR_INDEX, GL_BITMAP, UNKNOWN_BUF_SIZE, pattern,
                        "glPolygonStipple"))
    return;
  begin_state_change(ctx, GL_POLYGON_STIPPLE_BIT, DIRTY_POLY_STIPPLE);
  const pbo_mapping source = map_pbo_source(ctx, ctx.unpack, pattern);
  if (source) unpack_polygon_stipple(source.data(), ctx.polygon_stipple, ctx.unpack);
}

void glGetnPolygonStippleARB(GLsizei buf_size, GLubyte* pattern) {
  gl_context& ctx = current_context();
  note_pack_buffer_use(ctx.pack);
  if (!check_pbo_access(ctx, 2, ctx.pack, polygon_stipple_size, GL_COLOR_INDEX, GL_BITMAP, buf_size, pattern,
                        "glGetPolygonStipple"))
    return;
  // When nothing could be mapped, the pattern is not written.
  const pbo_mapping destination = map_pbo_dest(ctx, ctx.pack, pattern);
  if (destination) pack_polygon_stipple(ctx.polygon_stipple, destination.data(), ctx.pack);
}

void glGetPolygonStipple(GLubyte* pattern) { glGetnPolygonStippleARB(UNKNOWN_BUF_SIZE, pattern); }

}  // namespace brelind
