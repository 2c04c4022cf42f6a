// glTexEnv and glGetTexEnv with their glMultiTexEnv*EXT forms: the environment of a fixed-function unit, and the two
// neighbours that the same commands reach, the level-of-detail bias and the point-sprite coordinate replacement.
#include <algorithm>
#include <cmath>
#include <optional>

#include "gl/glapi/commands.h"
#include "gl/main/state/int_conversion.h"
#include "gl/main/textures/sampler_object_commands.h"
#include "gl/records/context/context.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

using enum gl_extension;

// Tells whether a source enum is acceptable for a term; fourth is set for term 3, which has its
// own rules for GL_ZERO and GL_ONE.
bool is_combine_source(const gl_context& ctx, GLenum source, bool fourth) {
  const bool compat = ctx.is_compat();
  switch (source) {
    case GL_TEXTURE:
    case GL_CONSTANT:
    case GL_PRIMARY_COLOR:
    case GL_PREVIOUS: return true;
    // The fourth term takes GL_ZERO without further conditions, as has_fourth_term has been
    // checked by then. The first three need a compatibility context and one of the two extensions.
    case GL_ZERO: return fourth || (compat && (ctx.has(ATI_texture_env_combine3) || ctx.has(NV_texture_env_combine4)));
    // Unlike GL_ZERO, GL_ONE needs the ATI extension for the fourth term too.
    case GL_ONE: return (fourth || compat) && ctx.has(ATI_texture_env_combine3);
    // Accepts the texture of a particular unit. The subtraction is unsigned, so an enum below
    // GL_TEXTURE0 wraps to a huge number and fails the same test that rejects units past the
    // limit; GL_TEXTURE2 gives 2 and passes with a limit of 8.
    default: return source - GL_TEXTURE0 < std::min(ctx.consts.max_texture_units, MAX_TEXTURE_COORD_UNITS);
  }
}

bool is_combine_mode(const gl_context& ctx, GLenum mode, bool rgb) {
  switch (mode) {
    case GL_REPLACE:
    case GL_MODULATE:
    case GL_ADD:
    case GL_ADD_SIGNED:
    case GL_INTERPOLATE:
    case GL_SUBTRACT: return true;
    case GL_DOT3_RGB:
    // A dot product is a mode of the colour half only; the alpha half refuses it.
    case GL_DOT3_RGBA: return rgb;
    case GL_DOT3_RGB_EXT:
    case GL_DOT3_RGBA_EXT: return rgb && ctx.is_compat() && ctx.has(EXT_texture_env_dot3);
    case GL_MODULATE_ADD_ATI:
    case GL_MODULATE_SIGNED_ADD_ATI:
    case GL_MODULATE_SUBTRACT_ATI: return ctx.is_compat() && ctx.has(ATI_texture_env_combine3);
    default: return false;
  }
}

// The alpha half takes the two alpha operands; the colour half takes those and the two colour
// operands.
bool is_operand(GLenum operand, bool rgb) {
  const bool alpha_operand = operand == GL_SRC_ALPHA || operand == GL_ONE_MINUS_SRC_ALPHA;
  return alpha_operand || (rgb && (operand == GL_SRC_COLOR || operand == GL_ONE_MINUS_SRC_COLOR));
}

// Guards the NV source and operand parameters for term 3, in setters and queries alike.
bool has_fourth_term(const gl_context& ctx) { return ctx.is_compat() && ctx.has(NV_texture_env_combine4); }

// Which term of which half a source or operand parameter names.
struct combine_term {
  // True for the colour half, false for the alpha half, as half_of takes it.
  bool rgb;
  // Index from 0 to 3 into the source or operand array of that half.
  unsigned term;
};
// Depends on the enums for terms 0 to 2 being consecutive within each half: GL_SOURCE2_ALPHA gives
// {false, 2}. Term 3 has enums of its own. An empty result means that pname is not a source
// parameter, which is no error yet.
std::optional<combine_term> source_term(GLenum pname) {
  if (pname >= GL_SOURCE0_RGB && pname <= GL_SOURCE2_RGB) return combine_term{true, pname - GL_SOURCE0_RGB};
  if (pname >= GL_SOURCE0_ALPHA && pname <= GL_SOURCE2_ALPHA) return combine_term{false, pname - GL_SOURCE0_ALPHA};
  if (pname == GL_SOURCE3_RGB_NV) return combine_term{true, 3};
  if (pname == GL_SOURCE3_ALPHA_NV) return combine_term{false, 3};
  return std::nullopt;
}
// The same mapping for operands. Both functions return the same type, so a caller must remember
// which of them matched.
std::optional<combine_term> operand_term(GLenum pname) {
  if (pname >= GL_OPERAND0_RGB && pname <= GL_OPERAND2_RGB) return combine_term{true, pname - GL_OPERAND0_RGB};
  if (pname >= GL_OPERAND0_ALPHA && pname <= GL_OPERAND2_ALPHA) return combine_term{false, pname - GL_OPERAND0_ALPHA};
  if (pname == GL_OPERAND3_RGB_NV) return combine_term{true, 3};
  if (pname == GL_OPERAND3_ALPHA_NV) return combine_term{false, 3};
  return std::nullopt;
}

combine_function& half_of(fixed_function_texture_unit& unit, bool rgb) {
  return rgb ? unit.combine.rgb : unit.combine.alpha;
}
const combine_function& half_of(const fixed_function_texture_unit& unit, bool rgb) {
  return rgb ? unit.combine.rgb : unit.combine.alpha;
}

void begin_environment_change(gl_context& ctx) { begin_state_change(ctx, GL_TEXTURE_BIT, STATE_TEXTURE_STATE); }

void refuse_param(gl_context& ctx, GLenum param) {
  gl_record_error(ctx, GL_INVALID_ENUM, "glTexEnv(param=%s)", gl_enum_name(param));
}

// Sets one parameter of a unit's environment. GL_TEXTURE_ENV_COLOR reads four floats from values,
// the other parameters read the first alone.
void set_environment(gl_context& ctx, fixed_function_texture_unit& unit, GLenum pname, const GLfloat* values) {
  // Enums arrive as floats, which hold them exactly: GL_MODULATE comes in as 8448.0. The step
  // through GLint gives a negative input a defined conversion to unsigned.
  const GLenum value = GLenum(GLint(values[0]));
  switch (pname) {
    case GL_TEXTURE_ENV_MODE: {
      if (unit.env_mode == value) return;
      GLenum mode = value;
      switch (value) {
        // The EXT name is folded into GL_REPLACE, so the record holds one spelling of the mode.
        case GL_REPLACE_EXT: mode = GL_REPLACE; break;
        case GL_ADD:
        case GL_BLEND:
        case GL_DECAL:
        case GL_MODULATE:
        case GL_REPLACE:
        case GL_COMBINE: break;
        case GL_COMBINE4_NV:
          // With the extension, break accepts the mode; without it, the case falls through to the
          // refusal.
          if (ctx.has(NV_texture_env_combine4)) break;
          [[fallthrough]];
        default: return refuse_param(ctx, value);
      }
      // Compared again after the folding: GL_REPLACE_EXT differs from a stored GL_REPLACE in the
      // first test but matches it here.
      if (unit.env_mode == mode) return;
      begin_environment_change(ctx);
      unit.env_mode = mode;
      return;
    }
    case GL_TEXTURE_ENV_COLOR: {
      const vec4f color{values[0], values[1], values[2], values[3]};
      // The unclamped colour decides. 1.5 and 2 both clamp to 1, yet the change must be stored
      // because a float query can return the unclamped value.
      if (unit.env_color_unclamped == color) return;
      begin_environment_change(ctx);
      unit.env_color_unclamped = color;
      // Keeps a second copy limited to 0..1, so {1.5, -0.2, 0.5, 1} becomes {1, 0, 0.5, 1}. A NaN
      // fails the comparison and becomes 0.
      std::ranges::transform(color, unit.env_color.begin(), [](float c) { return c > 0 ? std::min(c, 1.0f) : 0.0f; });
      return;
    }
    case GL_RGB_SCALE:
    case GL_ALPHA_SCALE: {
      const float scale = values[0];
      // Tested as a float, so 2.5 is refused and not cut down to 2.
      if (scale != 1 && scale != 2 && scale != 4)
        return gl_record_error(ctx, GL_INVALID_VALUE, "glTexEnv(GL_RGB_SCALE not 1, 2 or 4)");
      // Stored as a power of two: 1, 2 and 4 become 0, 1 and 2, and environment_value shifts 1
      // left by it to recover the scale.
      const uint8_t shift = scale == 1 ? 0 : scale == 2 ? 1 : 2;
      uint8_t& stored = half_of(unit, pname == GL_RGB_SCALE).scale_shift;
      if (stored == shift) return;
      begin_environment_change(ctx);
      stored = shift;
      return;
    }
    case GL_COMBINE_RGB:
    case GL_COMBINE_ALPHA: {
      const bool rgb = pname == GL_COMBINE_RGB;
      GLenum16& stored = half_of(unit, rgb).mode;
      // A mode equal to the stored one skips the check, which matters for nothing but speed since
      // stored modes have passed it.
      if (stored == value) return;
      if (!is_combine_mode(ctx, value, rgb)) return refuse_param(ctx, value);
      begin_environment_change(ctx);
      stored = value;
      return;
    }
  }
  // The switch has no default, so a pname it does not know arrives here and is tried as a source,
  // then as an operand, before the final error.
  if (const std::optional<combine_term> term = source_term(pname)) {
    const bool fourth = term->term == 3;
    // A missing fourth term makes pname itself invalid, so the error names pname; a bad value is
    // reported through refuse_param.
    if (fourth && !has_fourth_term(ctx))
      return gl_record_error(ctx, GL_INVALID_ENUM, "glTexEnv(pname=%s)", gl_enum_name(pname));
    if (!is_combine_source(ctx, value, fourth)) return refuse_param(ctx, value);
    // Sources and operands are stored without a comparison, so repeating a value still begins a
    // change.
    begin_environment_change(ctx);
    half_of(unit, term->rgb).source[term->term] = value;
    return;
  }
  if (const std::optional<combine_term> term = operand_term(pname)) {
    if (term->term == 3 && !has_fourth_term(ctx))
      return gl_record_error(ctx, GL_INVALID_ENUM, "glTexEnv(pname=%s)", gl_enum_name(pname));
    if (!is_operand(value, term->rgb)) return refuse_param(ctx, value);
    begin_environment_change(ctx);
    half_of(unit, term->rgb).operand[term->term] = value;
    return;
  }
  gl_record_error(ctx, GL_INVALID_ENUM, "glTexEnv(pname)");
}

// Sets or clears the unit's bit in the point-sprite mask. With mask 0101 in binary, unit 1 and
// value 1, the result is 0111.
void set_coord_replace(gl_context& ctx, unsigned unit, const GLfloat* values) {
  // The fraction is dropped before the test, so 0.5 counts as 0.
  const GLint value = GLint(values[0]);
  if (value != 0 && value != 1) return gl_record_error(ctx, GL_INVALID_VALUE, "glTexEnv(param=0x%x)", value);
  uint32_t& mask = ctx.point.coord_replace;
  const uint32_t updated = value == 1 ? mask | bit(unit) : mask & ~bit(unit);
  if (updated == mask) return;
  // STATE_FF_VERTEX_PROGRAM is raised along with the point state, so the fixed-function vertex
  // program is reconsidered too.
  begin_state_change(ctx, GL_POINT_BIT, STATE_POINT | STATE_FF_VERTEX_PROGRAM);
  mask = updated;
}

void set_lod_bias(gl_context& ctx, unsigned unit, float bias) {
  gl_texture_unit& image_unit = ctx.texture.units[unit];
  if (image_unit.lod_bias == bias) return;
  begin_state_change(ctx, GL_TEXTURE_BIT, STATE_TEXTURE_OBJECT);
  // The bias and its quantized form have to change together; the comparison above looks at the
  // exact one alone.
  image_unit.lod_bias = bias;
  image_unit.lod_bias_quantized = quantize_lod_bias(bias);
}

// Common end of the setters: checks the unit, then dispatches on target. values must hold four
// floats for the environment colour and one otherwise.
void set_texture_env(gl_context& ctx, unsigned unit, GLenum target, GLenum pname, const GLfloat* values) {
  if (target == GL_POINT_SPRITE && pname == GL_COORD_REPLACE) {
    // Coordinate replacement is bounded by the texture coordinate units, while the other targets
    // are bounded by the combined image units, so this case is settled first.
    if (unit >= ctx.consts.max_texture_coord_units)
      return gl_record_error(ctx, GL_INVALID_OPERATION, "glTexEnvfv(texunit=%d)", int(unit));
    return set_coord_replace(ctx, unit, values);
  }
  if (unit >= ctx.consts.max_combined_texture_image_units)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "glTexEnvfv(texunit=%d)", int(unit));
  switch (target) {
    case GL_TEXTURE_ENV:
      // Units beyond the fixed-function ones have no environment.
      if (unit < MAX_TEXTURE_COORD_UNITS) set_environment(ctx, ctx.texture.fixed_function_units[unit], pname, values);
      return;
    case GL_TEXTURE_FILTER_CONTROL:
      if (pname != GL_TEXTURE_LOD_BIAS)
        return gl_record_error(ctx, GL_INVALID_ENUM, "glTexEnv(pname=%s)", gl_enum_name(pname));
      return set_lod_bias(ctx, unit, values[0]);
    // Reached with a pname other than GL_COORD_REPLACE, which was handled above.
    case GL_POINT_SPRITE: return gl_record_error(ctx, GL_INVALID_ENUM, "glTexEnv(pname=0x%x)", pname);
    default: return gl_record_error(ctx, GL_INVALID_ENUM, "glTexEnv(target=%s)", gl_enum_name(target));
  }
}

// An integer parameter of the environment, or nothing after recording an error.
std::optional<GLint> environment_value(gl_context& ctx, const fixed_function_texture_unit& unit, GLenum pname) {
  switch (pname) {
    case GL_TEXTURE_ENV_MODE: return unit.env_mode;
    case GL_COMBINE_RGB: return unit.combine.rgb.mode;
    case GL_COMBINE_ALPHA: return unit.combine.alpha.mode;
    case GL_RGB_SCALE: return 1 << unit.combine.rgb.scale_shift;
    case GL_ALPHA_SCALE: return 1 << unit.combine.alpha.scale_shift;
  }
  std::optional<combine_term> term = source_term(pname);
  // Recorded before term may be replaced by an operand match, since the same indices then address
  // the other array.
  const bool source = term.has_value();
  if (!term) term = operand_term(pname);
  if (!term || (term->term == 3 && !has_fourth_term(ctx))) {
    gl_record_error(ctx, GL_INVALID_ENUM, "glGetTexEnvfv(pname)");
    return std::nullopt;
  }
  const combine_function& half = half_of(unit, term->rgb);
  return source ? half.source[term->term] : half.operand[term->term];
}

// Serves both the float and the integer queries. Colours are converted specially, while the
// remaining values are cast to T.
template <class T>
void get_texture_env(gl_context& ctx, unsigned unit, GLenum target, GLenum pname, T* params, const char* caller) {
  constexpr bool is_float = std::is_same_v<T, GLfloat>;
  if (target == GL_POINT_SPRITE && pname == GL_COORD_REPLACE) {
    if (unit >= ctx.consts.max_texture_coord_units)
      return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(texunit=%d)", caller, int(unit));
    // The shift binds tighter than the mask, so this yields the unit's bit as 0 or 1: mask 0110 in
    // binary gives 1 for unit 2.
    params[0] = T(ctx.point.coord_replace >> unit & 1);
    return;
  }
  if (unit >= ctx.consts.max_combined_texture_image_units)
    return gl_record_error(ctx, GL_INVALID_OPERATION, "%s(texunit=%d)", caller, int(unit));
  switch (target) {
    case GL_TEXTURE_ENV: {
      // No error is recorded for these units and params is left untouched, matching the setter,
      // which ignores them.
      if (unit >= MAX_TEXTURE_COORD_UNITS) return;
      const fixed_function_texture_unit& ff = ctx.texture.fixed_function_units[unit];
      if (pname == GL_TEXTURE_ENV_COLOR) {
        // Integer queries return the clamped colour in all cases; float queries do so only when
        // fragment colour clamping is in effect.
        const bool clamped = !is_float || get_clamp_fragment_color(ctx.color, ctx.draw_buffer.get());
        const vec4f& color = clamped ? ff.env_color : ff.env_color_unclamped;
        // Components pass through colour_to_int for integers, because a plain cast would turn 0.5
        // into 0.
        for (unsigned i = 0; i < 4; ++i) params[i] = is_float ? T(color[i]) : T(colour_to_int(color[i]));
        return;
      }
      if (const std::optional<GLint> value = environment_value(ctx, ff, pname)) params[0] = T(*value);
      return;
    }
    case GL_TEXTURE_FILTER_CONTROL:
      if (pname != GL_TEXTURE_LOD_BIAS) break;
      // An integer query cuts off the fraction, so a bias of 1.5 reads as 1.
      params[0] = T(ctx.texture.units[unit].lod_bias);
      return;
    case GL_POINT_SPRITE: break;
    default: return gl_record_error(ctx, GL_INVALID_ENUM, "%s(target)", caller);
  }
  gl_record_error(ctx, GL_INVALID_ENUM, "%s(pname)", caller);
}

vec4f env_floats(GLenum pname, const GLint* params) {
  // One element is read here because the caller's array need not be longer; the remaining
  // components become zero. An enum is converted by value, without the colour mapping used below.
  if (pname != GL_TEXTURE_ENV_COLOR) return {float(params[0])};
  vec4f values;
  std::transform(params, params + 4, values.begin(), int_to_colour);
  return values;
}

unsigned active_unit(const gl_context& ctx) { return ctx.texture.current_unit; }

}  // namespace

void glTexEnvfv(GLenum target, GLenum pname, const GLfloat* params) {
  gl_context& ctx = current_context();
  set_texture_env(ctx, active_unit(ctx), target, pname, params);
}
// The value is widened to four floats, so glTexEnvfv can read a whole colour without running past
// the argument. The temporary lives until the call returns.
void glTexEnvf(GLenum target, GLenum pname, GLfloat param) { glTexEnvfv(target, pname, vec4f{param}.data()); }
void glTexEnvi(GLenum target, GLenum pname, GLint param) { glTexEnvf(target, pname, float(param)); }
void glTexEnviv(GLenum target, GLenum pname, const GLint* params) {
  glTexEnvfv(target, pname, env_floats(pname, params).data());
}

void glMultiTexEnvfvEXT(GLenum texunit, GLenum target, GLenum pname, const GLfloat* params) {
  // A texunit below GL_TEXTURE0 wraps to a huge unsigned number and is refused by the same unit
  // limit as one that is too high.
  set_texture_env(current_context(), texunit - GL_TEXTURE0, target, pname, params);
}
void glMultiTexEnvfEXT(GLenum texunit, GLenum target, GLenum pname, GLfloat param) {
  glMultiTexEnvfvEXT(texunit, target, pname, vec4f{param}.data());
}
void glMultiTexEnviEXT(GLenum texunit, GLenum target, GLenum pname, GLint param) {
  glMultiTexEnvfEXT(texunit, target, pname, float(param));
}
void glMultiTexEnvivEXT(GLenum texunit, GLenum target, GLenum pname, const GLint* params) {
  // The converted array is a temporary that lasts until the end of this statement, long enough
  // because set_texture_env copies the values it stores.
  glMultiTexEnvfvEXT(texunit, target, pname, env_floats(pname, params).data());
}

void glGetTexEnvfv(GLenum target, GLenum pname, GLfloat* params) {
  gl_context& ctx = current_context();
  // __func__ puts this command's own name into the error messages.
  get_texture_env(ctx, active_unit(ctx), target, pname, params, __func__);
}
void glGetTexEnviv(GLenum target, GLenum pname, GLint* params) {
  gl_context& ctx = current_context();
  get_texture_env(ctx, active_unit(ctx), target, pname, params, __func__);
}
// The unit forms report under the names of the plain queries, as the setters all report as glTexEnv.
void glGetMultiTexEnvfvEXT(GLenum texunit, GLenum target, GLenum pname, GLfloat* params) {
  get_texture_env(current_context(), texunit - GL_TEXTURE0, target, pname, params, "glGetTexEnvfv");
}
void glGetMultiTexEnvivEXT(GLenum texunit, GLenum target, GLenum pname, GLint* params) {
  get_texture_env(current_context(), texunit - GL_TEXTURE0, target, pname, params, "glGetTexEnviv");
}

}  // namespace brelind
