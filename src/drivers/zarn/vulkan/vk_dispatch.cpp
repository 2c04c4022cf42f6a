#include "drivers/zarn/vulkan/vk_dispatch.h"

#include <cstdlib>

#include "util/debug/log.h"

namespace brelind {
namespace {

// Generic because the instance and device lookups differ in prototype and handle type. It refers
// to the caller's table and lives only for one load.
template <typename Table, typename Lookup, typename Handle>
struct table_loader {
  Table& table;
  Lookup lookup;
  Handle handle;

  // Stores the answer unchecked, so a command that the lookup does not know leaves null, which the
  // alias step and the extension check rely on.
  void load(PFN_vkVoidFunction& entry, const char* name) const { entry = lookup(handle, name); }

  // A later member of an alias group shares what the first member found, or gives it what it found itself.
  static void share(PFN_vkVoidFunction& first, PFN_vkVoidFunction& later) {
    // If only the KHR spelling was found, the core entry takes it, and the reverse. Two found
    // entries both stay as they are, and two empty ones stay empty.
    if (!first)
      first = later;
    else if (!later)
      later = first;
  }
};

}  // namespace

void vk_load_instance_table(vk_instance_table& table, PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                            VkInstance instance) {
  const table_loader<vk_instance_table, PFN_vkGetInstanceProcAddr, VkInstance> loader{table, get_instance_proc_addr,
                                                                                      instance};
  table.vkGetInstanceProcAddr = reinterpret_cast<PFN_vkVoidFunction>(get_instance_proc_addr);
#define ZARN_INSTANCE_COMMAND(name) loader.load(table.name, #name);
#define ZARN_INSTANCE_ALIAS(first, later) loader.share(table.first, table.later);
#include "drivers/zarn/vulkan/vk_commands.inc"
#undef ZARN_INSTANCE_COMMAND
#undef ZARN_INSTANCE_ALIAS
}

// These commands take a physical device but belong to the instance level, so the instance lookup
// finds them. This table gets no lookup entry of its own.
void vk_load_physical_device_table(vk_physical_device_table& table, PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                   VkInstance instance) {
  const table_loader<vk_physical_device_table, PFN_vkGetInstanceProcAddr, VkInstance> loader{
      table, get_instance_proc_addr, instance};
#define ZARN_PHYSICAL_DEVICE_COMMAND(name) loader.load(table.name, #name);
#define ZARN_PHYSICAL_DEVICE_ALIAS(first, later) loader.share(table.first, table.later);
#include "drivers/zarn/vulkan/vk_commands.inc"
#undef ZARN_PHYSICAL_DEVICE_COMMAND
#undef ZARN_PHYSICAL_DEVICE_ALIAS
}

// Functions from the device lookup may go straight to the driver of this one device, so the table
// must not be used with another device.
void vk_load_device_table(vk_device_table& table, PFN_vkGetDeviceProcAddr get_device_proc_addr, VkDevice device) {
  const table_loader<vk_device_table, PFN_vkGetDeviceProcAddr, VkDevice> loader{table, get_device_proc_addr, device};
  table.vkGetDeviceProcAddr = reinterpret_cast<PFN_vkVoidFunction>(get_device_proc_addr);
#define ZARN_DEVICE_COMMAND(name) loader.load(table.name, #name);
#define ZARN_DEVICE_ALIAS(first, later) loader.share(table.first, table.later);
#include "drivers/zarn/vulkan/vk_commands.inc"
#undef ZARN_DEVICE_COMMAND
#undef ZARN_DEVICE_ALIAS
}

// Callers reach this through the prototype of some other command; it reads no argument and does
// not return, so they never see a result.
void vk_unloaded_entry_stub() {
  log_level(log_severity::error, "VORL", "ZARN: a Vulkan function was called without being loaded");
  std::abort();
}

void zarn_check_instance_extension_entries(vk_instance_table& instance, vk_physical_device_table& physical,
                                           const zarn_instance_extensions& extensions) {
  // After this, a null test no longer tells whether the loader had the command.
  const auto stub = [](PFN_vkVoidFunction& entry) {
    if (!entry) entry = reinterpret_cast<PFN_vkVoidFunction>(&vk_unloaded_entry_stub);
  };
  if (extensions.have_EXT_debug_utils) {
    stub(instance.vkCreateDebugUtilsMessengerEXT);
    stub(instance.vkDestroyDebugUtilsMessengerEXT);
    stub(instance.vkSubmitDebugUtilsMessageEXT);
  }
  if (extensions.have_KHR_get_physical_device_properties2) {
    stub(physical.vkGetPhysicalDeviceFeatures2KHR);
    stub(physical.vkGetPhysicalDeviceProperties2KHR);
    stub(physical.vkGetPhysicalDeviceFormatProperties2KHR);
    stub(physical.vkGetPhysicalDeviceImageFormatProperties2KHR);
    stub(physical.vkGetPhysicalDeviceQueueFamilyProperties2KHR);
    stub(physical.vkGetPhysicalDeviceMemoryProperties2KHR);
    stub(physical.vkGetPhysicalDeviceSparseImageFormatProperties2KHR);
  }
  if (extensions.have_KHR_external_memory_capabilities) stub(physical.vkGetPhysicalDeviceExternalBufferPropertiesKHR);
  if (extensions.have_KHR_external_semaphore_capabilities)
    stub(physical.vkGetPhysicalDeviceExternalSemaphorePropertiesKHR);
  // An extension's commands can be split over both tables: destroying a surface is in the instance
  // table, the queries in the physical-device table.
  if (extensions.have_KHR_surface) {
    stub(instance.vkDestroySurfaceKHR);
    stub(physical.vkGetPhysicalDeviceSurfaceSupportKHR);
    stub(physical.vkGetPhysicalDeviceSurfaceCapabilitiesKHR);
    stub(physical.vkGetPhysicalDeviceSurfaceFormatsKHR);
    stub(physical.vkGetPhysicalDeviceSurfacePresentModesKHR);
  }
  if (extensions.have_EXT_headless_surface) stub(instance.vkCreateHeadlessSurfaceEXT);
  if (extensions.have_KHR_wayland_surface) {
    stub(instance.vkCreateWaylandSurfaceKHR);
    stub(physical.vkGetPhysicalDeviceWaylandPresentationSupportKHR);
  }
  if (extensions.have_KHR_xcb_surface) {
    stub(instance.vkCreateXcbSurfaceKHR);
    stub(physical.vkGetPhysicalDeviceXcbPresentationSupportKHR);
  }
}

}  // namespace brelind
