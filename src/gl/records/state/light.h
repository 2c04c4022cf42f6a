// The lighting group: lights, light model and materials,
// with the shade model and the provoking vertex.
#pragma once

#include "compiler/program/gl_maxima.h"
#include "compiler/program/state_tokens.h"
#include "gl/records/state/matrix.h"
#include "khronos/gl.h"

namespace brelind {

struct gl_context;

inline constexpr float NO_SPOT_CUTOFF = 180;

// As glLight has set them, in eye coordinates. Programs read the lights' records as one array of floats.
struct light_parameters {
  bool is_spot() const { return spot_cutoff != NO_SPOT_CUTOFF; }
  bool is_positional() const { return position[3] != 0; }
  bool is_attenuated() const { return attenuation != vec3f{1, 0, 0}; }

  std::array<vec4f, 3> color{{{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}}};  // ambient, diffuse, specular
  vec4f position{0, 0, 1, 0};
  vec4f half_vector{0, 0, 1, 1};  // for an infinite viewer
  vec3f spot_direction{0, 0, -1};
  float cos_cutoff = 0;        // never negative
  vec3f attenuation{1, 0, 0};  // constant, linear, quadratic
  float spot_exponent = 0;
  float spot_cutoff = NO_SPOT_CUTOFF;  // degrees
};
static_assert(sizeof(light_parameters) == 29 * sizeof(float));

// An enabled light in the space in which lighting is done. Kept by update_lighting_state.
struct light_placement {
  vec4f position{};        // divided by its w, if it is positional
  vec3f spot_direction{};  // normalised
};

struct light_model {
  vec4f ambient{0.2f, 0.2f, 0.2f, 1};
  bool local_viewer = false, two_side = false;
  GLenum16 color_control = GL_SINGLE_COLOR;
};

// Masks of material attributes have bit n for material_attrib n.
inline constexpr uint32_t MAT_BITS_FRONT = 0x555, MAT_BITS_BACK = 0xaaa;
inline constexpr uint32_t MAT_BITS_ALL = MAT_BITS_FRONT | MAT_BITS_BACK;
constexpr uint32_t both_faces(material_attrib front) { return 3u << front; }

struct lighting_state {
  std::array<light_parameters, MAX_LIGHTS> sources;
  light_model model;
  std::array<vec4f, MAT_ATTRIB_MAX> material{};  // call flush_current before reading it
  GLenum16 shade_model = GL_SMOOTH, provoking_vertex = GL_LAST_VERTEX_CONVENTION;
  bool enabled = false;
  uint32_t enabled_lights = 0;
  bool color_material_enabled = false;
  GLenum16 color_material_face = GL_FRONT_AND_BACK, color_material_mode = GL_AMBIENT_AND_DIFFUSE;
  uint32_t color_material_mask = both_faces(MAT_ATTRIB_FRONT_AMBIENT) | both_faces(MAT_ATTRIB_FRONT_DIFFUSE);
  GLenum16 clamp_vertex_color = GL_TRUE;
  bool effective_clamp_vertex_color = true;  // kept by update_clamp_vertex_color

  // Kept by update_lighting_flags: the result depends on where the vertex is, so it is lit in eye space.
  bool needs_vertex_position = false;

  // Kept by update_lighting_state. Without eye coordinates, the lights are brought into object space.
  bool need_eye_coords = false;  // for lighting, texture coordinate generation or point attenuation
  vec3f eye_z_direction{0, 0, 1};
  float normal_scale = 1, normal_scale_eye_space = 1;  // what GL_RESCALE_NORMAL multiplies by
  std::array<light_placement, MAX_LIGHTS> placements;
};

// Copies a colour into the material attributes that glColorMaterial has selected.
void apply_color_material(gl_context& ctx, const vec4f& color);

}  // namespace brelind
