/*
 * Presents another driver's textures as display targets. The winsys creates or imports a texture
 * through the wrapped screen, maps it once to learn its stride, and puts it in a wrapped_target,
 * whose later maps, unmaps and flushes go through the one shared context. The winsys and its
 * targets share ownership of the wrapped_device, so screen and context live until the last of them
 * is gone, in whatever order they are released.
 */
#include "frontend/loader/wrapped_winsys.h"

#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"
#include "util/memory/ref.h"

namespace brelind {
namespace {

// The wrapped screen and the context through which its resources are mapped, destroyed in that order's reverse.
struct wrapped_device {
  wrapped_device(pipe_screen* screen, pipe_context* pipe) : screen(screen), pipe(pipe) {}
  ~wrapped_device() {
    // The context was created from the screen, so it has to go while the screen still exists.
    pipe->destroy(pipe);
    screen->destroy(screen);
  }
  // A copy would destroy the same screen and context a second time.
  wrapped_device(const wrapped_device&) = delete;
  wrapped_device& operator=(const wrapped_device&) = delete;

  pipe_screen* const screen;
  pipe_context* const pipe;
};

// Maps nest; the outermost map maps level 0 for reading and writing, and the last unmap flushes the context.
class wrapped_target final : public display_target {
 public:
  wrapped_target(std::shared_ptr<wrapped_device> device, ref<pipe_resource> texture, uint32_t stride)
      : display_target(stride), device_(std::move(device)), texture_(std::move(texture)) {}

  // The stride, once the texture has been mapped to learn it. Zero when it cannot be mapped.
  static uint32_t stride_of(wrapped_device& device, pipe_resource* texture) {
    pipe_transfer* transfer = nullptr;
    // The mapping is undone at once, because a target starts out unmapped with a count of zero.
    if (!map_whole(device, texture, transfer)) return 0;
    const uint32_t stride = transfer->stride;
    device.pipe->texture_unmap(device.pipe, transfer);
    return stride;
  }

  void* map(uint32_t) override {
    // Inner maps reuse the pointer of the outermost one. A failed map leaves the count at zero, so
    // it must not be paired with an unmap.
    if (map_count_ == 0 && !(pixels_ = map_whole(*device_, texture_.get(), transfer_))) return nullptr;
    ++map_count_;
    return pixels_;
  }

  void unmap() override {
    // After two maps the first unmap only lowers the count to 1. An unmap without a map is
    // ignored, which keeps the unsigned count from wrapping.
    if (map_count_ == 0 || --map_count_ > 0) return;
    device_->pipe->texture_unmap(device_->pipe, transfer_);
    transfer_ = nullptr;
    pixels_ = nullptr;
    device_->pipe->flush(device_->pipe, nullptr, 0);
  }

  void display(void* drawable, std::span<const pipe_box> damage) override {
    pipe_screen* screen = device_->screen;
    // The callback is optional, and without it showing the target does nothing. The two zeros are
    // the level and the layer.
    if (screen->flush_frontbuffer)
      screen->flush_frontbuffer(screen, device_->pipe, texture_.get(), 0, 0, drawable, damage);
  }

  bool get_handle(winsys_handle& handle) override {
    pipe_screen* screen = device_->screen;
    return screen->resource_get_handle &&
           screen->resource_get_handle(screen, device_->pipe, texture_.get(), &handle, 0);
  }

  ~wrapped_target() override {
    // A target dropped while mapped still holds a transfer, which must end before the texture is
    // released.
    if (map_count_) device_->pipe->texture_unmap(device_->pipe, transfer_);
  }

 private:
  static void* map_whole(wrapped_device& device, pipe_resource* texture, pipe_transfer*& transfer) {
    const pipe_box box = box_2d(0, 0, int(texture->width0), texture->height0);
    return device.pipe->texture_map(device.pipe, texture, 0, PIPE_MAP_READ_WRITE, box, &transfer);
  }

  // Members are destroyed in reverse order, so the texture is released before this reference to
  // its screen. Keep the device declared first.
  const std::shared_ptr<wrapped_device> device_;
  const ref<pipe_resource> texture_;
  pipe_transfer* transfer_ = nullptr;
  void* pixels_ = nullptr;
  unsigned map_count_ = 0;
};

class wrapped_winsys final : public soft_winsys {
 public:
  explicit wrapped_winsys(std::shared_ptr<wrapped_device> device) : device_(std::move(device)) {}

  int device_fd() const override {
    pipe_screen* screen = device_->screen;
    return screen->get_screen_fd ? screen->get_screen_fd(screen) : -1;
  }

  bool is_displaytarget_format_supported(uint32_t bind, pipe_format format) const override {
    pipe_screen* screen = device_->screen;
    // The target bindings are added to whatever the caller asks for, because create_target gives
    // them to its textures.
    return screen->is_format_supported(screen, format, texture_target(), 0, 0, bind | target_bindings);
  }

  std::unique_ptr<display_target> create_target(pipe_format format, uint32_t width, uint32_t height, uint32_t,
                                                const void*) override {
    pipe_screen* screen = device_->screen;
    const pipe_resource templ{.target = texture_target(),
                              .format = format,
                              .width0 = width,
                              .height0 = uint16_t(height),
                              .depth0 = 1,
                              .array_size = 1,
                              .bind = target_bindings};
    // The reference returned by the screen is adopted, not counted again. A null result is passed
    // on to wrap(), which turns it into a null target.
    return wrap(ref<pipe_resource>::adopt(screen->resource_create(screen, templ)));
  }

  std::unique_ptr<display_target> import_target(const pipe_resource& templ, const winsys_handle& handle) override {
    pipe_screen* screen = device_->screen;
    if (!screen->resource_from_handle) return nullptr;
    return wrap(ref<pipe_resource>::adopt(screen->resource_from_handle(screen, templ, handle, 0)));
  }

 private:
  static constexpr uint32_t target_bindings = PIPE_BIND_RENDER_TARGET | PIPE_BIND_DISPLAY_TARGET;

  pipe_texture_target texture_target() const {
    return device_->screen->caps.texture_non_power_of_two ? PIPE_TEXTURE_2D : PIPE_TEXTURE_RECT;
  }

  std::unique_ptr<display_target> wrap(ref<pipe_resource> texture) {
    if (!texture) return nullptr;
    const uint32_t stride = wrapped_target::stride_of(*device_, texture.get());
    // A stride of zero means that the texture could not be mapped, so it is useless as a target
    // and is released here.
    if (!stride) return nullptr;
    return std::make_unique<wrapped_target>(device_, std::move(texture), stride);
  }

  const std::shared_ptr<wrapped_device> device_;
};

}  // namespace

std::unique_ptr<soft_winsys> create_wrapped_winsys(pipe_screen* screen) {
  pipe_context* pipe = screen->context_create(screen, nullptr, 0);
  if (!pipe) {
    // The screen was handed over with the call, so it is destroyed on failure too and the caller
    // must not touch it afterwards.
    screen->destroy(screen);
    return nullptr;
  }
  return std::make_unique<wrapped_winsys>(std::make_shared<wrapped_device>(screen, pipe));
}

}  // namespace brelind
