// The trace screen and trace context records, which the screen and context wrappers share.
#pragma once

#include <unordered_map>

#include "pipe/interface/owner_ptr.h"
#include "pipe/interface/video.h"
#include "pipe/trace/trace.h"
#include "util/memory/ref.h"

namespace brelind {

struct trace_screen : pipe_screen {
  pipe_screen_ptr wrapped;
  bool trace_threaded_context = false;
  // The threaded context's own busy test, kept by trace_wrap_threaded_context.
  bool (*saved_resource_busy)(pipe_screen*, pipe_resource*, uint32_t) = nullptr;
};

struct trace_context : pipe_context {
  pipe_context_ptr driver;
  // Set when a threaded context drives this context: its callbacks as they were before the trace's.
  tc_replace_buffer_storage_function saved_replace_buffer_storage = nullptr;
  void (*saved_create_fence)(pipe_context*, tc_batch_token*, fence_handle**) = nullptr;
  bool threaded = false;
  // The pointers of write mappings not yet unmapped, whose data the unmap writes. Kept only when no threaded
  // context drives this one, so that only its own thread touches them.
  std::unordered_map<pipe_transfer*, void*> written_maps;

  // For frames that the trigger file captures, which must show the whole state: the templates of the state
  // objects that this context made, and the framebuffer last set. Only the thread that drives the context uses them.
  std::unordered_map<blend_handle, pipe_blend_state> blend_states;
  std::unordered_map<rasterizer_handle, pipe_rasterizer_state> rasterizer_states;
  std::unordered_map<depth_stencil_alpha_handle, pipe_depth_stencil_alpha_state> depth_stencil_alpha_states;
  pipe_framebuffer_state framebuffer{};
  bool framebuffer_written = false;  // since the last end of a frame
};

// The caller's query: its type and index, by which its result is written, and the driver's query, which it owns. It
// begins with the threaded context's head, so that a threaded context above the trace uses it as its own.
struct trace_query : tc_query {
  pipe_query_type type;
  unsigned index;
  pipe_query_ptr query;
};

// The caller's surface: a copy of the driver's, whose context is the trace context and whose texture is referenced
// anew, and the driver's surface, whose reference it holds.
struct trace_surface : pipe_surface {
  ref<pipe_surface> surface;
};

// The caller's sampler view, made as a surface is.
struct trace_sampler_view : pipe_sampler_view {
  ref<pipe_sampler_view> sampler_view;
};

inline trace_screen& trace_screen_of(pipe_screen* screen) { return *static_cast<trace_screen*>(screen); }
inline trace_context& trace_context_of(pipe_context* pipe) { return *static_cast<trace_context*>(pipe); }

// The caller's video objects: their operations are traced, and pass the driver's objects on. With tracing off, or
// out of memory, the driver's own object; null for null.
pipe_video_codec* trace_wrap_video_codec(trace_context& context, pipe_video_codec* codec);
pipe_video_buffer* trace_wrap_video_buffer(trace_context& context, pipe_video_buffer* buffer);

// Null for null, and null, with the driver's reference released, when memory runs out.
pipe_surface* trace_surface_create(trace_context& context, pipe_resource* resource, pipe_surface* surface);
void trace_surface_destroy(pipe_surface* surface);
pipe_sampler_view* trace_sampler_view_create(trace_context& context, pipe_resource* resource, pipe_sampler_view* view);
void trace_sampler_view_destroy(pipe_sampler_view* view);
// The driver's objects behind the caller's; null for null.
pipe_surface* trace_surface_unwrap(pipe_surface* surface);
pipe_sampler_view* trace_sampler_view_unwrap(pipe_sampler_view* view);

// A trace context over `driver`, `driver` itself when tracing is off or memory runs out, or null for null.
pipe_context* trace_wrap_context(trace_screen& screen, pipe_context* driver);

}  // namespace brelind
