// Setters only note what has changed. Before anything reads derived state (a draw, a clear, a pixel transfer),
// update_state recomputes it and hands the changes on to the state tracker.
#pragma once

#include "gl/records/context/driver_dirty.h"

namespace brelind {

struct gl_context;

// Leaves `ctx.new_state` at 0. It holds the share group's texture lock, which recompute_derived_state does not take.
void update_state(gl_context& ctx);
void recompute_derived_state(gl_context& ctx);

// The part of it that clears need.
void update_framebuffers_if_dirty(gl_context& ctx);

// The atoms that can matter with the programs now chosen for drawing.
dirty_flags compute_active_driver_states(const gl_context& ctx);

// After a change of the draw framebuffer, the programs, or the depth, stencil, blend, logic-op or colour-mask state.
void update_allow_draw_out_of_order(gl_context& ctx);

// After a change of the vertex program in use. The first form starts afresh.
void init_vertex_processing_mode(gl_context& ctx);
void update_vertex_processing_mode(gl_context& ctx);

// Brackets glDrawPixels and glCopyPixels, which bring their own vertex processing.
void mark_vertex_program_overridden(gl_context& ctx, bool overridden);

}  // namespace brelind
