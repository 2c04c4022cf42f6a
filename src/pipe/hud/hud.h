// The heads-up display: panes of graphs and counters that BRELIND_HUD describes, drawn over each presented frame.
// The frontend creates one with a context, draws it at the end of each frame and releases it with the context.
#pragma once

#include <cstdint>

#include "util/memory/ref.h"

namespace brelind {

class cso_binding_context;
struct hud_state;
struct pipe_context;
struct pipe_resource;
struct queue_monitor;

// A HUD is counted by the contexts that share it; the last reference destroys it.
void ref_acquire(const hud_state* hud);
void ref_release(const hud_state* hud);

// Told which bindings the HUD disturbed, as cso_disturbed_bindings, after each draw.
using hud_invalidate_callback = void (*)(void* st, uint32_t flags);

// Reads the HUD's environment variables. `share` is the HUD of the share context, or null; the result is the HUD to
// keep with the context (perhaps `share`), or null.
ref<hud_state> hud_setup_from_options(cso_binding_context& cso, hud_state* share, void* st,
                                      hud_invalidate_callback invalidate);
// Gives up a context's reference. `cso` may be null: then the HUD lets go of every context.
void hud_release(ref<hud_state> hud, cso_binding_context* cso);

// At the end of a frame, before `texture` is presented. `cso` may be null.
void hud_draw_frame(hud_state* hud, cso_binding_context* cso, pipe_resource* texture);
// For a context that records but does not draw, when it is unbound.
void hud_collect_only(hud_state* hud, pipe_context* pipe);
// The GL worker's counters; the monitor outlives the HUD's use of it.
void hud_set_monitored_queue(hud_state* hud, queue_monitor* monitor);

}  // namespace brelind
