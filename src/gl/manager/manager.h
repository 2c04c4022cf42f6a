// The GL contexts as the window-system frontend sees them: made, destroyed and made current on its drawables.
// The frontend derives its screens and drawables from the two classes of window_system.h, and includes nothing else
// of GL.
#pragma once

#include <cstdint>

#include "gl/state_tracker/window_system.h"

namespace brelind {

class cso_binding_context;
struct pipe_context;
struct st_context;

enum class st_profile { compatibility, gles1, gles2, core };

struct st_context_attribs {
  st_profile profile = st_profile::compatibility;
  unsigned major = 1, minor = 0;
  bool debug = false;
  bool forward_compatible = false;
  bool no_error = false;
  bool flush_on_release = true;
  bool revalidate_on_viewport = false;  // the drawables announce no size changes: ask for them at glViewport
  uint32_t driver_flags = 0;            // pipe_context_flags
  st_visual visual;                     // without a colour format, the context has no config
};

enum class st_context_error { none, no_memory, bad_version };

// The highest version, as 10 * major + minor, or 0. VORL_GL_VERSION_OVERRIDE and its ES twin are applied.
unsigned st_query_max_version(frontend_screen& screen, st_profile profile);

// `frontend_context` is kept for st_frontend_context. Null on failure.
st_context* st_api_create_context(frontend_screen& screen, const st_context_attribs& attribs, st_context* shared,
                                  void* frontend_context, st_context_error& error);
// Also destroys its GL and driver contexts. The thread's current context stays current, unless it is this one.
void st_api_destroy_context(st_context* st);

// A null context makes nothing current; null drawables leave the context without a default framebuffer.
bool st_make_current_drawables(st_context* st, frontend_drawable* draw, frontend_drawable* read);
st_context* st_api_get_current();
void* st_frontend_context(const st_context& st);
pipe_context* st_pipe_context(const st_context& st);

// Each context drops its framebuffer for the drawable when it is next made current.
void st_api_destroy_drawable(frontend_drawable& drawable);

// The context through which the frontend's own drawing binds its state.
cso_binding_context& st_context_cso(st_context& st);
// What the frontend changed behind the state tracker, which sets it again before the next draw. The first four are
// the cso_disturbed_bindings of the frontend's own drawing.
enum st_invalidate_flags : uint32_t {
  ST_INVALIDATE_FS_SAMPLER_VIEWS = 1u << 0,
  ST_INVALIDATE_FS_CONSTANTS = 1u << 1,
  ST_INVALIDATE_VS_CONSTANTS = 1u << 2,
  ST_INVALIDATE_VERTEX_BUFFERS = 1u << 3,
  ST_INVALIDATE_FB_STATE = 1u << 4,
};
void st_context_invalidate_state(st_context& st, uint32_t flags);

}  // namespace brelind
