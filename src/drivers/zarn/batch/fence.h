// The fences that the frontend sees: a counted record that points at the fence of the batch that it stands for and
// remembers which life of that batch state it belongs to. Waits run on the screen's timeline; a fence's own
// semaphore serves only sync files and waits or signals on the GPU.
#pragma once

#include <cstdint>

#include "drivers/zarn/batch/batch.h"
#include "pipe/interface/enums.h"
#include "pipe/interface/screen.h"
#include "util/memory/ref.h"
#include "util/threads/queue_fence.h"

namespace brelind {

struct tc_batch_token;

// Counted through ref<zarn_tc_fence>; the last reference leaves the batch's list and frees the semaphore.
struct zarn_tc_fence : fence_handle, ref_counted<zarn_tc_fence> {
  explicit zarn_tc_fence(zarn_screen* screen);
  zarn_tc_fence(const zarn_tc_fence&) = delete;
  zarn_tc_fence& operator=(const zarn_tc_fence&) = delete;
  ~zarn_tc_fence();

  zarn_screen* screen;        // which destroys the semaphore; it outlives its fences
  uint32_t submit_count = 0;  // the batch state's when the fence was attached
  queue_fence ready;          // the flush that made it has ended its batch
  ref<tc_batch_token> token;
  zarn_context* deferred_ctx = nullptr;    // whose deferred flush this fence stands for
  zarn_fence* fence = nullptr;             // none: the flush had nothing to submit; see zarn_tc_fence_attach
  VkSemaphore semaphore = VK_NULL_HANDLE;  // owned
};

inline zarn_tc_fence* zarn_tc_fence_of(fence_handle* fence) { return static_cast<zarn_tc_fence*>(fence); }

// The batch state whose fence this is.
inline zarn_batch_state* zarn_batch_of(zarn_fence* fence) {
  return static_cast<zarn_batch_state*>(reinterpret_cast<zarn_batch_fence*>(fence));
}

// Installs fence_reference, fence_finish and fence_get_fd.
void zarn_screen_fence_init(zarn_screen* screen);

// Ready; null when out of memory.
ref<zarn_tc_fence> zarn_tc_fence_create(zarn_screen* screen);
// Not ready until its flush has ended the batch; holds a reference on the token.
ref<zarn_tc_fence> zarn_tc_fence_create_with_token(zarn_context* ctx, tc_batch_token* token);

// Points the fence at the batch state, as the flush that ends in it does, and enters it in the state's list.
void zarn_tc_fence_attach(zarn_tc_fence* fence, zarn_batch_state* bs);

bool zarn_fence_finish(pipe_screen* screen, pipe_context* pipe, fence_handle* fence, uint64_t timeout);
int zarn_fence_get_fd(pipe_screen* screen, fence_handle* fence);

// The context's operations create_fence_fd, fence_server_sync and fence_server_signal.
void zarn_create_fence_fd(pipe_context* pipe, fence_handle** fence, int fd, pipe_fd_type type);
void zarn_fence_server_sync(pipe_context* pipe, fence_handle* fence);
void zarn_fence_server_signal(pipe_context* pipe, fence_handle* fence);

}  // namespace brelind
