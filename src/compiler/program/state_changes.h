// The groups of GL state whose changes make derived state, or the state values in a parameter list, stale.
#pragma once

#include <cstdint>

namespace brelind {

enum state_change : uint32_t {
  STATE_MODELVIEW = 1u << 0,
  STATE_PROJECTION = 1u << 1,
  STATE_TEXTURE_MATRIX = 1u << 2,
  STATE_COLOR = 1u << 3,      // the alpha test and advanced blending
  STATE_EYE_SPACE = 1u << 5,  // whether lighting and point attenuation need eye coordinates
  STATE_FOG = 1u << 6,
  STATE_HINT = 1u << 7,
  STATE_LIGHT = 1u << 8,  // the values of the lights and the light model
  STATE_PIXEL = 1u << 10,
  STATE_POINT = 1u << 11,
  STATE_TEXTURE_OBJECT = 1u << 16,
  STATE_TRANSFORM = 1u << 17,
  STATE_VIEWPORT = 1u << 18,
  STATE_TEXTURE_STATE = 1u << 19,    // the enables, environments and generation of the units
  STATE_LIGHTING_ENABLE = 1u << 20,  // also the shade model, provoking vertex and two-sided lighting
  STATE_RENDERMODE = 1u << 21,
  STATE_BUFFERS = 1u << 22,  // framebuffer bindings, draw and read buffers
  STATE_CURRENT_ATTRIB = 1u << 23,
  STATE_MULTISAMPLE = 1u << 24,
  STATE_PROGRAM_MATRIX = 1u << 25,
  STATE_PROGRAM = 1u << 26,
  STATE_PROGRAM_CONSTANTS = 1u << 27,
  STATE_FF_VERTEX_PROGRAM = 1u << 28,
  STATE_FRAG_CLAMP = 1u << 29,
  STATE_MATERIAL = 1u << 30,
  STATE_FF_FRAGMENT_PROGRAM = 1u << 31,
  STATE_ALL = ~0u,
};

}  // namespace brelind
