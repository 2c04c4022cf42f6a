/*
 * Fixed-function lighting: setters check and store the parameters of lights, the light model,
 * shading and colour material, queries read lights and materials back, and update steps derive
 * what drawing needs. A setter that finds a changed value calls begin_state_change with the
 * matching state bits first and only then writes ctx.light. Light positions and spot directions
 * are stored in eye space, transformed by the modelview matrix current at the call.
 * update_lighting_flags settles needs_vertex_position, which update_lighting_state reads to choose
 * between eye and object space, so the flags have to be computed first. That choice then decides
 * the space of the light placements and the normal scales.
 */
#include "gl/records/state/light.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <span>

#include "gl/glapi/commands.h"
#include "gl/main/context/state_groups.h"
#include "gl/main/state/int_conversion.h"
#include "gl/main/state/light_commands.h"
#include "gl/main/state/matrix_commands.h"
#include "gl/records/context/context.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// Indices into light_parameters::color. They follow the order of GL_AMBIENT, GL_DIFFUSE and
// GL_SPECULAR, so that `pname - GL_AMBIENT` gives the same index.
enum light_colour_kind : unsigned { LIGHT_AMBIENT, LIGHT_DIFFUSE, LIGHT_SPECULAR };

// A zero vector comes back unchanged, which avoids a division by zero; {3, 0, 4} has length 5 and
// gives {0.6, 0, 0.8}.
vec3f normalized(const vec3f& v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length == 0) return v;
  return {v[0] / length, v[1] / length, v[2] / length};
}

vec3f xyz(const vec4f& v) { return {v[0], v[1], v[2]}; }

// The upper-left 3x3 of `m` times `v`, without translation.
vec3f rotate_by(const mat4f& m, const vec3f& v) {
  return {m[0] * v[0] + m[4] * v[1] + m[8] * v[2], m[1] * v[0] + m[5] * v[1] + m[9] * v[2],
          m[2] * v[0] + m[6] * v[1] + m[10] * v[2]};
}

// The transpose of the upper-left 3x3 of `m` times `v`.
vec3f rotate_by_transpose(const mat4f& m, const vec3f& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[4] * v[0] + m[5] * v[1] + m[6] * v[2],
          m[8] * v[0] + m[9] * v[1] + m[10] * v[2]};
}

// Matrix operations only mark the type and the inverse as out of date. This analyses the top of
// the stack in place, so that the result is kept for later callers and `inv` may be read from the
// returned matrix.
gl_matrix& analysed_modelview(matrix_state& matrices) {
  gl_matrix& modelview = matrices.modelview.top;
  if (matrix_is_dirty(modelview)) matrix_analyse(modelview);
  return modelview;
}

// Changes that alter what the generated vertex program has to do.
constexpr uint32_t light_key_change = STATE_FF_VERTEX_PROGRAM;

void set_light_parameter(gl_context& ctx, GLenum light, GLenum pname, const GLfloat* params) {
  // The subtraction is unsigned: a name below GL_LIGHT0 wraps to a huge index, so the one
  // comparison refuses names on both sides of the range.
  const unsigned index = light - GL_LIGHT0;
  if (index >= ctx.consts.max_lights) return gl_record_error(ctx, GL_INVALID_ENUM, "glLight(light=0x%x)", light);
  // Past this check the name is known to have at least one value. That makes params[0] readable
  // and lets the default case of the second switch stand for the three attenuation names.
  if (!light_parameter_size(pname)) return gl_record_error(ctx, GL_INVALID_ENUM, "glLight(pname=0x%x)", pname);

  const float value = params[0];
  switch (pname) {
    case GL_SPOT_EXPONENT:
      if (value < 0 || value > ctx.consts.max_spot_exponent) return gl_record_error(ctx, GL_INVALID_VALUE, "glLight");
      break;
    case GL_SPOT_CUTOFF:
      // NO_SPOT_CUTOFF is the one value accepted outside 0 to 90; it turns the spot off.
      if ((value < 0 || value > 90) && value != NO_SPOT_CUTOFF)
        return gl_record_error(ctx, GL_INVALID_VALUE, "glLight");
      break;
    case GL_CONSTANT_ATTENUATION:
    case GL_LINEAR_ATTENUATION:
    case GL_QUADRATIC_ATTENUATION:
      if (value < 0) return gl_record_error(ctx, GL_INVALID_VALUE, "glLight");
      break;
  }

  light_parameters& source = ctx.light.sources[index];
  // Stores a value only if it differs and tells whether it did. begin_state_change runs while the
  // old value is still in place; `further` adds state bits beyond STATE_LIGHT.
  const auto store = [&](auto& stored, const auto& incoming, uint32_t further = 0) {
    if (stored == incoming) return false;
    begin_state_change(ctx, GL_LIGHTING_BIT, STATE_LIGHT | further);
    stored = incoming;
    return true;
  };
  switch (pname) {
    case GL_AMBIENT:
    case GL_DIFFUSE:
    case GL_SPECULAR:
      store(source.color[pname - GL_AMBIENT], vec4f{params[0], params[1], params[2], params[3]});
      return;
    case GL_POSITION: {
      // The position is fixed in eye space here, so later modelview changes do not move the light.
      // A directional light has w = 0, which cancels the matrix's translation column.
      const vec4f eye =
          transform_point(analysed_modelview(ctx.matrices).m, {params[0], params[1], params[2], params[3]});
      const bool was_positional = source.is_positional();
      // Only a switch between directional (w is 0) and positional alters the generated program.
      // Moving a light of the same kind changes values alone. With an equal position the half
      // vector is still right, hence the early return.
      if (!store(source.position, eye, (eye[3] != 0) != was_positional ? light_key_change : 0)) return;
      const vec3f direction = normalized(xyz(eye));
      // The half vector lies between the light direction and a viewer infinitely far along +z in
      // eye space: direction (1, 0, 0) gives (1, 0, 1), normalized to about (0.707, 0, 0.707). For
      // a positional light it is computed from xyz as well.
      const vec3f half = normalized({direction[0], direction[1], direction[2] + 1});
      source.half_vector = {half[0], half[1], half[2], 1};
      return;
    }
    case GL_SPOT_DIRECTION:
      // Stored at the length that the matrix gives it, which is also what queries return;
      // update_light_placements does the normalizing.
      store(source.spot_direction, rotate_by(analysed_modelview(ctx.matrices).m, {params[0], params[1], params[2]}));
      return;
    case GL_SPOT_EXPONENT: store(source.spot_exponent, value); return;
    case GL_SPOT_CUTOFF:
      // The last argument is evaluated before store runs, so it still compares with the old
      // cutoff: the program changes only when the light starts or stops being a spot. The cosine
      // follows the stored value: 60 degrees gives 0.5, while the slightly negative result for 90
      // degrees is raised to 0.
      if (store(source.spot_cutoff, value,
                (value == NO_SPOT_CUTOFF) != (source.spot_cutoff == NO_SPOT_CUTOFF) ? light_key_change : 0))
        source.cos_cutoff = std::max(0.0f, std::cos(float(value * std::numbers::pi / 180)));
      return;
    default: {
      // Terms 0, 1 and 2 are constant, linear and quadratic. With the neutral values 1, 0, 0 the
      // attenuation is 1 at any distance, so the program changes only when a term becomes neutral
      // or stops being so. Going from 0.5 to 0.7 in the linear term changes just a value. The
      // comparison needs the old term and so comes before the store.
      const unsigned term = pname - GL_CONSTANT_ATTENUATION;
      const float neutral = term == 0 ? 1 : 0;
      const bool key_change = (value == neutral) != (source.attenuation[term] == neutral);
      store(source.attenuation[term], value, key_change ? light_key_change : 0);
    }
  }
}

// The values that glGetLight answers with, and how many.
std::span<const float> light_parameter_values(const light_parameters& source, GLenum pname) {
  // The spans point into `source` and show later changes to it. Callers must have refused unknown
  // names already, because the default case takes whatever is left for an attenuation term and
  // would index outside the array.
  const unsigned size = light_parameter_size(pname);
  switch (pname) {
    case GL_AMBIENT:
    case GL_DIFFUSE:
    case GL_SPECULAR: return {source.color[pname - GL_AMBIENT].data(), size};
    case GL_POSITION: return {source.position.data(), size};
    case GL_SPOT_DIRECTION: return {source.spot_direction.data(), size};
    case GL_SPOT_EXPONENT: return {&source.spot_exponent, size};
    case GL_SPOT_CUTOFF: return {&source.spot_cutoff, size};
    default: return {&source.attenuation[pname - GL_CONSTANT_ATTENUATION], size};
  }
}

bool is_colour_parameter(GLenum pname) { return pname == GL_AMBIENT || pname == GL_DIFFUSE || pname == GL_SPECULAR; }

// Serves both query types; `caller` is the text of the recorded error, after which `params` stays
// untouched.
template <class T>
void get_light(GLenum light, GLenum pname, T* params, const char* caller) {
  gl_context& ctx = current_context();
  const unsigned index = light - GL_LIGHT0;
  if (index >= ctx.consts.max_lights || !light_parameter_size(pname))
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s", caller);
  const std::span<const float> values = light_parameter_values(ctx.light.sources[index], pname);
  // In integer queries colours are scaled to the integer range, so 1.0 reads 2147483647.
  // Positions, directions and the scalar parameters are cut toward zero instead: a cutoff of 45.7
  // reads 45.
  for (unsigned i = 0; i < values.size(); ++i)
    if constexpr (std::is_same_v<T, GLfloat>)
      params[i] = values[i];
    else
      params[i] = is_colour_parameter(pname) ? colour_to_int(values[i]) : GLint(values[i]);
}

// Widens the parameters to four floats, with zeros after the last one given. Integer colours are
// normalized, so that 2147483647 becomes 1, while other values are converted as they are.
template <class T>
vec4f light_floats(GLenum pname, const T* params) {
  vec4f values{};
  // An unknown name has size 0 but still converts one value; set_light_parameter then refuses the
  // name. No more elements are read than the name calls for, since a caller's array may be that
  // short.
  const unsigned size = std::max(light_parameter_size(pname), 1u);
  for (unsigned i = 0; i < size; ++i)
    values[i] = std::is_same_v<T, GLint> && is_colour_parameter(pname) ? int_to_colour(params[i]) : float(params[i]);
  return values;
}

void set_light_model(gl_context& ctx, GLenum pname, const GLfloat* params) {
  light_model& model = ctx.light.model;
  const auto store = [&](auto& stored, const auto& incoming, uint32_t changes) {
    if (stored == incoming) return;
    begin_state_change(ctx, GL_LIGHTING_BIT, changes);
    stored = incoming;
  };
  // Accepted names return from their case. A break leads to the error at the end, which is also
  // the way out for the two names that exist only in compatibility contexts.
  switch (pname) {
    case GL_LIGHT_MODEL_LOCAL_VIEWER:
      if (!ctx.is_compat()) break;
      return store(model.local_viewer, params[0] != 0, STATE_LIGHT | STATE_FF_VERTEX_PROGRAM);
    case GL_LIGHT_MODEL_TWO_SIDE:
      // Two-sided lighting also touches STATE_LIGHTING_ENABLE, unlike the other light model
      // parameters.
      return store(model.two_side, params[0] != 0, STATE_LIGHT | STATE_LIGHTING_ENABLE | STATE_FF_VERTEX_PROGRAM);
    case GL_LIGHT_MODEL_AMBIENT:
      return store(model.ambient, vec4f{params[0], params[1], params[2], params[3]}, STATE_LIGHT);
    case GL_LIGHT_MODEL_COLOR_CONTROL: {
      if (!ctx.is_compat()) break;
      const float value = params[0];
      if (value != GL_SINGLE_COLOR && value != GL_SEPARATE_SPECULAR_COLOR)
        return gl_record_error(ctx, GL_INVALID_ENUM, "glLightModel(param=0x0%x)", GLint(value));
      // By now the value is one of two constants that fit 16 bits and are exact in a float, so the
      // narrowing loses nothing.
      return store(model.color_control, GLenum16(value),
                   STATE_LIGHT | STATE_FF_VERTEX_PROGRAM | STATE_FF_FRAGMENT_PROGRAM);
    }
  }
  gl_record_error(ctx, GL_INVALID_ENUM, "glLightModel(pname=0x%x)", pname);
}

// The bits of both faces for a name; material_face_bits then drops the face that is not wanted. 0
// marks an unknown name.
constexpr uint32_t material_bits_of(GLenum pname) {
  switch (pname) {
    case GL_AMBIENT: return both_faces(MAT_ATTRIB_FRONT_AMBIENT);
    case GL_DIFFUSE: return both_faces(MAT_ATTRIB_FRONT_DIFFUSE);
    case GL_SPECULAR: return both_faces(MAT_ATTRIB_FRONT_SPECULAR);
    case GL_EMISSION: return both_faces(MAT_ATTRIB_FRONT_EMISSION);
    case GL_SHININESS: return both_faces(MAT_ATTRIB_FRONT_SHININESS);
    case GL_AMBIENT_AND_DIFFUSE: return both_faces(MAT_ATTRIB_FRONT_AMBIENT) | both_faces(MAT_ATTRIB_FRONT_DIFFUSE);
    case GL_COLOR_INDEXES: return both_faces(MAT_ATTRIB_FRONT_INDEXES);
    default: return 0;
  }
}

// The attribute of a face that glGetMaterial reads, and how many of its values; no attribute for a bad name.
struct material_query {
  material_attrib attrib;
  unsigned size;
};
// With `any_api` set, the colour indexes are readable outside compatibility contexts too;
// get_material sets it for integer queries. GL_AMBIENT_AND_DIFFUSE is absent because it names two
// attributes and a query returns one.
std::optional<material_query> material_query_of(const gl_context& ctx, GLenum pname, bool any_api) {
  switch (pname) {
    case GL_AMBIENT: return material_query{MAT_ATTRIB_FRONT_AMBIENT, 4};
    case GL_DIFFUSE: return material_query{MAT_ATTRIB_FRONT_DIFFUSE, 4};
    case GL_SPECULAR: return material_query{MAT_ATTRIB_FRONT_SPECULAR, 4};
    case GL_EMISSION: return material_query{MAT_ATTRIB_FRONT_EMISSION, 4};
    case GL_SHININESS: return material_query{MAT_ATTRIB_FRONT_SHININESS, 1};
    case GL_COLOR_INDEXES:
      if (any_api || ctx.is_compat()) return material_query{MAT_ATTRIB_FRONT_INDEXES, 3};
      return std::nullopt;
    default: return std::nullopt;
  }
}

template <class T>
void get_material(GLenum face, GLenum pname, T* params, const char* face_error, const char* pname_error) {
  gl_context& ctx = current_context();
  // Both flushes come before ctx.light.material is read below. They also precede the error checks,
  // so a call with a bad name flushes as well.
  flush_vertices(ctx);
  flush_current(ctx);
  if (face != GL_FRONT && face != GL_BACK) return gl_record_error(ctx, GL_INVALID_ENUM, "%s", face_error);
  const std::optional<material_query> query = material_query_of(ctx, pname, std::is_same_v<T, GLint>);
  if (!query) return gl_record_error(ctx, GL_INVALID_ENUM, "%s", pname_error);
  // The back attribute directly follows the front one, so adding 1 selects the other face.
  const vec4f& values = ctx.light.material[query->attrib + (face == GL_BACK)];
  // A size of 4 marks the colours, which are scaled to the integer range. Shininess (1) and
  // indexes (3) are plain numbers and are rounded: 12.6 reads 13.
  for (unsigned i = 0; i < query->size; ++i)
    if constexpr (std::is_same_v<T, GLfloat>)
      params[i] = values[i];
    else
      params[i] = query->size == 4 ? colour_to_int(values[i]) : round_to_int(values[i]);
}

}  // namespace

// The setter and the query use a size of 0 as their test for a bad name, so a new parameter needs
// an entry here as well as in their switches.
unsigned light_parameter_size(GLenum pname) {
  switch (pname) {
    case GL_AMBIENT:
    case GL_DIFFUSE:
    case GL_SPECULAR:
    case GL_POSITION: return 4;
    case GL_SPOT_DIRECTION: return 3;
    case GL_SPOT_EXPONENT:
    case GL_SPOT_CUTOFF:
    case GL_CONSTANT_ATTENUATION:
    case GL_LINEAR_ATTENUATION:
    case GL_QUADRATIC_ATTENUATION: return 1;
    default: return 0;
  }
}

uint32_t material_face_bits(gl_context& ctx, GLenum face, GLenum pname, uint32_t legal, const char* caller) {
  uint32_t bits = material_bits_of(pname);
  if (!bits) return gl_record_error(ctx, GL_INVALID_ENUM, "%s", caller), 0;
  switch (face) {
    case GL_FRONT: bits &= MAT_BITS_FRONT; break;
    case GL_BACK: bits &= MAT_BITS_BACK; break;
    case GL_FRONT_AND_BACK: break;
    default: return gl_record_error(ctx, GL_INVALID_ENUM, "%s", caller), 0;
  }
  // A name can be known and still not be allowed to this caller: GL_SHININESS passes the first
  // check, but glColorMaterial leaves its bits out of `legal` and it is refused here.
  if (bits & ~legal) return gl_record_error(ctx, GL_INVALID_ENUM, "%s", caller), 0;
  return bits;
}

// Front and back attributes alternate, so halving the attribute gives the colour kind: attribute 3
// yields 1, the diffuse colour. This holds for ambient, diffuse and specular attributes only.
vec4f light_product(const lighting_state& lighting, unsigned light, unsigned attrib) {
  const vec4f& colour = lighting.sources[light].color[attrib / 2];
  const vec4f& material = lighting.material[attrib];
  return {colour[0] * material[0], colour[1] * material[1], colour[2] * material[2], material[3]};
}

// The part of the lit colour that depends on no light source. Emission 0.1, ambient 0.5 and model
// ambient 0.2 give 0.1 + 0.5 * 0.2 = 0.2.
vec4f scene_color(const lighting_state& lighting, unsigned face) {
  const vec4f& ambient = lighting.material[MAT_ATTRIB_FRONT_AMBIENT + face];
  const vec4f& emission = lighting.material[MAT_ATTRIB_FRONT_EMISSION + face];
  const vec4f& model = lighting.model.ambient;
  return {emission[0] + ambient[0] * model[0], emission[1] + ambient[1] * model[1], emission[2] + ambient[2] * model[2],
          lighting.material[MAT_ATTRIB_FRONT_DIFFUSE + face][3]};
}

void init_lighting_state(gl_context& ctx) {
  lighting_state& lighting = ctx.light;
  // Everything goes back to the defaults of the record first; the assignments below then set what
  // differs from them, so they must stay after this line.
  lighting = {};
  // Light 0 alone starts with white diffuse and specular colours.
  lighting.sources[0].color[LIGHT_DIFFUSE] = lighting.sources[0].color[LIGHT_SPECULAR] = {1, 1, 1, 1};
  for (unsigned face = 0; face < 2; ++face) {
    lighting.material[MAT_ATTRIB_FRONT_AMBIENT + face] = {0.2f, 0.2f, 0.2f, 1};
    lighting.material[MAT_ATTRIB_FRONT_DIFFUSE + face] = {0.8f, 0.8f, 0.8f, 1};
    lighting.material[MAT_ATTRIB_FRONT_SPECULAR + face] = {0, 0, 0, 1};
    lighting.material[MAT_ATTRIB_FRONT_EMISSION + face] = {0, 0, 0, 1};
    lighting.material[MAT_ATTRIB_FRONT_SHININESS + face] = {0, 0, 0, 0};
    lighting.material[MAT_ATTRIB_FRONT_INDEXES + face] = {0, 1, 1, 0};
  }
  lighting.clamp_vertex_color = ctx.has_fixed_function() ? GL_TRUE : GL_FALSE;
}

// Returns STATE_EYE_SPACE only when needs_vertex_position flips, so an unchanged answer causes no
// further work.
uint32_t update_lighting_flags(gl_context& ctx) {
  lighting_state& lighting = ctx.light;
  const bool needed = lighting.needs_vertex_position;
  if (!lighting.enabled) {
    lighting.needs_vertex_position = false;
    return needed ? STATE_EYE_SPACE : 0;
  }
  bool positional_or_spot = false;
  // Disabled lights do not count: a positional light that is switched off does not ask for the
  // vertex position.
  for (const unsigned light : set_bits(lighting.enabled_lights))
    positional_or_spot |= lighting.sources[light].is_positional() || lighting.sources[light].is_spot();
  lighting.needs_vertex_position =
      positional_or_spot || lighting.model.color_control == GL_SEPARATE_SPECULAR_COLOR || lighting.model.local_viewer;
  return needed != lighting.needs_vertex_position ? STATE_EYE_SPACE : 0;
}

namespace {

// Finds the factor that brings transformed normals back to unit length. It reads `inv` as it
// stands, so the modelview matrix has to be analysed beforehand.
void update_normal_scale(gl_context& ctx) {
  lighting_state& lighting = ctx.light;
  lighting.normal_scale = lighting.normal_scale_eye_space = 1;
  const gl_matrix& modelview = ctx.matrices.modelview.top;
  if (matrix_is_length_preserving(modelview)) return;
  const mat4f& inv = modelview.inv;
  // The squared length of the third row of the inverse. For a uniform scale of 2 that row has
  // length 0.5, so f = 0.25: the eye-space factor is 1 / 0.5 = 2 and the object-space factor 0.5.
  // A value near zero is replaced by 1 to keep the division finite.
  float f = inv[2] * inv[2] + inv[6] * inv[6] + inv[10] * inv[10];
  if (f < 1e-12f) f = 1;
  lighting.normal_scale_eye_space = 1 / std::sqrt(f);
  lighting.normal_scale = lighting.need_eye_coords ? 1 / std::sqrt(f) : std::sqrt(f);
}

void update_light_placements(gl_context& ctx) {
  lighting_state& lighting = ctx.light;
  const gl_matrix& modelview = ctx.matrices.modelview.top;
  const bool eye = lighting.need_eye_coords;
  // The eye's z axis in object space is the third row of the modelview matrix, that is its
  // transpose applied to (0, 0, 1).
  lighting.eye_z_direction = eye ? vec3f{0, 0, 1} : vec3f{modelview.m[2], modelview.m[6], modelview.m[10]};
  for (const unsigned light : set_bits(lighting.enabled_lights)) {
    const light_parameters& source = lighting.sources[light];
    light_placement& placement = lighting.placements[light];
    placement.position = eye ? source.position : transform_point(modelview.inv, source.position);
    // Dividing by w leaves a plain point: (2, 4, 6, 2) becomes (1, 2, 3, 1). Directional lights
    // have w = 0 and must skip this.
    if (source.is_positional()) {
      const float w = placement.position[3];
      for (unsigned i = 0; i < 3; ++i) placement.position[i] /= w;
      placement.position[3] = 1;
    }
    // The transpose stands in for the inverse. That works because, with lighting enabled, object
    // space is chosen only when the modelview matrix preserves lengths.
    if (source.is_spot())
      placement.spot_direction = normalized(eye ? normalized(source.spot_direction)
                                                : rotate_by_transpose(modelview.m, normalized(source.spot_direction)));
  }
}

}  // namespace

bool update_lighting_state(gl_context& ctx, uint32_t changes) {
  lighting_state& lighting = ctx.light;
  const bool before = lighting.need_eye_coords;
  const uint8_t eye_texgen = TEXGEN_SPHERE_MAP | TEXGEN_EYE_LINEAR | TEXGEN_REFLECTION_MAP | TEXGEN_NORMAL_MAP;
  // Any one reason suffices for eye space. The modelview matrix is tested last, and analysed here
  // only if none of the earlier reasons holds.
  lighting.need_eye_coords = ctx.texture.texgen_flags & eye_texgen || ctx.point.attenuated ||
                             (lighting.enabled && lighting.needs_vertex_position) ||
                             (lighting.enabled && !matrix_is_length_preserving(analysed_modelview(ctx.matrices)));
  // After a change of space all derived values are in the wrong one, so they are recomputed
  // whatever `changes` says.
  if (lighting.need_eye_coords != before) {
    update_normal_scale(ctx);
    if (lighting.enabled) update_light_placements(ctx);
    return true;
  }
  // The normal scales depend only on the modelview matrix and the chosen space, so a mere light
  // change leaves them alone.
  if (changes & STATE_MODELVIEW) update_normal_scale(ctx);
  if (changes & (STATE_MODELVIEW | STATE_LIGHT) && lighting.enabled) update_light_placements(ctx);
  return false;
}

// Entry points.

void glLightfv(GLenum light, GLenum pname, const GLfloat* params) {
  set_light_parameter(current_context(), light, pname, params);
}

void glLightf(GLenum light, GLenum pname, GLfloat param) {
  // The temporary lives until the call returns. Its other three values are zero, so a name that
  // takes four values still reads valid memory.
  set_light_parameter(current_context(), light, pname, vec4f{param}.data());
}

void glLightiv(GLenum light, GLenum pname, const GLint* params) {
  set_light_parameter(current_context(), light, pname, light_floats(pname, params).data());
}

void glLighti(GLenum light, GLenum pname, GLint param) {
  // light_floats may read up to four elements, hence the zero-filled array instead of the address
  // of `param`.
  const GLint params[4] = {param};
  glLightiv(light, pname, params);
}

void glGetLightfv(GLenum light, GLenum pname, GLfloat* params) { get_light(light, pname, params, "glGetLightfv"); }
void glGetLightiv(GLenum light, GLenum pname, GLint* params) { get_light(light, pname, params, "glGetLightiv"); }

void glLightModelfv(GLenum pname, const GLfloat* params) { set_light_model(current_context(), pname, params); }
void glLightModelf(GLenum pname, GLfloat param) { glLightModelfv(pname, vec4f{param}.data()); }

void glLightModeliv(GLenum pname, const GLint* params) {
  // For an unknown name nothing is read from `params`; the zeros go on to set_light_model, which
  // records the error.
  vec4f values{};
  if (pname == GL_LIGHT_MODEL_AMBIENT)
    std::transform(params, params + 4, values.begin(), int_to_colour);
  else if (pname == GL_LIGHT_MODEL_LOCAL_VIEWER || pname == GL_LIGHT_MODEL_TWO_SIDE ||
           pname == GL_LIGHT_MODEL_COLOR_CONTROL)
    values[0] = float(params[0]);
  glLightModelfv(pname, values.data());
}

void glLightModeli(GLenum pname, GLint param) { glLightModelf(pname, float(param)); }

void glShadeModel(GLenum mode) {
  gl_context& ctx = current_context();
  // An equal mode returns before the check, which lets through only what is stored already.
  if (ctx.light.shade_model == mode) return;
  if (mode != GL_FLAT && mode != GL_SMOOTH) return gl_record_error(ctx, GL_INVALID_ENUM, "glShadeModel");
  begin_state_change(ctx, GL_LIGHTING_BIT, STATE_LIGHTING_ENABLE);
  ctx.light.shade_model = mode;
}

void glProvokingVertex(GLenum mode) {
  gl_context& ctx = current_context();
  if (ctx.light.provoking_vertex == mode) return;
  if (mode != GL_FIRST_VERTEX_CONVENTION && mode != GL_LAST_VERTEX_CONVENTION)
    return gl_record_error(ctx, GL_INVALID_ENUM, "glProvokingVertexEXT(0x%x)", mode);
  begin_state_change(ctx, GL_LIGHTING_BIT, STATE_LIGHTING_ENABLE);
  ctx.light.provoking_vertex = mode;
}

void glColorMaterial(GLenum face, GLenum mode) {
  gl_context& ctx = current_context();
  lighting_state& lighting = ctx.light;
  // Colour material can drive the colour attributes only, not shininess or the colour indexes.
  constexpr uint32_t legal =
      MAT_BITS_ALL & ~(both_faces(MAT_ATTRIB_FRONT_SHININESS) | both_faces(MAT_ATTRIB_FRONT_INDEXES));
  const uint32_t bits = material_face_bits(ctx, face, mode, legal, "glColorMaterial");
  if (!bits) return;
  if (lighting.color_material_mask == bits && lighting.color_material_face == face &&
      lighting.color_material_mode == mode)
    return;
  begin_state_change(ctx, GL_LIGHTING_BIT);
  lighting.color_material_mask = bits;
  lighting.color_material_face = face;
  lighting.color_material_mode = mode;
  // While colour material is enabled, a new selection takes effect at once: the current colour is
  // copied into the newly selected attributes. flush_current comes before that colour is read.
  // When disabled, just the selection is recorded.
  if (lighting.color_material_enabled) {
    flush_current(ctx);
    ctx.new_state |= STATE_FF_VERTEX_PROGRAM;
    apply_color_material(ctx, ctx.current.attrib[VERT_ATTRIB_COLOR0].value);
  }
}

void glGetMaterialfv(GLenum face, GLenum pname, GLfloat* params) {
  get_material(face, pname, params, "glGetMaterialfv(face)", "glGetMaterialfv(pname)");
}

void glGetMaterialiv(GLenum face, GLenum pname, GLint* params) {
  get_material(face, pname, params, "glGetMaterialiv(face)", "glGetMaterialiv(pname)");
}

}  // namespace brelind
