// Lighting parameters, products and the derived lighting state, whose record is in gl/records/state/light.h.
#pragma once

#include "gl/records/state/light.h"

namespace brelind {

// The material attributes that a face and a parameter name select. 0 after recording an error.
uint32_t material_face_bits(gl_context& ctx, GLenum face, GLenum pname, uint32_t legal, const char* caller);

// How many values a parameter of glLight takes; 0 for what is none.
unsigned light_parameter_size(GLenum pname);

// A light's colour times the material attribute of the same kind, with the material's alpha.
vec4f light_product(const lighting_state& lighting, unsigned light, unsigned attrib);

// The emitted and the ambient light of a face (0 front, 1 back), with its diffuse alpha.
vec4f scene_color(const lighting_state& lighting, unsigned face);

// Steps of update_state. The result of the first is further changes.
uint32_t update_lighting_flags(gl_context& ctx);

// Chooses between lighting in eye and in object space. True when the choice has changed.
bool update_lighting_state(gl_context& ctx, uint32_t changes);

}  // namespace brelind
