// Making and destroying a state tracker context with its GL context, on a driver context of the caller's.
#pragma once

#include "compiler/program/gl_api.h"

namespace brelind {

struct frontend_options;
struct framebuffer_visual;
struct pipe_context;
struct st_context;

// Makes the GL context too. On success it owns `pipe`; `options` outlives it.
st_context* st_create_context(gl_api api, pipe_context& pipe, const framebuffer_visual* visual, st_context* share,
                              const frontend_options& options, bool no_error);

}  // namespace brelind
