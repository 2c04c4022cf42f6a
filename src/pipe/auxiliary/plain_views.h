// Surfaces and sampler views for drivers that need no more of them than a copy of the template.
#pragma once

#include "pipe/interface/context.h"

namespace brelind {

// Installs the operations that create and destroy surfaces and sampler views.
void util_install_plain_views(pipe_context& pipe);

}  // namespace brelind
