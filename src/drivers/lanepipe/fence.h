// Fences: a place in the sequence of the workers' jobs, or a sync file from outside.
#pragma once

#include "pipe/interface/context.h"

namespace brelind {

struct lanepipe_screen_state;

void lanepipe_install_fence_operations(lanepipe_screen_state& screen);
// Flushes and barriers too.
void lanepipe_install_fence_operations(pipe_context& pipe);

}  // namespace brelind
