// The frontend's context: a state-tracker context and the drawables that it is bound to.
#pragma once

#include "brelind/context.h"
#include "frontend/drawable.h"
#include "pipe/interface/context.h"

namespace brelind {

struct dri_context {
  dri_screen& screen;
  st_context* st = nullptr;
  ref<dri_drawable> draw, read;

  pipe_context* pipe() const { return st_pipe_context(*st); }
};

// The calling thread's, or null.
dri_context* dri_get_current_context();

}  // namespace brelind
