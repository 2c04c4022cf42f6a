// glTexGen and glGetTexGen with their glMultiTexGen*EXT forms: how each fixed-function unit generates its
// texture coordinates S, T, R and Q.
#include <algorithm>
#include <optional>

#include "gl/glapi/commands.h"
#include "gl/main/state/matrix_commands.h"
#include "gl/records/context/context.h"

namespace brelind {
namespace {

// Bit n stands for coordinate n: S, T, R, Q.
inline constexpr uint8_t COORDS_STR = 0b0111, COORDS_ST = 0b0011, COORDS_ALL = 0b1111;

// One accepted value of GL_TEXTURE_GEN_MODE. A row applies to the coordinates whose bits are set
// in coords, and a compat_only row is refused unless the context is a compatibility one.
struct texgen_mode_row {
  GLenum mode;
  // Stored in the coordinate's record beside the enum, so the two have to change together.
  uint8_t mode_bit;
  uint8_t coords;
  bool compat_only;
};

// A mode without a row here is refused with GL_INVALID_ENUM. The coords mask settles the rest:
// GL_SPHERE_MAP for R tests 0b0011 & 0b0100, which is 0, so the call fails.
constexpr texgen_mode_row texgen_modes[] = {
    {GL_SPHERE_MAP, TEXGEN_SPHERE_MAP, COORDS_ST, true},
    {GL_OBJECT_LINEAR, TEXGEN_OBJECT_LINEAR, COORDS_ALL, true},
    {GL_EYE_LINEAR, TEXGEN_EYE_LINEAR, COORDS_ALL, true},
    {GL_REFLECTION_MAP, TEXGEN_REFLECTION_MAP, COORDS_STR, false},
    {GL_NORMAL_MAP, TEXGEN_NORMAL_MAP, COORDS_STR, false},
};

// GL_S, GL_T, GL_R and GL_Q are consecutive enums, so the subtraction yields 0 to 3, and GL_R
// gives 2. The same number indexes the texgen and plane arrays and picks the bit in a row's
// coords.
std::optional<unsigned> coordinate_of(GLenum coord) {
  if (coord >= GL_S && coord <= GL_Q) return coord - GL_S;
  return std::nullopt;
}

// The unit's record, or null after recording an error.
fixed_function_texture_unit* texgen_unit(gl_context& ctx, unsigned unit, const char* caller) {
  // The unit has to be below both the context's limit and the compile-time one before it indexes
  // the array. The EXT forms subtract GL_TEXTURE0 without a check, so an enum below it wraps to a
  // huge unsigned number and is refused here.
  if (unit < ctx.consts.max_texture_coord_units && unit < MAX_TEXTURE_COORD_UNITS)
    return &ctx.texture.fixed_function_units[unit];
  return gl_refuse(ctx, GL_INVALID_OPERATION, "%s(unit=%d)", caller, int(unit));
}

// The setters all end here with their values already as floats. A mode reads values[0] and a plane
// reads four, which is why the scalar forms pass a whole vec4f instead of the address of their
// parameter.
void set_texgen(gl_context& ctx, unsigned unit_index, GLenum coord, GLenum pname, const GLfloat* values,
                const char* caller) {
  fixed_function_texture_unit* unit = texgen_unit(ctx, unit_index, caller);
  if (!unit) return;
  const std::optional<unsigned> index = coordinate_of(coord);
  if (!index) return gl_record_error(ctx, GL_INVALID_ENUM, "%s(coord)", caller);
  const bool compat = ctx.is_compat();
  switch (pname) {
    case GL_TEXTURE_GEN_MODE: {
      // The enum has travelled as a float. Mode enums are far below 2^24, so the trip through
      // float and GLint gives back the exact number.
      const GLenum mode = GLenum(GLint(values[0]));
      texgen_coordinate& generation = unit->texgen[*index];
      // Setting the stored mode again ends here, before the table search, without an error or a
      // state change.
      if (generation.mode == mode) return;
      // The end test has to come first in the condition below, because the later tests dereference
      // row.
      const texgen_mode_row* row = std::ranges::find(texgen_modes, mode, &texgen_mode_row::mode);
      if (row == std::end(texgen_modes) || !(row->coords & (1u << *index)) || (row->compat_only && !compat))
        return gl_record_error(ctx, GL_INVALID_ENUM, "glTexGenfv(param)");
      // A mode change also flags the fixed-function vertex program. The plane branch flags the
      // texture state alone, since it replaces numbers and not the way a coordinate is generated.
      begin_state_change(ctx, GL_TEXTURE_BIT, STATE_TEXTURE_STATE | STATE_FF_VERTEX_PROGRAM);
      generation.mode = mode;
      generation.mode_bit = row->mode_bit;
      return;
    }
    case GL_OBJECT_PLANE:
    case GL_EYE_PLANE: {
      if (!compat) return gl_record_error(ctx, GL_INVALID_ENUM, "glTexGenfv(param)");
      vec4f plane{values[0], values[1], values[2], values[3]};
      // An eye plane is bound to the modelview matrix in force at this call, so later matrix
      // changes leave the stored plane alone. With a modelview that translates by -5 in z, the
      // plane (0, 0, 1, 0) is stored as (0, 0, 1, 5). An object plane is stored as given.
      if (pname == GL_EYE_PLANE) {
        gl_matrix& modelview = ctx.matrices.modelview.top;
        // The inverse is brought up to date by the analysis, so a dirty matrix must be analysed
        // before inv is read.
        if (matrix_is_dirty(modelview)) matrix_analyse(modelview);
        plane = transform_vector(plane, modelview.inv);
      }
      vec4f& stored = (pname == GL_EYE_PLANE ? unit->eye_planes : unit->object_planes)[*index];
      // The comparison uses the transformed plane, so repeating the same arguments under another
      // modelview can still count as a change.
      if (stored == plane) return;
      begin_state_change(ctx, GL_TEXTURE_BIT, STATE_TEXTURE_STATE);
      stored = plane;
      return;
    }
  }
  gl_record_error(ctx, GL_INVALID_ENUM, "glTexGenfv(pname)");
}

// Writes one value for a mode and four for a plane, so params needs room for that many; on an
// error it is left untouched. An eye plane comes back in eye space as stored, not as the
// application passed it.
template <class T>
void get_texgen(gl_context& ctx, unsigned unit_index, GLenum coord, GLenum pname, T* params, const char* caller) {
  const fixed_function_texture_unit* unit = texgen_unit(ctx, unit_index, caller);
  if (!unit) return;
  const std::optional<unsigned> index = coordinate_of(coord);
  if (!index) return gl_record_error(ctx, GL_INVALID_ENUM, "%s(coord)", caller);
  switch (pname) {
    case GL_TEXTURE_GEN_MODE: params[0] = T(unit->texgen[*index].mode); return;
    case GL_OBJECT_PLANE:
    case GL_EYE_PLANE: {
      // The double query has no profile test.
      if (!std::is_same_v<T, GLdouble> && !ctx.is_compat())
        return gl_record_error(ctx, GL_INVALID_ENUM, "%s(param)", caller);
      const vec4f& plane = (pname == GL_EYE_PLANE ? unit->eye_planes : unit->object_planes)[*index];
      // An integer query truncates toward zero, so a stored 0.75 is returned as 0.
      std::ranges::transform(plane, params, [](float value) { return T(value); });
      return;
    }
  }
  gl_record_error(ctx, GL_INVALID_ENUM, "%s(pname)", caller);
}

// The values of the vector forms: a mode is one value, a plane four.
template <class T>
vec4f texgen_floats(GLenum pname, const T* params) {
  // The application may pass an array of one element for a mode, so params[1] to params[3] must
  // not be read.
  if (pname == GL_TEXTURE_GEN_MODE) return {float(params[0])};
  return {float(params[0]), float(params[1]), float(params[2]), float(params[3])};
}

// The index is not checked here; texgen_unit refuses an active unit that has no fixed-function
// coordinates.
unsigned active_unit(const gl_context& ctx) { return ctx.texture.current_unit; }

}  // namespace

void glTexGenfv(GLenum coord, GLenum pname, const GLfloat* params) {
  gl_context& ctx = current_context();
  set_texgen(ctx, active_unit(ctx), coord, pname, params, __func__);
}
void glTexGenf(GLenum coord, GLenum pname, GLfloat param) {
  gl_context& ctx = current_context();
  // The temporary vec4f lives until the end of the full expression, so the pointer stays valid
  // throughout the call.
  set_texgen(ctx, active_unit(ctx), coord, pname, vec4f{param}.data(), __func__);
}
void glTexGendv(GLenum coord, GLenum pname, const GLdouble* params) {
  gl_context& ctx = current_context();
  set_texgen(ctx, active_unit(ctx), coord, pname, texgen_floats(pname, params).data(), __func__);
}
void glTexGend(GLenum coord, GLenum pname, GLdouble param) {
  gl_context& ctx = current_context();
  set_texgen(ctx, active_unit(ctx), coord, pname, vec4f{float(param)}.data(), __func__);
}
void glTexGeniv(GLenum coord, GLenum pname, const GLint* params) {
  gl_context& ctx = current_context();
  // Integers are converted by value and not normalized, so a plane component of 1 becomes 1.0.
  set_texgen(ctx, active_unit(ctx), coord, pname, texgen_floats(pname, params).data(), __func__);
}
void glTexGeni(GLenum coord, GLenum pname, GLint param) {
  gl_context& ctx = current_context();
  set_texgen(ctx, active_unit(ctx), coord, pname, vec4f{float(param)}.data(), "glTexGeniv");
}

void glMultiTexGenfvEXT(GLenum texunit, GLenum coord, GLenum pname, const GLfloat* params) {
  // The EXT forms name their unit, so GL_TEXTURE2 addresses unit 2 and the active unit is neither
  // read nor changed.
  set_texgen(current_context(), texunit - GL_TEXTURE0, coord, pname, params, __func__);
}
void glMultiTexGenfEXT(GLenum texunit, GLenum coord, GLenum pname, GLfloat param) {
  set_texgen(current_context(), texunit - GL_TEXTURE0, coord, pname, vec4f{param}.data(), __func__);
}
void glMultiTexGendvEXT(GLenum texunit, GLenum coord, GLenum pname, const GLdouble* params) {
  set_texgen(current_context(), texunit - GL_TEXTURE0, coord, pname, texgen_floats(pname, params).data(), __func__);
}
void glMultiTexGendEXT(GLenum texunit, GLenum coord, GLenum pname, GLdouble param) {
  set_texgen(current_context(), texunit - GL_TEXTURE0, coord, pname, vec4f{float(param)}.data(), __func__);
}
void glMultiTexGenivEXT(GLenum texunit, GLenum coord, GLenum pname, const GLint* params) {
  set_texgen(current_context(), texunit - GL_TEXTURE0, coord, pname, texgen_floats(pname, params).data(), __func__);
}
void glMultiTexGeniEXT(GLenum texunit, GLenum coord, GLenum pname, GLint param) {
  set_texgen(current_context(), texunit - GL_TEXTURE0, coord, pname, vec4f{float(param)}.data(), "glMultiTexGenivEXT");
}

void glGetTexGenfv(GLenum coord, GLenum pname, GLfloat* params) {
  gl_context& ctx = current_context();
  get_texgen(ctx, active_unit(ctx), coord, pname, params, __func__);
}
void glGetTexGendv(GLenum coord, GLenum pname, GLdouble* params) {
  gl_context& ctx = current_context();
  get_texgen(ctx, active_unit(ctx), coord, pname, params, __func__);
}
void glGetTexGeniv(GLenum coord, GLenum pname, GLint* params) {
  gl_context& ctx = current_context();
  get_texgen(ctx, active_unit(ctx), coord, pname, params, __func__);
}
void glGetMultiTexGenfvEXT(GLenum texunit, GLenum coord, GLenum pname, GLfloat* params) {
  get_texgen(current_context(), texunit - GL_TEXTURE0, coord, pname, params, __func__);
}
void glGetMultiTexGendvEXT(GLenum texunit, GLenum coord, GLenum pname, GLdouble* params) {
  get_texgen(current_context(), texunit - GL_TEXTURE0, coord, pname, params, __func__);
}
void glGetMultiTexGenivEXT(GLenum texunit, GLenum coord, GLenum pname, GLint* params) {
  get_texgen(current_context(), texunit - GL_TEXTURE0, coord, pname, params, "glGetTexGenivEXT");
}

}  // namespace brelind
