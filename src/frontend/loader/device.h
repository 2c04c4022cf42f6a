// The screen loader: it turns what the client has, a DRM descriptor or nothing, into a device and then a driver screen.
// This is the only place that names a driver.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "brelind/loader.h"
#include "frontend/loader/drm_device.h"
#include "pipe/interface/soft_winsys.h"
#include "util/config/driconf.h"

namespace brelind {

// It outlives the screen that it creates.
class loader_device {
 public:
  // Makes the device's driver screen, unwrapped, with the device's options; null on failure.
  using screen_creator = pipe_screen* (*)(loader_device& device, bool driver_name_inferred);

  // The driver's option rows follow the common ones.
  loader_device(std::string driver_name, screen_creator create,
                std::span<const driconf_option_description> driver_options = {});
  ~loader_device();

  // Null on failure.
  pipe_screen* create_screen(bool driver_name_inferred);

  const std::string& driver_name() const { return driver_name_; }
  const driconf_option_cache& options() const { return options_; }
  // What a driver is given at its creation: the option values, and the rows that they were read with.
  driconf_option_cache& driver_options() { return options_; }
  driconf_option_cache& driver_options_info() { return info_; }

  // A software device's back end, which draws into memory, or null.
  std::unique_ptr<soft_winsys> winsys;
  // A DRM device's own descriptor, or null.
  std::unique_ptr<drm_device> drm;

 private:
  std::string driver_name_;
  screen_creator create_;
  driconf_option_cache info_;
  driconf_option_cache options_;
};

// The name that chooses a DRM device's driver: VORL_LOADER_DRIVER_OVERRIDE's, the loader's configured `dri_driver`,
// the driver of the device's PCI vendor, else the kernel driver's; empty when there is none.
std::string loader_driver_name_for_fd(const drm_device& device, std::optional<pci_id> pci);
// The name itself, or for the kernel driver that one vendor's devices have, that vendor's driver.
std::string loader_rename_kernel_driver(std::string name);

// Each gives null on failure. Descriptors stay the caller's.
std::unique_ptr<loader_device> screen_loader_probe_drm_fd(int fd);
std::unique_ptr<loader_device> screen_loader_probe_sw_kms(int fd);
// `loader` may be null: then nothing can be presented.
std::unique_ptr<loader_device> screen_loader_probe_sw_dri(const dri_swrast_loader* loader);
// zarn without a device descriptor, presenting through its own swapchains.
std::unique_ptr<loader_device> screen_loader_probe_sw_kopper();

}  // namespace brelind
