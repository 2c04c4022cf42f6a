// How a software driver reaches the window system: resources that can be shown keep their pixels in display targets,
// which the frontend's back end creates, maps and presents.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "pipe/interface/external.h"
#include "pipe/interface/resource.h"

namespace brelind {

class display_target {
 public:
  explicit display_target(uint32_t stride) : stride_(stride) {}
  virtual ~display_target() = default;

  uint32_t stride() const { return stride_; }

  // `flags` are PIPE_MAP_READ and PIPE_MAP_WRITE. Null on failure. Maps nest, and all give the same pixels.
  // A target with a front drawable reads the window at the outermost map and writes it at the last unmap.
  virtual void* map(uint32_t flags) = 0;
  virtual void unmap() = 0;

  // Presents the target in the drawable that flush_frontbuffer was given. `damage` holds the boxes that changed, or
  // none when all of it may have; a back end may present more than them.
  virtual void display(void* drawable, std::span<const pipe_box> damage) = 0;

  // The caller sets the handle's type.
  virtual bool get_handle(winsys_handle& handle) = 0;

 private:
  const uint32_t stride_;
};

// Whole tiles of 64 rows, and a row more.
constexpr uint32_t padded_target_rows(uint32_t height) { return (height + 63) / 64 * 64 + 1; }

// It outlives the driver screen that it is given to. Its creators return null on failure.
class soft_winsys {
 public:
  virtual ~soft_winsys() = default;

  // The descriptor of its DRM device, or -1.
  virtual int device_fd() const { return -1; }

  // Whether resources of `format` with the window-system bindings in `bind` (PIPE_BIND_DISPLAY_TARGET,
  // PIPE_BIND_SCANOUT, PIPE_BIND_SHARED) can have display targets.
  virtual bool is_displaytarget_format_supported(uint32_t bind, pipe_format format) const { return true; }

  // Any format will do. The stride is a multiple of `alignment`. There is room for padded_target_rows,
  // so a rasteriser may read and write blocks across its edge.
  // `front_drawable` is the pointer given to resource_create_front, or null.
  virtual std::unique_ptr<display_target> create_target(pipe_format format, uint32_t width, uint32_t height,
                                                        uint32_t alignment, const void* front_drawable) = 0;
  // Over a shared buffer, which has no room to spare.
  virtual std::unique_ptr<display_target> import_target(const pipe_resource& templ, const winsys_handle& handle) = 0;
  // Over memory that stays the caller's.
  virtual std::unique_ptr<display_target> wrap_memory(pipe_format format, uint32_t width, uint32_t height,
                                                      uint32_t stride, void* data) {
    return nullptr;
  }
};

}  // namespace brelind
