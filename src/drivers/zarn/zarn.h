// zarn: the driver that turns the driver interface into Vulkan. This is all that the frontend sees of it.
#pragma once

#include <cstdint>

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

}  // namespace brelind
