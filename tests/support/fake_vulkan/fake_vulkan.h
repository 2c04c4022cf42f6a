// A pretend Vulkan implementation with a table of devices: each says what it offers, and any command can be made to
// fail or to be missing. It counts the objects that are alive, so that a test can see every failure tear down.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace brelind {

struct fake_device {
  std::string name = "fake device";
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  uint32_t api_version = VK_API_VERSION_1_3;
  uint32_t driver_id = 0;  // none
  uint32_t vendor_id = 0x1234;
  std::vector<std::string> extensions;
  VkPhysicalDeviceFeatures features{};
  bool timeline_semaphore = true;  // the Vulkan 1.2 feature
  uint32_t max_bound_descriptor_sets = 8;
  std::vector<VkQueueFamilyProperties> queue_families;
  std::vector<VkTimeDomainEXT> time_domains;
  std::vector<VkMemoryPropertyFlags> memory_types;
  uint64_t heap_size = uint64_t(1) << 30;
  // Called for each structure of a features or properties chain, to fill in what the case needs.
  std::function<void(VkBaseOutStructure&)> fill_features;
  std::function<void(VkBaseOutStructure&)> fill_properties;
};

struct fake_vulkan_state {
  uint32_t loader_version = VK_API_VERSION_1_3;
  std::vector<std::string> instance_extensions;
  std::vector<std::string> layers;
  std::vector<fake_device> devices;
  std::set<std::string> failing;  // commands that answer VK_ERROR_INITIALIZATION_FAILED
  std::set<std::string> missing;  // commands that the lookups do not give

  // Alive now.
  int instances = 0;
  int logical_devices = 0;
  int semaphores = 0;
  int descriptor_set_layouts = 0;
  int messengers = 0;
  int created_devices = 0;  // ever

  // What the driver asked.
  std::vector<VkStructureType> queried_features;  // the last features chain, in order
  std::vector<VkStructureType> device_features;   // the chain given to vkCreateDevice
  std::vector<std::string> enabled_extensions;    // by vkCreateDevice

  int live_objects() const { return instances + logical_devices + semaphores + descriptor_set_layouts + messengers; }
};

// A device that meets every requirement of the driver.
[[gnu::visibility("default")]] fake_device fake_capable_device();

// The one state of the process; tests reset it.
[[gnu::visibility("default")]] fake_vulkan_state& fake_vulkan();

}  // namespace brelind
