// What the software rasterisers share of their capabilities: the features and conventions that each has, and the
// limits that they have alike. Each driver sets its own after these.
#pragma once

#include "pipe/interface/caps.h"

namespace brelind {

void software_screen_caps_init(screen_caps& caps);

}  // namespace brelind
