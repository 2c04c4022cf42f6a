// The state tracker turns GL state into calls on the driver. This is its record, one for each GL context,
// and the operations on it as a whole.
#pragma once

#include "gl/main/context/driver_dirty.h"
#include "pipe/interface/enums.h"

namespace brelind {

struct frontend_options;
struct gl_context;

struct st_context {
  gl_context* ctx = nullptr;
  const frontend_options* options = nullptr;  // never null in a finished context

  dirty_flags active_states = DIRTY_ALWAYS_ACTIVE;  // the atoms that can matter with the bound programs
  unsigned num_viewports = 1;

  bool lower_point_size = false;
  bool lower_two_sided_color = false;
  bool has_texcoord_semantics = false;
  bool needs_rgb_dst_alpha_override = false;
  pipe_texture_target internal_target = PIPE_TEXTURE_2D;  // of renderbuffers and of its own textures
  bool validate_all_shader_resources = false;             // also those that a program just replaced was using
};

// Turns gl_context::new_state into dirty atoms.
void st_invalidate_state(gl_context& ctx);
void st_invalidate_framebuffer_state(st_context& st);
// Runs those of `atoms` that are dirty and active.
void st_validate_state(gl_context& ctx, dirty_flags atoms);

// What glFlush and glFinish ask of the driver. An asynchronous flush may return before the driver has begun.
void st_flush(gl_context& ctx, bool asynchronous);
void st_finish(gl_context& ctx);

}  // namespace brelind
