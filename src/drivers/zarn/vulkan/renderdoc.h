// The frame debugger's API table, as its public description gives version 1.0.0: zarn calls only the three entries
// named, on a library that the process has loaded already.
#pragma once

#include "drivers/zarn/vulkan/vk_declarations.h"

namespace brelind {

inline constexpr int zarn_renderdoc_api_version = 10000;  // 1.0.0

struct zarn_renderdoc_api {
  void* earlier_entries[18];  // not used
  void (*SetActiveWindow)(void* device, void* window);
  void (*StartFrameCapture)(void* device, void* window);
  unsigned (*IsFrameCapturing)();
  unsigned (*EndFrameCapture)(void* device, void* window);
};

using zarn_renderdoc_get_api = int (*)(int version, void** api);

// What the frame debugger takes as the device: the first word that the instance handle points at.
inline void* zarn_renderdoc_device(VkInstance instance) { return *reinterpret_cast<void**>(instance); }

}  // namespace brelind
