// A zarn context for tests of the batch machinery, on a screen over the fake Vulkan: it has only what batches,
// fences and buffer objects use, and its flush ends the batch and starts the next, as the context's own will.
#pragma once

#include "drivers/zarn/context.h"
#include "drivers/zarn/screen.h"

namespace brelind {

zarn_context* create_test_context(zarn_screen* screen);
void destroy_test_context(zarn_context* ctx);

}  // namespace brelind
