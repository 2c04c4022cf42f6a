/*
 * Works out capabilities from the answers of the screen's operations and of the kernel's DRM
 * driver. get_shader_param is called unconditionally and so must be set, while the descriptor and
 * counter operations may be null.
 */
#include "pipe/interface/screen.h"

#include <xf86drm.h>

#include "util/os/env_options.h"

namespace brelind {
namespace {

// The kernel's bits are passed on untranslated, which needs equal values on both sides.
static_assert(PIPE_DMABUF_IMPORT == DRM_PRIME_CAP_IMPORT && PIPE_DMABUF_EXPORT == DRM_PRIME_CAP_EXPORT);

uint32_t query_dmabuf_support(pipe_screen* screen) {
  const int fd = screen->get_screen_fd ? screen->get_screen_fd(screen) : -1;
  uint64_t prime = 0;
  return fd >= 0 && drmGetCap(fd, DRM_CAP_PRIME, &prime) == 0 ? uint32_t(prime) : 0;
}

// The selection shader clips polygons in indexed arrays, and records its hits in a storage buffer.
bool can_select_in_shader(pipe_screen* screen) {
  return screen->get_shader_param(screen, VORL_SHADER_GEOMETRY, PIPE_SHADER_CAP_INDIRECT_TEMP_ADDR) &&
         screen->get_shader_param(screen, VORL_SHADER_GEOMETRY, PIPE_SHADER_CAP_MAX_SHADER_BUFFERS);
}

}  // namespace

void screen_caps_init(pipe_screen* screen, int accelerated) {
  // Replaces the whole record, so a capability set before this call is lost.
  screen_caps& caps = screen->caps = {.accelerated = accelerated};
  caps.dmabuf = query_dmabuf_support(screen);
  caps.max_constant_buffer_size =
      screen->get_shader_param(screen, VORL_SHADER_FRAGMENT, PIPE_SHADER_CAP_MAX_CONST_BUFFER0_SIZE);
  // 0 rules this out; a negative value only changes the option's default to false.
  caps.hardware_gl_select =
      accelerated && debug_get_bool_option("VORL_HW_ACCEL_SELECT", accelerated > 0) && can_select_in_shader(screen);
  caps.performance_monitor = screen->get_driver_query_info && screen->get_driver_query_group_info &&
                             screen->get_driver_query_group_info(screen, 0, nullptr) != 0;
}

}  // namespace brelind
