#include "support/zarn/test_context.h"

namespace brelind {

zarn_context* create_test_context(zarn_screen* screen, uint32_t flags) {
  return zarn_context_of(zarn_context_create(screen, nullptr, flags));
}

void destroy_test_context(zarn_context* ctx) { ctx->destroy(ctx); }

}  // namespace brelind
