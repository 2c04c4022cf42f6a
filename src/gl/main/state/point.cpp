/*
 * Validates the point size and point parameters and stores them in ctx.point. The glPointParameter
 * forms turn their arguments into floats and share set_point_parameter, while glPointSize has its
 * own path. A value equal to the stored one causes no state change.
 */
#include "gl/records/state/point.h"

#include "gl/glapi/commands.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

// Whether vertex shaders can do without writing a size: it is 1 after clamping, or the generated shader attenuates it.
void update_point_size_is_set(point_state& point) {
  const float clamped =
      point.size > point.min_size ? (point.max_size < point.size ? point.max_size : point.size) : point.min_size;
  // The size itself must be 1, not just its clamped value: a size of 0.5 with a minimum of 1
  // clamps to 1, yet the flag stays false unless attenuation is on.
  point.size_is_set = (clamped == 1 && point.size == 1) || point.attenuated;
}

const char* const point_parameter_caller = "glPointParameterf[v]{EXT,ARB}";

void set_point_parameter(gl_context& ctx, GLenum pname, const GLfloat* params) {
  point_state& point = ctx.point;
  const auto store = [&](float& stored, float value) {
    if (value < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "%s(param)", point_parameter_caller);
    if (stored == value) return;
    begin_state_change(ctx, GL_POINT_BIT, STATE_POINT);
    stored = value;
  };
  switch (pname) {
    case GL_POINT_SIZE_MIN: return store(point.min_size, params[0]);
    case GL_POINT_SIZE_MAX: return store(point.max_size, params[0]);
    case GL_POINT_FADE_THRESHOLD_SIZE: return store(point.fade_threshold, params[0]);
    case GL_POINT_DISTANCE_ATTENUATION: {
      const vec3f attenuation{params[0], params[1], params[2]};
      if (point.attenuation == attenuation) return;
      // Attenuation depends on the eye-space distance and is done in the generated vertex program,
      // so more state is marked than for the other parameters.
      begin_state_change(ctx, GL_POINT_BIT, STATE_POINT | STATE_EYE_SPACE | STATE_FF_VERTEX_PROGRAM);
      point.attenuation = attenuation;
      // The factors {1, 0, 0} leave the size unchanged at any distance, so they count as no
      // attenuation.
      point.attenuated = attenuation != vec3f{1, 0, 0};
      update_point_size_is_set(point);
      return;
    }
    case GL_POINT_SPRITE_COORD_ORIGIN: {
      // An unsupported context breaks out to the GL_INVALID_ENUM at the end, as if the name were
      // unknown.
      if (!(ctx.is_core() || (ctx.is_compat() && ctx.version >= 20))) break;
      const GLenum origin = GLenum(GLint(params[0]));
      if (origin != GL_LOWER_LEFT && origin != GL_UPPER_LEFT)
        return gl_record_error(ctx, GL_INVALID_VALUE, "%s(param)", point_parameter_caller);
      if (point.sprite_origin == origin) return;
      begin_state_change(ctx, GL_POINT_BIT, STATE_POINT);
      point.sprite_origin = origin;
      return;
    }
  }
  gl_record_error(ctx, GL_INVALID_ENUM, "%s(pname)", point_parameter_caller);
}

}  // namespace

// The unchecked form stores any size, even one of zero or less.
template <validation V>
void glPointSize(GLfloat size) {
  gl_context& ctx = current_context();
  point_state& point = ctx.point;
  if (point.size == size) return;
  if (V == validation::on && size <= 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glPointSize");
  begin_state_change(ctx, GL_POINT_BIT, STATE_POINT);
  point.size = size;
  update_point_size_is_set(point);
}

void glPointParameterfv(GLenum pname, const GLfloat* params) { set_point_parameter(current_context(), pname, params); }

void glPointParameterf(GLenum pname, GLfloat param) {
  // Pads to three floats because GL_POINT_DISTANCE_ATTENUATION reads three: param = 2 gives {2, 0,
  // 0}.
  set_point_parameter(current_context(), pname, vec3f{param, 0, 0}.data());
}

void glPointParameteri(GLenum pname, GLint param) { glPointParameterf(pname, float(param)); }

void glPointParameteriv(GLenum pname, const GLint* params) {
  vec3f values{float(params[0]), 0, 0};
  // Only attenuation takes three values. For other names the caller's array may hold just one, so
  // no more than that is read.
  if (pname == GL_POINT_DISTANCE_ATTENUATION) values = {float(params[0]), float(params[1]), float(params[2])};
  set_point_parameter(current_context(), pname, values.data());
}

}  // namespace brelind
