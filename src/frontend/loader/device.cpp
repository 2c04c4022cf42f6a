/*
 * Turns a DRM descriptor, or the lack of one, into a loader_device, and that device into a driver
 * screen. A probe function settles the driver's name, pairs it with a creation function, and
 * stores the back end or the descriptor in the device. The screen is made later, when
 * create_screen calls the stored function, which reads `winsys` or `drm` unchecked, so the probe
 * has to fill the right one first. Screens then go through the debugging wrappers and, on request,
 * the self tests.
 */
#include "frontend/loader/device.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "drivers/lanepipe/lanepipe.h"
#include "drivers/spanpipe/spanpipe.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/zarn.h"
#include "frontend/loader/dri_winsys.h"
#include "frontend/loader/kms_winsys.h"
#include "frontend/loader/loader_log.h"
#include "pipe/auxiliary/self_tests/self_tests.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/ddebug/ddebug.h"
#include "pipe/noop/noop.h"
#include "pipe/trace/trace.h"
#include "util/config/common_options.h"
#include "util/debug/log.h"
#include "util/os/env_options.h"
#include "util/os/os_process.h"

namespace brelind {
namespace {

// The result points at the device's own option caches, so it may be used only while the device
// lives.
zarn_screen_config zarn_config(loader_device& device, bool driver_name_inferred) {
  return {.driver_name_inferred = driver_name_inferred,
          .options = &device.driver_options(),
          .options_info = &device.driver_options_info()};
}

// zarn draws on a Vulkan device rather than into the back end's memory, and presents through its own swapchains.
pipe_screen* zarn_create_software_screen(soft_winsys& winsys) {
  // Here the option values are a plain copy of the parsed rows: no configuration files are read on
  // this path, unlike in the loader_device constructor.
  driconf_option_cache info = driconf_parse_option_info(driconf_common_options(), zarn_driconf_options());
  driconf_option_cache options = info;
  const zarn_screen_config config{.driver_name_inferred = false, .options = &options, .options_info = &info};
  return zarn_create_screen(&winsys, &config);
}

struct software_driver {
  std::string_view name;
  pipe_screen* (*create_screen)(soft_winsys&);
  // Keeps the row out of the default search, so that it is tried only when BRELIND_DRIVER gives
  // its name.
  bool only_when_named;
  bool may_be_threaded;  // its resources and queries have the threaded context's part
};

// In order of preference.
constexpr software_driver software_drivers[] = {
    {"lanepipe", lanepipe_create_screen, false, true},
    {"spanpipe", spanpipe_create_screen, false, true},
    {"zarn", zarn_create_software_screen, true, false},
};

// When BRELIND_DRIVER names a driver, no other will do. BRELIND_THREAD_SOFTWARE puts its contexts behind a driver
// thread.
pipe_screen* sw_screen_create(soft_winsys& winsys) {
  // Unset and empty come to the same: the rows are tried in order, and a creator that gives null
  // passes the turn to the next, so a failing lanepipe leads to spanpipe. With "spanpipe" wanted,
  // its row alone is tried.
  const std::string_view wanted = debug_get_option("BRELIND_DRIVER", "");
  for (const software_driver& driver : software_drivers)
    if (wanted.empty() ? !driver.only_when_named : wanted == driver.name)
      if (pipe_screen* screen = driver.create_screen(winsys)) {
        // The threaded context goes around the driver's own contexts, inside the wrappers that
        // wrap() adds afterwards. For zarn the option has no effect.
        if (driver.may_be_threaded && debug_get_bool_option("BRELIND_THREAD_SOFTWARE", false))
          tc_wrap_screen_contexts(*screen);
        return screen;
      }
  // Reached when the creators that were tried all failed, and also when the wanted name matches no
  // row.
  return nullptr;
}

constexpr driconf_option_description loader_options[] = {
    driconf_section("Initialization"),
    driconf_string("device_id", "", "Define the graphic device to use if possible"),
    driconf_string("dri_driver", "", "Override the DRI driver to load"),
};

// The driver for the devices of a PCI vendor. None of these drivers is built into this library: a device that one of
// them serves gets a screen only when its driver is named otherwise.
struct pci_driver {
  uint32_t vendor;
  std::string_view name;
};
constexpr pci_driver pci_drivers[] = {
    {0x8086, "pci_8086"}, {0x1002, "pci_1002"}, {0x10de, "pci_10de"}, {0x1af4, "pci_1af4"}, {0x15ad, "pci_15ad"},
};

// The result points into the constant table, so it stays valid and nobody frees it. An unlisted
// vendor gives null.
const pci_driver* pci_driver_of_vendor(uint32_t vendor) {
  const pci_driver* row = std::ranges::find(pci_drivers, vendor, &pci_driver::vendor);
  return row == std::end(pci_drivers) ? nullptr : row;
}

// The kernel driver of one vendor's devices, which that vendor's row serves.
constexpr std::string_view renamed_kernel_driver = "amdgpu";
// This vendor must keep its row in pci_drivers, because loader_rename_kernel_driver dereferences
// the lookup's result without a check.
constexpr uint32_t renamed_kernel_driver_vendor = 0x1002;

// The order sets the nesting: ddebug sits next to the driver, trace around it, and noop outermost,
// where the client's calls arrive first.
pipe_screen* wrap(pipe_screen* screen) { return noop_screen_create(trace_screen_create(ddebug_screen_create(screen))); }

// The driver's self tests run on a screen that has just been made and wrapped, when BRELIND_TESTS asks; they end the
// process.
pipe_screen* run_self_tests_if_asked(pipe_screen* screen) {
  // A failed creation arrives here as null and is handed on without tests.
  if (screen && debug_get_bool_option("BRELIND_TESTS", false)) util_run_tests(*screen);
  return screen;
}

// Needs `winsys` to be set. The unused flag is there to match screen_creator, as the software
// drivers' creators take no such setting.
pipe_screen* create_software_screen(loader_device& device, bool) {
  return run_self_tests_if_asked(wrap(sw_screen_create(*device.winsys)));
}

pipe_screen* create_kopper_screen(loader_device& device, bool driver_name_inferred) {
  const zarn_screen_config config = zarn_config(device, driver_name_inferred);
  return run_self_tests_if_asked(wrap(zarn_create_screen(device.winsys.get(), &config)));
}

// Needs `drm` to be set. The descriptor is lent to zarn and still belongs to the device.
pipe_screen* create_zarn_drm_screen(loader_device& device, bool driver_name_inferred) {
  const zarn_screen_config config = zarn_config(device, driver_name_inferred);
  return run_self_tests_if_asked(wrap(zarn_drm_create_screen(device.drm->fd(), &config)));
}

// Stands in as the creator for a name that no row serves. The probe can thus succeed and report
// the driver's name, and the failure comes only when a screen is asked for.
pipe_screen* report_missing_driver(loader_device& device, bool) {
  loader_log(log_severity::error, "%s: driver missing", device.driver_name().c_str());
  return nullptr;
}

// The drivers that serve DRM devices; any other name is a driver that this library lacks.
struct drm_driver {
  std::string_view name;
  loader_device::screen_creator create_screen;
  std::span<const driconf_option_description> (*options)();
};
const drm_driver drm_drivers[] = {{"zarn", create_zarn_drm_screen, zarn_driconf_options}};

}  // namespace

// The sources are asked in order of precedence, and the first that has an answer returns at once.
// A privileged process ignores the variable, since its environment may come from a less privileged
// user.
std::string loader_driver_name_for_fd(const drm_device& device, std::optional<pci_id> pci) {
  if (const char* name = os_getenv("VORL_LOADER_DRIVER_OVERRIDE"); name && !process_is_privileged()) return name;
  // Asked for before the configuration is read, because the files are parsed for this kernel
  // driver name.
  const std::string kernel_name = device.kernel_driver_name();
  if (!kernel_name.empty()) loader_log(log_severity::debug, "using driver %s for %d", kernel_name.c_str(), device.fd());
  const driconf_option_cache options = driconf_parse_config_files(
      driconf_parse_option_info(loader_options), {.driver_name = "loader", .kernel_driver_name = kernel_name});
  if (std::string configured = driconf_query_string(options, "dri_driver"); !configured.empty()) return configured;
  if (!pci) return kernel_name;
  // Vendor 0x8086, for example, gives "pci_8086" whatever the kernel driver is called; a vendor
  // without a row falls through to the kernel's name.
  if (const pci_driver* row = pci_driver_of_vendor(pci->vendor)) {
    loader_log(log_severity::debug, "pci id for fd %d: %04x:%04x, driver %.*s", device.fd(), pci->vendor, pci->device,
               int(row->name.size()), row->name.data());
    return std::string(row->name);
  }
  loader_log(log_severity::warning, "pci id for fd %d: %04x:%04x, driver (null)", device.fd(), pci->vendor,
             pci->device);
  return kernel_name;
}

// Works on the final name, wherever it came from, so an override or configured value of "amdgpu"
// also becomes "pci_1002".
std::string loader_rename_kernel_driver(std::string name) {
  if (name == renamed_kernel_driver) return std::string(pci_driver_of_vendor(renamed_kernel_driver_vendor)->name);
  return name;
}

// Members are initialized in the order of their declaration, and `options_` is read with both
// `info_` and `driver_name_`, so it must stay declared after them. The parameter `driver_name` has
// been moved from by then.
loader_device::loader_device(std::string driver_name, screen_creator create,
                             std::span<const driconf_option_description> driver_options)
    : driver_name_(std::move(driver_name)),
      create_(create),
      info_(driconf_parse_option_info(driconf_common_options(), driver_options)),
      options_(driconf_parse_config_files(info_, {.driver_name = driver_name_})) {}

loader_device::~loader_device() = default;

// Nothing is cached: each call runs the creator again.
pipe_screen* loader_device::create_screen(bool driver_name_inferred) { return create_(*this, driver_name_inferred); }

std::unique_ptr<loader_device> screen_loader_probe_drm_fd(int fd) {
  std::unique_ptr<drm_device> drm = open_drm_device(fd);
  // Without a DRM device the name is empty, which the next check turns into failure.
  const std::string name =
      drm ? loader_rename_kernel_driver(loader_driver_name_for_fd(*drm, drm_pci_id(drm->fd()))) : "";
  // That kernel driver only shares memory.
  if (name.empty() || name == "vgem") return nullptr;
  // A device of vendor 0x1002 that gets the name "pci_1002" finds no row here, and so still yields
  // a device, one whose create_screen reports the missing driver.
  const auto* driver = std::ranges::find(drm_drivers, name, &drm_driver::name);
  auto device = driver == std::end(drm_drivers)
                    ? std::make_unique<loader_device>(name, report_missing_driver)
                    : std::make_unique<loader_device>(name, driver->create_screen, driver->options());
  device->drm = std::move(drm);
  return device;
}

// The driver's name is fixed, so the descriptor is not examined for one. The back end takes over
// the DRM device, and the loader device's own `drm` stays null.
std::unique_ptr<loader_device> screen_loader_probe_sw_kms(int fd) {
  std::unique_ptr<drm_device> drm = open_drm_device(fd);
  if (!drm) return nullptr;
  auto device = std::make_unique<loader_device>("swrast", create_software_screen);
  device->winsys = create_kms_winsys(std::move(drm));
  return device;
}

std::unique_ptr<loader_device> screen_loader_probe_sw_dri(const dri_swrast_loader* loader) {
  auto device = std::make_unique<loader_device>("swrast", create_software_screen);
  device->winsys = create_dri_winsys(loader);
  return device;
}

// With a null loader the back end's targets live in private memory and their display() does
// nothing, which suffices as zarn presents for itself. Its option rows are passed so that its
// settings are read from the configuration files.
std::unique_ptr<loader_device> screen_loader_probe_sw_kopper() {
  auto device = std::make_unique<loader_device>("kopper", create_kopper_screen, zarn_driconf_options());
  device->winsys = create_dri_winsys(nullptr);
  return device;
}

}  // namespace brelind
