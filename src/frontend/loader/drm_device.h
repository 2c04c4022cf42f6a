// The few requests that the frontend makes of a DRM device, behind an interface so that tests can stand in for one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace brelind {

class drm_device {
 public:
  struct dumb_buffer {
    uint32_t handle;
    uint32_t pitch;
    uint64_t size;
  };

  virtual ~drm_device() = default;

  virtual int fd() const = 0;
  // Empty when it cannot be told.
  virtual std::string kernel_driver_name() const = 0;

  virtual std::optional<dumb_buffer> create_buffer(uint32_t width, uint32_t height, uint32_t bits_per_pixel) = 0;
  virtual void destroy_buffer(uint32_t handle) = 0;
  // Where to map fd() to reach the buffer.
  virtual std::optional<uint64_t> map_offset(uint32_t handle) = 0;

  // Importing the same dma-buf twice gives the same handle.
  virtual std::optional<uint32_t> import_buffer(int dma_buf) = 0;
  // A new descriptor, or -1.
  virtual int export_buffer(uint32_t handle) = 0;
};

struct pci_id {
  uint32_t vendor, device;
};

// The PCI identity of the device behind the descriptor, from sysfs or else from libdrm; none off the PCI bus.
std::optional<pci_id> drm_pci_id(int fd);

// Works on a duplicate of the descriptor. Null when there is none to be had.
std::unique_ptr<drm_device> open_drm_device(int fd);

}  // namespace brelind
