// The three tables through which zarn reaches Vulkan: it links against no Vulkan entry point, and asks the loader for
// every command of vk_commands.inc by name. Entries are untyped; a caller gives an entry its prototype with VK_CALL,
// so that only commands that are called need one (vk_declarations.h has those newer than the distribution's header).
#pragma once

#include "drivers/zarn/vulkan/vk_declarations.h"

namespace brelind {

struct vk_instance_table {
#define ZARN_INSTANCE_COMMAND(name) PFN_vkVoidFunction name = nullptr;
#include "drivers/zarn/vulkan/vk_commands.inc"
#undef ZARN_INSTANCE_COMMAND
};

struct vk_physical_device_table {
#define ZARN_PHYSICAL_DEVICE_COMMAND(name) PFN_vkVoidFunction name = nullptr;
#include "drivers/zarn/vulkan/vk_commands.inc"
#undef ZARN_PHYSICAL_DEVICE_COMMAND
};

struct vk_device_table {
#define ZARN_DEVICE_COMMAND(name) PFN_vkVoidFunction name = nullptr;
#include "drivers/zarn/vulkan/vk_commands.inc"
#undef ZARN_DEVICE_COMMAND
};

// An entry with its command's prototype: VK_CALL(screen->vk, vkCreateFence)(screen->dev, &info, nullptr, &fence).
#define VK_CALL(table, name) (reinterpret_cast<PFN_##name>((table).name))

// Each entry becomes the lookup's answer for its name (empty included), then the alias groups share what one member
// found. The instance and device tables first hold the lookup function passed in, until its own entry is asked for.
void vk_load_instance_table(vk_instance_table& table, PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                            VkInstance instance);
void vk_load_physical_device_table(vk_physical_device_table& table, PFN_vkGetInstanceProcAddr get_instance_proc_addr,
                                   VkInstance instance);
void vk_load_device_table(vk_device_table& table, PFN_vkGetDeviceProcAddr get_device_proc_addr, VkDevice device);

// Stands in for an instance or physical-device entry of an enabled instance extension that the loader did not give:
// calling it logs and aborts.
[[noreturn]] void vk_unloaded_entry_stub();

// Which instance extensions are enabled, for zarn_check_instance_extension_entries.
struct zarn_instance_extensions {
  bool have_EXT_debug_utils = false;
  bool have_KHR_get_physical_device_properties2 = false;
  bool have_KHR_external_memory_capabilities = false;
  bool have_KHR_external_semaphore_capabilities = false;
  bool have_MVK_moltenvk = false;
  bool have_KHR_surface = false;
  bool have_EXT_headless_surface = false;
  bool have_KHR_wayland_surface = false;
  bool have_KHR_xcb_surface = false;
  bool have_KHR_win32_surface = false;
};

// Every still-empty entry of an enabled instance extension gets vk_unloaded_entry_stub.
void zarn_check_instance_extension_entries(vk_instance_table& instance, vk_physical_device_table& physical,
                                           const zarn_instance_extensions& extensions);

}  // namespace brelind
