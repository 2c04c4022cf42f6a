// pipe_context: the rendering half of the driver interface, one for each GL context and used by one thread at a time.
// A driver's context derives from it and fills in the operations, which context_operations.inc describes. Its state
// objects and shaders cross it as the typed handles of state_handle.h.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string_view>

#include "pipe/interface/draw.h"
#include "pipe/interface/query.h"
#include "pipe/interface/resource.h"
#include "pipe/interface/shader.h"
#include "pipe/interface/state.h"
#include "pipe/interface/state_handle.h"
#include "util/debug/debug_callback.h"

namespace brelind {

struct driver_log_context;
struct fence_handle;
struct pipe_video_buffer;
struct pipe_video_codec;
struct upload_mgr;
struct vertex_buffer_translator;

struct pipe_device_reset_callback {
  void (*reset)(void* data, pipe_reset_status status);
  void* data;
};

struct pipe_context {
  pipe_screen* screen = nullptr;
  void* priv = nullptr;  // the argument of context_create; in a wrapper, the context that it wraps
  void* draw = nullptr;  // the driver's draw module, for the pipeline stages that intercept its state operations
  vertex_buffer_translator* vbuf = nullptr;  // set by the CSO context while it translates vertices; not the driver's

  // Made and destroyed by the driver. They may be one and the same.
  upload_mgr* stream_uploader = nullptr;
  upload_mgr* const_uploader = nullptr;

  debug_callback debug{};

#define OPERATION(result, name, ...) result (*name)(pipe_context * pipe __VA_OPT__(, ) __VA_ARGS__) = nullptr;
#define OPTIONAL_OPERATION OPERATION
#include "pipe/interface/context_operations.inc"
#undef OPTIONAL_OPERATION
#undef OPERATION
};

// Calls `visitor.operator()<&pipe_context::name, presence>("name")` for each operation, so that a wrapper can be one
// template.
template <class Visitor>
constexpr void for_each_context_operation(Visitor&& visitor) {
#define OPERATION(result, name, ...) \
  visitor.template operator()<&pipe_context::name, operation_presence::required>(#name);
#define OPTIONAL_OPERATION(result, name, ...) \
  visitor.template operator()<&pipe_context::name, operation_presence::optional>(#name);
#include "pipe/interface/context_operations.inc"
#undef OPTIONAL_OPERATION
#undef OPERATION
}

// A set_debug_callback that keeps the record in pipe_context::debug.
inline void util_default_set_debug_callback(pipe_context* pipe, const debug_callback* callback) {
  pipe->debug = callback ? *callback : debug_callback{};
}

// A get_sample_position that answers with the standard sample locations.
void util_default_sample_position(pipe_context* pipe, unsigned sample_count, unsigned sample_index, float* out_value);

}  // namespace brelind
