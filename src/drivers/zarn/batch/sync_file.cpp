// Implicit synchronisation with other users of a dmabuf: its fences leave as a sync file imported into a semaphore,
// and a semaphore's payload goes back into the dmabuf as its fence.
#include <cerrno>
#include <cstring>

#include <linux/dma-buf.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/screen/screen.h"
#include "util/debug/log.h"
#include "util/os/os_file.h"

namespace brelind {
namespace {

// A descriptor of the resource's memory as a dmabuf, owned by the caller.
unique_fd resource_dmabuf(zarn_screen* screen, zarn_resource* res) {
  // A resource that came with a usable descriptor gets a duplicate of it, because the result is
  // closed when its unique_fd goes away, while the object's own handle must stay open.
  zarn_resource_object* obj = res->obj.get();
  if (res->dmabuf && obj->handle >= 0) return os_dupfd_cloexec(obj->handle);
  // An empty descriptor stands for failure; both callers test for a value below zero.
  if (!obj->bo || !screen->vk.vkGetMemoryFdKHR) return unique_fd();
  const VkMemoryGetFdInfoKHR info{
      .sType = VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR,
      .memory = obj->bo->memory,
      .handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT,
  };
  int fd = -1;
  if (VK_CALL(screen->vk, vkGetMemoryFdKHR)(screen->dev, &info, &fd) != VK_SUCCESS) fd = -1;
  return unique_fd(fd);
}

}  // namespace

VkSemaphore zarn_create_dmabuf_wait_semaphore(zarn_screen* screen, zarn_resource* res) {
  unique_fd dmabuf = resource_dmabuf(screen, res);
  if (dmabuf.get() < 0) {
    log_level(log_severity::error, "VORL", "VORL: Unable to get a valid memory fd");
    return VK_NULL_HANDLE;
  }
  // With both the read and the write flag, the kernel hands out the fences of readers as well as
  // writers, so the batch may write the memory after waiting.
  dma_buf_export_sync_file exported{.flags = DMA_BUF_SYNC_RW, .fd = -1};
  const int status = ioctl(dmabuf.get(), DMA_BUF_IOCTL_EXPORT_SYNC_FILE, &exported);
  // Saved before the dmabuf is closed below, since closing may overwrite errno.
  const int error = errno;
  dmabuf = unique_fd();
  if (status != 0) {
    // A kernel that does not know this ioctl answers ENOTTY, so this case returns null without
    // logging.
    if (error != ENOTTY && error != EBADF && error != ENOSYS)
      log_level(log_severity::error, "VORL", "VORL: failed to import sync file '%s'", std::strerror(error));
    return VK_NULL_HANDLE;
  }
  unique_fd sync_file(exported.fd);
  const VkSemaphore semaphore = zarn_create_sync_fd_semaphore(screen);
  if (!semaphore) return VK_NULL_HANDLE;
  // Vulkan lets a sync file be imported only temporarily: the payload is gone after one wait.
  const VkImportSemaphoreFdInfoKHR import{
      .sType = VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_FD_INFO_KHR,
      .semaphore = semaphore,
      .flags = VK_SEMAPHORE_IMPORT_TEMPORARY_BIT,
      .handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT,
      .fd = sync_file.get(),
  };
  // A failed import leaves the descriptor with sync_file, which closes it; the semaphore must be
  // destroyed here.
  if (VK_CALL(screen->vk, vkImportSemaphoreFdKHR)(screen->dev, &import) != VK_SUCCESS) {
    VK_CALL(screen->vk, vkDestroySemaphore)(screen->dev, semaphore, nullptr);
    return VK_NULL_HANDLE;
  }
  (void)sync_file.release();  // the semaphore owns it now
  return semaphore;
}

void zarn_import_semaphore_to_dmabuf(zarn_screen* screen, zarn_resource* res, VkSemaphore semaphore) {
  // Vulkan exports a sync file only from a semaphore that is signalled or has its signal pending,
  // so the signalling submission must come first.
  const VkSemaphoreGetFdInfoKHR info{
      .sType = VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR,
      .semaphore = semaphore,
      .handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT,
  };
  int fd = -1;
  if (VK_CALL(screen->vk, vkGetSemaphoreFdKHR)(screen->dev, &info, &fd) != VK_SUCCESS) return;
  const unique_fd sync_file(fd);
  const unique_fd dmabuf = resource_dmabuf(screen, res);
  if (dmabuf.get() < 0) return;
  // The write flag makes later readers and writers of the dmabuf both wait for this fence.
  dma_buf_import_sync_file imported{.flags = DMA_BUF_SYNC_RW, .fd = sync_file.get()};
  ioctl(dmabuf.get(), DMA_BUF_IOCTL_IMPORT_SYNC_FILE, &imported);
}

}  // namespace brelind
