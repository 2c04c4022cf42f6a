// What zarn knows of its physical device: which of the extensions it knows are present and will be enabled, the
// device's features and properties, core and per extension, and the feature chain handed to vkCreateDevice.
// Written once while the screen is made, read-only afterwards; the chain points into the record, so it never moves.
#pragma once

#include <cstdint>

#include "drivers/zarn/vulkan/vk_declarations.h"

namespace brelind {

inline constexpr unsigned zarn_known_device_extension_count = 103;

struct zarn_device_info {
  // have_<extension>: present, its conditions hold, and it is in `extensions`. Screen creation clears some later.
#define ZARN_DEVICE_EXTENSION(name, required) bool have_##name = false;
#include "drivers/zarn/screen/device_extensions.inc"
#undef ZARN_DEVICE_EXTENSION

  // The core-version structures are in use (the 1.1 ones only from 1.2 on).
  bool have_vulkan11 = false;
  bool have_vulkan12 = false;
  bool have_vulkan13 = false;

  VkPhysicalDeviceFeatures2 feats{};  // its pNext is the device-creation chain once the probe is done
  VkPhysicalDeviceVulkan11Features feats11{};
  VkPhysicalDeviceVulkan12Features feats12{};
  VkPhysicalDeviceVulkan13Features feats13{};

  VkPhysicalDeviceProperties props{};  // written by screen creation before the probe
  VkPhysicalDeviceVulkan11Properties props11{};
  VkPhysicalDeviceVulkan12Properties props12{};
  VkPhysicalDeviceVulkan13Properties props13{};
  VkPhysicalDeviceSubgroupProperties subgroup{};
  VkPhysicalDeviceIDProperties deviceid_props{};

  // Of the implementation underneath a layered device; otherwise copies of the device's own.
  VkPhysicalDeviceProperties layered_props{};
  VkPhysicalDeviceLayeredApiPropertiesKHR layered_api_props{};
  VkPhysicalDeviceDriverProperties layered_driver_props{};

  VkPhysicalDeviceMemoryProperties mem_props{};

#define ZARN_EXTENSION_FEATURES(extension, member, type, structure_type, core) type member{};
#define ZARN_EXTENSION_PROPERTIES(extension, member, type, structure_type, core) type member{};
#include "drivers/zarn/screen/device_extensions.inc"
#undef ZARN_EXTENSION_FEATURES
#undef ZARN_EXTENSION_PROPERTIES

  // Names to enable at device creation, in flag order; constant strings.
  const char* extensions[zarn_known_device_extension_count] = {};
  uint32_t num_extensions = 0;
};

struct zarn_screen;

// Fills screen->info from the chosen physical device. False when a required extension is missing or memory ran out.
bool zarn_probe_device_info(zarn_screen* screen);

}  // namespace brelind
