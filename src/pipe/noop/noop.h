// The no-op driver: a screen that answers queries as the screen it wraps does, and whose contexts accept every call
// and do nothing, so that an application runs through the whole GL stack while nothing is drawn.
#pragma once

#include "pipe/interface/screen.h"

namespace brelind {

// With BRELIND_NOOP true, a no-op screen that owns `screen`, or null when it cannot be made; else `screen` itself.
pipe_screen* noop_screen_create(pipe_screen* screen);

}  // namespace brelind
