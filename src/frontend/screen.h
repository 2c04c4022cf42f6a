// The frontend's screen: one driver screen, with the client's callbacks and the options that apply to it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "brelind/screen.h"
#include "frontend/loader/device.h"
#include "gl/manager/manager.h"
#include "pipe/interface/screen.h"
#include "util/config/driconf.h"

namespace brelind {

// Each is null unless the client offers it.
struct loader_extensions {
  const dri_dri2_loader* dri2;
  const dri_image_lookup* image_lookup;
  const dri_extension* use_invalidate;
  const dri_background_callable* background;
  const dri_swrast_loader* swrast;
  const dri_image_loader* image;
  const dri_mutable_render_buffer_loader* mutable_render_buffer;
  const dri_kopper_loader* kopper;
};

// The DRI2 loader's first version that gives buffers of the formats asked for.
constexpr int dri2_loader_buffers_with_format_version = 3;

// What an OpenCL implementation in the same process exports, so that its events can serve as fences.
struct opencl_event_functions {
  bool (*add_ref)(intptr_t event);
  void (*release)(intptr_t event);
  bool (*wait)(intptr_t event, uint64_t timeout);
  fence_handle* (*get_fence)(intptr_t event);
};

struct dri_screen final : frontend_screen {
  ~dri_screen();

  bool validate_egl_image(void* handle) override;
  bool get_egl_image(void* handle, st_egl_image& image) override;
  void set_background_context(void* frontend_context) override;

  bool loader_can(dri_loader_capability capability) const;
  bool supports(pipe_format format, uint32_t bind, unsigned samples = 0) const;
  unsigned max_version(st_profile profile) const { return max_versions[unsigned(profile)]; }

  loader_extensions loader{};
  void* loader_private = nullptr;
  std::unique_ptr<loader_device> device;
  driconf_option_cache own_options;  // The frontend's rows; the driver's are the device's.

  unsigned max_versions[4] = {};  // By st_profile: 10 * major + minor, or 0.
  pipe_texture_target window_target = PIPE_TEXTURE_2D;
  bool can_share_buffers = false;
  // Screens of a device: drawables take their colour buffers from the client's DRI2 loader.
  bool takes_client_buffers = false;
  // The DRI2 client keeps a fake front of its own, which it gives as the front-left buffer.
  bool has_auto_fake_front = false;
  bool can_import_dma_bufs = false;
  bool presents = true;  // False under SWRAST_NO_PRESENT.
  // Kopper screens run zarn, whose drawables present through its swapchains.
  bool is_kopper = false;
  bool is_cpu_device = false;
  // zarn's own screen behind any debugging wrapper, which kopper drawables call into directly with their swapchain
  // textures; null when the screen makes no swapchain textures (a no-op wrapper keeps textures of its own).
  pipe_screen* kopper_driver = nullptr;

  // The client's blob-cache callbacks, kept for a driver whose shader cache appears with its first context.
  dri_blob_cache_set blob_cache_set = nullptr;
  dri_blob_cache_get blob_cache_get = nullptr;

  std::mutex opencl_mutex;
  std::optional<opencl_event_functions> opencl;  // Set once, under the mutex.
};

// Whether the screen's driver can make contexts; one that cannot yet offers no configs.
bool screen_can_draw(const dri_screen& screen);

// Routes the driver's shader cache, once it has one, to the client's blob-cache callbacks.
void install_blob_cache(dri_screen& screen);

}  // namespace brelind
