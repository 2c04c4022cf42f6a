/*
 * Computes the current raster position for glRasterPos and glWindowPos and stores it in
 * ctx.current.raster. The glRasterPos forms meet in raster_pos, which flushes pending state and
 * then either runs the fixed-function vertex steps on the CPU in compute_raster_pos or hands the
 * point to the state tracker. Those steps are transform, clip test, viewport, lighting, texture
 * coordinate generation and texture matrices. The glWindowPos forms skip them: window_pos stores
 * window coordinates directly and copies the current attributes. Both CPU routes read the current
 * attributes, so flush_current must have run before them.
 */
#include "gl/main/state/raster_position.h"

#include <algorithm>
#include <cmath>

#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/state/light_commands.h"
#include "gl/main/state/matrix_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/draw/feedback.h"
#include "gl/records/pixels/pixel_transfer.h"
#include "gl/state_tracker/draw_module.h"
#include "util/debug/implementation_problem.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

vec3f xyz(const vec4f& v) { return {v[0], v[1], v[2]}; }
float dot3(const vec3f& a, const vec3f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float dot4(const vec4f& a, const vec4f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }
vec3f minus(const vec3f& a, const vec3f& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
vec3f plus(const vec3f& a, const vec3f& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
vec3f times(const vec3f& v, float s) { return {v[0] * s, v[1] * s, v[2] * s}; }
// A zero vector stays as it is.
vec3f normalized(const vec3f& v) {
  const float squared = dot3(v, v);
  return squared > 0 ? times(v, 1 / std::sqrt(squared)) : v;
}
vec4f clamped(const vec4f& color) {
  return {clamp_unit(color[0]), clamp_unit(color[1]), clamp_unit(color[2]), clamp_unit(color[3])};
}

const vec4f& current(const gl_context& ctx, gl_vert_attrib attrib) { return ctx.current.attrib[attrib].value; }

// Keeps a point with -w <= x, y, z <= w that is on the inner side of the enabled user planes. With
// clip {0, 0, -3, 2} the depth -3 is below -2, so the point is clipped unless depth_clamp_near is
// set. A point exactly on a boundary is kept.
bool is_clipped(const transform_state& transform, const vec4f& clip) {
  if (!transform.depth_clamp_near && clip[2] < -clip[3]) return true;
  if (!transform.depth_clamp_far && clip[2] > clip[3]) return true;
  // raster_position_unclipped lifts the x and y limits alone; the depth and user plane tests still
  // apply.
  if (!transform.raster_position_unclipped &&
      (clip[0] > clip[3] || clip[0] < -clip[3] || clip[1] > clip[3] || clip[1] < -clip[3]))
    return true;
  // The planes are tested against clip coordinates, so clip_planes must hold them in clip space. A
  // negative product means outside.
  for (const unsigned plane : set_bits(transform.clip_planes_enabled))
    if (dot4(transform.clip_planes[plane], clip) < 0) return true;
  return false;
}

// Limits window depth at the ends whose depth clamp is on. With a range of 0.2 to 0.8, a depth of
// 1.5 becomes 0.8 when far clamping is on and stays 1.5 when near clamping alone is on.
float clamp_window_depth(const gl_context& ctx, float z) {
  const viewport_attrib& viewport = ctx.viewports[0];
  const bool near = ctx.transform.depth_clamp_near, far = ctx.transform.depth_clamp_far;
  // The negated comparison also sends a NaN depth to viewport.near.
  if (near && far) return !(z > viewport.near) ? viewport.near : std::min(viewport.far, z);
  if (near) return std::max(z, viewport.near);
  if (far) return std::min(z, viewport.far);
  return z;
}

// The secondary colour receives the specular sum only under GL_SEPARATE_SPECULAR_COLOR; otherwise
// its red, green and blue stay zero.
struct lit_colors {
  vec4f primary, secondary;
};

// The front face lit at `vertex` with the normal `n`, both in the space in which lighting is done.
lit_colors light_vertex(const lighting_state& lighting, const vec3f& vertex, const vec3f& n) {
  // The sum starts from the scene colour, so a vertex has a colour even with no light enabled.
  const vec4f base = scene_color(lighting, 0);
  vec3f diffuse = xyz(base), specular{0, 0, 0};
  const float shininess = lighting.material[MAT_ATTRIB_FRONT_SHININESS][0];
  for (const unsigned light : set_bits(lighting.enabled_lights)) {
    const light_parameters& source = lighting.sources[light];
    const light_placement& placement = lighting.placements[light];
    vec3f to_light;
    float attenuation = 1;
    // For a light that is not positional, the position serves as a direction shared by all
    // vertices, and distance plays no part in the attenuation.
    if (!source.is_positional()) {
      to_light = normalized(xyz(placement.position));
      if (source.is_spot()) {
        // to_light points at the light and spot_direction away from it, hence the minus sign: c is
        // 1 on the axis of the cone when both are unit vectors.
        const float c = -dot3(to_light, placement.spot_direction);
        attenuation = c > source.cos_cutoff ? std::pow(c, source.spot_exponent) : 0;
      }
    } else {
      to_light = minus(xyz(placement.position), vertex);
      const float d = std::sqrt(dot3(to_light, to_light));
      // A light practically at the vertex has no usable direction, so the division by a tiny
      // distance is skipped and to_light keeps its near-zero length.
      if (d > 1e-6f) to_light = times(to_light, 1 / d);
      const vec3f& k = source.attenuation;
      // The quadratic k0 + k1*d + k2*d*d in nested form. With k {1, 0, 0.25} and d = 2 it is 1 + 2
      // * (0 + 2 * 0.25) = 2, which gives an attenuation of 0.5.
      attenuation = 1 / (k[0] + d * (k[1] + d * k[2]));
      if (source.is_spot()) {
        const float c = -dot3(to_light, placement.spot_direction);
        // Outside the cone the light adds nothing, not even its ambient part.
        if (c < source.cos_cutoff) continue;
        attenuation *= std::pow(c, source.spot_exponent);
      }
    }
    // A light this faint is dropped whole, ambient included, before the costlier terms are worked
    // out.
    if (attenuation < 0.001f) continue;

    const vec3f ambient = xyz(light_product(lighting, light, MAT_ATTRIB_FRONT_AMBIENT));
    const float n_dot_l = dot3(n, to_light);
    // The surface faces away from the light, so the ambient part is all that the light adds.
    if (n_dot_l < 0) {
      diffuse = plus(diffuse, times(ambient, attenuation));
      continue;
    }
    vec3f diffuse_term = plus(ambient, times(xyz(light_product(lighting, light, MAT_ATTRIB_FRONT_DIFFUSE)), n_dot_l));
    vec3f specular_term{0, 0, 0};

    // The half vector lies between the directions to the light and to the viewer. A local viewer
    // sits at the origin, so subtracting the unit vertex vector adds the direction to the eye;
    // otherwise eye_z_direction stands for the viewer at every vertex.
    const vec3f half = lighting.model.local_viewer ? normalized(minus(to_light, normalized(vertex)))
                                                   : normalized(plus(to_light, lighting.eye_z_direction));
    if (const float n_dot_h = dot3(n, half); n_dot_h > 0) {
      const float s = std::pow(n_dot_h, shininess);
      if (s > 1e-10f) {
        const vec3f product = times(xyz(light_product(lighting, light, MAT_ATTRIB_FRONT_SPECULAR)), s);
        // Separate specular is kept apart for the secondary colour; in the single-colour model it
        // joins the diffuse sum here, before the attenuation is applied to both.
        if (lighting.model.color_control == GL_SEPARATE_SPECULAR_COLOR)
          specular_term = product;
        else
          diffuse_term = plus(diffuse_term, product);
      }
    }
    diffuse = plus(diffuse, times(diffuse_term, attenuation));
    specular = plus(specular, times(specular_term, attenuation));
  }
  // Alpha comes from the diffuse material alone and does not grow with the number of lights.
  const float alpha = clamp_unit(lighting.material[MAT_ATTRIB_FRONT_DIFFUSE][3]);
  return {clamped({diffuse[0], diffuse[1], diffuse[2], alpha}), clamped({specular[0], specular[1], specular[2], 1})};
}

// Replaces the coordinates whose texgen bit is set and leaves the others in texcoord as they came
// in. The eye and object positions are both needed because the mode is chosen for each coordinate
// separately.
void generate_texcoords(const fixed_function_texture_unit& unit, const vec4f& eye, const vec4f& object, const vec3f& n,
                        vec4f& texcoord) {
  // r is the view direction reflected about the normal. For eye {0, 0, -1} and n {0, 0, 1}, u is
  // {0, 0, -1}, the dot product is -1 and r is {0, 0, 1}; m is then 4, m_inverse is 0.25, and
  // sphere mapping gives 0.5 for S and T.
  const vec3f u = normalized(xyz(eye));
  const vec3f r = minus(u, times(n, 2 * dot3(n, u)));
  const float m = r[0] * r[0] + r[1] * r[1] + (r[2] + 1) * (r[2] + 1);
  // m is zero when r is {0, 0, -1}; the zero factor then puts the sphere map coordinates at 0.5
  // instead of dividing by zero.
  const float m_inverse = m > 0 ? 0.5f / std::sqrt(m) : 0;
  static const char* const bad_mode[] = {"Bad S texgen in compute_texgen()", "Bad T texgen in compute_texgen()",
                                         "Bad R texgen in compute_texgen()", "Bad Q texgen in compute_texgen()"};
  for (const unsigned coord : set_bits(unit.texgen_enabled)) {
    // texcoord has four components, so a higher bit ends the loop.
    if (coord >= 4) break;
    // In this switch continue means that the coordinate is done, while break leads to the report
    // below and ends generation for the unit.
    switch (unit.texgen[coord].mode) {
      case GL_EYE_LINEAR: texcoord[coord] = dot4(eye, unit.eye_planes[coord]); continue;
      case GL_OBJECT_LINEAR: texcoord[coord] = dot4(object, unit.object_planes[coord]); continue;
      case GL_SPHERE_MAP:
        // Sphere mapping yields two coordinates, S and T; the normal and reflection modes below
        // yield three, so Q cannot use any of them.
        if (coord < 2) {
          texcoord[coord] = r[coord] * m_inverse + 0.5f;
          continue;
        }
        break;
      case GL_NORMAL_MAP:
        if (coord < 3) {
          texcoord[coord] = n[coord];
          continue;
        }
        break;
      case GL_REFLECTION_MAP:
        if (coord < 3) {
          texcoord[coord] = r[coord];
          continue;
        }
        break;
    }
    report_implementation_problem("%s", bad_mode[coord]);
    return;
  }
}

// An explicit fog coordinate takes precedence over the distance that the caller has worked out.
float fog_distance(const gl_context& ctx, float otherwise) {
  return ctx.fog.coordinate_source == GL_FOG_COORDINATE ? current(ctx, VERT_ATTRIB_FOG)[0] : otherwise;
}

// Common end of the glRasterPos forms. The flushes come before update_state so that state they
// mark as new is derived in the same pass, ahead of the computation that relies on it.
void raster_pos(float x, float y, float z, float w) {
  gl_context& ctx = current_context();
  flush_vertices(ctx);
  flush_current(ctx);
  if (ctx.new_state) update_state(ctx);
  // A vertex program counts as the application's own unless ff_vertex_program_in_use is set; in
  // that case the CPU route is taken although a program is bound.
  if (!ctx.program.drawing_program[VORL_SHADER_VERTEX] || ctx.program.ff_vertex_program_in_use)
    return compute_raster_pos(ctx, {x, y, z, w});
  st_compute_raster_pos(ctx, {x, y, z, w});
}

// Stores a position already in window coordinates, so there is no clip test and the result is
// valid for any input.
void window_pos(gl_context& ctx, float x, float y, float z) {
  flush_vertices(ctx);
  ctx.changed_attrib_groups |= GL_CURRENT_BIT;
  flush_current(ctx);
  raster_position& raster = ctx.current.raster;
  const viewport_attrib& viewport = ctx.viewports[0];
  // z is clamped to 0..1 and mapped to the depth range. With a range of 0.2 to 0.8, z = 0.25 gives
  // 0.25 * 0.6 + 0.2 = 0.35, and z = 7 gives 0.8.
  raster.position = {x, y, clamp_unit(z) * (viewport.far - viewport.near) + viewport.near, 1};
  raster.valid = true;
  // No eye position exists here, so the distance is 0 unless the fog coordinate supplies it.
  raster.distance = fog_distance(ctx, 0);
  raster.color = clamped(current(ctx, VERT_ATTRIB_COLOR0));
  raster.secondary_color = clamped(current(ctx, VERT_ATTRIB_COLOR1));
  // The texture coordinates are copied without generation or texture matrix, unlike in
  // compute_raster_pos.
  for (unsigned unit = 0; unit < ctx.consts.max_texture_coord_units; ++unit)
    raster.texcoords[unit] = current(ctx, gl_vert_attrib(VERT_ATTRIB_TEX0 + unit));
  if (ctx.render_mode == GL_SELECT) update_hw_select_depth_range(ctx, raster.position[2]);
}

template <class T>
void window_pos(T x, T y, T z, T w) {
  gl_context& ctx = current_context();
  // The context argument selects the overload above. That one sets the fourth component to 1, so w
  // has to be stored after the call.
  window_pos(ctx, float(x), float(y), float(z));
  ctx.current.raster.position[3] = float(w);
}

}  // namespace

// Runs the vertex steps for one object-space point and fills ctx.current.raster.
void compute_raster_pos(gl_context& ctx, const vec4f& object) {
  ctx.changed_attrib_groups |= GL_CURRENT_BIT;

  const vec4f eye = transform_point(ctx.matrices.modelview.top.m, object);
  const vec4f clip = transform_point(ctx.matrices.projection.top.m, eye);
  raster_position& raster = ctx.current.raster;
  // A clipped point changes nothing but the valid flag; the colours, coordinates and position of
  // the last valid one remain in the record.
  if (is_clipped(ctx.transform, clip)) {
    raster.valid = false;
    return;
  }
  // A w of zero is treated as 1, which avoids the division.
  const float inverse_w = clip[3] != 0 ? 1 / clip[3] : 1;
  const viewport_transform viewport = get_viewport_transform(ctx.viewports[0], ctx.transform);
  // Perspective division, then viewport. For clip x = 1 and w = 2 with scale 400 and translation
  // 400, the window x is 1 * 0.5 * 400 + 400 = 600.
  for (unsigned i = 0; i < 3; ++i) raster.position[i] = clip[i] * inverse_w * viewport.scale[i] + viewport.translate[i];
  // Depth is limited after the viewport transform because the limits are window depths.
  raster.position[2] = clamp_window_depth(ctx, raster.position[2]);
  raster.position[3] = clip[3];
  raster.distance = fog_distance(ctx, std::sqrt(dot3(xyz(eye), xyz(eye))));

  // Lighting and texture coordinate generation take place in eye space, or in object space when nothing needs eye
  // coordinates; the vertex and the normal are then those of the same space.
  const bool in_eye_space = ctx.light.need_eye_coords;
  const gl_matrix& modelview = ctx.matrices.modelview.top;
  const vec3f normal = xyz(current(ctx, VERT_ATTRIB_NORMAL));
  const mat4f& inv = modelview.inv;
  // The normal goes through the transpose of the inverse modelview, which keeps it perpendicular
  // to the surface under uneven scaling. A scale of 2 in x makes inv[0] 0.5, so {1, 0, 0} becomes
  // {0.5, 0, 0}; its length is not restored here.
  const vec3f n = in_eye_space ? vec3f{inv[0] * normal[0] + inv[1] * normal[1] + inv[2] * normal[2],
                                       inv[4] * normal[0] + inv[5] * normal[1] + inv[6] * normal[2],
                                       inv[8] * normal[0] + inv[9] * normal[1] + inv[10] * normal[2]}
                               : normal;
  if (ctx.light.enabled) {
    const lit_colors lit = light_vertex(ctx.light, in_eye_space ? xyz(eye) : xyz(object), n);
    raster.color = lit.primary;
    raster.secondary_color = lit.secondary;
  } else {
    // Without lighting the current colours are taken over unclamped.
    raster.color = current(ctx, VERT_ATTRIB_COLOR0);
    raster.secondary_color = current(ctx, VERT_ATTRIB_COLOR1);
  }

  for (unsigned unit = 0; unit < ctx.consts.max_texture_coord_units; ++unit) {
    // A copy, so that generated coordinates do not alter the current attribute.
    vec4f texcoord = current(ctx, gl_vert_attrib(VERT_ATTRIB_TEX0 + unit));
    const fixed_function_texture_unit& ff = ctx.texture.fixed_function_units[unit];
    if (ff.texgen_enabled) generate_texcoords(ff, eye, object, n, texcoord);
    // The texture matrix comes after generation and thus applies to generated and supplied
    // coordinates alike.
    raster.texcoords[unit] = transform_point(texture_matrix(ctx, unit).m, texcoord);
  }
  // Set last, once the whole record belongs to the new point.
  raster.valid = true;
  if (ctx.render_mode == GL_SELECT) update_hw_select_depth_range(ctx, raster.position[2]);
}

// clang-format off
void glRasterPos2d(GLdouble x, GLdouble y) { raster_pos(float(x), float(y), 0, 1); }
// The forms with two coordinates supply z = 0 and w = 1, those with three supply w = 1.
void glRasterPos2f(GLfloat x, GLfloat y) { raster_pos(x, y, 0, 1); }
void glRasterPos2i(GLint x, GLint y) { raster_pos(float(x), float(y), 0, 1); }
void glRasterPos2s(GLshort x, GLshort y) { raster_pos(x, y, 0, 1); }
void glRasterPos3d(GLdouble x, GLdouble y, GLdouble z) { raster_pos(float(x), float(y), float(z), 1); }
void glRasterPos3f(GLfloat x, GLfloat y, GLfloat z) { raster_pos(x, y, z, 1); }
// Conversion to float rounds integers beyond 24 bits: 16777217 becomes 16777216. Shorts convert
// exactly.
void glRasterPos3i(GLint x, GLint y, GLint z) { raster_pos(float(x), float(y), float(z), 1); }
void glRasterPos3s(GLshort x, GLshort y, GLshort z) { raster_pos(x, y, z, 1); }
void glRasterPos4d(GLdouble x, GLdouble y, GLdouble z, GLdouble w) {
  raster_pos(float(x), float(y), float(z), float(w));
}
void glRasterPos4f(GLfloat x, GLfloat y, GLfloat z, GLfloat w) { raster_pos(x, y, z, w); }
void glRasterPos4i(GLint x, GLint y, GLint z, GLint w) { raster_pos(float(x), float(y), float(z), float(w)); }
void glRasterPos4s(GLshort x, GLshort y, GLshort z, GLshort w) { raster_pos(x, y, z, w); }
// A pointer form reads as many elements as the digit in its name and passes them to the scalar
// form.
void glRasterPos2dv(const GLdouble* v) { glRasterPos2d(v[0], v[1]); }
void glRasterPos2fv(const GLfloat* v) { glRasterPos2f(v[0], v[1]); }
void glRasterPos2iv(const GLint* v) { glRasterPos2i(v[0], v[1]); }
void glRasterPos2sv(const GLshort* v) { glRasterPos2s(v[0], v[1]); }
void glRasterPos3dv(const GLdouble* v) { glRasterPos3d(v[0], v[1], v[2]); }
void glRasterPos3fv(const GLfloat* v) { glRasterPos3f(v[0], v[1], v[2]); }
void glRasterPos3iv(const GLint* v) { glRasterPos3i(v[0], v[1], v[2]); }
void glRasterPos3sv(const GLshort* v) { glRasterPos3s(v[0], v[1], v[2]); }
void glRasterPos4dv(const GLdouble* v) { glRasterPos4d(v[0], v[1], v[2], v[3]); }
void glRasterPos4fv(const GLfloat* v) { glRasterPos4f(v[0], v[1], v[2], v[3]); }
void glRasterPos4iv(const GLint* v) { glRasterPos4i(v[0], v[1], v[2], v[3]); }
void glRasterPos4sv(const GLshort* v) { glRasterPos4s(v[0], v[1], v[2], v[3]); }

// The type is given explicitly because the literals 0 and 1 are ints and would conflict with the
// deduction of T from x and y.
void glWindowPos2d(GLdouble x, GLdouble y) { window_pos<GLdouble>(x, y, 0, 1); }
void glWindowPos2f(GLfloat x, GLfloat y) { window_pos<GLfloat>(x, y, 0, 1); }
void glWindowPos2i(GLint x, GLint y) { window_pos<GLint>(x, y, 0, 1); }
void glWindowPos2s(GLshort x, GLshort y) { window_pos<GLshort>(x, y, 0, 1); }
void glWindowPos3d(GLdouble x, GLdouble y, GLdouble z) { window_pos<GLdouble>(x, y, z, 1); }
void glWindowPos3f(GLfloat x, GLfloat y, GLfloat z) { window_pos<GLfloat>(x, y, z, 1); }
void glWindowPos3i(GLint x, GLint y, GLint z) { window_pos<GLint>(x, y, z, 1); }
void glWindowPos3s(GLshort x, GLshort y, GLshort z) { window_pos<GLshort>(x, y, z, 1); }
// w is stored beside the position and does not divide x, y or z.
void glWindowPos4dVORL(GLdouble x, GLdouble y, GLdouble z, GLdouble w) { window_pos<GLdouble>(x, y, z, w); }
void glWindowPos4fVORL(GLfloat x, GLfloat y, GLfloat z, GLfloat w) { window_pos<GLfloat>(x, y, z, w); }
void glWindowPos4iVORL(GLint x, GLint y, GLint z, GLint w) { window_pos<GLint>(x, y, z, w); }
void glWindowPos4sVORL(GLshort x, GLshort y, GLshort z, GLshort w) { window_pos<GLshort>(x, y, z, w); }
void glWindowPos2dv(const GLdouble* v) { glWindowPos2d(v[0], v[1]); }
void glWindowPos2fv(const GLfloat* v) { glWindowPos2f(v[0], v[1]); }
void glWindowPos2iv(const GLint* v) { glWindowPos2i(v[0], v[1]); }
void glWindowPos2sv(const GLshort* v) { glWindowPos2s(v[0], v[1]); }
void glWindowPos3dv(const GLdouble* v) { glWindowPos3d(v[0], v[1], v[2]); }
void glWindowPos3fv(const GLfloat* v) { glWindowPos3f(v[0], v[1], v[2]); }
void glWindowPos3iv(const GLint* v) { glWindowPos3i(v[0], v[1], v[2]); }
void glWindowPos3sv(const GLshort* v) { glWindowPos3s(v[0], v[1], v[2]); }
void glWindowPos4dvVORL(const GLdouble* v) { glWindowPos4dVORL(v[0], v[1], v[2], v[3]); }
void glWindowPos4fvVORL(const GLfloat* v) { glWindowPos4fVORL(v[0], v[1], v[2], v[3]); }
void glWindowPos4ivVORL(const GLint* v) { glWindowPos4iVORL(v[0], v[1], v[2], v[3]); }
void glWindowPos4svVORL(const GLshort* v) { glWindowPos4sVORL(v[0], v[1], v[2], v[3]); }
// clang-format on

}  // namespace brelind
