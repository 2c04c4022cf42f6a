/*
 * Sets and queries the wrap, filter, LOD, comparison and border-colour parameters held in a
 * sampler_attrib. A GL command wraps its argument in a parameter_input or parameter_output, which
 * remembers the command's type, and passes it to set or get. These look up the sampler object and
 * record the errors, while set_sampler_parameter and get_sampler_parameter work on the attributes
 * alone. The setter answers with a parameter_outcome, which set turns into a GL error. Both
 * directions depend on is_sampler_parameter having accepted the name first.
 */
#include "gl/main/textures/sampler_parameters.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "gl/glapi/commands.h"
#include "gl/main/state/int_conversion.h"
#include "gl/main/textures/sampler_object_commands.h"
#include "gl/records/context/context.h"
#include "gl/vbo/attrib_conversion.h"

namespace brelind {
namespace {

using enum gl_extension;
using enum parameter_outcome;

// Halves go away from zero, and a NaN to the lowest value.
GLint round_saturated(float value) {
  // The bound is taken in double because INT_MAX has no exact float: there it would become
  // 2147483648, which overflows the cast. So 3e9 gives 2147483647, and -3e9 fails the comparison
  // and gives INT_MIN.
  return value > INT_MIN ? GLint(std::min(std::round(double{value}), 1.0 * INT_MAX)) : INT_MIN;
}

// Also true for a target of 0, so a sampler object takes the repeating modes and, in
// set_sampler_parameter, the mipmap filters.
bool repeats(GLenum target) { return target != GL_TEXTURE_RECTANGLE && target != GL_TEXTURE_EXTERNAL_OES; }

// A target of 0 passes the tests on the target, which leaves a sampler object bound only by what
// the context offers. GL_REPEAT is thus legal for a sampler object but not for a rectangle
// texture.
bool is_legal_wrap_mode(const gl_context& ctx, GLenum target, GLenum mode) {
  // Either extension brings the mirrored clamp and its edge form; the border form below needs
  // EXT_texture_mirror_clamp itself.
  const bool mirror_once = ctx.has(ATI_texture_mirror_once) || ctx.has(EXT_texture_mirror_clamp);
  switch (mode) {
    case GL_CLAMP_TO_EDGE: return true;
    case GL_CLAMP: return ctx.is_compat() && target != GL_TEXTURE_EXTERNAL_OES;
    case GL_CLAMP_TO_BORDER: return target != GL_TEXTURE_EXTERNAL_OES && !ctx.is_es1();
    case GL_REPEAT:
    case GL_MIRRORED_REPEAT: return repeats(target);
    case GL_MIRROR_CLAMP_EXT: return repeats(target) && mirror_once;
    case GL_MIRROR_CLAMP_TO_EDGE:
      return repeats(target) &&
             (mirror_once || ctx.has(ARB_texture_mirror_clamp_to_edge) || ctx.has(EXT_texture_mirror_clamp_to_edge));
    case GL_MIRROR_CLAMP_TO_BORDER_EXT: return repeats(target) && ctx.has(EXT_texture_mirror_clamp);
    default: return false;
  }
}

// Any name other than S and T gives 2, so the caller must already have ruled out names that are
// not wrap modes.
unsigned wrap_axis(GLenum pname) { return pname == GL_TEXTURE_WRAP_S ? 0 : pname == GL_TEXTURE_WRAP_T ? 1 : 2; }

// A null result means that the error has been recorded, so callers simply return. A sampler with a
// handle can be queried but no longer changed, which is what allow_immutable selects.
ref<gl_sampler_object> lookup_sampler_checked(gl_context& ctx, GLuint name, bool allow_immutable, const char* caller) {
  ref<gl_sampler_object> sampler = lookup_sampler(ctx, name);
  if (sampler && (allow_immutable || !sampler->handle_allocated)) return sampler;
  // A sampler that is not null here was found but refused for its handle, hence the choice of
  // message.
  gl_record_error(ctx, GL_INVALID_OPERATION, sampler ? "%s(immutable sampler)" : "%s(invalid sampler)", caller);
  return nullptr;
}

void set(GLuint name, GLenum pname, const parameter_input& input, const char* caller) {
  gl_context& ctx = current_context();
  const ref<gl_sampler_object> sampler = lookup_sampler_checked(ctx, name, false, caller);
  if (!sampler) return;
  // The target of 0 tells the setter that this is a sampler object and not a texture.
  const parameter_outcome outcome = set_sampler_parameter(ctx, sampler->attrib, 0, pname, input);
  if (outcome == unchanged || outcome == changed) return;
  if (outcome == bad_name) return gl_record_error(ctx, GL_INVALID_ENUM, "%s(pname=%s)\n", caller, gl_enum_name(pname));

  // Only bad_enum and bad_value are left at this point.
  const GLenum error = outcome == bad_enum ? GL_INVALID_ENUM : GL_INVALID_VALUE;
  // The value is printed in the type the application used. Through integer(), a refused anisotropy
  // of 0.5 would show up as 1.
  if (input.type == parameter_type::real) return gl_record_error(ctx, error, "%s(param=%f)\n", caller, input.real());
  gl_record_error(ctx, error, input.type == parameter_type::pure_unsigned ? "%s(param=%u)\n" : "%s(param=%d)\n", caller,
                  input.integer());
}

void get(GLuint name, GLenum pname, const parameter_output& output, const char* caller) {
  gl_context& ctx = current_context();
  const ref<gl_sampler_object> sampler = lookup_sampler_checked(ctx, name, true, caller);
  if (!sampler) return;
  // This must come before the query, whose default case would take an unknown name for a wrap
  // mode.
  if (!is_sampler_parameter(ctx, pname))
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s(pname=%s)", caller, gl_enum_name(pname));
  get_sampler_parameter(sampler->attrib, pname, output);
}

}  // namespace

// A pure unsigned value keeps its bits, so 4294967295 reads as -1. Reals are rounded: an enum
// passed as 9729.0 gives 9729, and 2.5 gives 3.
GLint parameter_input::integer(unsigned index) const {
  if (type == parameter_type::real) return round_saturated(static_cast<const GLfloat*>(values)[index]);
  return static_cast<const GLint*>(values)[index];
}

float parameter_input::real() const {
  if (type == parameter_type::real) return *static_cast<const GLfloat*>(values);
  return type == parameter_type::pure_unsigned ? float(GLuint(integer())) : float(integer());
}

// Reads four values, so the input must be a vector; a scalar points at a single one.
color_union parameter_input::color() const {
  // The copied bits are already right for floats and pure integers. Plain integers are replaced
  // component by component below.
  auto color = load_unaligned<color_union>(values);
  // Signed normalised as a vertex attribute is, which has no exact zero: each integer lands in the middle of its
  // step, so that the truncating integer query gives it back.
  if (type == parameter_type::integer)
    for (unsigned i = 0; i < 4; ++i) color.f[i] = normalize_attrib(integer(i));
  return color;
}

// Pure unsigned values are also written through a GLint pointer, which stores the same bits.
void parameter_output::put_integer(GLint value, unsigned index) const {
  if (type == parameter_type::real)
    static_cast<GLfloat*>(values)[index] = value;
  else
    static_cast<GLint*>(values)[index] = value;
}

// An integer query gets the nearest whole number: an LOD of 2.5 reads as 3, and one of -0.5 as -1.
void parameter_output::put_real(float value) const {
  if (type == parameter_type::real)
    *static_cast<GLfloat*>(values) = value;
  else
    put_integer(round_saturated(value));
}

// The clamp applies to integer queries only. A component of 2.0 comes back as 2.0 to a float
// query, but as the integer for 1.0 to an integer one.
void parameter_output::put_fraction(float value, unsigned index) const {
  if (type == parameter_type::real)
    static_cast<GLfloat*>(values)[index] = value;
  else
    put_integer(colour_to_int(std::clamp(double{value}, -1.0, 1.0)), index);
}

// A pure query gets the stored bits without conversion, so a colour set by glSamplerParameterIiv
// comes back exactly. For these types `clamp` has no effect.
void parameter_output::put_color(const color_union& color, bool clamp) const {
  if (type == parameter_type::pure_signed || type == parameter_type::pure_unsigned)
    return store_unaligned(values, color);
  for (unsigned i = 0; i < 4; ++i) put_fraction(clamp ? clamp_unit(color.f[i]) : color.f[i], i);
}

bool is_sampler_parameter(const gl_context& ctx, GLenum pname) {
  switch (pname) {
    case GL_TEXTURE_WRAP_S:
    case GL_TEXTURE_WRAP_T:
    case GL_TEXTURE_WRAP_R:
    case GL_TEXTURE_MIN_FILTER:
    case GL_TEXTURE_MAG_FILTER:
    case GL_TEXTURE_MIN_LOD:
    case GL_TEXTURE_MAX_LOD:
    case GL_TEXTURE_BORDER_COLOR: return true;
    // In an ES context the name itself is refused, which a sampler command reports as
    // GL_INVALID_ENUM.
    case GL_TEXTURE_LOD_BIAS: return ctx.is_desktop();
    case GL_TEXTURE_COMPARE_MODE:
    case GL_TEXTURE_COMPARE_FUNC:
      return (ctx.is_desktop() && ctx.extensions[ARB_shadow]) || ctx.has(EXT_shadow_samplers) || ctx.is_es(30);
    case GL_TEXTURE_MAX_ANISOTROPY_EXT: return ctx.extensions[EXT_texture_filter_anisotropic];
    case GL_TEXTURE_CUBE_MAP_SEAMLESS: return ctx.has(ARB_seamless_cubemap_per_texture);
    case GL_TEXTURE_SRGB_DECODE_EXT: return ctx.extensions[EXT_texture_sRGB_decode];
    case GL_TEXTURE_REDUCTION_MODE_ARB:
      return ctx.extensions[EXT_texture_filter_minmax] || ctx.has(ARB_texture_filter_minmax);
    default: return false;
  }
}

// The name is checked first, then the value, and only then is anything written, so a bad outcome
// leaves the sampler as it was.
parameter_outcome set_sampler_parameter(gl_context& ctx, sampler_attrib& sampler, GLenum target, GLenum pname,
                                        const parameter_input& input) {
  if (!is_sampler_parameter(ctx, pname)) return bad_name;

  // type_identity_t lets the field alone decide the type, and the value converts to it. Comparing
  // bytes works for the colour union too, and makes a repeated NaN count as unchanged, whereas
  // going from 0.0 to -0.0 is a change.
  const auto store = [&]<class Field>(Field& field, std::type_identity_t<Field> value) {
    if (std::memcmp(&field, &value, sizeof value) == 0) return unchanged;
    // The change is announced before the write and sampler_attrib_changed follows it. Neither call
    // is made for an equal value, so setting the same thing again costs no state update.
    begin_state_change(ctx, GL_TEXTURE_BIT, STATE_TEXTURE_OBJECT);
    field = value;
    sampler_attrib_changed(ctx, sampler);
    return changed;
  };
  // As unsigned, a negative input becomes a very large value and fails the range tests below.
  const GLenum value = input.integer();
  // The `legal` tests see all 32 bits, before the value is narrowed to GLenum16. Otherwise 0x12601
  // would be cut down to 0x2601, which is GL_LINEAR.
  const auto store_enum = [&](GLenum16& field, bool legal) { return legal ? store(field, value) : bad_enum; };
  const bool is_image_filter = value == GL_NEAREST || value == GL_LINEAR;
  // The four mipmap filters have consecutive values, 0x2700 to 0x2703.
  const bool is_mipmap_filter = value >= GL_NEAREST_MIPMAP_NEAREST && value <= GL_LINEAR_MIPMAP_LINEAR;

  switch (pname) {
    case GL_TEXTURE_MIN_FILTER:
      // Rectangle and external textures have no mipmaps, and are the same targets that cannot
      // repeat.
      return store_enum(sampler.min_filter, is_image_filter || (is_mipmap_filter && repeats(target)));
    case GL_TEXTURE_MAG_FILTER: return store_enum(sampler.mag_filter, is_image_filter);
    case GL_TEXTURE_COMPARE_MODE:
      return store_enum(sampler.compare_mode, value == GL_NONE || value == GL_COMPARE_REF_TO_TEXTURE);
    case GL_TEXTURE_COMPARE_FUNC: return store_enum(sampler.compare_func, value >= GL_NEVER && value <= GL_ALWAYS);
    case GL_TEXTURE_SRGB_DECODE_EXT:
      return store_enum(sampler.srgb_decode, value == GL_DECODE_EXT || value == GL_SKIP_DECODE_EXT);
    case GL_TEXTURE_REDUCTION_MODE_ARB:
      return store_enum(sampler.reduction_mode, value == GL_MIN || value == GL_MAX || value == GL_WEIGHTED_AVERAGE_ARB);
    case GL_TEXTURE_CUBE_MAP_SEAMLESS:
      // The error depends on the kind of object: a value of 2 is a bad enum for a texture and a
      // bad value for a sampler object.
      if (value > GL_TRUE) return target ? bad_enum : bad_value;
      return store(sampler.cube_map_seamless, value);
    case GL_TEXTURE_MIN_LOD: return store(sampler.min_lod, input.real());
    case GL_TEXTURE_MAX_LOD: return store(sampler.max_lod, input.real());
    case GL_TEXTURE_LOD_BIAS: return store(sampler.lod_bias, input.real());
    case GL_TEXTURE_MAX_ANISOTROPY_EXT:
      // Written as a negation so that a NaN is refused as well.
      if (!(input.real() >= 1)) return bad_value;
      // Too large a value is lowered and not refused: with a limit of 16, setting 64 stores 16,
      // which is also what a query returns.
      return store(sampler.max_anisotropy, std::min(input.real(), ctx.consts.max_texture_max_anisotropy));
    case GL_TEXTURE_BORDER_COLOR: {
      // Must come before color(), which would read past the single value of a scalar command.
      if (!input.is_vector) return bad_name;
      color_union color = input.color();
      // The components of a pure integer colour are not floats, so clamping them as floats would
      // spoil their bits.
      const bool is_float = input.type == parameter_type::real || input.type == parameter_type::integer;
      if (target && is_float && !ctx.extensions[ARB_texture_float])
        for (float& component : color.f) component = clamp_unit(component);
      return store(sampler.driver_template.border_color, color);
    }
    // Only the three wrap names get this far, since is_sampler_parameter has refused the names
    // without a case.
    default: return store_enum(sampler.wrap[wrap_axis(pname)], is_legal_wrap_mode(ctx, target, value));
  }
}

void get_sampler_parameter(const sampler_attrib& sampler, GLenum pname, const parameter_output& output) {
  switch (pname) {
    case GL_TEXTURE_MIN_FILTER: return output.put_integer(sampler.min_filter);
    case GL_TEXTURE_MAG_FILTER: return output.put_integer(sampler.mag_filter);
    case GL_TEXTURE_COMPARE_MODE: return output.put_integer(sampler.compare_mode);
    case GL_TEXTURE_COMPARE_FUNC: return output.put_integer(sampler.compare_func);
    case GL_TEXTURE_SRGB_DECODE_EXT: return output.put_integer(sampler.srgb_decode);
    case GL_TEXTURE_REDUCTION_MODE_ARB: return output.put_integer(sampler.reduction_mode);
    case GL_TEXTURE_CUBE_MAP_SEAMLESS: return output.put_integer(sampler.cube_map_seamless);
    case GL_TEXTURE_MIN_LOD: return output.put_real(sampler.min_lod);
    case GL_TEXTURE_MAX_LOD: return output.put_real(sampler.max_lod);
    case GL_TEXTURE_LOD_BIAS: return output.put_real(sampler.lod_bias);
    case GL_TEXTURE_MAX_ANISOTROPY_EXT: return output.put_real(sampler.max_anisotropy);
    case GL_TEXTURE_BORDER_COLOR: return output.put_color(sampler.driver_template.border_color, false);
    default: return output.put_integer(sampler.wrap[wrap_axis(pname)]);
  }
}

// The input keeps the address of `param`, which lives just until the command returns, so nothing
// may hold on to the input for longer.
void glSamplerParameterf(GLuint sampler, GLenum pname, GLfloat param) {
  set(sampler, pname, parameter_input::scalar(param), __func__);
}
void glSamplerParameteri(GLuint sampler, GLenum pname, GLint param) {
  set(sampler, pname, parameter_input::scalar(param), __func__);
}
void glSamplerParameterfv(GLuint sampler, GLenum pname, const GLfloat* params) {
  set(sampler, pname, parameter_input::vector(params), __func__);
}
void glSamplerParameteriv(GLuint sampler, GLenum pname, const GLint* params) {
  set(sampler, pname, parameter_input::vector(params), __func__);
}
void glSamplerParameterIiv(GLuint sampler, GLenum pname, const GLint* params) {
  set(sampler, pname, parameter_input::pure(params), __func__);
}
void glSamplerParameterIuiv(GLuint sampler, GLenum pname, const GLuint* params) {
  set(sampler, pname, parameter_input::pure(params), __func__);
}

void glGetSamplerParameterfv(GLuint sampler, GLenum pname, GLfloat* params) {
  get(sampler, pname, parameter_output::plain(params), __func__);
}
void glGetSamplerParameteriv(GLuint sampler, GLenum pname, GLint* params) {
  get(sampler, pname, parameter_output::plain(params), __func__);
}
void glGetSamplerParameterIiv(GLuint sampler, GLenum pname, GLint* params) {
  get(sampler, pname, parameter_output::pure(params), __func__);
}
void glGetSamplerParameterIuiv(GLuint sampler, GLenum pname, GLuint* params) {
  get(sampler, pname, parameter_output::pure(params), __func__);
}

}  // namespace brelind
