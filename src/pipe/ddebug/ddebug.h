// The ddebug driver: with BRELIND_DDEBUG set, a screen wrapper whose contexts record every call that makes the device
// work, with the state bound at the time, watch the device finish each one, and on a hang write what was in flight to
// dump files and end the process.
#pragma once

#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {

// The screen to use: a ddebug screen that owns `screen` when BRELIND_DDEBUG asks for one, else `screen` itself; null
// when the wrapper cannot be made. "help" and malformed options end the process.
pipe_screen* ddebug_screen_create(pipe_screen* screen);

// The driver context behind a ddebug context; any other context comes back unchanged.
pipe_context* ddebug_unwrap_context(pipe_context* pipe);

}  // namespace brelind
