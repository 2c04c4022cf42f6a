// Frontend fences: waits on the screen's timeline, sync-file export and import, and GPU-side waits and signals.

#include "drivers/zarn/batch/fence.h"

#include <unistd.h>

#include <algorithm>
#include <new>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/screen/screen.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/interface/fence.h"
#include "pipe/interface/flags.h"
#include "util/os/os_file.h"
#include "util/os/os_time.h"

namespace brelind {
namespace {

// How an imported descriptor becomes a semaphore, by the driver interface's descriptor type.
struct fd_import {
  VkSemaphoreImportFlags flags;
  VkExternalSemaphoreHandleTypeFlagBits handle_type;
};
constexpr fd_import fd_imports[] = {
    {VK_SEMAPHORE_IMPORT_TEMPORARY_BIT, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT},  // native sync file
    {0, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT},                                // DRM syncobj
};

// The frontend's slots hold plain pointers, each one reference.
void fence_reference_slot(pipe_screen*, fence_handle** slot, fence_handle* fence) {
  if (*slot == fence) return;
  store_driver_fence(slot, ref<zarn_tc_fence>(zarn_tc_fence_of(fence)));
}

// A device loss found by a fence command; the message of the failure follows it.
void handle_result(zarn_screen* screen, const char* command, VkResult result) {
  if (result == VK_ERROR_DEVICE_LOST) zarn_screen_handle_device_lost(screen);
  zarn_log_vk_failure(command, result);
}

// What remains of a timeout at a deadline; an infinite one stays infinite.
uint64_t remaining(uint64_t timeout, int64_t deadline) {
  if (timeout == PIPE_TIMEOUT_INFINITE || timeout == 0) return timeout;
  const int64_t now = os_time_get_nano();
  return deadline > now ? uint64_t(deadline - now) : 0;
}

// Only the waiter's own context is flushed: the token's context may be recording into that very batch on its own
// thread. A fence of another context that was never flushed may then never become ready, as OpenGL allows.
bool wait_ready(zarn_tc_fence* fence, pipe_context* waiter, uint64_t timeout, int64_t deadline) {
  if (fence->ready.is_signalled()) return true;
  if (fence->token) tc_flush_for_fence(waiter, fence->token.get(), timeout == 0);
  if (timeout == PIPE_TIMEOUT_INFINITE) {
    fence->ready.wait();
    return true;
  }
  return fence->ready.is_signalled() || fence->ready.wait_timeout(deadline);
}

}  // namespace

zarn_tc_fence::zarn_tc_fence(zarn_screen* screen) : screen(screen) {}

zarn_tc_fence::~zarn_tc_fence() {
  {
    std::lock_guard guard(screen->tc_fences_lock);
    if (fence) {
      std::vector<zarn_tc_fence*>& list = fence->tc_fences;
      if (auto it = std::find(list.begin(), list.end(), this); it != list.end()) {
        *it = list.back();
        list.pop_back();
      }
    }
  }
  if (semaphore) VK_CALL(screen->vk, vkDestroySemaphore)(screen->dev, semaphore, nullptr);
}

void zarn_screen_fence_init(zarn_screen* screen) {
  screen->fence_reference = fence_reference_slot;
  screen->fence_finish = zarn_fence_finish;
  screen->fence_get_fd = zarn_fence_get_fd;
}

ref<zarn_tc_fence> zarn_tc_fence_create(zarn_screen* screen) {
  return ref<zarn_tc_fence>::adopt(new (std::nothrow) zarn_tc_fence(screen));
}

ref<zarn_tc_fence> zarn_tc_fence_create_with_token(zarn_context* ctx, tc_batch_token* token) {
  ref<zarn_tc_fence> fence = zarn_tc_fence_create(zarn_screen_of(ctx->screen));
  if (!fence) return nullptr;
  fence->ready.reset();
  fence->token.reset(token);
  return fence;
}

void zarn_tc_fence_attach(zarn_tc_fence* fence, zarn_batch_state* bs) {
  std::lock_guard guard(fence->screen->tc_fences_lock);
  fence->fence = &bs->fence;
  fence->submit_count = bs->usage.submit_count;
  bs->fence.tc_fences.push_back(fence);
}

bool zarn_fence_finish(pipe_screen* pscreen, pipe_context* pipe, fence_handle* handle, uint64_t timeout) {
  zarn_screen* screen = zarn_screen_of(pscreen);
  zarn_tc_fence* fence = zarn_tc_fence_of(handle);
  zarn_context* ctx = pipe ? zarn_context_of(tc_sync_and_unwrap(pipe)) : nullptr;
  if (screen->device_lost) return true;

  if (ctx && fence->deferred_ctx == ctx && fence->fence && ctx->deferred_fence == zarn_batch_of(fence->fence)) {
    ctx->bs->has_work = true;
    if (timeout == 0) {
      ctx->flush(ctx, nullptr, PIPE_FLUSH_ASYNC);
      return false;
    }
    ctx->flush(ctx, nullptr, 0);
  }

  const int64_t deadline = os_time_get_absolute_timeout(int64_t(timeout));
  if (!wait_ready(fence, pipe, timeout, deadline)) return false;
  timeout = remaining(timeout, deadline);

  zarn_fence* batch_fence = fence->fence;
  if (!batch_fence) return true;
  zarn_batch_state* bs = zarn_batch_of(batch_fence);
  const uint32_t lives = bs->usage.submit_count - fence->submit_count;
  if (lives >= 2) return true;
  if (!batch_fence->submitted && lives == 1) return true;
  if (batch_fence->submitted && zarn_batch_id_is_finished(screen->last_finished, uint32_t(batch_fence->batch_id)))
    return true;
  if (screen->device_lost || batch_fence->completed) return true;

  // Until the batch has been handed to the queue its id may still be 0, which would pass every timeline test.
  if (lives == 0 && !batch_fence->submitted) {
    const std::optional<int64_t> until =
        timeout == PIPE_TIMEOUT_INFINITE ? std::nullopt : std::optional<int64_t>(timeout ? deadline : 0);
    if (!zarn_batch_usage_wait_flushed(screen, &bs->usage, until)) return screen->device_lost;
    timeout = remaining(timeout, deadline);
  }

  // The wait notes the id as finished for the screen. The batch state's own marks are left to the context's thread:
  // the waiter may be any thread, and by now that thread may have reset the state and begun its next batch on it.
  return zarn_screen_timeline_wait(screen, uint32_t(batch_fence->batch_id), timeout);
}

int zarn_fence_get_fd(pipe_screen* pscreen, fence_handle* handle) {
  zarn_screen* screen = zarn_screen_of(pscreen);
  zarn_tc_fence* fence = zarn_tc_fence_of(handle);
  if (screen->device_lost) return -1;
  fence->ready.wait();
  if (!fence->semaphore) return -1;
  const VkSemaphoreGetFdInfoKHR info{
      .sType = VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR,
      .semaphore = fence->semaphore,
      .handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT,
  };
  int fd = -1;
  const VkResult result = VK_CALL(screen->vk, vkGetSemaphoreFdKHR)(screen->dev, &info, &fd);
  if (result == VK_SUCCESS) return fd;
  handle_result(screen, "vkGetSemaphoreFdKHR", result);
  return -1;
}

void zarn_create_fence_fd(pipe_context* pipe, fence_handle** out, int fd, pipe_fd_type type) {
  zarn_screen* screen = zarn_screen_of(pipe->screen);
  *out = nullptr;
  if (size_t(type) >= std::size(fd_imports)) return;
  ref<zarn_tc_fence> fence = zarn_tc_fence_create(screen);
  if (!fence) return;
  const VkSemaphoreCreateInfo create{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  VkSemaphore semaphore = VK_NULL_HANDLE;
  if (const VkResult result = VK_CALL(screen->vk, vkCreateSemaphore)(screen->dev, &create, nullptr, &semaphore);
      result != VK_SUCCESS) {
    zarn_log_vk_failure("vkCreateSemaphore", result);
    return;
  }
  unique_fd duplicate = os_dupfd_cloexec(fd);
  if (duplicate.get() < 0) {
    VK_CALL(screen->vk, vkDestroySemaphore)(screen->dev, semaphore, nullptr);
    return;
  }
  const VkImportSemaphoreFdInfoKHR import{
      .sType = VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_FD_INFO_KHR,
      .semaphore = semaphore,
      .flags = fd_imports[type].flags,
      .handleType = fd_imports[type].handle_type,
      .fd = duplicate.get(),
  };
  const VkResult result = VK_CALL(screen->vk, vkImportSemaphoreFdKHR)(screen->dev, &import);
  if (result != VK_SUCCESS) {
    handle_result(screen, "vkImportSemaphoreFdKHR", result);
    VK_CALL(screen->vk, vkDestroySemaphore)(screen->dev, semaphore, nullptr);
    return;
  }
  (void)duplicate.release();  // the semaphore owns it now
  fence->semaphore = semaphore;
  store_driver_fence(out, std::move(fence));
}

void zarn_fence_server_sync(pipe_context* pipe, fence_handle* handle) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_tc_fence* fence = zarn_tc_fence_of(handle);
  if (fence->deferred_ctx == ctx || !fence->semaphore) return;
  fence->deferred_ctx = ctx;
  ctx->bs->wait_semaphores.push_back(fence->semaphore);
  ctx->bs->wait_semaphore_stages.push_back(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  ctx->bs->fences.emplace_back(fence);
}

void zarn_fence_server_signal(pipe_context* pipe, fence_handle* handle) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = zarn_screen_of(pipe->screen);
  zarn_batch_state* bs = ctx->bs;
  bs->signal_semaphore = zarn_tc_fence_of(handle)->semaphore;
  bs->has_work = true;
  ctx->flush(ctx, nullptr, 0);
  if (screen->submit_thread) bs->flush_completed.wait();
}

}  // namespace brelind
