#include "support/zarn/test_context.h"

#include "drivers/zarn/batch.h"
#include "drivers/zarn/descriptors.h"
#include "drivers/zarn/pipeline.h"
#include "drivers/zarn/query.h"
#include "drivers/zarn/resource.h"
#include "drivers/zarn/surface.h"
#include "drivers/zarn/transfer.h"
#include "pipe/auxiliary/blit/blitter.h"
#include "pipe/auxiliary/threaded_context/wrapper.h"

namespace brelind {

// The context's rendering and pass records are not built yet; a test context leaves them empty.
struct zarn_rendering_info_cache {};
struct zarn_render_pass_cache {};

zarn_context::~zarn_context() = default;

namespace {

void release_list(zarn_context* ctx, zarn_batch_state* bs) {
  while (bs) {
    zarn_batch_state* next = bs->next;
    zarn_clear_batch_state(ctx, bs);
    zarn_batch_state_destroy(zarn_screen_of(ctx->screen), bs);
    bs = next;
  }
}

}  // namespace

zarn_context* create_test_context(zarn_screen* screen) {
  auto* ctx = new zarn_context;
  ctx->screen = screen;
  ctx->flush = zarn_flush;
  ctx->pipe_context::memory_barrier = zarn_memory_barrier;
  zarn_context_query_init(ctx);
  zarn_context_resource_init(ctx);
  zarn_context_surface_init(ctx);
  zarn_start_batch(ctx);
  return ctx;
}

void destroy_test_context(zarn_context* ctx) {
  zarn_screen* screen = zarn_screen_of(ctx->screen);
  if (screen->submit_thread) screen->flush_queue.finish();
  // The current state goes last: the others' queries hand their pools to it.
  release_list(ctx, ctx->batch_states);
  release_list(ctx, ctx->free_batch_states);
  if (ctx->bs) release_list(ctx, ctx->bs);
  zarn_context_destroy_query_pools(ctx);
  delete ctx;
}

}  // namespace brelind
