// References to the GL state that programs read: matrices, lights, fog and the like.
// A reference is four tokens: a kind, then the arguments noted beside that kind, then zeros.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "compiler/program/state_changes.h"

namespace brelind {

enum state_token : int16_t {
  STATE_VAR_NONE,
  STATE_VAR_MATERIAL,                 // material attribute
  STATE_VAR_LIGHT,                    // light, STATE_VAR_AMBIENT to STATE_VAR_SPOT_CUTOFF
  STATE_VAR_LIGHT_ARRAY,              // first float of the lights' parameters, count
  STATE_VAR_LIGHT_ATTENUATION_ARRAY,  // first light, count
  STATE_VAR_LIGHTMODEL_AMBIENT,
  STATE_VAR_LIGHTMODEL_SCENECOLOR,    // 0 front or 1 back
  STATE_VAR_LIGHTPROD,                // light, material attribute
  STATE_VAR_LIGHTPROD_ARRAY_FRONT,    // first light, count
  STATE_VAR_LIGHTPROD_ARRAY_BACK,     // first light, count
  STATE_VAR_LIGHTPROD_ARRAY_TWOSIDE,  // first light, count
  STATE_VAR_TEXGEN,                   // unit, STATE_VAR_TEXGEN_EYE_S to STATE_VAR_TEXGEN_OBJECT_Q
  STATE_VAR_TEXENV_COLOR,             // unit
  STATE_VAR_FOG_COLOR,
  STATE_VAR_FOG_PARAMS,
  STATE_VAR_CLIP_PLANE,  // plane; in eye coordinates
  STATE_VAR_POINT_SIZE,
  STATE_VAR_POINT_ATTENUATION,

  // Matrices take the texture unit or program matrix (else 0), the first row and the last row.
  STATE_VAR_MODELVIEW_MATRIX,
  STATE_VAR_MODELVIEW_MATRIX_INVERSE,
  STATE_VAR_MODELVIEW_MATRIX_TRANSPOSE,
  STATE_VAR_MODELVIEW_MATRIX_INVTRANS,
  STATE_VAR_PROJECTION_MATRIX,
  STATE_VAR_PROJECTION_MATRIX_INVERSE,
  STATE_VAR_PROJECTION_MATRIX_TRANSPOSE,
  STATE_VAR_PROJECTION_MATRIX_INVTRANS,
  STATE_VAR_MVP_MATRIX,
  STATE_VAR_MVP_MATRIX_INVERSE,
  STATE_VAR_MVP_MATRIX_TRANSPOSE,
  STATE_VAR_MVP_MATRIX_INVTRANS,
  STATE_VAR_TEXTURE_MATRIX,
  STATE_VAR_TEXTURE_MATRIX_INVERSE,
  STATE_VAR_TEXTURE_MATRIX_TRANSPOSE,
  STATE_VAR_TEXTURE_MATRIX_INVTRANS,
  STATE_VAR_PROGRAM_MATRIX,
  STATE_VAR_PROGRAM_MATRIX_INVERSE,
  STATE_VAR_PROGRAM_MATRIX_TRANSPOSE,
  STATE_VAR_PROGRAM_MATRIX_INVTRANS,

  STATE_VAR_NUM_SAMPLES,
  STATE_VAR_DEPTH_RANGE,
  STATE_VAR_FRAGMENT_PROGRAM_ENV,          // parameter
  STATE_VAR_FRAGMENT_PROGRAM_ENV_ARRAY,    // first parameter, count
  STATE_VAR_FRAGMENT_PROGRAM_LOCAL,        // parameter
  STATE_VAR_FRAGMENT_PROGRAM_LOCAL_ARRAY,  // first parameter, count
  STATE_VAR_VERTEX_PROGRAM_ENV,            // parameter
  STATE_VAR_VERTEX_PROGRAM_ENV_ARRAY,      // first parameter, count
  STATE_VAR_VERTEX_PROGRAM_LOCAL,          // parameter
  STATE_VAR_VERTEX_PROGRAM_LOCAL_ARRAY,    // first parameter, count
  STATE_VAR_NORMAL_SCALE_EYESPACE,
  STATE_VAR_CURRENT_ATTRIB,                // gl_vert_attrib
  STATE_VAR_CURRENT_ATTRIB_MAYBE_CLAMPED,  // gl_vert_attrib
  STATE_VAR_NORMAL_SCALE,
  STATE_VAR_FOG_PARAMS_OPTIMIZED,
  STATE_VAR_POINT_SIZE_CLAMPED,
  STATE_VAR_LIGHT_SPOT_DIR_NORMALIZED,        // light
  STATE_VAR_LIGHT_POSITION,                   // light
  STATE_VAR_LIGHT_POSITION_ARRAY,             // first light, count
  STATE_VAR_LIGHT_POSITION_NORMALIZED,        // light
  STATE_VAR_LIGHT_POSITION_NORMALIZED_ARRAY,  // first light, count
  STATE_VAR_LIGHT_HALF_VECTOR,                // light
  STATE_VAR_PIXEL_SCALE,
  STATE_VAR_PIXEL_BIAS,
  STATE_VAR_FB_SIZE,
  STATE_VAR_FB_WPOS_Y_TRANSFORM,
  STATE_VAR_FB_PNTC_Y_TRANSFORM,
  STATE_VAR_TCS_PATCH_VERTICES_IN,
  STATE_VAR_TES_PATCH_VERTICES_IN,
  STATE_VAR_ADVANCED_BLENDING_MODE,
  STATE_VAR_ALPHA_REF,
  STATE_VAR_CLIP_INTERNAL,          // plane; in clip coordinates
  STATE_VAR_ATOMIC_COUNTER_OFFSET,  // binding
  STATE_VAR_DRIVER_INTERNAL,

  // Not kinds, but arguments of some.
  STATE_VAR_AMBIENT,
  STATE_VAR_DIFFUSE,
  STATE_VAR_SPECULAR,
  STATE_VAR_POSITION,
  STATE_VAR_HALF_VECTOR,
  STATE_VAR_SPOT_DIRECTION,
  STATE_VAR_ATTENUATION,
  STATE_VAR_SPOT_CUTOFF,
  STATE_VAR_EMISSION,
  STATE_VAR_SHININESS,
  STATE_VAR_TEXGEN_EYE_S,
  STATE_VAR_TEXGEN_EYE_T,
  STATE_VAR_TEXGEN_EYE_R,
  STATE_VAR_TEXGEN_EYE_Q,
  STATE_VAR_TEXGEN_OBJECT_S,
  STATE_VAR_TEXGEN_OBJECT_T,
  STATE_VAR_TEXGEN_OBJECT_R,
  STATE_VAR_TEXGEN_OBJECT_Q,
};

// The material attributes that references name. A back attribute follows its front one.
enum material_attrib : uint8_t {
  MAT_ATTRIB_FRONT_AMBIENT,
  MAT_ATTRIB_BACK_AMBIENT,
  MAT_ATTRIB_FRONT_DIFFUSE,
  MAT_ATTRIB_BACK_DIFFUSE,
  MAT_ATTRIB_FRONT_SPECULAR,
  MAT_ATTRIB_BACK_SPECULAR,
  MAT_ATTRIB_FRONT_EMISSION,
  MAT_ATTRIB_BACK_EMISSION,
  MAT_ATTRIB_FRONT_SHININESS,
  MAT_ATTRIB_BACK_SHININESS,
  MAT_ATTRIB_FRONT_INDEXES,
  MAT_ATTRIB_BACK_INDEXES,
  MAT_ATTRIB_MAX,
};

using state_tokens = std::array<int16_t, 4>;

constexpr state_tokens make_state_tokens(int kind, int first = 0, int second = 0, int third = 0) {
  return {int16_t(kind), int16_t(first), int16_t(second), int16_t(third)};
}

// The state_change flags after which the value has to be fetched again.
uint32_t make_state_flags(const state_tokens& tokens);

// The 32-bit values in one element of the reference.
constexpr unsigned state_value_size(const state_tokens& tokens) {
  return tokens[0] == STATE_VAR_LIGHT && tokens[2] == STATE_VAR_SPOT_CUTOFF ? 1 : 4;
}

// Such as "state.matrix.mvp.row[0..3]".
std::string program_state_string(const state_tokens& tokens);

}  // namespace brelind
