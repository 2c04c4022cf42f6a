/*
 * Allocates, imports or wraps the memory of display targets and moves their pixels to and from
 * drawables through the loader's callbacks. dri_winsys obtains a pixel_storage and wraps it in a
 * dri_target, which keeps the memory alive through a shared owner. An ordinary target is shown by
 * display(). One that mirrors a window is instead filled from it at the first map and written back
 * at the last unmap, under the mutex of the window link that it shares.
 */
#include "frontend/loader/dri_winsys.h"

#include <sys/shm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frontend/drawable.h"
#include "frontend/loader/file_mapping.h"
#include "util/debug/log.h"
#include "util/memory/image_pages.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// System V segment identifiers are not negative, so this cannot be mistaken for one.
constexpr int no_segment = -1;

// A target's pixels, and what keeps them alive.
struct pixel_storage {
  std::byte* pixels = nullptr;
  // Type-erased, because a detached segment, image pages and a file mapping are each released
  // differently. It is null for memory that the caller keeps.
  std::shared_ptr<void> owner;
  // Set only by allocate_shared. On Linux others can still attach by this number after the segment
  // is marked for removal, as long as somebody has it attached.
  int segment = no_segment;
};

pixel_storage allocate_shared(size_t size) {
  const int segment = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (segment < 0) return {};
  void* address = shmat(segment, nullptr, 0);
  // Marked for removal at once, it disappears with its last user, however that ends.
  shmctl(segment, IPC_RMID, nullptr);
  // shmat reports failure as -1, not null. The removal above comes before this check, so a segment
  // that could not be attached disappears too.
  if (address == reinterpret_cast<void*>(-1)) return {};
  return {static_cast<std::byte*>(address), std::shared_ptr<void>(address, shmdt), segment};
}

// Empty storage means failure. Large images get image_pages, and if those cannot be had, the plain
// mapping below is not tried.
pixel_storage allocate_private(size_t size) {
  if (size >= least_image_pages_size) {
    auto pages = std::make_shared<image_pages>(size);
    return *pages ? pixel_storage{pages->data(), pages} : pixel_storage{};
  }
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) return {};
  auto* pixels = static_cast<std::byte*>(address);
  return {pixels, file_mapping(pixels, {size})};
}

// The image is checked against the buffer's real size before anything is mapped, because stride
// and offset come from outside. Every failure gives empty storage, which make() turns into null.
pixel_storage map_dma_buf(const pipe_resource& templ, const winsys_handle& handle) {
  const uint64_t size = dma_buf_size(handle.handle);
  if (size == 0) print_message(message_stream::standard_error, "dmabuf import failed: fd has no data\n");
  if (size == 0 || !image_fits(templ, handle, size)) return {};
  // The whole buffer is mapped from its start and the image's offset added afterwards, since mmap
  // takes only page-aligned offsets. With an offset of 256, `pixels` points 256 bytes into the
  // mapping, while the owner keeps its beginning.
  file_mapping mapping = map_file(handle.handle, 0, size, true);
  if (!mapping) {
    print_message(message_stream::standard_error, "dmabuf import failed to mmap: %s\n", std::strerror(errno));
    return {};
  }
  std::byte* pixels = mapping.get() + handle.offset;
  return {pixels, std::move(mapping)};
}

class dri_target final : public display_target {
 public:
  // Holds on to the drawable's window link rather than the drawable, which may be gone by the next
  // map. A front drawable requires a loader, as map() and unmap() then call it unchecked.
  dri_target(const dri_swrast_loader* loader, pixel_storage storage, pipe_format format, int width, int height,
             uint32_t stride, dri_drawable* front)
      : display_target(stride),
        loader_(loader),
        storage_(std::move(storage)),
        pixel_size_(format_block_bytes(format)),
        width_(width),
        height_(height),
        front_(front ? front->window : nullptr) {}

  void* map(uint32_t flags) override {
    if (!front_) return storage_.pixels;
    const std::scoped_lock lock(front_->mutex);
    // The increment stands first in the condition so that every map is counted, whatever its
    // flags. Only the outermost map reads the window: a nested one would overwrite what has been
    // drawn since.
    if (dri_drawable* drawable = front_->drawable; map_count_++ == 0 && (flags & PIPE_MAP_READ) && drawable) {
      const pipe_box window = drawable->query_geometry();
      // Only the part that both have is read: a window of 100x50 and a target of 80x60 give 80x50.
      loader_->get_image_strided(drawable, 0, 0, std::min(window.width, width_), std::min(window.height, height_),
                                 stride(), storage_.pixels, drawable->loader_private);
    }
    // Gathered over nested maps, so one writing map among them is enough for the last unmap to
    // present.
    is_written_ |= bool(flags & PIPE_MAP_WRITE);
    return storage_.pixels;
  }

  void unmap() override {
    if (!front_) return;
    const std::scoped_lock lock(front_->mutex);
    // The count goes down first, and the written flag is cleared only by the last unmap. It is
    // cleared even if the drawable is gone, in which case the pixels are not sent.
    if (dri_drawable* drawable = front_->drawable; --map_count_ == 0 && std::exchange(is_written_, false) && drawable)
      loader_->put_image_strided(drawable, DRI_SWRAST_OP_SWAP, 0, 0, width_, height_, stride(), storage_.pixels,
                                 drawable->loader_private);
  }

  // The padding at the end of each row goes along, and falls outside the window. The whole image is presented.
  void display(void* to, std::span<const pipe_box>) override {
    if (!loader_) return;
    auto* drawable = static_cast<dri_drawable*>(to);
    // put_image takes no stride, so the width is that of a full row with its padding. At 4 bytes
    // per pixel, a width of 100 aligned to 64 bytes has a stride of 448, which makes 112 pixels.
    const int width = stride() / pixel_size_;
    if (storage_.segment == no_segment)
      return loader_->put_image(drawable, DRI_SWRAST_OP_SWAP, 0, 0, width, height_, storage_.pixels,
                                drawable->loader_private);
    // The version is tested before the member is read, because an older loader's table may end
    // before it.
    const bool by_rows = loader_->base.version >= 5 && loader_->put_image_shm_rows;
    (by_rows ? loader_->put_image_shm_rows : loader_->put_image_shm)(drawable, DRI_SWRAST_OP_SWAP, 0, 0, width, height_,
                                                                     stride(), storage_.segment, storage_.pixels, 0,
                                                                     drawable->loader_private);
  }

  // Only targets in a shared segment have something to give; private, imported and wrapped memory
  // is refused.
  bool get_handle(winsys_handle& handle) override {
    if (handle.type != WINSYS_HANDLE_TYPE_SHMID || storage_.segment == no_segment) return false;
    handle.handle = storage_.segment;
    return true;
  }

 private:
  const dri_swrast_loader* const loader_;
  const pixel_storage storage_;
  const int pixel_size_, width_, height_;

  // Set when the target mirrors a window. Its mutex guards the two fields after it.
  const std::shared_ptr<window_link> front_;
  // Counts the open maps, and only for a target that mirrors a window.
  unsigned map_count_ = 0;
  bool is_written_ = false;
};

class dri_winsys final : public soft_winsys {
 public:
  explicit dri_winsys(const dri_swrast_loader* loader) : loader_(loader) {}

  std::unique_ptr<display_target> create_target(pipe_format format, uint32_t width, uint32_t height, uint32_t alignment,
                                                const void* front_drawable) override {
    const size_t stride = align_up(format_stride(format, width), size_t{alignment});
    // The size covers padded rows, so it can exceed stride times height.
    const size_t size = format_2d_size(format, stride, padded_target_rows(height));
    pixel_storage storage;
    // A segment is worthwhile only if the loader can present from it. Without that ability, or
    // when the allocation fails, private memory takes its place.
    if (loader_ && loader_->base.version >= 4 && loader_->put_image_shm) storage = allocate_shared(size);
    if (!storage.pixels) storage = allocate_private(size);
    return make(std::move(storage), format, width, height, stride,
                static_cast<dri_drawable*>(const_cast<void*>(front_drawable)));
  }

  // Accepts only dma-buf descriptors. The stride is the exporter's, not one computed here, and
  // without a front drawable mapping the target involves no window.
  std::unique_ptr<display_target> import_target(const pipe_resource& templ, const winsys_handle& handle) override {
    if (handle.type != WINSYS_HANDLE_TYPE_FD) return nullptr;
    return make(map_dma_buf(templ, handle), templ.format, templ.width0, templ.height0, handle.stride);
  }

  // The storage has no owner, so the caller's memory must outlive the target and is not freed with
  // it.
  std::unique_ptr<display_target> wrap_memory(pipe_format format, uint32_t width, uint32_t height, uint32_t stride,
                                              void* data) override {
    return make({static_cast<std::byte*>(data)}, format, width, height, stride);
  }

 private:
  // The one place where empty storage becomes a null target, so the callers need not check their
  // allocations.
  std::unique_ptr<display_target> make(pixel_storage storage, pipe_format format, int width, int height,
                                       uint32_t stride, dri_drawable* front = nullptr) const {
    if (!storage.pixels) return nullptr;
    return std::make_unique<dri_target>(loader_, std::move(storage), format, width, height, stride, front);
  }

  // Borrowed and passed to each target, so it must outlive them as well as this back end.
  const dri_swrast_loader* const loader_;
};

}  // namespace

std::unique_ptr<soft_winsys> create_dri_winsys(const dri_swrast_loader* loader) {
  return std::make_unique<dri_winsys>(loader);
}

}  // namespace brelind
