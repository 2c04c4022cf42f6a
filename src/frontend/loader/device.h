// The screen loader: it turns what the client has, a DRM descriptor or nothing, into a device and then a driver screen.
// This is the only place that names a driver.
#pragma once

#include <memory>
#include <string>

#include "brelind/loader.h"
#include "pipe/interface/soft_winsys.h"
#include "util/config/driconf.h"

namespace brelind {

// It outlives the screen that it creates.
class loader_device {
 public:
  // A device without a back end is a DRM device with a driver of its own. `create` makes the screen over the back end;
  // without one, the software driver that BRELIND_DRIVER names or prefers, behind the wrapping drivers.
  loader_device(std::string driver_name, std::unique_ptr<soft_winsys> winsys,
                pipe_screen* (*create)(soft_winsys&) = nullptr);

  // Null on failure.
  pipe_screen* create_screen() const;

  const std::string& driver_name() const { return driver_name_; }
  const driconf_option_cache& options() const { return options_; }

 private:
  std::string driver_name_;
  std::unique_ptr<soft_winsys> winsys_;
  pipe_screen* (*create_)(soft_winsys&);
  driconf_option_cache options_;
};

// Each gives null on failure. Descriptors stay the caller's.
std::unique_ptr<loader_device> screen_loader_probe_drm_fd(int fd);
std::unique_ptr<loader_device> screen_loader_probe_sw_kms(int fd);
// `loader` may be null: then nothing can be presented.
std::unique_ptr<loader_device> screen_loader_probe_sw_dri(const dri_swrast_loader* loader);
// zarn without a device descriptor, presenting through its own swapchains.
std::unique_ptr<loader_device> screen_loader_probe_sw_kopper();

}  // namespace brelind
