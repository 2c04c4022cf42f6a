// Every bit set that crosses the driver interface. Sets are passed and stored as plain unsigned integers.
#pragma once

#include <cstdint>

namespace brelind {

// The uses that a resource must allow.
enum pipe_bind_flags : uint32_t {
  PIPE_BIND_DEPTH_STENCIL = 1u << 0,
  PIPE_BIND_RENDER_TARGET = 1u << 1,
  PIPE_BIND_BLENDABLE = 1u << 2,  // only asked of is_format_supported
  PIPE_BIND_SAMPLER_VIEW = 1u << 3,
  PIPE_BIND_VERTEX_BUFFER = 1u << 4,
  PIPE_BIND_INDEX_BUFFER = 1u << 5,
  PIPE_BIND_CONSTANT_BUFFER = 1u << 6,
  PIPE_BIND_DISPLAY_TARGET = 1u << 7,  // shown through flush_frontbuffer
  PIPE_BIND_VERTEX_STATE = 1u << 8,    // a buffer of a pipe_vertex_state
  PIPE_BIND_STREAM_OUTPUT = 1u << 10,
  PIPE_BIND_CURSOR = 1u << 11,
  PIPE_BIND_GLOBAL = 1u << 13,  // set_global_binding
  PIPE_BIND_SHADER_BUFFER = 1u << 14,
  PIPE_BIND_SHADER_IMAGE = 1u << 15,
  PIPE_BIND_COMMAND_ARGS_BUFFER = 1u << 17,  // indirect draws and launches
  PIPE_BIND_QUERY_BUFFER = 1u << 18,
  PIPE_BIND_SCANOUT = 1u << 19,
  PIPE_BIND_SHARED = 1u << 20,  // may be exported through resource_get_handle
  PIPE_BIND_LINEAR = 1u << 21,
  PIPE_BIND_PROTECTED = 1u << 22,
  PIPE_BIND_SAMPLER_REDUCTION_MINMAX = 1u << 23,
  PIPE_BIND_PRIME_BLIT_DST = 1u << 24,  // receives copies for another device
  PIPE_BIND_USE_FRONT_RENDERING = 1u << 25,
  PIPE_BIND_CONST_BANDWIDTH = 1u << 26,
};

enum pipe_resource_flags : uint32_t {
  PIPE_RESOURCE_FLAG_MAP_PERSISTENT = 1u << 0,
  PIPE_RESOURCE_FLAG_MAP_COHERENT = 1u << 1,
  PIPE_RESOURCE_FLAG_TEXTURING_HINT = 1u << 2,  // sampled more often than rendered to
  PIPE_RESOURCE_FLAG_SPARSE = 1u << 3,
  PIPE_RESOURCE_FLAG_SINGLE_THREAD_USE = 1u << 4,  // its bookkeeping needs no lock
  PIPE_RESOURCE_FLAG_NO_CPU_COPY = 1u << 5,        // the threaded context keeps no copy of the contents
  PIPE_RESOURCE_FLAG_NO_OVERALLOCATION = 1u << 6,  // no padding after a buffer's last byte
  PIPE_RESOURCE_FLAG_PREFER_STAGING = 1u << 7,     // discarding maps go through a staging buffer
  PIPE_RESOURCE_FLAG_FIXED_STORAGE = 1u << 8,      // invalidation never replaces the storage
  PIPE_RESOURCE_FLAG_DRV_PRIV = 1u << 9,           // this bit and those above belong to the driver
};

enum pipe_map_flags : uint32_t {
  PIPE_MAP_NONE = 0,
  PIPE_MAP_READ = 1u << 0,
  PIPE_MAP_WRITE = 1u << 1,
  PIPE_MAP_READ_WRITE = PIPE_MAP_READ | PIPE_MAP_WRITE,
  PIPE_MAP_DIRECTLY = 1u << 2,        // fail rather than map a copy
  PIPE_MAP_DISCARD_RANGE = 1u << 3,   // the old contents of the box are not needed
  PIPE_MAP_DONTBLOCK = 1u << 4,       // fail rather than wait
  PIPE_MAP_UNSYNCHRONIZED = 1u << 5,  // do not wait for pending work
  PIPE_MAP_FLUSH_EXPLICIT = 1u << 6,  // only what transfer_flush_region names is written back
  PIPE_MAP_DISCARD_WHOLE_RESOURCE = 1u << 7,
  PIPE_MAP_PERSISTENT = 1u << 8,    // the resource is used while it is mapped
  PIPE_MAP_COHERENT = 1u << 9,      // and needs no barrier for that
  PIPE_MAP_THREAD_SAFE = 1u << 10,  // called from any thread; only with PIPE_MAP_UNSYNCHRONIZED
  PIPE_MAP_DEPTH_ONLY = 1u << 11,
  PIPE_MAP_STENCIL_ONLY = 1u << 12,
  PIPE_MAP_ONCE = 1u << 13,     // not worth keeping mapped
  PIPE_MAP_DRV_PRV = 1u << 14,  // this bit and those above belong to the driver and the threaded context
};

enum pipe_clear_flags : uint32_t {
  PIPE_CLEAR_DEPTH = 1u << 0,
  PIPE_CLEAR_STENCIL = 1u << 1,
  PIPE_CLEAR_COLOR0 = 1u << 2,  // shifted left by the index of the colour buffer
  PIPE_CLEAR_COLOR = 0xffu * PIPE_CLEAR_COLOR0,
  PIPE_CLEAR_DEPTHSTENCIL = PIPE_CLEAR_DEPTH | PIPE_CLEAR_STENCIL,
};

// The channels that a blend state writes or a blit copies.
enum pipe_channel_mask : uint8_t {
  PIPE_MASK_R = 1u << 0,
  PIPE_MASK_G = 1u << 1,
  PIPE_MASK_B = 1u << 2,
  PIPE_MASK_A = 1u << 3,
  PIPE_MASK_Z = 1u << 4,
  PIPE_MASK_S = 1u << 5,
  PIPE_MASK_RGB = PIPE_MASK_R | PIPE_MASK_G | PIPE_MASK_B,
  PIPE_MASK_RGBA = PIPE_MASK_RGB | PIPE_MASK_A,
  PIPE_MASK_ZS = PIPE_MASK_Z | PIPE_MASK_S,
  PIPE_MASK_RGBAZS = PIPE_MASK_RGBA | PIPE_MASK_ZS,
};

enum pipe_flush_flags : uint32_t {
  PIPE_FLUSH_END_OF_FRAME = 1u << 0,
  PIPE_FLUSH_DEFERRED = 1u << 1,     // the work may wait until somebody waits for the fence
  PIPE_FLUSH_FENCE_FD = 1u << 2,     // the fence will be given to fence_get_fd
  PIPE_FLUSH_ASYNC = 1u << 3,        // the call may return before the work is submitted
  PIPE_FLUSH_HINT_FINISH = 1u << 4,  // the caller will wait for the work next
};

// The later uses that must see what shaders have written so far.
enum pipe_barrier_flags : uint32_t {
  PIPE_BARRIER_MAPPED_BUFFER = 1u << 0,
  PIPE_BARRIER_SHADER_BUFFER = 1u << 1,
  PIPE_BARRIER_QUERY_BUFFER = 1u << 2,
  PIPE_BARRIER_VERTEX_BUFFER = 1u << 3,
  PIPE_BARRIER_INDEX_BUFFER = 1u << 4,
  PIPE_BARRIER_CONSTANT_BUFFER = 1u << 5,
  PIPE_BARRIER_INDIRECT_BUFFER = 1u << 6,
  PIPE_BARRIER_TEXTURE = 1u << 7,
  PIPE_BARRIER_IMAGE = 1u << 8,
  PIPE_BARRIER_FRAMEBUFFER = 1u << 9,
  PIPE_BARRIER_STREAMOUT_BUFFER = 1u << 10,
  PIPE_BARRIER_GLOBAL_BUFFER = 1u << 11,
  PIPE_BARRIER_UPDATE_BUFFER = 1u << 12,
  PIPE_BARRIER_UPDATE_TEXTURE = 1u << 13,
  PIPE_BARRIER_UPDATE = PIPE_BARRIER_UPDATE_BUFFER | PIPE_BARRIER_UPDATE_TEXTURE,
  PIPE_BARRIER_ALL = (1u << 14) - 1,
};

// The later reads that must see what has been rendered so far.
enum pipe_texture_barrier_flags : uint32_t {
  PIPE_TEXTURE_BARRIER_SAMPLER = 1u << 0,
  PIPE_TEXTURE_BARRIER_FRAMEBUFFER = 1u << 1,  // framebuffer fetch
};

// For context_create. A driver may ignore any of them.
enum pipe_context_flags : uint32_t {
  PIPE_CONTEXT_COMPUTE_ONLY = 1u << 0,
  PIPE_CONTEXT_DEBUG = 1u << 1,
  PIPE_CONTEXT_ROBUST_BUFFER_ACCESS = 1u << 2,
  PIPE_CONTEXT_PREFER_THREADED = 1u << 3,
  PIPE_CONTEXT_HIGH_PRIORITY = 1u << 4,
  PIPE_CONTEXT_LOW_PRIORITY = 1u << 5,
  PIPE_CONTEXT_LOSE_CONTEXT_ON_RESET = 1u << 6,
  PIPE_CONTEXT_PROTECTED = 1u << 7,
  PIPE_CONTEXT_GLES = 1u << 8,  // serves OpenGL ES 2 or 3
  PIPE_CONTEXT_REALTIME_PRIORITY = 1u << 10,
};

enum pipe_image_access : uint16_t {
  PIPE_IMAGE_ACCESS_READ = 1u << 0,
  PIPE_IMAGE_ACCESS_WRITE = 1u << 1,
  PIPE_IMAGE_ACCESS_READ_WRITE = PIPE_IMAGE_ACCESS_READ | PIPE_IMAGE_ACCESS_WRITE,
  PIPE_IMAGE_ACCESS_COHERENT = 1u << 2,
  PIPE_IMAGE_ACCESS_VOLATILE = 1u << 3,
};

// What the other side will do with an imported or exported handle.
enum pipe_handle_usage : uint32_t {
  PIPE_HANDLE_USAGE_EXPLICIT_FLUSH = 1u << 0,  // flush_resource is called before each hand-over
  PIPE_HANDLE_USAGE_FRAMEBUFFER_WRITE = 1u << 1,
  PIPE_HANDLE_USAGE_SHADER_WRITE = 1u << 2,
};

// For get_query_result_resource.
enum pipe_query_flags : uint32_t {
  PIPE_QUERY_WAIT = 1u << 0,
  PIPE_QUERY_PARTIAL = 1u << 1,  // an unfinished result may be written
};

// For dump_debug_state.
enum pipe_dump_flags : uint32_t {
  PIPE_DUMP_DEVICE_STATUS = 1u << 0,
};

}  // namespace brelind
