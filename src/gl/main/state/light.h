// The lighting group: lights, light model and materials,
// with the shade model and the provoking vertex.
#pragma once

#include "compiler/program/state_changes.h"
#include "gl/main/state/matrix.h"
#include "khronos/gl.h"

namespace brelind {

struct gl_context;

struct light_model {
  bool two_side = false;
};

struct lighting_state {
  light_model model;
  GLenum16 shade_model = GL_SMOOTH, provoking_vertex = GL_LAST_VERTEX_CONVENTION;
  bool enabled = false;
  uint32_t enabled_lights = 0;
  bool color_material_enabled = false;
  GLenum16 clamp_vertex_color = GL_TRUE;
  bool effective_clamp_vertex_color = true;  // kept by update_clamp_vertex_color
};

// Copies a colour into the material attributes that glColorMaterial has selected.
void apply_color_material(gl_context& ctx, const vec4f& color);

// Recomputes what follows from the lights and materials. The result is further changes.
uint32_t update_material_derived(gl_context& ctx);
// Chooses between lighting in eye and in object space. True when the choice has changed.
bool update_lighting_state(gl_context& ctx, uint32_t changes);

}  // namespace brelind
