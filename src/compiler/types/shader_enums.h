// The small enumerations that every shader compiler and driver shares: stages, interpolation, scopes, memory access
// and execution modes. Their values are stored in serialised shaders.
#pragma once

#include <cstdint>

#include "util/enum_flags.h"

namespace brelind {

enum gl_shader_stage : int8_t {
  VORL_SHADER_NONE = -1,
  VORL_SHADER_VERTEX,
  VORL_SHADER_TESS_CTRL,
  VORL_SHADER_TESS_EVAL,
  VORL_SHADER_GEOMETRY,
  VORL_SHADER_FRAGMENT,
  VORL_SHADER_COMPUTE,
  VORL_SHADER_TASK,
  VORL_SHADER_MESH,
  VORL_SHADER_RAYGEN,
  VORL_SHADER_ANY_HIT,
  VORL_SHADER_CLOSEST_HIT,
  VORL_SHADER_MISS,
  VORL_SHADER_INTERSECTION,
  VORL_SHADER_CALLABLE,
  VORL_SHADER_KERNEL,
};

inline constexpr unsigned VORL_SHADER_STAGES = VORL_SHADER_COMPUTE + 1;  // the stages that OpenGL has
inline constexpr unsigned VORL_SHADER_MESH_STAGES = VORL_SHADER_MESH + 1;
inline constexpr unsigned VORL_ALL_SHADER_STAGES = VORL_SHADER_KERNEL + 1;

// The stages that OpenGL has, in pipeline order.
inline constexpr gl_shader_stage gl_shader_stages[VORL_SHADER_STAGES] = {VORL_SHADER_VERTEX,    VORL_SHADER_TESS_CTRL,
                                                                         VORL_SHADER_TESS_EVAL, VORL_SHADER_GEOMETRY,
                                                                         VORL_SHADER_FRAGMENT,  VORL_SHADER_COMPUTE};

constexpr uint32_t shader_stage_bit(gl_shader_stage stage) { return uint32_t{1} << stage; }
constexpr bool shader_stage_is_compute(gl_shader_stage stage) {
  return stage == VORL_SHADER_COMPUTE || stage == VORL_SHADER_KERNEL;
}
constexpr bool shader_stage_uses_workgroup(gl_shader_stage stage) {
  return shader_stage_is_compute(stage) || stage == VORL_SHADER_TASK || stage == VORL_SHADER_MESH;
}

const char* shader_stage_enum_name(int stage);  // "VORL_SHADER_TESS_CTRL"
const char* shader_stage_name(int stage);       // "tessellation control"
const char* shader_stage_abbrev(int stage);     // "TCS"

enum glsl_interp_mode : uint8_t {
  INTERP_MODE_NONE,
  INTERP_MODE_SMOOTH,
  INTERP_MODE_FLAT,
  INTERP_MODE_NOPERSPECTIVE,
  INTERP_MODE_EXPLICIT,
};
const char* interp_mode_name(unsigned mode);

enum glsl_precision : uint8_t { GLSL_PRECISION_NONE, GLSL_PRECISION_HIGH, GLSL_PRECISION_MEDIUM, GLSL_PRECISION_LOW };

// The invocations that a barrier synchronises or makes memory visible to, narrowest first.
enum shader_scope : uint8_t {
  SCOPE_NONE,
  SCOPE_INVOCATION,
  SCOPE_SUBGROUP,
  SCOPE_SHADER_CALL,
  SCOPE_WORKGROUP,
  SCOPE_QUEUE_FAMILY,
  SCOPE_DEVICE,
};
const char* scope_name(unsigned scope);

// Flags of a memory access or of a variable that is accessed.
enum gl_access_qualifier : uint32_t {
  ACCESS_NONE = 0,
  ACCESS_COHERENT = 1u << 0,
  ACCESS_RESTRICT = 1u << 1,
  ACCESS_VOLATILE = 1u << 2,
  ACCESS_NON_READABLE = 1u << 3,   // writeonly
  ACCESS_NON_WRITEABLE = 1u << 4,  // readonly
  ACCESS_NON_UNIFORM = 1u << 5,
  ACCESS_CAN_REORDER = 1u << 6,
  ACCESS_NON_TEMPORAL = 1u << 7,
  ACCESS_INCLUDE_HELPERS = 1u << 8,
  ACCESS_CAN_SPECULATE = 1u << 12,
  ACCESS_KEEP_SCALAR = 1u << 15,
};
BRELIND_ENUM_FLAGS(gl_access_qualifier);

enum tess_primitive_mode : uint8_t {
  TESS_PRIMITIVE_UNSPECIFIED,
  TESS_PRIMITIVE_TRIANGLES,
  TESS_PRIMITIVE_QUADS,
  TESS_PRIMITIVE_ISOLINES,
};

enum gl_tess_spacing : uint8_t {
  TESS_SPACING_UNSPECIFIED,
  TESS_SPACING_EQUAL,
  TESS_SPACING_FRACTIONAL_ODD,
  TESS_SPACING_FRACTIONAL_EVEN,
};

// What a fragment shader promises about the depth (or stencil reference) that it writes.
enum gl_frag_depth_layout : uint8_t {
  FRAG_DEPTH_LAYOUT_NONE,
  FRAG_DEPTH_LAYOUT_ANY,
  FRAG_DEPTH_LAYOUT_GREATER,
  FRAG_DEPTH_LAYOUT_LESS,
  FRAG_DEPTH_LAYOUT_UNCHANGED,
};

enum gl_derivative_group : uint8_t { DERIVATIVE_GROUP_NONE, DERIVATIVE_GROUP_QUADS, DERIVATIVE_GROUP_LINEAR };

// Values from 4 up require a subgroup of exactly that size.
enum gl_subgroup_size : uint8_t {
  SUBGROUP_SIZE_VARYING,
  SUBGROUP_SIZE_UNIFORM,
  SUBGROUP_SIZE_API_CONSTANT,
  SUBGROUP_SIZE_FULL_SUBGROUPS,
};

// The equations of KHR_blend_equation_advanced; a shader's `advanced_blend_modes` has bit n set for mode n.
enum gl_advanced_blend_mode : uint8_t {
  BLEND_NONE,
  BLEND_MULTIPLY,
  BLEND_SCREEN,
  BLEND_OVERLAY,
  BLEND_DARKEN,
  BLEND_LIGHTEN,
  BLEND_COLORDODGE,
  BLEND_COLORBURN,
  BLEND_HARDLIGHT,
  BLEND_SOFTLIGHT,
  BLEND_DIFFERENCE,
  BLEND_EXCLUSION,
  BLEND_HSL_HUE,
  BLEND_HSL_SATURATION,
  BLEND_HSL_COLOR,
  BLEND_HSL_LUMINOSITY,
};

// Depth, stencil, alpha and shadow comparisons, in the order of GL_NEVER to GL_ALWAYS.
enum compare_func : uint8_t {
  COMPARE_FUNC_NEVER,
  COMPARE_FUNC_LESS,
  COMPARE_FUNC_EQUAL,
  COMPARE_FUNC_LEQUAL,
  COMPARE_FUNC_GREATER,
  COMPARE_FUNC_NOTEQUAL,
  COMPARE_FUNC_GEQUAL,
  COMPARE_FUNC_ALWAYS,
};

// Bits of `shader_info::float_controls_execution_mode`.
enum float_mode : uint32_t {
  FLOAT_MODE_DEFAULT = 0,
  FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP16 = 1u << 0,
  FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP32 = 1u << 1,
  FLOAT_MODE_SIGNED_ZERO_PRESERVE_FP64 = 1u << 2,
  FLOAT_MODE_INF_PRESERVE_FP16 = 1u << 3,
  FLOAT_MODE_INF_PRESERVE_FP32 = 1u << 4,
  FLOAT_MODE_INF_PRESERVE_FP64 = 1u << 5,
  FLOAT_MODE_NAN_PRESERVE_FP16 = 1u << 6,
  FLOAT_MODE_NAN_PRESERVE_FP32 = 1u << 7,
  FLOAT_MODE_NAN_PRESERVE_FP64 = 1u << 8,
  FLOAT_MODE_DENORM_PRESERVE_FP16 = 1u << 9,
  FLOAT_MODE_DENORM_PRESERVE_FP32 = 1u << 10,
  FLOAT_MODE_DENORM_PRESERVE_FP64 = 1u << 11,
  FLOAT_MODE_FLUSH_DENORMS_FP16 = 1u << 12,
  FLOAT_MODE_FLUSH_DENORMS_FP32 = 1u << 13,
  FLOAT_MODE_FLUSH_DENORMS_FP64 = 1u << 14,
  FLOAT_MODE_ROUND_TO_EVEN_FP16 = 1u << 15,
  FLOAT_MODE_ROUND_TO_EVEN_FP32 = 1u << 16,
  FLOAT_MODE_ROUND_TO_EVEN_FP64 = 1u << 17,
  FLOAT_MODE_ROUND_TO_ZERO_FP16 = 1u << 18,
  FLOAT_MODE_ROUND_TO_ZERO_FP32 = 1u << 19,
  FLOAT_MODE_ROUND_TO_ZERO_FP64 = 1u << 20,
};

// Whether `modes` has, for floats of `bit_size`, the behaviour whose 16-bit flag is `fp16_flag`.
constexpr bool float_mode_has(uint32_t modes, float_mode fp16_flag, unsigned bit_size) {
  const bool is_float_size = bit_size == 16 || bit_size == 32 || bit_size == 64;
  return is_float_size && (modes & (fp16_flag * (bit_size / 16)));
}

}  // namespace brelind
