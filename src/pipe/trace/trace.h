// The trace driver: with BRELIND_TRACE set, a screen wrapper whose operations, and those of its contexts, write
// every call with its arguments and results to an XML trace before they reach the driver.
#pragma once

#include "pipe/auxiliary/threaded_context/threaded_context.h"

namespace brelind {

// The screen to use: a trace screen over `screen` when tracing is on, else `screen` itself.
pipe_screen* trace_screen_create(pipe_screen* screen);

// The driver context behind a trace context; any other context comes back unchanged.
pipe_context* trace_unwrap_context(pipe_context* pipe);

// Called by the threaded context as it wraps `driver`, a context of `screen`: gives the context that it is to drive,
// a trace context over `driver` when `screen` is traced, and then replaces the callbacks with traced ones.
pipe_context* trace_wrap_threaded_context(pipe_screen* screen, pipe_context* driver,
                                          tc_replace_buffer_storage_function* replace_storage,
                                          tc_wrap_options* options);

}  // namespace brelind
