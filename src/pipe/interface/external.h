// Memory that is shared with the window system or with another API.
#pragma once

#include <cstdint>

#include "pipe/interface/enums.h"

namespace brelind {

enum winsys_handle_type : uint32_t {
  WINSYS_HANDLE_TYPE_SHARED,  // a global buffer name
  WINSYS_HANDLE_TYPE_KMS,     // a buffer handle of the screen's device
  WINSYS_HANDLE_TYPE_FD,
  WINSYS_HANDLE_TYPE_SHMID,
  WINSYS_HANDLE_TYPE_WIN32_NAME = 5,
};

// The DRM format modifiers that need no knowledge of a device.
inline constexpr uint64_t PIPE_MODIFIER_LINEAR = 0;
inline constexpr uint64_t PIPE_MODIFIER_INVALID = (uint64_t{1} << 56) - 1;

// An import leaves a file descriptor with the caller; an export gives the caller a new one.
struct winsys_handle {
  winsys_handle_type type;
  uint32_t layer, plane;
  uint32_t handle;  // or the file descriptor
  uint32_t stride, offset;
  pipe_format format;
  uint64_t modifier;
  uint64_t size;
  const void* name;  // WINSYS_HANDLE_TYPE_WIN32_NAME
};

// Imported memory in which resources can be placed. A driver's own record derives from it.
struct pipe_memory_object {
  bool dedicated;  // holds one resource only
};

// Memory without a resource. A driver's own record derives from it.
struct pipe_memory_allocation {};

}  // namespace brelind
