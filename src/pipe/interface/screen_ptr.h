// Sole ownership of a driver's screen, which is destroyed through its own operation, as a screen that wraps
// another's holds it.
#pragma once

#include <memory>

#include "pipe/interface/screen.h"

namespace brelind {

struct pipe_screen_destroyer {
  void operator()(pipe_screen* screen) const { screen->destroy(screen); }
};
using pipe_screen_ptr = std::unique_ptr<pipe_screen, pipe_screen_destroyer>;

}  // namespace brelind
