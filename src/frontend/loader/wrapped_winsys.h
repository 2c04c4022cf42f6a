// A back end whose display targets are resources of another driver's screen, which it owns from then on.
#pragma once

#include <memory>

#include "pipe/interface/soft_winsys.h"

namespace brelind {

struct pipe_screen;

// Null, with the screen destroyed, when the screen gives no context.
std::unique_ptr<soft_winsys> create_wrapped_winsys(pipe_screen* screen);

}  // namespace brelind
