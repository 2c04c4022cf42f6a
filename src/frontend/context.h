// The frontend's context: a state-tracker context and the drawables that it is bound to.
#pragma once

#include "brelind/context.h"
#include "frontend/drawable.h"
#include "gl/glthread/frontend.h"
#include "pipe/hud/hud.h"
#include "pipe/interface/context.h"

namespace brelind {

struct pp_queue;

struct dri_context {
  dri_screen& screen;
  void* loader_private = nullptr;  // The client's, for its background-thread callbacks.
  st_context* st = nullptr;
  ref<dri_drawable> draw, read;
  ref<hud_state> hud;  // shared with the contexts that share it
  pp_queue* post_processing = nullptr;
  // The drawable's loader gave a buffer that the display shows as it is drawn to.
  bool is_shared_buffer_bound = false;

  // Both wait for the context's GL thread first, so that the frontend's own work on the context comes after the
  // commands recorded before it.
  st_context& state_tracker() const {
    st_glthread_finish(*st);
    return *st;
  }
  pipe_context* pipe() const { return st_pipe_context(state_tracker()); }
};

// The calling thread's, or null.
dri_context* dri_get_current_context();

}  // namespace brelind
