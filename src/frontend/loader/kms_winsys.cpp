/*
 * Allocates and imports images in kernel buffers of a DRM device and hands them out as display
 * targets. A kms_winsys finds or makes the kms_buffer for a handle, and a kms_plane adds a stride
 * and an offset, so planes in one buffer share its mappings and their count. Planes own the buffer
 * while the winsys keeps weak references, so the kernel handle is destroyed with the last plane.
 * Buffers refer to the device that the winsys owns, so targets must be gone before the winsys is.
 */
#include "frontend/loader/kms_winsys.h"

#include <map>
#include <mutex>

#include "frontend/loader/file_mapping.h"

namespace brelind {
namespace {

// One kernel buffer, shared by every plane and import that lies in it.
class kms_buffer {
 public:
  kms_buffer(drm_device& device, uint32_t handle, uint64_t size) : device(device), handle(handle), size(size) {}
  ~kms_buffer() { device.destroy_buffer(handle); }

  // An imported buffer may allow only reading, so readers have a mapping of their own.
  std::byte* map(bool writable) {
    const std::scoped_lock lock(mutex_);
    file_mapping& mapping = writable ? writable_ : read_only_;
    // A mapping is made at first use and kept for later maps. If the offset or the mapping fails,
    // the pointer stays null and nothing is counted, so a failed map must not be paired with an
    // unmap.
    if (!mapping)
      if (const auto offset = device.map_offset(handle)) mapping = map_file(device.fd(), *offset, size, writable);
    if (mapping) ++map_count_;
    return mapping.get();
  }

  void unmap() {
    const std::scoped_lock lock(mutex_);
    // Both mappings go together: after one map for reading and one for writing, the first unmap
    // leaves a count of 1 and keeps both, and the second drops both.
    if (map_count_ == 0 || --map_count_ > 0) return;
    writable_.reset();
    read_only_.reset();
  }

  drm_device& device;
  const uint32_t handle;
  const uint64_t size;

 private:
  std::mutex mutex_;
  file_mapping writable_, read_only_;
  unsigned map_count_ = 0;
};

class kms_plane final : public display_target {
 public:
  kms_plane(std::shared_ptr<kms_buffer> buffer, uint32_t stride, uint32_t offset)
      : display_target(stride), buffer_(std::move(buffer)), offset_(offset) {}

  void* map(uint32_t flags) override {
    std::byte* address = buffer_->map(flags & PIPE_MAP_WRITE);
    return address ? address + offset_ : nullptr;
  }
  void unmap() override { buffer_->unmap(); }
  void display(void*, std::span<const pipe_box>) override {}

  bool get_handle(winsys_handle& handle) override {
    handle.stride = stride();
    handle.offset = offset_;
    // A KMS handle is the buffer's own number, whereas an FD export makes a new descriptor that
    // passes to the caller.
    if (handle.type == WINSYS_HANDLE_TYPE_KMS) return handle.handle = buffer_->handle, true;
    const int fd = handle.type == WINSYS_HANDLE_TYPE_FD ? buffer_->device.export_buffer(buffer_->handle) : -1;
    handle.handle = std::max(fd, 0);
    return fd >= 0;
  }

 private:
  const std::shared_ptr<kms_buffer> buffer_;
  const uint32_t offset_;
};

class kms_winsys final : public soft_winsys {
 public:
  explicit kms_winsys(std::unique_ptr<drm_device> device) : device_(std::move(device)) {}

  int device_fd() const override { return device_->fd(); }

  std::unique_ptr<display_target> create_target(pipe_format format, uint32_t width, uint32_t height, uint32_t,
                                                const void*) override {
    const auto created = device_->create_buffer(width, padded_target_rows(height), format_block_bits(format));
    if (!created) return nullptr;
    return std::make_unique<kms_plane>(buffer_for(created->handle, created->size), created->pitch, 0);
  }

  std::unique_ptr<display_target> import_target(const pipe_resource& templ, const winsys_handle& handle) override {
    std::shared_ptr<kms_buffer> buffer;
    if (handle.type == WINSYS_HANDLE_TYPE_KMS) {
      // Size 0 finds a buffer that is already known but takes over no unknown handle, since there
      // would be no size to check the image against.
      buffer = buffer_for(handle.handle, 0);
    } else if (handle.type == WINSYS_HANDLE_TYPE_FD) {
      if (const auto imported = device_->import_buffer(handle.handle))
        buffer = buffer_for(*imported, dma_buf_size(handle.handle));
    }
    if (!buffer || !image_fits(templ, handle, buffer->size)) return nullptr;
    return std::make_unique<kms_plane>(std::move(buffer), handle.stride, handle.offset);
  }

 private:
  // The buffer of that handle. One that is not known yet is taken over, provided that it has a size.
  std::shared_ptr<kms_buffer> buffer_for(uint32_t handle, uint64_t size) {
    const std::scoped_lock lock(mutex_);
    std::erase_if(buffers_, [](const auto& entry) { return entry.second.expired(); });
    // Indexing leaves an empty entry for an unknown handle. If no buffer follows, the next call's
    // sweep removes it as expired.
    std::shared_ptr<kms_buffer> buffer = buffers_[handle].lock();
    if (!buffer && size) buffers_[handle] = buffer = std::make_shared<kms_buffer>(*device_, handle, size);
    return buffer;
  }

  const std::unique_ptr<drm_device> device_;
  std::mutex mutex_;
  std::map<uint32_t, std::weak_ptr<kms_buffer>> buffers_;
};

}  // namespace

std::unique_ptr<soft_winsys> create_kms_winsys(std::unique_ptr<drm_device> device) {
  return std::make_unique<kms_winsys>(std::move(device));
}

}  // namespace brelind
