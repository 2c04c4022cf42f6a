// A Vulkan layer that makes a device look less capable, or capable of multi-draw, so that a test can run a driver's
// paths for other devices on the one it has. Read when an instance is made:
//   BRELIND_VK_SHIM_HIDE        device extensions, comma-separated, that the device no longer lists, nor those that
//                               need them
//   BRELIND_VK_SHIM_MULTI_DRAW  "1": VK_EXT_multi_draw is listed where the device lacks it, and each of its draws is
//                               recorded as one draw per range
//   BRELIND_VK_SHIM_DESKTOP     "1": the device shows every feature, and a desktop GPU's limits (desktop_device.h),
//                               making images as large as they allow of every use that a format's features give
//   BRELIND_VK_SHIM_WITHHOLD    core features, comma-separated, that the desktop device does not show
//   BRELIND_VK_SHIM_API         "1.2" or "1.3" (the default): the Vulkan version of the desktop device
//   BRELIND_VK_SHIM_SAMPLE_LOCATIONS  "1": the device takes programmed sample locations as a desktop GPU does
//                               (desktop_device.h)
//   BRELIND_VK_SHIM_DESCRIPTOR_SETS   "1": the device binds as many descriptor sets as a desktop GPU, where the mock
//                               device binds the least that the standard allows (desktop_device.h)
//   BRELIND_VK_SHIM_NARROW_LINEAR     "1": linear images are only copied and sampled, as on GPUs that render to and
//                               store to none (desktop_device.h), where the mock device gives linear tiling every
//                               feature of optimal tiling
#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_device.h"
#include "drivers/zarn/vulkan/image_format_info.h"

namespace {

using namespace brelind::feature_shim;

// The name under which the loader knows the layer. enumerate_device_extensions compares the layer
// asked about with it, and read_settings puts it before its warnings.
constexpr char layer_name[] = "VK_LAYER_BRELIND_feature_shim";
constexpr char multi_draw_name[] = VK_EXT_MULTI_DRAW_EXTENSION_NAME;
// What get_properties2 reports as maxMultiDrawCount where multi-draw is emulated. It bounds what
// an application may pass in one call; draw_multi and draw_multi_indexed loop over whatever count
// they are given.
constexpr uint32_t emulated_max_multi_draw_count = 2048;

// What the environment chose, read once in create_instance and kept with that instance, so that
// changing a variable later affects only instances made after it. The switches are independent and
// can be combined.
struct settings {
  // Complete once read_settings returns: the names from the variable and those that needed_by adds
  // to them.
  std::vector<std::string> hidden;
  bool multi_draw = false;
  bool desktop = false;
  bool sample_locations = false;
  bool descriptor_sets = false;
  bool narrow_linear = false;
  // Has an effect only with `desktop`, as does `api_version`: both are passed on only to the
  // functions that raise the device to a desktop GPU's.
  std::vector<std::string> withheld;
  uint32_t api_version = newest_desktop_api_version;
};

// Takes the first two numbers of the value: "1.2" gives major 1 and minor 2, which pack to (1 <<
// 22) | (2 << 12) = 4202496. An unset variable, or one without two numbers around a point, gives
// the default.
uint32_t read_api_version() {
  const char* value = std::getenv("BRELIND_VK_SHIM_API");
  unsigned major = 0, minor = 0;
  if (!value || std::sscanf(value, "%u.%u", &major, &minor) != 2) return newest_desktop_api_version;
  return VK_MAKE_API_VERSION(0, major, minor, 0);
}

// Splits at commas and drops empty names: "a,,b," gives "a" and "b". Spaces are kept as part of a
// name, so "a, b" gives " b", which matches no extension or feature. An unset variable gives an
// empty list.
std::vector<std::string> read_list(const char* variable) {
  std::vector<std::string> out;
  if (const char* list = std::getenv(variable))
    for (std::string_view rest = list; !rest.empty();) {
      // For the last name there is no comma: substr then takes all that is left, and `rest`
      // becomes empty below, which ends the loop.
      const size_t comma = rest.find(',');
      if (const std::string_view name = rest.substr(0, comma); !name.empty()) out.emplace_back(name);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  return out;
}

// Only the exact value "1" turns a switch on; "true", "yes" or "01" leave it off.
bool read_switch(const char* variable) {
  const char* value = std::getenv(variable);
  return value && std::string_view(value) == "1";
}

// Extensions that need another, which a device lists only together with it: hiding that one hides them too.
constexpr std::pair<std::string_view, std::string_view> needed_by[] = {
    {"VK_EXT_vertex_input_dynamic_state", "VK_EXT_legacy_vertex_attributes"},
    {"VK_EXT_custom_border_color", "VK_EXT_border_color_swizzle"},
    {"VK_EXT_attachment_feedback_loop_layout", "VK_EXT_attachment_feedback_loop_dynamic_state"},
    {"VK_KHR_swapchain", "VK_KHR_swapchain_mutable_format"},
    {"VK_KHR_external_memory_fd", "VK_EXT_external_memory_dma_buf"},
    {"VK_KHR_dynamic_rendering", "VK_KHR_dynamic_rendering_local_read"},
    {"VK_KHR_dynamic_rendering", "VK_EXT_dynamic_rendering_unused_attachments"},
    {"VK_KHR_dynamic_rendering", "VK_EXT_shader_object"},
    {"VK_KHR_dynamic_rendering", "VK_KHR_maintenance5"},
    {"VK_KHR_synchronization2", "VK_EXT_descriptor_buffer"},
};

// Adds to the list the extensions that needed_by ties to a hidden one: hiding
// VK_KHR_synchronization2 hides VK_EXT_descriptor_buffer too, and hiding VK_KHR_dynamic_rendering
// hides four more. The table is walked once, in order, so where one extension needs a second that
// itself needs a third, the pair that hides the second has to stand before the pair that hides the
// first.
void hide_those_that_need_them(std::vector<std::string>& hidden) {
  // The loop runs over the table and not over `hidden`, so growing `hidden` inside it invalidates
  // no iterator in use. The second search keeps a name that the variable already gave from being
  // added twice.
  for (const auto& [needed, needing] : needed_by)
    if (std::ranges::find(hidden, needed) != hidden.end() && std::ranges::find(hidden, needing) == hidden.end())
      hidden.emplace_back(needing);
}

settings read_settings() {
  settings out{.hidden = read_list("BRELIND_VK_SHIM_HIDE"),
               .multi_draw = read_switch("BRELIND_VK_SHIM_MULTI_DRAW"),
               .desktop = read_switch("BRELIND_VK_SHIM_DESKTOP"),
               .sample_locations = read_switch("BRELIND_VK_SHIM_SAMPLE_LOCATIONS"),
               .descriptor_sets = read_switch("BRELIND_VK_SHIM_DESCRIPTOR_SETS"),
               .narrow_linear = read_switch("BRELIND_VK_SHIM_NARROW_LINEAR"),
               .withheld = read_list("BRELIND_VK_SHIM_WITHHOLD"),
               .api_version = read_api_version()};
  hide_those_that_need_them(out.hidden);
  // A misspelt name would otherwise withhold nothing without a sign, and a test would pass on the
  // wrong device. The warning changes nothing else: the name stays in the list and the instance is
  // still made.
  for (const std::string& name : out.withheld)
    if (!is_withholdable_feature(name))
      std::fprintf(stderr, "%s: no core feature %s to withhold\n", layer_name, name.c_str());
  return out;
}

// What the layer keeps of an instance: the next layer's functions, fetched through its own
// vkGetInstanceProcAddr. The functions here call these pointers directly, so a call goes on down
// the chain and does not come back to this layer.
struct instance_data {
  // Needed by create_device, which has only a physical device at hand but must name the instance
  // to look up vkCreateDevice.
  VkInstance instance = VK_NULL_HANDLE;
  PFN_vkGetInstanceProcAddr next_gipa = nullptr;
  PFN_vkDestroyInstance destroy = nullptr;
  PFN_vkEnumerateDeviceExtensionProperties enumerate_extensions = nullptr;
  PFN_vkGetPhysicalDeviceFeatures features = nullptr;
  PFN_vkGetPhysicalDeviceFeatures2 features2 = nullptr;
  PFN_vkGetPhysicalDeviceProperties properties = nullptr;
  PFN_vkGetPhysicalDeviceProperties2 properties2 = nullptr;
  PFN_vkGetPhysicalDeviceFormatProperties format_properties = nullptr;
  PFN_vkGetPhysicalDeviceFormatProperties2 format_properties2 = nullptr;
  PFN_vkGetPhysicalDeviceImageFormatProperties image_format_properties = nullptr;
  PFN_vkGetPhysicalDeviceImageFormatProperties2 image_format_properties2 = nullptr;
  // Null where the next layer offers no such command, so get_multisample_properties tests it
  // before the call.
  PFN_vkGetPhysicalDeviceMultisamplePropertiesEXT multisample_properties = nullptr;
  settings chosen;
};

// What the layer keeps of a device, found again from each command buffer that records an emulated
// multi-draw.
struct device_data {
  PFN_vkGetDeviceProcAddr next_gdpa = nullptr;
  PFN_vkDestroyDevice destroy = nullptr;
  PFN_vkCmdDraw draw = nullptr;
  PFN_vkCmdDrawIndexed draw_indexed = nullptr;
  // Decided in create_device and kept, since a command buffer or a VkDevice does not lead back to
  // the physical device whose extensions decide it.
  bool emulates_multi_draw = false;
};

// By the loader's dispatch key, which an instance shares with its physical devices and a device with its command
// buffers.
std::mutex lock;
// The lock guards the maps and not the entries, which are not changed once stored. References that
// instance_of and device_of return stay valid after the lock is released, because a std::map does
// not move its nodes when others are added or erased; they end when their own instance or device
// is destroyed.
std::map<void*, instance_data> instances;
std::map<void*, device_data> devices;

template <class Handle>
void* key_of(Handle handle) {
  // A dispatchable handle points to an object whose first word is the loader's dispatch pointer;
  // that word is the key. This holds for instances, physical devices, devices, queues and command
  // buffers, but not for handles such as images or buffers, which must not be passed here.
  return *reinterpret_cast<void**>(handle);
}

// The lock is released on return, which matters because it is not recursive: shown_image_format
// calls get_properties2 and get_format_properties2, which look the instance up again. Throws
// std::out_of_range for a physical device whose instance create_instance did not record.
instance_data& instance_of(VkPhysicalDevice device) {
  std::lock_guard guard(lock);
  return instances.at(key_of(device));
}

device_data& device_of(VkCommandBuffer buffer) {
  std::lock_guard guard(lock);
  return devices.at(key_of(buffer));
}

template <class Info>
Info* find_link(const void* chain, VkStructureType type) {
  // The loader chains several structures of the same type, told apart by `function`; only the one
  // marked VK_LAYER_LINK_INFO holds the next layer's entry points. The const is cast away because
  // the callers have to advance pLayerInfo in it.
  for (auto* at = static_cast<const VkBaseInStructure*>(chain); at; at = at->pNext)
    if (at->sType == type && reinterpret_cast<const Info*>(at)->function == VK_LAYER_LINK_INFO)
      return const_cast<Info*>(reinterpret_cast<const Info*>(at));
  return nullptr;
}

// Takes structures of a type out of a chain for a call below, and puts them back.
class unlinked {
 public:
  // Looks only at what follows `at`, so the head itself is not taken: callers pass either a
  // structure of another type or an extra node in front of the chain. A null chain takes nothing.
  unlinked(void* chain, VkStructureType type) : head_(static_cast<VkBaseOutStructure*>(chain)) {
    for (VkBaseOutStructure* at = head_; at && at->pNext;)
      if (at->pNext->sType == type) {
        // `at` stays where it is after a removal, so that neighbours of the same type are all
        // taken: from head, M1, M2, B it records (head, M1) and (head, M2) and leaves head, B.
        removed_.push_back({at, at->pNext});
        at->pNext = at->pNext->pNext;
      } else {
        at = at->pNext;
      }
  }
  // Puts the structures back in the reverse order of their removal, which restores the chain as it
  // was: with head, B left, M2 goes in after head and then M1 before it, giving head, M1, M2, B.
  // Going forward would swap M1 and M2.
  ~unlinked() {
    for (auto it = removed_.rbegin(); it != removed_.rend(); ++it) {
      it->second->pNext = it->first->pNext;
      it->first->pNext = it->second;
    }
  }
  // The structures in chain order. They belong to the caller of the Vulkan command, who expects
  // them to be filled although the call below did not see them.
  std::vector<VkBaseOutStructure*> taken() const {
    std::vector<VkBaseOutStructure*> out;
    for (const auto& [before, structure] : removed_) out.push_back(structure);
    return out;
  }

 private:
  VkBaseOutStructure* head_;
  // Each removed structure as the second of a pair, with the one that stood before it at the
  // moment of removal as the first.
  std::vector<std::pair<VkBaseOutStructure*, VkBaseOutStructure*>> removed_;
};

// Makes the instance through the next layer, then records its functions and the settings under the
// instance's dispatch key. A failure below is returned as it is, with nothing recorded.
VKAPI_ATTR VkResult VKAPI_CALL create_instance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks* allocator,
                                               VkInstance* instance) {
  auto* link = find_link<VkLayerInstanceCreateInfo>(info->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO);
  if (!link) return VK_ERROR_INITIALIZATION_FAILED;
  const PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  // The next layer reads this same structure to find the layer after it, so it has to be advanced
  // before the call; otherwise that layer would find its own entry points there and call itself.
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  // No instance exists yet, so vkCreateInstance is looked up with a null handle; the other
  // commands are looked up with the new instance once it is made.
  const auto create = reinterpret_cast<PFN_vkCreateInstance>(next(VK_NULL_HANDLE, "vkCreateInstance"));
  const VkResult result = create(info, allocator, instance);
  if (result != VK_SUCCESS) return result;
  instance_data data;
  data.instance = *instance;
  data.next_gipa = next;
  data.destroy = reinterpret_cast<PFN_vkDestroyInstance>(next(*instance, "vkDestroyInstance"));
  data.enumerate_extensions = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
      next(*instance, "vkEnumerateDeviceExtensionProperties"));
  data.features = reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures>(next(*instance, "vkGetPhysicalDeviceFeatures"));
  data.features2 = reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures2>(next(*instance, "vkGetPhysicalDeviceFeatures2"));
  data.properties =
      reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(next(*instance, "vkGetPhysicalDeviceProperties"));
  data.properties2 =
      reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(next(*instance, "vkGetPhysicalDeviceProperties2"));
  data.format_properties =
      reinterpret_cast<PFN_vkGetPhysicalDeviceFormatProperties>(next(*instance, "vkGetPhysicalDeviceFormatProperties"));
  data.format_properties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceFormatProperties2>(
      next(*instance, "vkGetPhysicalDeviceFormatProperties2"));
  data.image_format_properties = reinterpret_cast<PFN_vkGetPhysicalDeviceImageFormatProperties>(
      next(*instance, "vkGetPhysicalDeviceImageFormatProperties"));
  data.image_format_properties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceImageFormatProperties2>(
      next(*instance, "vkGetPhysicalDeviceImageFormatProperties2"));
  data.multisample_properties = reinterpret_cast<PFN_vkGetPhysicalDeviceMultisamplePropertiesEXT>(
      next(*instance, "vkGetPhysicalDeviceMultisamplePropertiesEXT"));
  data.chosen = read_settings();
  std::lock_guard guard(lock);
  instances[key_of(*instance)] = data;
  return VK_SUCCESS;
}

// Forgets what the layer kept of an instance or device, and destroys it below.
template <class Handle, class Data>
void forget_and_destroy(std::map<void*, Data>& kept, Handle handle, const VkAllocationCallbacks* allocator) {
  // Copied out under the lock because the entry is gone by the time of the call, and called after
  // the lock is released so that other threads are not held up by the destruction below.
  decltype(Data::destroy) destroy;
  {
    std::lock_guard guard(lock);
    // The key is read from the handle's memory, so this must come before the destruction. Erasing
    // first also matters for reuse: a new instance or device could get the same key as soon as the
    // old one is gone, and its entry must not be the one erased.
    auto it = kept.find(key_of(handle));
    destroy = it->second.destroy;
    kept.erase(it);
  }
  destroy(handle, allocator);
}

VKAPI_ATTR void VKAPI_CALL destroy_instance(VkInstance instance, const VkAllocationCallbacks* allocator) {
  forget_and_destroy(instances, instance, allocator);
}

// Asks the device below, not enumerate_device_extensions, so an extension that the settings hide
// still counts as listed here.
bool device_lists(instance_data& data, VkPhysicalDevice device, std::string_view name) {
  uint32_t count = 0;
  data.enumerate_extensions(device, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> listed(count);
  data.enumerate_extensions(device, nullptr, &count, listed.data());
  return std::ranges::any_of(listed, [&](const VkExtensionProperties& p) { return p.extensionName == name; });
}

// Emulation is only for a device that lacks the extension; one that has it keeps its own commands.
// Each call enumerates the extensions anew, and create_device stores the answer for the device's
// lifetime.
bool emulates_multi_draw(instance_data& data, VkPhysicalDevice device) {
  return data.chosen.multi_draw && !device_lists(data, device, multi_draw_name);
}

VKAPI_ATTR VkResult VKAPI_CALL enumerate_device_extensions(VkPhysicalDevice device, const char* layer, uint32_t* count,
                                                           VkExtensionProperties* properties) {
  instance_data& data = instance_of(device);
  // This layer brings no device extensions under its own name. The list below, with its hidden and
  // added entries, is the answer to a query that names no layer.
  if (layer && std::string_view(layer) == layer_name) {
    *count = 0;
    return VK_SUCCESS;
  }
  if (layer) return data.enumerate_extensions(device, layer, count, properties);
  // The whole list is fetched whatever the caller asked for, since the count to report depends on
  // what is erased and added.
  uint32_t total = 0;
  data.enumerate_extensions(device, nullptr, &total, nullptr);
  std::vector<VkExtensionProperties> listed(total);
  data.enumerate_extensions(device, nullptr, &total, listed.data());
  listed.resize(total);
  std::erase_if(listed, [&](const VkExtensionProperties& p) {
    return std::ranges::find(data.chosen.hidden, std::string(p.extensionName)) != data.chosen.hidden.end();
  });
  // Comes after the hidden names are erased, so an emulated multi-draw is listed even where
  // VK_EXT_multi_draw is among them.
  if (emulates_multi_draw(data, device)) {
    VkExtensionProperties multi_draw{};
    std::strcpy(multi_draw.extensionName, multi_draw_name);
    multi_draw.specVersion = VK_EXT_MULTI_DRAW_SPEC_VERSION;
    listed.push_back(multi_draw);
  }
  // The usual two calls: first without an array for the count, then with one. With room for 2 of 5
  // extensions, 2 are written, the count is set to 2 and VK_INCOMPLETE is returned.
  if (!properties) {
    *count = uint32_t(listed.size());
    return VK_SUCCESS;
  }
  const uint32_t written = std::min<uint32_t>(*count, uint32_t(listed.size()));
  std::copy_n(listed.begin(), written, properties);
  *count = written;
  return written < listed.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL get_features2(VkPhysicalDevice device, VkPhysicalDeviceFeatures2* features) {
  instance_data& data = instance_of(device);
  const bool emulated = emulates_multi_draw(data, device);
  const unlinked multi_draw(features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTI_DRAW_FEATURES_EXT);
  data.features2(device, features);
  // After the call below, which would otherwise overwrite the features turned on here.
  if (data.chosen.desktop) show_every_feature(*features, data.chosen.withheld);
  // The structure is still out of the chain at this point, so it is reached through taken(). The
  // destructor of `multi_draw` links it in again when the function returns.
  if (emulated)
    for (VkBaseOutStructure* structure : multi_draw.taken())
      reinterpret_cast<VkPhysicalDeviceMultiDrawFeaturesEXT*>(structure)->multiDraw = VK_TRUE;
}

// The core features must agree with those that get_features2 gives in its own
// VkPhysicalDeviceFeatures, so both use the same withheld names.
VKAPI_ATTR void VKAPI_CALL get_features(VkPhysicalDevice device, VkPhysicalDeviceFeatures* features) {
  instance_data& data = instance_of(device);
  data.features(device, features);
  if (data.chosen.desktop) show_every_feature(*features, data.chosen.withheld);
}

VKAPI_ATTR void VKAPI_CALL get_properties(VkPhysicalDevice device, VkPhysicalDeviceProperties* properties) {
  instance_data& data = instance_of(device);
  data.properties(device, properties);
  if (data.chosen.desktop) show_desktop_properties(*properties, data.chosen.api_version);
  // Stands after the desktop limits so that its own value is the one that remains; without
  // `desktop` it changes the limits of the device below.
  if (data.chosen.descriptor_sets) show_descriptor_sets(properties->limits);
}

VKAPI_ATTR void VKAPI_CALL get_properties2(VkPhysicalDevice device, VkPhysicalDeviceProperties2* properties) {
  instance_data& data = instance_of(device);
  const bool emulated = emulates_multi_draw(data, device);
  const unlinked multi_draw(properties, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTI_DRAW_PROPERTIES_EXT);
  data.properties2(device, properties);
  if (data.chosen.desktop) show_desktop_properties(*properties, data.chosen.api_version);
  // Reads the framebuffer sample counts from the limits, so it follows both the call below and the
  // desktop's raising of them.
  if (data.chosen.sample_locations) show_sample_locations(*properties);
  if (data.chosen.descriptor_sets) show_descriptor_sets(properties->properties.limits);
  if (emulated)
    for (VkBaseOutStructure* structure : multi_draw.taken())
      reinterpret_cast<VkPhysicalDeviceMultiDrawPropertiesEXT*>(structure)->maxMultiDrawCount =
          emulated_max_multi_draw_count;
}

VKAPI_ATTR void VKAPI_CALL get_format_properties2(VkPhysicalDevice device, VkFormat format,
                                                  VkFormatProperties2* properties) {
  instance_data& data = instance_of(device);
  data.format_properties2(device, format, properties);
  if (data.chosen.desktop) show_desktop_format(format, *properties, data.chosen.api_version);
  // Narrowing comes last, so that it also takes away what show_desktop_format gives to linear
  // tiling.
  if (data.chosen.narrow_linear) show_narrow_linear(*properties);
}

VKAPI_ATTR void VKAPI_CALL get_format_properties(VkPhysicalDevice device, VkFormat format,
                                                 VkFormatProperties* properties) {
  instance_data& data = instance_of(device);
  data.format_properties(device, format, properties);
  if (data.chosen.narrow_linear) show_narrow_linear(*properties);
}

// The features of one format in a tiling, as the layer shows them.
VkFormatFeatureFlags2 shown_tiling_features(VkPhysicalDevice device, VkFormat format, VkImageTiling tiling) {
  // The 64-bit structure is chained because some features have no bit in the 32-bit words. The
  // query goes through the layer's own get_format_properties2, so the desktop and narrow-linear
  // settings are already in the answer.
  VkFormatProperties3 features{.sType = VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3};
  VkFormatProperties2 shown{.sType = VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2, .pNext = &features};
  get_format_properties2(device, format, &shown);
  const bool linear = tiling == VK_IMAGE_TILING_LINEAR;
  // A device below that fills no VkFormatProperties3 gives the features that both structures hold.
  if (!features.linearTilingFeatures && !features.optimalTilingFeatures && !features.bufferFeatures)
    return linear ? shown.formatProperties.linearTilingFeatures : shown.formatProperties.optimalTilingFeatures;
  // Any tiling but linear is read as optimal. shown_image_format runs only after
  // answered_as_desktop has let through just those two.
  return linear ? features.linearTilingFeatures : features.optimalTilingFeatures;
}

// What an image of extended usage may be used for: what the features of any format that a view of it may take give,
// in its own tiling. Those of its view-format list; without one, where its format is mutable, those of every format,
// as the layer does not know which formats are compatible with which.
VkFormatFeatureFlags2 shown_view_features(VkPhysicalDevice device, const VkPhysicalDeviceImageFormatInfo2& info) {
  // Starts from the image's own format, so the result is at least what the image could be used for
  // without extended usage.
  VkFormatFeatureFlags2 out = shown_tiling_features(device, info.format, info.tiling);
  for (auto* at = static_cast<const VkBaseInStructure*>(info.pNext); at; at = at->pNext)
    if (at->sType == VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO) {
      // A list settles the answer, even for a mutable format: only its formats are added, and the
      // walk over every format below is skipped.
      const auto& list = *reinterpret_cast<const VkImageFormatListCreateInfo*>(at);
      for (uint32_t i = 0; i < list.viewFormatCount; ++i)
        out |= shown_tiling_features(device, list.pViewFormats[i], info.tiling);
      return out;
    }
  // Format values 1 to 184 are contiguous, from the first after VK_FORMAT_UNDEFINED to the last of
  // Vulkan 1.0; formats that extensions number higher are not asked about. That makes up to 184
  // queries of the device below for one image, and the union can be wider than what compatible
  // views would really give.
  if (info.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT)
    for (int format = VK_FORMAT_R4G4_UNORM_PACK8; format <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK; ++format)
      out |= shown_tiling_features(device, VkFormat(format), info.tiling);
  return out;
}

// The desktop device's answer for an image in linear or optimal tiling, from the features and limits that the layer
// shows: the mock device's own answer holds only its smaller limits, and it refuses some formats whose features it
// lists.
VkResult shown_image_format(VkPhysicalDevice device, const VkPhysicalDeviceImageFormatInfo2& info,
                            VkImageFormatProperties& image) {
  const VkFormatFeatureFlags2 features = shown_tiling_features(device, info.format, info.tiling);
  // Extended usage lets an image have uses that its own format lacks but a view's format gives, so
  // only then are the view formats gathered. An sRGB image viewed as UNORM for storage is the
  // common case.
  const VkFormatFeatureFlags2 usable =
      info.flags & VK_IMAGE_CREATE_EXTENDED_USAGE_BIT ? shown_view_features(device, info) : features;
  // show_desktop_image_format reads limits from the 1.2 structure as well as from the core ones,
  // so it must be chained before get_properties2 fills both.
  VkPhysicalDeviceVulkan12Properties core12{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES};
  VkPhysicalDeviceProperties2 properties{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, .pNext = &core12};
  get_properties2(device, &properties);
  return show_desktop_image_format(info, features, usable, properties, image) ? VK_SUCCESS
                                                                              : VK_ERROR_FORMAT_NOT_SUPPORTED;
}

// Other tilings, such as that of DRM format modifiers, keep the answer from below even on the
// desktop device.
bool answered_as_desktop(const instance_data& data, VkImageTiling tiling) {
  return data.chosen.desktop && (tiling == VK_IMAGE_TILING_LINEAR || tiling == VK_IMAGE_TILING_OPTIMAL);
}

// Whether a query asks about more than the format, the tiling and the uses: a handle type or a modifier, whose
// refusal below stands.
bool asks_beyond_the_format(const void* chain) {
  for (auto* at = static_cast<const VkBaseInStructure*>(chain); at; at = at->pNext)
    if (at->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO ||
        at->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_DRM_FORMAT_MODIFIER_INFO_EXT)
      return true;
  return false;
}

VKAPI_ATTR VkResult VKAPI_CALL get_image_format_properties(VkPhysicalDevice device, VkFormat format, VkImageType type,
                                                           VkImageTiling tiling, VkImageUsageFlags usage,
                                                           VkImageCreateFlags flags,
                                                           VkImageFormatProperties* properties) {
  instance_data& data = instance_of(device);
  // Asked first so that failures other than a refused format, such as running out of memory, are
  // passed on. On the desktop device a success or VK_ERROR_FORMAT_NOT_SUPPORTED is then answered
  // anew, and either can turn into the other.
  const VkResult below = data.image_format_properties(device, format, type, tiling, usage, flags, properties);
  if (!answered_as_desktop(data, tiling) || (below != VK_SUCCESS && below != VK_ERROR_FORMAT_NOT_SUPPORTED))
    return below;
  return shown_image_format(device, brelind::vk_image_format_info(format, type, tiling, usage, flags), *properties);
}

VKAPI_ATTR VkResult VKAPI_CALL get_image_format_properties2(VkPhysicalDevice device,
                                                            const VkPhysicalDeviceImageFormatInfo2* info,
                                                            VkImageFormatProperties2* properties) {
  instance_data& data = instance_of(device);
  // Below, the chained structures are answered too.
  const VkResult below = data.image_format_properties2(device, info, properties);
  if (!answered_as_desktop(data, info->tiling)) return below;
  // A refusal is answered anew only where the query is about the format alone. After a success
  // below, a query with a handle type or a modifier is answered anew too: its limits are replaced,
  // while the chained answers from below stay.
  if (below != VK_SUCCESS && (below != VK_ERROR_FORMAT_NOT_SUPPORTED || asks_beyond_the_format(info->pNext)))
    return below;
  return shown_image_format(device, *info, properties->imageFormatProperties);
}

VKAPI_ATTR void VKAPI_CALL get_multisample_properties(VkPhysicalDevice device, VkSampleCountFlagBits samples,
                                                      VkMultisamplePropertiesEXT* properties) {
  instance_data& data = instance_of(device);
  // Where the next layer has no such command, `properties` is written only if sample locations are
  // turned on.
  if (data.multisample_properties) data.multisample_properties(device, samples, properties);
  if (data.chosen.sample_locations) show_sample_location_grid(samples, *properties);
}

// Makes the device through the next layer, hiding from it what this layer emulates, and records
// the functions that the emulated draws need. The caller's structure chain is changed during the
// call and restored before the function returns.
VKAPI_ATTR VkResult VKAPI_CALL create_device(VkPhysicalDevice physical, const VkDeviceCreateInfo* info,
                                             const VkAllocationCallbacks* allocator, VkDevice* device) {
  auto* link = find_link<VkLayerDeviceCreateInfo>(info->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO);
  if (!link) return VK_ERROR_INITIALIZATION_FAILED;
  instance_data& data = instance_of(physical);
  const PFN_vkGetInstanceProcAddr next_gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  const PFN_vkGetDeviceProcAddr next_gdpa = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
  // As in create_instance, advanced before the call so that the next layer finds the one after it.
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  const auto create = reinterpret_cast<PFN_vkCreateDevice>(next_gipa(data.instance, "vkCreateDevice"));

  // The device below is asked for none of what it does not have.
  const bool emulated = emulates_multi_draw(data, physical);
  std::vector<const char*> extensions(info->ppEnabledExtensionNames,
                                      info->ppEnabledExtensionNames + info->enabledExtensionCount);
  // A device refuses creation when asked for an extension that it does not list, so the emulated
  // one is taken out of the names. The caller's array is left alone; the change is made in a copy.
  if (emulated) std::erase_if(extensions, [](const char* name) { return std::string_view(name) == multi_draw_name; });
  VkDeviceCreateInfo below = *info;
  below.enabledExtensionCount = uint32_t(extensions.size());
  below.ppEnabledExtensionNames = extensions.data();
  // An extra node in front, because `unlinked` does not take the head of a chain and the
  // multi-draw structure may well be the first. With M, F in the caller's chain, head.pNext
  // becomes F and the device below sees F alone.
  VkBaseOutStructure head{VkStructureType(0),
                          const_cast<VkBaseOutStructure*>(static_cast<const VkBaseOutStructure*>(info->pNext))};
  VkResult result;
  {
    // The scope ends right after the call, which puts the caller's structures back whether it
    // succeeded or not. Without emulation nothing is taken out, and the device below gets its
    // multi-draw features as asked.
    const unlinked multi_draw(emulated ? &head : nullptr, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTI_DRAW_FEATURES_EXT);
    // Must follow the unlinking: before it, head.pNext could still point to the structure being
    // taken out.
    below.pNext = head.pNext;
    result = create(physical, &below, allocator, device);
  }
  if (result != VK_SUCCESS) return result;
  device_data made;
  made.next_gdpa = next_gdpa;
  made.destroy = reinterpret_cast<PFN_vkDestroyDevice>(next_gdpa(*device, "vkDestroyDevice"));
  // Fetched for every device, emulating or not, because get_instance_proc_addr gives out the
  // emulated commands without knowing which device they will be used on.
  made.draw = reinterpret_cast<PFN_vkCmdDraw>(next_gdpa(*device, "vkCmdDraw"));
  made.draw_indexed = reinterpret_cast<PFN_vkCmdDrawIndexed>(next_gdpa(*device, "vkCmdDrawIndexed"));
  made.emulates_multi_draw = emulated;
  std::lock_guard guard(lock);
  devices[key_of(*device)] = made;
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL destroy_device(VkDevice device, const VkAllocationCallbacks* allocator) {
  forget_and_destroy(devices, device, allocator);
}

// The stride is in bytes, as an application may keep the ranges inside larger structures: with a
// stride of 16, range 3 starts 48 bytes in. The cast to size_t keeps the product from wrapping at
// 32 bits.
template <class Info>
const Info& range_at(const Info* ranges, uint32_t stride, uint32_t index) {
  return *reinterpret_cast<const Info*>(reinterpret_cast<const uint8_t*>(ranges) + size_t(index) * stride);
}

// Records an ordinary vkCmdDraw of the next layer for each range, in order, all with the same
// instances. A count of 0 records nothing and reads no range.
VKAPI_ATTR void VKAPI_CALL draw_multi(VkCommandBuffer buffer, uint32_t count, const VkMultiDrawInfoEXT* ranges,
                                      uint32_t instances_drawn, uint32_t first_instance, uint32_t stride) {
  const device_data& data = device_of(buffer);
  for (uint32_t i = 0; i < count; ++i) {
    const VkMultiDrawInfoEXT& range = range_at(ranges, stride, i);
    data.draw(buffer, range.vertexCount, instances_drawn, range.firstVertex, first_instance);
  }
}

// As draw_multi, for indexed draws. A vertex offset given by pointer holds for all the ranges and
// replaces the one in each; with a null pointer each range uses its own.
VKAPI_ATTR void VKAPI_CALL draw_multi_indexed(VkCommandBuffer buffer, uint32_t count,
                                              const VkMultiDrawIndexedInfoEXT* ranges, uint32_t instances_drawn,
                                              uint32_t first_instance, uint32_t stride, const int32_t* vertex_offset) {
  const device_data& data = device_of(buffer);
  for (uint32_t i = 0; i < count; ++i) {
    const VkMultiDrawIndexedInfoEXT& range = range_at(ranges, stride, i);
    data.draw_indexed(buffer, range.indexCount, instances_drawn, range.firstIndex,
                      vertex_offset ? *vertex_offset : range.vertexOffset, first_instance);
  }
}

// Declared ahead because own_device_command gives out its address while it calls
// own_device_command in turn.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_device_proc_addr(VkDevice device, const char* name);

// The commands of the layer's own; the others go to the next layer.
PFN_vkVoidFunction own_device_command(std::string_view name, bool emulates_multi_draw) {
  if (name == "vkGetDeviceProcAddr") return reinterpret_cast<PFN_vkVoidFunction>(&get_device_proc_addr);
  if (name == "vkDestroyDevice") return reinterpret_cast<PFN_vkVoidFunction>(&destroy_device);
  // Given only where multi-draw is emulated; on other devices the name falls through to the next
  // layer, which has the real command or returns null.
  if (emulates_multi_draw && name == "vkCmdDrawMultiEXT") return reinterpret_cast<PFN_vkVoidFunction>(&draw_multi);
  if (emulates_multi_draw && name == "vkCmdDrawMultiIndexedEXT")
    return reinterpret_cast<PFN_vkVoidFunction>(&draw_multi_indexed);
  return nullptr;
}

// The entry is copied under the lock, so the call below runs without it.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_device_proc_addr(VkDevice device, const char* name) {
  device_data data;
  {
    std::lock_guard guard(lock);
    data = devices.at(key_of(device));
  }
  if (PFN_vkVoidFunction own = own_device_command(name, data.emulates_multi_draw)) return own;
  return data.next_gdpa(device, name);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL get_instance_proc_addr(VkInstance instance, const char* name) {
  const std::string_view command = name;
  // Commands that Vulkan took over from an extension are listed under both names, since an
  // application may ask for either; a name left out would reach the device below and show it
  // unchanged. A new override takes effect only once it is listed here.
  const std::pair<std::string_view, PFN_vkVoidFunction> own[] = {
      {"vkGetInstanceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&get_instance_proc_addr)},
      {"vkCreateInstance", reinterpret_cast<PFN_vkVoidFunction>(&create_instance)},
      {"vkDestroyInstance", reinterpret_cast<PFN_vkVoidFunction>(&destroy_instance)},
      {"vkEnumerateDeviceExtensionProperties", reinterpret_cast<PFN_vkVoidFunction>(&enumerate_device_extensions)},
      {"vkGetPhysicalDeviceFeatures", reinterpret_cast<PFN_vkVoidFunction>(&get_features)},
      {"vkGetPhysicalDeviceProperties", reinterpret_cast<PFN_vkVoidFunction>(&get_properties)},
      {"vkGetPhysicalDeviceFeatures2", reinterpret_cast<PFN_vkVoidFunction>(&get_features2)},
      {"vkGetPhysicalDeviceFeatures2KHR", reinterpret_cast<PFN_vkVoidFunction>(&get_features2)},
      {"vkGetPhysicalDeviceProperties2", reinterpret_cast<PFN_vkVoidFunction>(&get_properties2)},
      {"vkGetPhysicalDeviceFormatProperties", reinterpret_cast<PFN_vkVoidFunction>(&get_format_properties)},
      {"vkGetPhysicalDeviceFormatProperties2", reinterpret_cast<PFN_vkVoidFunction>(&get_format_properties2)},
      {"vkGetPhysicalDeviceFormatProperties2KHR", reinterpret_cast<PFN_vkVoidFunction>(&get_format_properties2)},
      {"vkGetPhysicalDeviceImageFormatProperties", reinterpret_cast<PFN_vkVoidFunction>(&get_image_format_properties)},
      {"vkGetPhysicalDeviceImageFormatProperties2",
       reinterpret_cast<PFN_vkVoidFunction>(&get_image_format_properties2)},
      {"vkGetPhysicalDeviceImageFormatProperties2KHR",
       reinterpret_cast<PFN_vkVoidFunction>(&get_image_format_properties2)},
      {"vkGetPhysicalDeviceProperties2KHR", reinterpret_cast<PFN_vkVoidFunction>(&get_properties2)},
      {"vkGetPhysicalDeviceMultisamplePropertiesEXT",
       reinterpret_cast<PFN_vkVoidFunction>(&get_multisample_properties)},
      {"vkCreateDevice", reinterpret_cast<PFN_vkVoidFunction>(&create_device)},
  };
  // Searched before the instance is looked up, so that vkCreateInstance can be found with a null
  // instance, when nothing is recorded yet.
  for (const auto& [own_name, function] : own)
    if (command == own_name) return function;
  // No device is known here, so the multi-draw commands are given out in any case. On a device
  // with its own multi-draw they still record one draw per range.
  if (PFN_vkVoidFunction device_command = own_device_command(command, true)) return device_command;
  PFN_vkGetInstanceProcAddr next;
  {
    std::lock_guard guard(lock);
    // A null instance has no key to read, so it is looked up as a null key, which leads to a null
    // answer for commands that are not the layer's own.
    auto it = instances.find(instance ? key_of(instance) : nullptr);
    if (it == instances.end()) return nullptr;
    next = it->second.next_gipa;
  }
  return next(instance, name);
}

}  // namespace

// The loader finds this function by its name in the library, so it needs C linkage and default
// visibility; everything else in the layer is reached through the pointers that it hands over.
extern "C" __attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* interface) {
  // Works with version 2 of the interface: a loader that offers less is refused, and one that
  // offers more is told 2, so that it keeps to what this layer knows.
  if (interface->loaderLayerInterfaceVersion < 2) return VK_ERROR_INITIALIZATION_FAILED;
  interface->loaderLayerInterfaceVersion = 2;
  interface->pfnGetInstanceProcAddr = get_instance_proc_addr;
  interface->pfnGetDeviceProcAddr = get_device_proc_addr;
  // Null tells the loader that the layer has no physical-device commands beyond those that
  // vkGetInstanceProcAddr already gives.
  interface->pfnGetPhysicalDeviceProcAddr = nullptr;
  return VK_SUCCESS;
}
