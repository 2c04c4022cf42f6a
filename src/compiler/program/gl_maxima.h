// The sizes of the GL layer's fixed arrays. No limit in context_constants exceeds its counterpart here.
#pragma once

#include "compiler/types/shader_enums.h"

namespace brelind {

// Counts the full mipmap chain down to 1x1: 15 levels halve 16384, the size below, to 1.
inline constexpr unsigned MAX_TEXTURE_LEVELS = 15;
inline constexpr unsigned MAX_TEXTURE_SIZE = 1u << (MAX_TEXTURE_LEVELS - 1);
inline constexpr unsigned MAX_TEXTURE_COORD_UNITS = 8;
// gl_program keeps its sets of samplers in 32-bit masks, one bit each, so a larger value needs
// wider masks.
inline constexpr unsigned MAX_SAMPLERS = 32;  // of one stage
// Unit numbers are stored as uint8_t in sampler_units, so this product may not exceed 256, which
// 32 samplers reach at eight stages.
inline constexpr unsigned MAX_COMBINED_TEXTURE_IMAGE_UNITS = MAX_SAMPLERS * VORL_SHADER_STAGES;
inline constexpr unsigned MAX_IMAGE_UNIFORMS = 32;  // of one stage
// Image units are stored in uint8_t as well, so the same bound of 256 holds here.
inline constexpr unsigned MAX_IMAGE_UNITS = MAX_IMAGE_UNIFORMS * VORL_SHADER_STAGES;

inline constexpr unsigned MAX_UNIFORM_BUFFERS = 15;  // of one stage
inline constexpr unsigned MAX_COMBINED_UNIFORM_BUFFERS = MAX_UNIFORM_BUFFERS * VORL_SHADER_STAGES;
inline constexpr unsigned MAX_COMBINED_SHADER_STORAGE_BUFFERS = 96;
inline constexpr unsigned MAX_COMBINED_ATOMIC_BUFFERS = 90;
inline constexpr unsigned MAX_ATOMIC_COUNTERS = 4096;
inline constexpr unsigned ATOMIC_COUNTER_SIZE = 4;  // bytes
// Equals 4096 vec4s of four components.
inline constexpr unsigned MAX_UNIFORM_COMPONENTS = 16384;
inline constexpr unsigned MAX_SUBROUTINES = 256;
inline constexpr unsigned MAX_SUBROUTINE_UNIFORM_LOCATIONS = 1024;

inline constexpr unsigned MAX_VERTEX_GENERIC_ATTRIBS = 16;
inline constexpr unsigned MAX_VARYING = 32;
inline constexpr unsigned MAX_FEEDBACK_BUFFERS = 4;
inline constexpr unsigned MAX_VERTEX_STREAMS = 4;

inline constexpr unsigned MAX_DRAW_BUFFERS = 8;
inline constexpr unsigned MAX_COLOR_ATTACHMENTS = 8;
inline constexpr unsigned MAX_VIEWPORTS = 16;
inline constexpr unsigned MAX_WINDOW_RECTANGLES = 8;
inline constexpr unsigned MAX_CLIP_PLANES = 8;
inline constexpr unsigned MAX_LIGHTS = 8;
inline constexpr unsigned MAX_MULTISAMPLE_MODES = 40;

inline constexpr unsigned MAX_PROGRAM_MATRICES = 8;
inline constexpr unsigned MAX_PROGRAM_MATRIX_STACK_DEPTH = 4;
// Operand indices are int16_t, so a parameter array has to stay below 32768 entries to be
// addressable.
inline constexpr unsigned MAX_PROGRAM_LOCAL_PARAMS = 4096;
inline constexpr unsigned MAX_PROGRAM_ENV_PARAMS = 256;

}  // namespace brelind
