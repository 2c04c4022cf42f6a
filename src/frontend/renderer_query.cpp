// Facts about the renderer, for the renderer-query extensions of window systems, and the client's shader cache.

#include <algorithm>

#include "frontend/screen.h"
#include "util/cache/disk_cache.h"
#include "util/version.h"

namespace brelind {
namespace {

// The option can lower the reported figure but not raise it: with 4096 from the driver, a limit of
// 1024 gives 1024, a limit of 8192 gives 4096, and a negative one leaves 4096.
unsigned video_memory(const dri_screen& screen) {
  const int limit = driconf_query_int(screen.device->options(), "override_vram_size");
  const unsigned size = screen.screen->caps.video_memory;
  return limit < 0 ? size : std::min<unsigned>(limit, size);
}

}  // namespace

int dri_query_renderer_integer(dri_screen* screen, int parameter, unsigned* values) {
  // Copies the list to the caller's array and yields 0 for success. The caller must have room for
  // the longest answer, the three numbers of DRI_RENDERER_VERSION.
  const auto answer = [&](std::initializer_list<unsigned> list) { return std::ranges::copy(list, values), 0; };
  const auto version = [&](st_profile profile) {
    // Versions are kept as ten times the major number plus the minor, so 46 is answered as 4 and
    // 6, and an unsupported profile's 0 as 0 and 0.
    return answer({screen->max_version(profile) / 10, screen->max_version(profile) % 10});
  };
  const screen_caps& caps = screen->screen->caps;
  switch (parameter) {
    case DRI_RENDERER_VENDOR_ID: return answer({caps.vendor_id});
    case DRI_RENDERER_DEVICE_ID: return answer({caps.device_id});
    case DRI_RENDERER_VERSION: return answer({BRELIND_VERSION_MAJOR, BRELIND_VERSION_MINOR, BRELIND_VERSION_PATCH});
    case DRI_RENDERER_ACCELERATED: return answer({caps.accelerated != 0});
    case DRI_RENDERER_VIDEO_MEMORY: return answer({video_memory(*screen)});
    case DRI_RENDERER_UNIFIED_MEMORY: return answer({caps.unified_memory});
    case DRI_RENDERER_PREFERRED_PROFILE:
      // The answer is a mask with one API bit set, not the API's number. Core is preferred
      // whenever the screen has any core version.
      return answer({1u << (screen->max_version(st_profile::core) ? DRI_API_OPENGL_CORE : DRI_API_OPENGL)});
    case DRI_RENDERER_CORE_VERSION: return version(st_profile::core);
    case DRI_RENDERER_COMPATIBILITY_VERSION: return version(st_profile::compatibility);
    case DRI_RENDERER_GLES1_VERSION: return version(st_profile::gles1);
    case DRI_RENDERER_GLES2_VERSION: return version(st_profile::gles2);
    case DRI_RENDERER_CONTEXT_PRIORITIES: return answer({caps.context_priority_mask});
    // An unknown parameter leaves the caller's values untouched.
    default: return -1;
  }
}

int dri_query_renderer_string(dri_screen* screen, int parameter, const char** value) {
  pipe_screen* driver = screen->screen;
  switch (parameter) {
    // The driver's pointer is passed on without a copy, so the caller must not free it.
    case DRI_RENDERER_VENDOR_NAME: *value = driver->get_vendor(driver); return 0;
    case DRI_RENDERER_DEVICE_NAME: *value = driver->get_name(driver); return 0;
    default: return -1;
  }
}

void install_blob_cache(dri_screen& screen) {
  // One callback is enough to go on; with neither, the cache is left as it is.
  if (!screen.blob_cache_set && !screen.blob_cache_get) return;
  pipe_screen* driver = screen.screen;
  if (disk_cache* cache = driver->get_disk_shader_cache ? driver->get_disk_shader_cache(driver) : nullptr)
    disk_cache_set_callbacks(*cache, screen.blob_cache_set, screen.blob_cache_get);
}

// A driver may make its shader cache only with its first context, so the callbacks are installed again then.
void dri_set_blob_cache_funcs(dri_screen* screen, dri_blob_cache_set set, dri_blob_cache_get get) {
  // The callbacks are stored first because install_blob_cache() reads them from the screen, now
  // and whenever it is called again.
  screen->blob_cache_set = set;
  screen->blob_cache_get = get;
  install_blob_cache(*screen);
}

}  // namespace brelind
