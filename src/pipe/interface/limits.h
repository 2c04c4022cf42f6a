// The sizes of the driver interface's fixed arrays. A driver's capabilities never exceed them.
#pragma once

#include <cstdint>

namespace brelind {

inline constexpr unsigned PIPE_SHADER_TYPES = 8;  // VORL_SHADER_VERTEX to VORL_SHADER_MESH

inline constexpr unsigned PIPE_MAX_ATTRIBS = 32;  // vertex elements, and vertex buffers
inline constexpr unsigned PIPE_MAX_CLIP_PLANES = 8;
inline constexpr unsigned PIPE_MAX_COLOR_BUFS = 8;
inline constexpr unsigned PIPE_MAX_VIEWPORTS = 16;
inline constexpr unsigned PIPE_MAX_WINDOW_RECTANGLES = 8;
inline constexpr unsigned PIPE_MAX_TEXTURE_LEVELS = 16;
inline constexpr unsigned PIPE_MAX_SAMPLE_LOCATION_GRID_SIZE = 4;
inline constexpr unsigned PIPE_MAX_SO_BUFFERS = 4;
inline constexpr unsigned PIPE_MAX_SO_OUTPUTS = 128;
inline constexpr unsigned PIPE_MAX_VERTEX_STREAMS = 4;
inline constexpr unsigned PIPE_MAX_HW_ATOMIC_BUFFERS = 32;

// Of one shader stage.
inline constexpr unsigned PIPE_MAX_CONSTANT_BUFFERS = 32;
inline constexpr unsigned PIPE_MAX_SAMPLERS = 32;
inline constexpr unsigned PIPE_MAX_SHADER_SAMPLER_VIEWS = 128;
inline constexpr unsigned PIPE_MAX_SHADER_BUFFERS = 32;
inline constexpr unsigned PIPE_MAX_SHADER_IMAGES = 64;
inline constexpr unsigned PIPE_MAX_SHADER_INPUTS = 80;
inline constexpr unsigned PIPE_MAX_SHADER_OUTPUTS = 80;

inline constexpr unsigned PIPE_UUID_SIZE = 16;
inline constexpr unsigned PIPE_LUID_SIZE = 8;

inline constexpr uint64_t PIPE_TIMEOUT_INFINITE = ~uint64_t{0};

}  // namespace brelind
