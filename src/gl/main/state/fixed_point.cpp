// The 16.16 fixed-point forms of GL_OES_fixed_point, and the single-precision forms of commands that take doubles.
// Each converts its arguments and calls the floating-point command; enumerants pass by value, without scaling.
#include <algorithm>
#include <array>

#include "gl/glapi/commands.h"
#include "gl/glapi/dispatch_table.h"
#include "gl/main/state/int_conversion.h"
#include "gl/main/state/light_commands.h"
#include "gl/main/state/transform_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/state/light.h"
#include "gl/records/state/transform.h"

namespace brelind {
namespace {

// 98304 becomes 1.5. A float holds 24 significant bits, so a large value with a fine fraction is
// rounded.
float to_float(GLfixed value) { return float(value) / FIXED_ONE; }
// Exact for every GLfixed, since a double has more than 32 significant bits; the clip plane,
// frustum and orthographic forms rely on it to reach the double commands without loss.
double to_double(GLfixed value) { return double(value) / FIXED_ONE; }

template <size_t N>
std::array<float, N> to_floats(const GLfixed* values) {
  // Reads exactly N values from the client, so N must match what the parameter name promises.
  // Where a caller passes data() of the returned array straight to a command, the temporary lives
  // until that call has returned.
  std::array<float, N> floats{};
  std::transform(values, values + N, floats.begin(), to_float);
  return floats;
}

// The immediate-mode commands, which the executing table holds.
const gl_dispatch_table& immediate(const gl_context& ctx) { return *ctx.dispatch.current; }

// The subtraction is unsigned, so a value below GL_LIGHT0 wraps to a huge number and fails the
// same comparison.
bool is_light(GLenum light) { return light - GL_LIGHT0 < MAX_LIGHTS; }
// The light parameters have consecutive values from GL_AMBIENT to GL_QUADRATIC_ATTENUATION, so two
// comparisons cover them. The vector forms test this before they ask light_parameter_size how much
// to read or write.
bool is_light_parameter(GLenum pname) { return pname >= GL_AMBIENT && pname <= GL_QUADRATIC_ATTENUATION; }

// Texture environment parameters whose values are enumerants.
bool is_enum_env_parameter(GLenum pname) {
  switch (pname) {
    case GL_TEXTURE_ENV_MODE:
    case GL_COORD_REPLACE:
    case GL_COMBINE_RGB:
    case GL_COMBINE_ALPHA: return true;
    default:
      // Sources and operands 0 to 2 are consecutive within each group, so each group is a range of
      // three.
      return (pname >= GL_SRC0_RGB && pname <= GL_SRC2_RGB) || (pname >= GL_SRC0_ALPHA && pname <= GL_SRC2_ALPHA) ||
             (pname >= GL_OPERAND0_RGB && pname <= GL_OPERAND2_RGB) ||
             (pname >= GL_OPERAND0_ALPHA && pname <= GL_OPERAND2_ALPHA);
  }
}
bool is_scaled_env_parameter(GLenum pname) {
  return pname == GL_RGB_SCALE || pname == GL_ALPHA_SCALE || pname == GL_TEXTURE_LOD_BIAS;
}
// Looks at the target alone. Whether a parameter belongs to that target is left to glTexEnvf or
// glTexEnvfv.
bool is_env_target(GLenum target) {
  return target == GL_TEXTURE_ENV || target == GL_TEXTURE_FILTER_CONTROL || target == GL_POINT_SPRITE;
}

// The environment, with the one value given, converted as its parameter asks. False after recording an error.
bool texture_env_fixed(GLenum target, GLenum pname, GLfixed param, const char* caller) {
  gl_context& ctx = current_context();
  if (!is_env_target(target)) return gl_refuse(ctx, GL_INVALID_ENUM, "%s(target=0x%x)", caller, target);
  // An enumerant has to arrive as its own number: GL_MODULATE, 8448, would become about 0.129 if
  // it were scaled. The result is true once the value has been handed on, even if glTexEnvf then
  // records an error of its own.
  if (is_enum_env_parameter(pname)) return glTexEnvf(target, pname, float(param)), true;
  if (is_scaled_env_parameter(pname)) return glTexEnvf(target, pname, to_float(param)), true;
  return gl_refuse(ctx, GL_INVALID_ENUM, "%s(pname=0x%x)", caller, pname);
}

bool is_texparameter_target(GLenum target) {
  return target == GL_TEXTURE_2D || target == GL_TEXTURE_CUBE_MAP || target == GL_TEXTURE_EXTERNAL_OES;
}
// GL_GENERATE_MIPMAP is a boolean rather than an enumerant, but it must stay unscaled for the same
// reason: 1 has to arrive as 1, not as 1/65536.
bool is_enum_texparameter(GLenum pname) {
  return pname == GL_TEXTURE_MAG_FILTER || pname == GL_TEXTURE_MIN_FILTER || pname == GL_TEXTURE_WRAP_S ||
         pname == GL_TEXTURE_WRAP_T || pname == GL_GENERATE_MIPMAP;
}

}  // namespace

void glAlphaFuncx(GLenum func, GLfixed ref) { glAlphaFunc(func, to_float(ref)); }

void glClearColorx(GLfixed red, GLfixed green, GLfixed blue, GLfixed alpha) {
  glClearColor(to_float(red), to_float(green), to_float(blue), to_float(alpha));
}

void glClearDepthx(GLfixed depth) { glClearDepthf(to_float(depth)); }

void glClipPlanef(GLenum plane, const GLfloat* equation) {
  // Widening a float to a double is exact, so the plane does not change on the way.
  const GLdouble widened[4] = {equation[0], equation[1], equation[2], equation[3]};
  glClipPlane(plane, widened);
}

void glClipPlanex(GLenum plane, const GLfixed* equation) {
  const GLdouble converted[4] = {to_double(equation[0]), to_double(equation[1]), to_double(equation[2]),
                                 to_double(equation[3])};
  glClipPlane(plane, converted);
}

void glGetClipPlanef(GLenum plane, GLfloat* equation) {
  GLdouble read[4];
  // The plane is read into a local array first, so the client's array is left untouched when the
  // read fails.
  if (read_clip_plane(plane, read, "glGetClipPlanef")) std::copy_n(read, 4, equation);
}

void glGetClipPlanex(GLenum plane, GLfixed* equation) {
  GLdouble read[4];
  if (read_clip_plane(plane, read, "glGetClipPlanex")) std::transform(read, read + 4, equation, real_to_fixed);
}

void glColor4x(GLfixed red, GLfixed green, GLfixed blue, GLfixed alpha) {
  // Looked up in the table at each call, because glBegin switches the table and a pointer kept
  // from before could name the wrong implementation.
  immediate(current_context()).Color4f(to_float(red), to_float(green), to_float(blue), to_float(alpha));
}

void glDepthRangex(GLfixed near, GLfixed far) { glDepthRangef(to_float(near), to_float(far)); }

// The mode is an enumerant and the other parameters are quantities: GL_EXP is 2048 and must arrive
// as 2048.0, where scaling would make it 0.03125. Unknown names are passed on for glFogf to judge.
void glFogx(GLenum pname, GLfixed param) { glFogf(pname, pname == GL_FOG_MODE ? float(param) : to_float(param)); }

void glFogxv(GLenum pname, const GLfixed* params) {
  gl_context& ctx = current_context();
  // Density, start, end, mode and colour are consecutive, so this range accepts those five.
  // GL_FOG_INDEX lies just below it and is refused. The test precedes any read of `params`.
  if (pname < GL_FOG_DENSITY || pname > GL_FOG_COLOR)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glFogxv(pname=0x%x)", pname);
  // Four zeroed floats, whatever the parameter, so glFogfv finds a full vector even when the
  // client supplied one value.
  vec4f values{};
  if (pname == GL_FOG_COLOR)
    values = to_floats<4>(params);
  else
    values[0] = pname == GL_FOG_MODE ? float(params[0]) : to_float(params[0]);
  glFogfv(pname, values.data());
}

void glFrustumf(GLfloat l, GLfloat r, GLfloat b, GLfloat t, GLfloat n, GLfloat f) { glFrustum(l, r, b, t, n, f); }

void glFrustumx(GLfixed l, GLfixed r, GLfixed b, GLfixed t, GLfixed n, GLfixed f) {
  glFrustum(to_double(l), to_double(r), to_double(b), to_double(t), to_double(n), to_double(f));
}

// Passed on unscaled, as the two-sided switch is a boolean: 1 stays 1.0.
void glLightModelx(GLenum pname, GLfixed param) { glLightModelf(pname, float(param)); }

void glLightModelxv(GLenum pname, const GLfixed* params) {
  gl_context& ctx = current_context();
  // The switch reads one client value and the ambient colour four, so the name must be known
  // before `params` is read any further.
  if (pname == GL_LIGHT_MODEL_TWO_SIDE) return glLightModelf(pname, float(params[0]));
  if (pname == GL_LIGHT_MODEL_AMBIENT) return glLightModelfv(pname, to_floats<4>(params).data());
  gl_record_error(ctx, GL_INVALID_ENUM, "glLightModelxv(pname=0x%x)", pname);
}

// Light parameters are quantities, none of them enumerants, so scaling suits them all; glLightf
// checks the light and the name.
void glLightx(GLenum light, GLenum pname, GLfixed param) { glLightf(light, pname, to_float(param)); }

void glLightxv(GLenum light, GLenum pname, const GLfixed* params) {
  gl_context& ctx = current_context();
  if (!is_light(light)) return gl_record_error(ctx, GL_INVALID_ENUM, "glLightxv(light=0x%x)", light);
  if (!is_light_parameter(pname)) return gl_record_error(ctx, GL_INVALID_ENUM, "glLightxv(pname=0x%x)", pname);
  vec4f values{};
  // Reads as many values as the parameter has, since the client's array may hold just one, as for
  // GL_SPOT_CUTOFF. The rest of `values` stays zero.
  std::transform(params, params + light_parameter_size(pname), values.begin(), to_float);
  glLightfv(light, pname, values.data());
}

void glLineWidthx(GLfixed width) { glLineWidth(to_float(width)); }

void glLoadMatrixx(const GLfixed* m) { glLoadMatrixf(to_floats<16>(m).data()); }

void glMaterialx(GLenum face, GLenum pname, GLfixed param) {
  gl_context& ctx = current_context();
  if (face != GL_FRONT_AND_BACK) return gl_record_error(ctx, GL_INVALID_ENUM, "glMaterialx(face=0x%x)", face);
  // A single value can describe the shininess only; the material colours need four and go through
  // the vector form.
  if (pname != GL_SHININESS) return gl_record_error(ctx, GL_INVALID_ENUM, "glMaterialx(pname=0x%x)", pname);
  immediate(ctx).Materialf(GL_FRONT_AND_BACK, GL_SHININESS, to_float(param));
}

void glMaterialxv(GLenum face, GLenum pname, const GLfixed* params) {
  gl_context& ctx = current_context();
  if (face != GL_FRONT_AND_BACK) return gl_record_error(ctx, GL_INVALID_ENUM, "glMaterialxv(face=0x%x)", face);
  vec4f values{};
  // The name decides how much of `params` may be read: four values for a colour, one for the
  // shininess. An unknown name returns before any read.
  switch (pname) {
    case GL_AMBIENT:
    case GL_DIFFUSE:
    case GL_SPECULAR:
    case GL_EMISSION:
    case GL_AMBIENT_AND_DIFFUSE: values = to_floats<4>(params); break;
    case GL_SHININESS: values[0] = to_float(params[0]); break;
    default: return gl_record_error(ctx, GL_INVALID_ENUM, "glMaterialxv(pname=0x%x)", pname);
  }
  immediate(ctx).Materialfv(face, pname, values.data());
}

void glMultMatrixx(const GLfixed* m) { glMultMatrixf(to_floats<16>(m).data()); }

void glMultiTexCoord4x(GLenum target, GLfixed s, GLfixed t, GLfixed r, GLfixed q) {
  immediate(current_context()).MultiTexCoord4f(target, to_float(s), to_float(t), to_float(r), to_float(q));
}

void glNormal3x(GLfixed nx, GLfixed ny, GLfixed nz) {
  immediate(current_context()).Normal3f(to_float(nx), to_float(ny), to_float(nz));
}

void glOrthof(GLfloat l, GLfloat r, GLfloat b, GLfloat t, GLfloat n, GLfloat f) { glOrtho(l, r, b, t, n, f); }

void glOrthox(GLfixed l, GLfixed r, GLfixed b, GLfixed t, GLfixed n, GLfixed f) {
  glOrtho(to_double(l), to_double(r), to_double(b), to_double(t), to_double(n), to_double(f));
}

void glPointParameterx(GLenum pname, GLfixed param) { glPointParameterf(pname, to_float(param)); }

void glPointParameterxv(GLenum pname, const GLfixed* params) {
  gl_context& ctx = current_context();
  vec3f values{};
  // Attenuation has three coefficients and the other parameters one value, read from the client
  // accordingly. The three zeroed floats serve both cases.
  switch (pname) {
    case GL_POINT_SIZE_MIN:
    case GL_POINT_SIZE_MAX:
    case GL_POINT_FADE_THRESHOLD_SIZE: values[0] = to_float(params[0]); break;
    case GL_POINT_DISTANCE_ATTENUATION: values = to_floats<3>(params); break;
    default: return gl_record_error(ctx, GL_INVALID_ENUM, "glPointParameterxv(pname=0x%x)", pname);
  }
  glPointParameterfv(pname, values.data());
}

void glPointSizex(GLfixed size) { glPointSize(to_float(size)); }

void glPolygonOffsetx(GLfixed factor, GLfixed units) { glPolygonOffset(to_float(factor), to_float(units)); }

void glRotatex(GLfixed angle, GLfixed x, GLfixed y, GLfixed z) {
  glRotatef(to_float(angle), to_float(x), to_float(y), to_float(z));
}

void glSampleCoveragex(GLclampx value, GLboolean invert) { glSampleCoverage(to_float(value), invert); }

void glScalex(GLfixed x, GLfixed y, GLfixed z) { glScalef(to_float(x), to_float(y), to_float(z)); }

// The result can be dropped, because a failure has already been recorded under the name given as
// the last argument.
void glTexEnvx(GLenum target, GLenum pname, GLfixed param) { texture_env_fixed(target, pname, param, "glTexEnvx"); }

void glTexEnvxv(GLenum target, GLenum pname, const GLfixed* params) {
  // The colour is the one parameter here with four values. With a bad target it falls through to
  // texture_env_fixed, which checks the target first and so reports that, not the name.
  if (pname == GL_TEXTURE_ENV_COLOR && is_env_target(target))
    return glTexEnvfv(target, pname, to_floats<4>(params).data());
  texture_env_fixed(target, pname, params[0], "glTexEnvxv");
}

void glTexParameterx(GLenum target, GLenum pname, GLfixed param) {
  // Filters and wrap modes are enumerants and pass as they are, while the anisotropy is a
  // quantity: 131072 means 2.0. Target and name are left to glTexParameterf.
  glTexParameterf(target, pname, pname == GL_TEXTURE_MAX_ANISOTROPY_EXT ? to_float(param) : float(param));
}

void glTexParameterxv(GLenum target, GLenum pname, const GLfixed* params) {
  gl_context& ctx = current_context();
  if (!is_texparameter_target(target))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glTexParameterxv(target=0x%x)", target);
  vec4f values{};
  // Three kinds of parameter: one unscaled value, one scaled value, or the four scaled values of
  // the crop rectangle. An unknown name is refused before `params` is read.
  if (is_enum_texparameter(pname))
    values[0] = float(params[0]);
  else if (pname == GL_TEXTURE_MAX_ANISOTROPY_EXT)
    values[0] = to_float(params[0]);
  else if (pname == GL_TEXTURE_CROP_RECT_OES)
    values = to_floats<4>(params);
  else
    return gl_record_error(ctx, GL_INVALID_ENUM, "glTexParameterxv(pname=0x%x)", pname);
  glTexParameterfv(target, pname, values.data());
}

void glTranslatex(GLfixed x, GLfixed y, GLfixed z) { glTranslatef(to_float(x), to_float(y), to_float(z)); }

// Queries.

void glGetLightxv(GLenum light, GLenum pname, GLfixed* params) {
  gl_context& ctx = current_context();
  if (!is_light(light)) return gl_record_error(ctx, GL_INVALID_ENUM, "glGetLightxv(light=0x%x)", light);
  if (!is_light_parameter(pname)) return gl_record_error(ctx, GL_INVALID_ENUM, "glGetLightxv(pname=0x%x)", pname);
  // The floating-point query writes here rather than to the client, and then just the values that
  // the parameter has are converted back, so a one-element client array is not overrun.
  vec4f values{};
  glGetLightfv(light, pname, values.data());
  std::transform(values.begin(), values.begin() + light_parameter_size(pname), params, real_to_fixed);
}

void glGetMaterialxv(GLenum face, GLenum pname, GLfixed* params) {
  gl_context& ctx = current_context();
  // A query names one side, unlike the setters above, which demand GL_FRONT_AND_BACK: the two
  // sides cannot be returned as one answer.
  if (face != GL_FRONT && face != GL_BACK)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glGetMaterialxv(face=0x%x)", face);
  unsigned count;
  switch (pname) {
    case GL_AMBIENT:
    case GL_DIFFUSE:
    case GL_SPECULAR:
    case GL_EMISSION: count = 4; break;
    case GL_SHININESS: count = 1; break;
    default: return gl_record_error(ctx, GL_INVALID_ENUM, "glGetMaterialxv(pname=0x%x)", pname);
  }
  vec4f values{};
  glGetMaterialfv(face, pname, values.data());
  std::transform(values.begin(), values.begin() + count, params, real_to_fixed);
}

void glGetTexEnvxv(GLenum target, GLenum pname, GLfixed* params) {
  gl_context& ctx = current_context();
  const bool environment = target == GL_TEXTURE_ENV;
  const bool color = environment && pname == GL_TEXTURE_ENV_COLOR;
  // Scaled values are the colour, the two combiner scales and the LOD bias, each accepted with its
  // own target alone.
  const bool scaled = color || (environment && (pname == GL_RGB_SCALE || pname == GL_ALPHA_SCALE)) ||
                      (target == GL_TEXTURE_FILTER_CONTROL && pname == GL_TEXTURE_LOD_BIAS);
  // GL_COORD_REPLACE counts as an enumerant parameter but belongs to the point sprite target, so
  // it is taken out of the environment's set and accepted beside GL_POINT_SPRITE.
  const bool enumerant = (environment && is_enum_env_parameter(pname) && pname != GL_COORD_REPLACE) ||
                         (target == GL_POINT_SPRITE && pname == GL_COORD_REPLACE);
  if (!scaled && !enumerant) return gl_record_error(ctx, GL_INVALID_ENUM, "glGetTexEnvxv(target=0x%x)", target);
  vec4f values{};
  glGetTexEnvfv(target, pname, values.data());
  // Four values for the colour and one for anything else. Enumerants go back as plain integers:
  // 8448.0 becomes 8448.
  std::transform(values.begin(), values.begin() + (color ? 4 : 1), params,
                 [&](float value) { return scaled ? real_to_fixed(value) : GLfixed(value); });
}

void glGetTexParameterxv(GLenum target, GLenum pname, GLfixed* params) {
  gl_context& ctx = current_context();
  if (!is_texparameter_target(target))
    return gl_record_error(ctx, GL_INVALID_ENUM, "glGetTexParameterxv(target=0x%x)", target);
  vec4f values{};
  if (is_enum_texparameter(pname)) {
    glGetTexParameterfv(target, pname, values.data());
    // Enumerants and booleans are small enough for a float to hold exactly, so the cast restores
    // the stored number.
    params[0] = GLfixed(values[0]);
  } else if (pname == GL_TEXTURE_CROP_RECT_OES) {
    glGetTexParameterfv(target, pname, values.data());
    std::transform(values.begin(), values.end(), params, real_to_fixed);
  } else {
    gl_record_error(ctx, GL_INVALID_ENUM, "glGetTexParameterxv(pname=0x%x)", pname);
  }
}

}  // namespace brelind
