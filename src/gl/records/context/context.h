// The GL context: all the state of one context, as one small record for each group, and how a change is announced.
// Only the thread that it is current on touches it, except where a member says otherwise.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "brelind/dispatch.h"
#include "compiler/program/state_changes.h"
#include "gl/records/buffers/buffer_state.h"
#include "gl/records/context/context_profile.h"
#include "gl/records/context/dispatch_tables.h"
#include "gl/records/context/driver_dirty.h"
#include "gl/records/context/errors.h"
#include "gl/records/dlist/list_state.h"
#include "gl/records/draw/array_state.h"
#include "gl/records/draw/draw_state.h"
#include "gl/records/draw/feedback.h"
#include "gl/records/framebuffers/visual.h"
#include "gl/records/objects/query.h"
#include "gl/records/objects/transform_feedback.h"
#include "gl/records/pixels/accum.h"
#include "gl/records/pixels/pixel_store.h"
#include "gl/records/pixels/pixel_transfer.h"
#include "gl/records/shaders/image_state.h"
#include "gl/records/shaders/pipeline.h"
#include "gl/records/shaders/program_state.h"
#include "gl/records/state/attrib_stack.h"
#include "gl/records/state/color.h"
#include "gl/records/state/current.h"
#include "gl/records/state/depth.h"
#include "gl/records/state/evaluator.h"
#include "gl/records/state/fog.h"
#include "gl/records/state/hint.h"
#include "gl/records/state/light.h"
#include "gl/records/state/line.h"
#include "gl/records/state/matrix_stack.h"
#include "gl/records/state/multisample.h"
#include "gl/records/state/point.h"
#include "gl/records/state/polygon.h"
#include "gl/records/state/rasterizer.h"
#include "gl/records/state/scissor.h"
#include "gl/records/state/stencil.h"
#include "gl/records/state/transform.h"
#include "gl/records/state/viewport.h"
#include "gl/records/textures/texture_state.h"
#include "gl/records/vbo/flush.h"
#include "util/memory/ref.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

class vbo_exec_context;
struct debug_state;
struct gl_framebuffer;
struct gl_renderbuffer;
struct glthread_state;
struct perf_monitor_state;
struct perf_query_state;
struct pipe_context;
struct pipe_screen;
struct resident_handles;
struct shared_state;
struct st_context;
struct vdpau_state;

// A context leaves its share group by `leave_share_group`, which frees the group's objects through it.
void ref_acquire(const shared_state* shared);
void ref_release(const shared_state* shared);

// Initial values are member initialisers. What needs more than that is listed in state_groups.h.
struct gl_context : context_profile {
  gl_context();
  ~gl_context();

  bool inside_begin_end() const { return open_prim != PRIM_NONE; }

  // What this context is, beside the profile.
  std::string version_string;
  std::string extension_string;              // cached by glGetString
  std::vector<const char*> extension_names;  // cached by get_enabled_extension
  uint32_t supported_prim_modes = 0;         // bit n for GL mode n
  framebuffer_visual visual;
  bool has_config = false;  // without one, `visual` is all zeros
  bool generic_attrib_zero_is_position = false;
  bool string_marker_supported = false;

  // What it is connected to.
  ref<shared_state> shared;
  context_dispatch dispatch;
  st_context* st = nullptr;
  pipe_context* pipe = nullptr;
  // The GL thread's part, made and freed by gl/glthread, which lies above this record and so gives the deleter; null
  // unless it has been started.
  std::unique_ptr<glthread_state, void (*)(glthread_state*)> glthread{nullptr, nullptr};
  pipe_screen* screen = nullptr;

  // What has changed.
  uint32_t pending_flush = 0;  // PENDING_*
  unsigned open_prim = PRIM_NONE;
  uint32_t new_state = STATE_ALL;
  dirty_flags new_driver_state = ~dirty_flags{0};
  GLbitfield changed_attrib_groups = 0;  // GL_*_BIT, since the last glPushAttrib
  driver_dirty_sets dirty_on;
  bool allow_draw_out_of_order = false;  // draws may overtake the vertices that immediate mode holds
  bool first_time_current = true;
  bool viewport_initialized = false;
  bool revalidates_on_viewport = false;  // set at creation when the window system announces no size changes

  // Framebuffers.
  ref<gl_framebuffer> draw_buffer, read_buffer;
  ref<gl_framebuffer> winsys_draw_buffer, winsys_read_buffer;  // what name 0 stands for
  ref<gl_renderbuffer> current_renderbuffer;

  // Fixed-function groups.
  color_state color;
  current_state current;
  depth_state depth;
  eval_state eval;
  eval_maps eval_map;
  fog_state fog;
  hint_state hint;
  lighting_state light;
  line_state line;
  matrix_state matrices;
  multisample_state multisample;
  point_state point;
  polygon_state polygon;
  std::array<uint32_t, 32> polygon_stipple;
  rasterizer_controls rasterizer;
  scissor_state scissor;
  stencil_state stencil;
  transform_state transform;
  std::array<viewport_attrib, MAX_VIEWPORTS> viewports;
  attrib_stack<saved_attribs> server_attrib_stack;
  attrib_stack<saved_client_attribs> client_attrib_stack;

  // Buffers, vertex arrays and draws.
  array_state array;
  draw_state draw;
  buffer_state buffers;
  transform_feedback_state transform_feedback;
  query_state query;
  std::unique_ptr<perf_monitor_state> perf_monitor;
  std::unique_ptr<perf_query_state> perf_query;
  GLenum render_mode = GL_RENDER;
  feedback_state feedback;
  select_state select;
  std::array<float, 8> primitive_bounding_box{-1, -1, -1, 1, 1, 1, 1, 1};

  // Immediate mode and display lists.
  std::unique_ptr<vbo_exec_context> vbo;
  list_state list;

  // Textures and pixel transfer.
  texture_state texture;
  std::unique_ptr<resident_handles> bindless;  // null until a handle is made resident
  std::unique_ptr<vdpau_state> vdpau;          // made by glVDPAUInitNV, dropped by glVDPAUFiniNV
  std::array<gl_image_unit, MAX_IMAGE_UNITS> image_units;
  pixelstore_attrib pack, unpack;
  pixel_state pixel;
  pixel_map_state pixel_maps;
  accum_state accum;

  // Programs.
  program_state program;
  shader_state shader;
  // The count that glMaxShaderCompilerThreadsKHR gave, as a signed word, so that every type of query reads the one
  // value: the initial 0xFFFFFFFF, the implementation's choice, reads -1.
  GLint max_shader_compiler_threads = -1;

  // Errors and debug output.
  error_state error;
  simple_mutex debug_lock;  // guards `debug`, which driver threads use too
  std::unique_ptr<debug_state> debug;
};

// Null when this thread has none.
inline gl_context* get_current_context() { return static_cast<gl_context*>(_vorl_glapi_tls_Context); }
// For entry points, which are only reached through a current context's table.
inline gl_context& current_context() { return *get_current_context(); }

// Draws the vertices that immediate mode holds.
inline void flush_vertices(gl_context& ctx) {
  if (ctx.pending_flush & PENDING_VERTICES) [[unlikely]]
    installed_immediate_mode_hooks.flush(ctx, PENDING_VERTICES);
}

// Brings `ctx.current` and the materials up to date.
inline void flush_current(gl_context& ctx) {
  if (ctx.pending_flush & PENDING_CURRENT) [[unlikely]]
    installed_immediate_mode_hooks.flush(ctx, PENDING_CURRENT);
}

// Call before storing a changed value: held vertices are drawn with the old state, and the change is announced to
// glPopAttrib (`attrib_groups`, or 0), to update_state (STATE_*) and to the state tracker (DIRTY_*).
inline void begin_state_change(gl_context& ctx, GLbitfield attrib_groups, uint32_t state = 0, dirty_flags dirty = 0) {
  flush_vertices(ctx);
  ctx.changed_attrib_groups |= attrib_groups;
  ctx.new_state |= state;
  ctx.new_driver_state |= dirty;
}
template <std::same_as<dirty_flags> Dirty>
void begin_state_change(gl_context& ctx, GLbitfield attrib_groups, Dirty dirty) {
  begin_state_change(ctx, attrib_groups, 0, dirty);
}

// False after recording an error.
inline bool check_outside_begin_end(gl_context& ctx) {
  if (!ctx.inside_begin_end()) [[likely]]
    return true;
  gl_record_error(ctx, GL_INVALID_OPERATION, "Inside glBegin/glEnd");
  return false;
}

}  // namespace brelind
