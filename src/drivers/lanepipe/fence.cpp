#include "drivers/lanepipe/fence.h"

#include <linux/dma-buf.h>
#include <sys/ioctl.h>

#include "drivers/lanepipe/context.h"
#include "pipe/interface/fence.h"
#include "util/os/os_file.h"

namespace brelind {
namespace {

struct lp_fence : fence_handle, ref_counted<lp_fence> {
  uint64_t serial = 0;
  unique_fd sync_file;
};

lp_fence* fence_of(fence_handle* fence) { return static_cast<lp_fence*>(fence); }

bool fence_finish(pipe_screen* screen, pipe_context*, fence_handle* handle, uint64_t timeout) {
  const lp_fence& fence = *fence_of(handle);
  if (fence.sync_file)
    return os_wait_readable(fence.sync_file.get(), int64_t(timeout)) || timeout == PIPE_TIMEOUT_INFINITE;
  return lanepipe_screen_of(screen).workers->wait_for(fence.serial, timeout);
}

// The kernel knows nothing of the workers, so their fences are only exported once they have signalled.
int fence_get_fd(pipe_screen* base, fence_handle* handle) {
  lanepipe_screen_state& screen = lanepipe_screen_of(base);
  const lp_fence& fence = *fence_of(handle);
  screen.workers->wait(fence.serial);
  const unique_fd& file = fence.sync_file ? fence.sync_file : screen.signalled_sync_file;
  return file ? os_dupfd_cloexec(file.get()).release() : -1;
}

void flush(pipe_context* pipe, fence_handle** slot, uint32_t) {
  lanepipe_context_state& context = lanepipe_context_of(pipe);
  context.scenes.flush();
  if (!slot) return;
  ref<lp_fence> fence = make_ref<lp_fence>();
  fence->serial = context.workers.last_submitted();
  store_driver_fence(slot, std::move(fence));
  lp_publish_sample_functions(context.sample_matrix, slot);
}

void create_fence_fd(pipe_context*, fence_handle** slot, int fd, pipe_fd_type type) {
  ref<lp_fence> fence = make_ref<lp_fence>();
  if (type == PIPE_FD_TYPE_NATIVE_SYNC) fence->sync_file = os_dupfd_cloexec(fd);
  if (fence->sync_file)
    store_driver_fence(slot, std::move(fence));
  else
    *slot = nullptr;
}

// Nothing need be waited for: scenes run in order, and all else synchronises with each resource as it uses it.
// Only the application's own reads through a lasting mapping go unseen.
void memory_barrier(pipe_context* pipe, uint32_t flags) {
  lp_scene_queue& scenes = lanepipe_context_of(pipe).scenes;
  flags& PIPE_BARRIER_MAPPED_BUFFER ? scenes.finish() : scenes.flush();
}

}  // namespace

void lanepipe_install_fence_operations(lanepipe_screen_state& screen) {
  screen.fence_reference = [](pipe_screen*, fence_handle** slot, fence_handle* fence) {
    store_driver_fence(slot, ref(fence_of(fence)));
  };
  screen.fence_finish = fence_finish;

  // An idle dma-buf gives a sync file that has signalled.
  if (unique_fd dmabuf; screen.memory.allocate_shared(lanepipe_page_size(), true, dmabuf)) {
    dma_buf_export_sync_file request = {.flags = DMA_BUF_SYNC_RW, .fd = -1};
    if (ioctl(dmabuf.get(), DMA_BUF_IOCTL_EXPORT_SYNC_FILE, &request) != 0) return;
    screen.signalled_sync_file = unique_fd(request.fd);
  }
  screen.fence_get_fd = fence_get_fd;
}

void lanepipe_install_fence_operations(pipe_context& pipe) {
  pipe.flush = flush;
  pipe.create_fence_fd = create_fence_fd;
  pipe.fence_server_sync = [](pipe_context* pipe, fence_handle* fence) {
    fence_finish(pipe->screen, pipe, fence, PIPE_TIMEOUT_INFINITE);
  };
  pipe.memory_barrier = memory_barrier;
  pipe.texture_barrier = [](pipe_context* pipe, uint32_t) { lanepipe_context_of(pipe).scenes.flush(); };
  // Whoever else reads the resource waits for a fence, or goes through flush_frontbuffer.
  pipe.flush_resource = [](pipe_context*, pipe_resource*) {};
}

}  // namespace brelind
