/*
 * Applies fog parameters to the context. The scalar and integer forms convert their arguments and
 * end in glFogfv, which passes the parameter to set_fog_parameter and records GL_INVALID_ENUM if
 * that returns false. Values are stored through set_fog_value, which ignores an unchanged value
 * and otherwise marks the state as changing before it writes.
 */
#include "gl/records/state/fog.h"

#include <algorithm>

#include "gl/glapi/commands.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

// Returns whether it has changed.
template <class T>
bool set_fog_value(gl_context& ctx, T& stored, std::type_identity_t<T> value, uint32_t further_changes = 0) {
  if (stored == value) return false;
  begin_state_change(ctx, GL_FOG_BIT, STATE_FOG | further_changes);
  stored = value;
  return true;
}

// GL_NONE unless the value is one of the choices.
GLenum choice_of(float value, std::initializer_list<GLenum> choices) {
  // Compares as if the fraction were cut off: 9729.7 still selects GL_LINEAR, 9729. A NaN matches
  // nothing.
  const auto found =
      std::ranges::find_if(choices, [&](GLenum choice) { return value >= choice && value < choice + 1; });
  return found == choices.end() ? GL_NONE : *found;
}

bool set_fog_mode(gl_context& ctx, GLenum mode) {
  fog_state& fog = ctx.fog;
  if (!mode) return false;
  // The fragment program depends on the mode only while fog is enabled, so otherwise its state bit
  // is left out.
  set_fog_value(ctx, fog.mode, mode, fog.enabled ? STATE_FF_FRAGMENT_PROGRAM : 0);
  fog.mode_index = mode == GL_LINEAR ? fog_mode::linear : mode == GL_EXP ? fog_mode::exp : fog_mode::exp2;
  // While fog is disabled, mode_in_force keeps its value and the new mode waits in mode_index.
  if (fog.enabled) fog.mode_in_force = fog.mode_index;
  return true;
}

bool set_vertex_choice(gl_context& ctx, GLenum16& stored, GLenum choice) {
  if (choice) set_fog_value(ctx, stored, choice, STATE_FF_VERTEX_PROGRAM);
  return choice != GL_NONE;
}

// Colour index mode, fog coordinates and the fog distance exist only in the compatibility profile, not in OpenGL ES 1.
bool is_compat_only(GLenum pname) {
  return pname == GL_FOG_INDEX || pname == GL_FOG_COORD_SRC || pname == GL_FOG_DISTANCE_MODE_NV;
}

// False for a bad enumerant.
bool set_fog_parameter(gl_context& ctx, GLenum pname, const GLfloat* values) {
  fog_state& fog = ctx.fog;
  if (is_compat_only(pname) && !ctx.is_compat()) return false;
  switch (pname) {
    case GL_FOG_INDEX: set_fog_value(ctx, fog.index, values[0]); return true;
    case GL_FOG_START: set_fog_value(ctx, fog.start, values[0]); return true;
    case GL_FOG_END: set_fog_value(ctx, fog.end, values[0]); return true;
    case GL_FOG_DENSITY:
      // Written as a negation so that NaN is refused along with negative numbers. The case still
      // returns true, since false would make glFogfv record a second error.
      if (!(values[0] >= 0))
        gl_record_error(ctx, GL_INVALID_VALUE, "glFog");
      else
        set_fog_value(ctx, fog.density, values[0]);
      return true;
    case GL_FOG_COLOR:
      // The colour is kept as given, and the clamped copy is derived again only when it has
      // changed.
      if (set_fog_value(ctx, fog.color_unclamped, {values[0], values[1], values[2], values[3]}))
        std::ranges::transform(fog.color_unclamped, fog.color.begin(), clamp_unit);
      return true;
    case GL_FOG_MODE: return set_fog_mode(ctx, choice_of(values[0], {GL_LINEAR, GL_EXP, GL_EXP2}));
    case GL_FOG_COORD_SRC:
      return set_vertex_choice(ctx, fog.coordinate_source, choice_of(values[0], {GL_FOG_COORD, GL_FRAGMENT_DEPTH}));
    case GL_FOG_DISTANCE_MODE_NV:
      return ctx.extensions[gl_extension::NV_fog_distance] &&
             set_vertex_choice(ctx, fog.distance_mode,
                               choice_of(values[0], {GL_EYE_RADIAL_NV, GL_EYE_PLANE_ABSOLUTE_NV, GL_EYE_PLANE}));
    default: return false;
  }
}

}  // namespace

void glFogfv(GLenum pname, const GLfloat* params) {
  gl_context& ctx = current_context();
  if (!set_fog_parameter(ctx, pname, params)) gl_record_error(ctx, GL_INVALID_ENUM, "glFog");
}

// The other three components are zero, so glFogfv has a full vector to read.
void glFogf(GLenum pname, GLfloat param) { glFogfv(pname, vec4f{param}.data()); }

void glFogi(GLenum pname, GLint param) { glFogf(pname, float(param)); }

void glFogiv(GLenum pname, const GLint* params) {
  if (pname != GL_FOG_COLOR) return glFogi(pname, params[0]);
  vec4f color;
  std::transform(params, params + color.size(), color.begin(),
                 [](GLint value) { return float((2.0 * value + 1) / UINT32_MAX); });
  glFogfv(pname, color.data());
}

}  // namespace brelind
