/*
 * Takes a context from set-up through being bound to a thread to its release. Set-up fixes the API
 * and the limits first, then gives the context a share group, and only then fills the state
 * groups; release runs the other way round. Binding checks both framebuffers before it touches
 * anything, flushes the context being left, switches the thread's context and dispatch table
 * together, and then attaches the window's framebuffers. Work that needs both a version and a
 * framebuffer waits for the first bind that has them.
 */
#include "gl/main/context/lifecycle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/program/gl_program.h"
#include "compiler/types/glsl_type.h"
#include "gl/glapi/commands.h"
#include "gl/glapi/dispatch_table.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/context/extension_strings.h"
#include "gl/main/context/share_group.h"
#include "gl/main/context/state_groups.h"
#include "gl/main/context/version.h"
#include "gl/main/dlist/list_compiler.h"
#include "gl/main/draw/validation.h"
#include "gl/main/framebuffers/buffer_selection.h"
#include "gl/main/interop/vdpau.h"
#include "gl/main/performance/performance_monitor.h"
#include "gl/main/performance/performance_query.h"
#include "gl/main/state/viewport_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/debug_state.h"
#include "gl/records/context/shared_state.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/records/shaders/ati_fragment_shader.h"
#include "gl/records/textures/bindless.h"
#include "gl/state_tracker/context.h"
#include "gl/vbo/immediate.h"
#include "util/os/env_options.h"

namespace brelind {
namespace {

// The environment variable beats the option, and the warning appears only when both are given and
// differ. With neither, the overrides stay as they are.
void read_extension_overrides(const char* text) {
  if (const char* variable = std::getenv("VORL_EXTENSION_OVERRIDE")) {
    if (text && std::strcmp(text, variable) != 0)
      std::puts("Warning: VORL_EXTENSION_OVERRIDE used instead of driconf setting");
    text = variable;
  }
  if (text) process_extension_overrides() = parse_extension_override(text);
}

void init_identity(gl_context& ctx, const context_settings& settings) {
  ctx.api = settings.api;
  ctx.has_config = settings.visual != nullptr;
  if (settings.visual) ctx.visual = *settings.visual;

  // The override may change the profile, on which the limits depend.
  apply_version_override(ctx);
  // Collected after the version override and written back after the limits are set up, so that the
  // flags survive whatever init_implementation_limits does to `consts`.
  const GLbitfield flags = ctx.consts.context_flags | (settings.no_error ? GL_CONTEXT_FLAG_NO_ERROR_BIT : 0);
  init_implementation_limits(ctx.consts, ctx.api);
  ctx.consts.context_flags = flags;
  init_extension_flags(ctx.extensions);
  ctx.extensions.api = ctx.api;
}

// Sizes that either side leaves open match anything, and alpha does not matter.
bool check_compatible_visual(const gl_context& ctx, const gl_framebuffer& framebuffer) {
  if (&framebuffer == &get_incomplete_framebuffer()) return true;
  using visual = framebuffer_visual;
  for (int visual::* field : {&visual::red_bits, &visual::green_bits, &visual::blue_bits, &visual::red_shift,
                              &visual::green_shift, &visual::blue_shift, &visual::depth_bits, &visual::stencil_bits}) {
    // A context with 24 depth bits accepts a framebuffer with 0 or 24 of them, but not one with
    // 16.
    const int ours = ctx.visual.*field, theirs = framebuffer.visual.*field;
    if (ours && theirs && ours != theirs) return false;
  }
  return true;
}

// No framebuffer, or the one already bound in this role, passes without a comparison, so binding
// the same surface again cannot fail here.
bool accepts(gl_context& ctx, const gl_framebuffer* framebuffer, const ref<gl_framebuffer>& bound, const char* role) {
  if (!framebuffer || bound == framebuffer || check_compatible_visual(ctx, *framebuffer)) return true;
  gl_warning(&ctx, "MakeCurrent: incompatible visuals for context and %s", role);
  return false;
}

void init_viewports(gl_context& ctx, GLsizei width, GLsizei height) {
  // Set once for the life of the context, so that binding another surface later does not overwrite
  // viewports and scissors that the application has chosen.
  ctx.viewport_initialized = true;
  for (unsigned index = 0; index < MAX_VIEWPORTS; ++index) {
    set_viewport_indexed(ctx, index, 0, 0, float(width), float(height));
    set_scissor_indexed(ctx, index, {0, 0, width, height});
  }
}

// A framebuffer that the application has bound stays bound.
void bind_window_framebuffers(gl_context& ctx, gl_framebuffer& draw, gl_framebuffer& read) {
  // The window's framebuffers are recorded even while the application has its own bound;
  // make_current compares later ones with them.
  ctx.winsys_draw_buffer.reset(&draw);
  ctx.winsys_read_buffer.reset(&read);
  if (!ctx.read_buffer || ctx.read_buffer->is_window_system()) {
    ctx.read_buffer.reset(&read);
    // OpenGL ES calls the only buffer of a single-buffered surface GL_BACK.
    if (ctx.is_es() && !read.visual.double_buffered && read.color_read_buffer == GL_FRONT)
      read.color_read_buffer = GL_BACK;
  }
  if (!ctx.draw_buffer || ctx.draw_buffer->is_window_system()) {
    ctx.draw_buffer.reset(&draw);
    // These updates depend on the draw framebuffer, so they follow the switch.
    update_draw_buffers(ctx);
    update_allow_draw_out_of_order(ctx);
    update_valid_to_render_state(ctx);
  }
  ctx.new_state |= STATE_BUFFERS;
  // A surface that still has no width or height is passed over, and a later bind with a real size
  // does the set-up.
  if (!ctx.viewport_initialized && draw.width && draw.height) init_viewports(ctx, draw.width, draw.height);
}

void handle_first_bind(gl_context& ctx) {
  update_vertex_processing_mode(ctx);
  // Without a configuration, nothing has told the context yet whether it is double-buffered.
  if (!ctx.has_config && ctx.is_desktop()) {
    const auto buffer = [](const gl_framebuffer& framebuffer) {
      return framebuffer.visual.double_buffered ? GL_BACK : GL_FRONT;
    };
    const gl_framebuffer* incomplete = &get_incomplete_framebuffer();
    if (ctx.draw_buffer != incomplete) set_draw_buffer(ctx, *ctx.draw_buffer, buffer(*ctx.draw_buffer));
    if (ctx.read_buffer != incomplete) set_read_buffer(ctx, *ctx.read_buffer, buffer(*ctx.read_buffer));
  }
  // False for core and OpenGL ES contexts, and for a compatibility context created
  // forward-compatible.
  ctx.generic_attrib_zero_is_position =
      ctx.is_compat() && !(ctx.consts.context_flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT);
}

// Context and table change together, so that a command called through the table finds the context
// it belongs to. Null clears both.
void set_current(gl_context* ctx) {
  _vorl_glapi_set_context(ctx);
  _vorl_glapi_set_dispatch(ctx ? ctx->dispatch.call_table : nullptr);
}

}  // namespace

gl_context::gl_context() = default;
gl_context::~gl_context() = default;

void one_time_init(const char* extension_override) {
  // Keeps the built-up types between one context and the next.
  static const glsl_type_cache_reference types;
  static std::once_flag once;
  // Only the first call reads the overrides. init_context passes null, so an option from the
  // driver counts only if its call came earlier.
  std::call_once(once, read_extension_overrides, extension_override);
}

bool init_context(gl_context& ctx, const context_settings& settings) try {
  one_time_init(nullptr);
  init_identity(ctx, settings);
  // A context that joins a group takes over that group's choice on reusing names; reuse_gl_names
  // matters only for a new group.
  if (settings.share)
    join_share_group(ctx, settings.share->shared);
  else
    alloc_shared_state(ctx, settings.reuse_gl_names);
  init_state_groups(ctx);
  ctx.rasterizer.blackhole = debug_get_bool_option("INTEL_BLACKHOLE_DEFAULT", false);
  init_vertex_processing_mode(ctx);
  return true;
} catch (const std::bad_alloc&) {
  // `shared` tells how far set-up came: while it is null, no state group has been set up and there
  // is nothing to tear down.
  if (ctx.shared) free_context_data(ctx);
  return false;
}

void free_context_data(gl_context& ctx) {
  // What immediate mode still holds goes undrawn: the group's locks, which the teardown takes, would draw it first.
  ctx.pending_flush = 0;
  // Some objects find the driver through the current context when they are deleted.
  if (!get_current_context()) set_current(&ctx);

  ctx.winsys_draw_buffer = ctx.winsys_read_buffer = ctx.draw_buffer = ctx.read_buffer = nullptr;
  ctx.current_renderbuffer = nullptr;
  // The state groups go while the share group is still there. Leaving comes after them, since the
  // last context to leave frees the shared objects through itself.
  free_state_groups(ctx);
  leave_share_group(ctx);

  // Covers both a context that was current already and one bound above just for the teardown.
  // Another current context is left alone.
  if (get_current_context() == &ctx) set_current(nullptr);
}

bool make_current(gl_context* ctx, gl_framebuffer* draw, gl_framebuffer* read) {
  // Both checks come before any change, so a refusal leaves the old context current and its work
  // unflushed.
  if (ctx && !(accepts(*ctx, draw, ctx->winsys_draw_buffer, "drawbuffer") &&
               accepts(*ctx, read, ctx->winsys_read_buffer, "readbuffer")))
    return false;

  gl_context* old = get_current_context();
  // Binding the same context again does not flush, nor does leaving one whose release behaviour is
  // not to flush.
  if (old && old != ctx && old->consts.context_release_behavior == GL_CONTEXT_RELEASE_BEHAVIOR_FLUSH) {
    flush_vertices(*old);
    if (old->st) st_flush(*old, false);
  }
  // While the old context is still current, in case these are the last references.
  if (old && !ctx) old->winsys_draw_buffer = old->winsys_read_buffer = nullptr;

  set_current(ctx);
  if (!ctx) return true;
  // With only one of the two given, neither is used, as if there were no surface.
  if (draw && read) {
    bind_window_framebuffers(*ctx, *draw, *read);
  } else if (!ctx->draw_buffer) {
    // A current context always has a framebuffer bound; without a surface, name 0 is the incomplete one.
    gl_framebuffer& incomplete = get_incomplete_framebuffer();
    bind_window_framebuffers(*ctx, incomplete, incomplete);
  }
  // A context bound before its version is known keeps the flag, and a later bind does this work.
  if (ctx->first_time_current && ctx->version && ctx->draw_buffer) {
    ctx->first_time_current = false;
    handle_first_bind(*ctx);
  }
  return true;
}

void glFinish() {
  gl_context& ctx = current_context();
  if (!check_outside_begin_end(ctx)) return;
  // Vertices still held back by immediate mode must reach the driver first, or the wait would not
  // cover them.
  flush_vertices(ctx);
  st_finish(ctx);
}

void glFlush() {
  gl_context& ctx = current_context();
  if (!check_outside_begin_end(ctx)) return;
  flush_vertices(ctx);
  // The flag belongs to the share group, so an image shared through any of its contexts changes
  // the flush in all of them.
  st_flush(ctx, !ctx.shared->has_externally_shared_images);
}

}  // namespace brelind
