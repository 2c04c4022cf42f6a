// zarn: the driver that turns the driver interface into Vulkan. This is all that the frontend sees of it.
#pragma once

#include <cstdint>
#include <memory>

namespace brelind {

struct driconf_option_cache;
struct pipe_screen;

// What the screen loader passes; may be absent.
struct zarn_screen_config {
  bool driver_name_inferred = false;  // the name was guessed, not asked for: most failures stay silent
  driconf_option_cache* options = nullptr;
  driconf_option_cache* options_info = nullptr;
};

// Null on failure, so that the loader may try another driver. The window-system record is not used.
pipe_screen* zarn_create_screen(void* winsys, const zarn_screen_config* config);
// For a DRM device; fd -1 behaves as zarn_create_screen.
pipe_screen* zarn_drm_create_screen(int fd, const zarn_screen_config* config);

// A screen's Vulkan device, with the instance and the loader beneath it, kept after the screen has gone: a screen made
// on the same physical device while it is kept takes the device over rather than making one more, which a device's
// library may count and refuse after a thousand or so. It holds none of the screen's work. Its release gives its counts
// back, which destroys the device and the instance once no screen uses them.
struct zarn_kept_device;
struct zarn_kept_device_release {
  void operator()(zarn_kept_device* kept) const;
};
using zarn_device_keeper = std::unique_ptr<zarn_kept_device, zarn_kept_device_release>;
// Null when `screen` (a driver screen, behind no wrapper) is not zarn's or has no device; throws std::bad_alloc.
zarn_device_keeper zarn_keep_device(pipe_screen* screen);

}  // namespace brelind
