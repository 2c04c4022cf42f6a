// A context's life: init_context, the driver's limits and extensions, compute_context_version and
// init_dispatch_tables; then any number of make_current; then free_context_data. The state tracker drives it.
#pragma once

#include "compiler/program/gl_api.h"
#include "gl/records/framebuffers/visual.h"

namespace brelind {

struct gl_context;
struct gl_framebuffer;

// Prepares the process, once. `extension_override` is the driconf option, or null.
void one_time_init(const char* extension_override);

struct context_settings {
  gl_api api = gl_api::compat;
  bool no_error = false;
  const framebuffer_visual* visual = nullptr;
  gl_context* share = nullptr;
  int reuse_gl_names = -1;  // the driconf option
};

// False when memory has run out; then the context needs no free_context_data.
bool init_context(gl_context& ctx, const context_settings& settings);

// Releases the objects that the context holds, which takes a working driver context.
void free_context_data(gl_context& ctx);

// Binds a context, or none, to this thread. Without both framebuffers it keeps those that it has.
// False when a framebuffer does not suit the context, and then nothing changes.
bool make_current(gl_context* ctx, gl_framebuffer* draw, gl_framebuffer* read);

}  // namespace brelind
