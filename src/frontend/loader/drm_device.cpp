/*
 * Wraps a DRM descriptor for kernel mode-setting buffers and finds a device's PCI identity.
 * open_drm_device duplicates the caller's descriptor, and the resulting object issues its requests
 * on that copy until it closes it. Failures come back as empty values, not exceptions.
 */
#include "frontend/loader/drm_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <xf86drm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/loader/loader_log.h"
#include "util/debug/log.h"
#include "util/os/os_file.h"

namespace brelind {
namespace {

class kernel_drm_device final : public drm_device {
 public:
  explicit kernel_drm_device(unique_fd fd) : fd_(std::move(fd)) {}

  int fd() const override { return fd_.get(); }

  std::string kernel_driver_name() const override {
    // The library's record is freed on return, so the name is copied out, by its stated length.
    const std::unique_ptr<drmVersion, decltype(&drmFreeVersion)> version(drmGetVersion(fd()), drmFreeVersion);
    if (version) return std::string(version->name, version->name_len);
    loader_log(log_severity::warning, "failed to get driver name for fd %d", fd());
    return {};
  }

  std::optional<dumb_buffer> create_buffer(uint32_t width, uint32_t height, uint32_t bits_per_pixel) override {
    drm_mode_create_dumb request = {.height = height, .width = width, .bpp = bits_per_pixel};
    // The kernel chooses pitch and size and writes them into the request. Callers must use these,
    // as rows may be wider than the width implies.
    if (drmIoctl(fd(), DRM_IOCTL_MODE_CREATE_DUMB, &request) == 0)
      return dumb_buffer{request.handle, request.pitch, request.size};
    print_message(message_stream::standard_error, "KMS: DRM_IOCTL_MODE_CREATE_DUMB failed: %s\n", std::strerror(errno));
    return std::nullopt;
  }

  void destroy_buffer(uint32_t handle) override {
    drm_mode_destroy_dumb request = {.handle = handle};
    drmIoctl(fd(), DRM_IOCTL_MODE_DESTROY_DUMB, &request);
  }

  // The offset is no address: it is a token to pass to mmap on this same descriptor.
  std::optional<uint64_t> map_offset(uint32_t handle) override {
    drm_mode_map_dumb request = {.handle = handle};
    if (drmIoctl(fd(), DRM_IOCTL_MODE_MAP_DUMB, &request) != 0) return std::nullopt;
    return request.offset;
  }

  // Importing one buffer twice gives the same handle, and the kernel does not count these, so
  // destroying it once ends both uses.
  std::optional<uint32_t> import_buffer(int dma_buf) override {
    uint32_t handle;
    if (drmPrimeFDToHandle(fd(), dma_buf, &handle) != 0) return std::nullopt;
    return handle;
  }

  // The new descriptor belongs to the caller; -1 means failure.
  int export_buffer(uint32_t handle) override {
    int dma_buf;
    return drmPrimeHandleToFD(fd(), handle, O_CLOEXEC, &dma_buf) == 0 ? dma_buf : -1;
  }

 private:
  unique_fd fd_;
};

// A hexadecimal identity that sysfs keeps for a character device, or 0.
uint32_t sysfs_id(const struct stat& node, const char* field) {
  char path[64];
  // For device 226:128 this reads /sys/dev/char/226:128/device/vendor. Text such as "0x8086"
  // parses with its prefix, and parsing stops at the newline.
  std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u/device/%s", major(node.st_rdev), minor(node.st_rdev), field);
  const std::optional<std::string> text = os_read_file(path);
  return text ? uint32_t(std::strtoul(text->c_str(), nullptr, 16)) : 0;
}

}  // namespace

std::optional<pci_id> drm_pci_id(int fd) {
  if (struct stat node; fstat(fd, &node) == 0) {
    const pci_id found = {sysfs_id(node, "vendor"), sysfs_id(node, "device")};
    // A zero in either half means that sysfs had no answer, and libdrm is asked instead.
    if (found.vendor && found.device) return found;
  } else {
    loader_log(log_severity::debug, "VORL-LOADER: failed to fstat fd");
  }
  drmDevicePtr device = nullptr;
  if (drmGetDevice2(fd, 0, &device) != 0) {
    loader_log(log_severity::warning, "VORL-LOADER: failed to retrieve device information");
    return std::nullopt;
  }
  std::optional<pci_id> found;
  // The PCI member of the union is valid only for this bus type.
  if (device->bustype == DRM_BUS_PCI)
    found = pci_id{device->deviceinfo.pci->vendor_id, device->deviceinfo.pci->device_id};
  else
    loader_log(log_severity::debug, "VORL-LOADER: device is not located on the PCI bus");
  drmFreeDevice(&device);
  return found;
}

// The caller may close its own descriptor afterwards. Both refer to the same open file, so buffer
// handles are common to them.
std::unique_ptr<drm_device> open_drm_device(int fd) {
  unique_fd duplicate = fd < 0 ? unique_fd() : os_dupfd_cloexec(fd);
  return duplicate ? std::make_unique<kernel_drm_device>(std::move(duplicate)) : nullptr;
}

}  // namespace brelind
