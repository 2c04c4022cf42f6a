// A zarn context for tests of the batch machinery, on a screen over the fake Vulkan: it has only what batches,
// fences and buffer objects use, and it flushes with the context's own flush.
#pragma once

#include "drivers/zarn/context.h"
#include "drivers/zarn/screen.h"

namespace brelind {

zarn_context* create_test_context(zarn_screen* screen);
void destroy_test_context(zarn_context* ctx);

}  // namespace brelind
