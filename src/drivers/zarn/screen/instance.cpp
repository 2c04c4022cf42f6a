// The process-wide Vulkan instance, the choice of a physical device, and the logical devices that the screens of
// one physical device share.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "drivers/zarn/screen/device_life.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/vulkan/enum_names.h"
#include "drivers/zarn/zarn.h"
#include "util/debug/log.h"
#include "util/os/env_options.h"
#include "util/os/os_process.h"

namespace brelind {

zarn_shared_instance& zarn_instance() {
  static zarn_shared_instance instance;
  return instance;
}

zarn_device_cache& zarn_devices() {
  static zarn_device_cache cache;
  return cache;
}

void zarn_log_vk_failure(const char* command, VkResult result) {
  log_level(log_severity::error, "VORL", "ZARN: %s failed (%s)", command, vk_result_to_str(result));
}

namespace {

// The kept devices alive. A client may keep one for a screen that never comes (an EGL display terminated last), so the
// process's exit gives back the counts of those left, which destroys their devices and instances; the records stay
// their clients'. Never destroyed, so that a client's release during the exit still finds it.
struct zarn_kept_devices {
  // Guards the list. It is taken before the locks of the instance and the devices, because the
  // pass at exit gives back both holds of a record while holding it.
  simple_mutex lock;
  // Borrowed pointers: the client's keeper owns each record, and deleting one through the keeper
  // takes it off this list first.
  std::vector<zarn_kept_device*> live;
};

// Allocated with new and never deleted, so no static destructor runs on it during exit.
zarn_kept_devices& kept_devices() {
  static zarn_kept_devices& kept = *new zarn_kept_devices;
  return kept;
}

// The records of the instance, the devices and the kept devices are whole across a fork, their locks free in the
// child. Lock order: the kept devices', the instance's, the devices'.
void lock_for_fork() {
  // Taking the locks before the fork means no other thread is halfway through changing these
  // records when the child's copy is made.
  kept_devices().lock.lock();
  zarn_instance().lock.lock();
  zarn_devices().lock.lock();
}
// Runs on both sides of the fork, since the child's copy of each lock is as held as the parent's.
// The order is the reverse of taking.
void unlock_after_fork() {
  zarn_devices().lock.unlock();
  zarn_instance().lock.unlock();
  kept_devices().lock.unlock();
}

void follow_forks() {
  process_on_fork(fork_step::lock,
                  {.prepare = lock_for_fork, .in_parent = unlock_after_fork, .in_child = unlock_after_fork});
}

// Ties an extension's name to its flag, so that one table drives both the search through the
// loader's list and the list of names to enable.
struct instance_extension {
  const char* name;
  bool zarn_instance_extensions::* flag;
};

// In the order in which they are enabled.
constexpr instance_extension instance_extensions[] = {
    {"VK_EXT_debug_utils", &zarn_instance_extensions::have_EXT_debug_utils},
    {"VK_KHR_get_physical_device_properties2", &zarn_instance_extensions::have_KHR_get_physical_device_properties2},
    {"VK_KHR_external_memory_capabilities", &zarn_instance_extensions::have_KHR_external_memory_capabilities},
    {"VK_KHR_external_semaphore_capabilities", &zarn_instance_extensions::have_KHR_external_semaphore_capabilities},
    {"VK_MVK_moltenvk", &zarn_instance_extensions::have_MVK_moltenvk},
    {"VK_KHR_surface", &zarn_instance_extensions::have_KHR_surface},
    {"VK_EXT_headless_surface", &zarn_instance_extensions::have_EXT_headless_surface},
    {"VK_KHR_wayland_surface", &zarn_instance_extensions::have_KHR_wayland_surface},
    {"VK_KHR_xcb_surface", &zarn_instance_extensions::have_KHR_xcb_surface},
    {"VK_KHR_win32_surface", &zarn_instance_extensions::have_KHR_win32_surface},
};

// Preferred over the older layer below, which is enabled only where this one is absent.
constexpr char khronos_validation[] = "VK_LAYER_KHRONOS_validation";
constexpr char lunarg_validation[] = "VK_LAYER_LUNARG_standard_validation";

// Looks a command up without an instance, which Vulkan allows just for global commands such as
// vkCreateInstance and the instance enumerations. The result is null when the loader lacks the
// command, so callers check it.
template <typename Function>
Function instance_function(zarn_screen* screen, const char* name) {
  return reinterpret_cast<Function>(screen->get_instance_proc_addr(VK_NULL_HANDLE, name));
}

// With an inferred driver name the failure stays silent, and the caller learns of it from the null
// handle alone.
void log_unless_inferred(const zarn_screen* screen, const char* text) {
  if (!screen->driver_name_inferred) log_level(log_severity::error, "VORL", "%s", text);
}

}  // namespace

// Refills the shared record's extension and layer flags, then creates an instance with what they
// select. The new handle is returned and not stored in the record, and no lock is taken here
// although the record is written. Null means failure.
VkInstance zarn_create_instance(zarn_screen* screen) {
  zarn_shared_instance& shared = zarn_instance();
  const auto enumerate_extensions =
      instance_function<PFN_vkEnumerateInstanceExtensionProperties>(screen, "vkEnumerateInstanceExtensionProperties");
  const auto enumerate_layers =
      instance_function<PFN_vkEnumerateInstanceLayerProperties>(screen, "vkEnumerateInstanceLayerProperties");
  if (!enumerate_extensions || !enumerate_layers) {
    log_unless_inferred(screen, "ZARN: the Vulkan loader cannot list instance extensions and layers");
    return VK_NULL_HANDLE;
  }

  // The record outlives an instance, so flags found for an earlier one are cleared before the
  // loader is asked again.
  shared.extensions = {};
  uint32_t count = 0;
  std::vector<VkExtensionProperties> extensions;
  VkResult result = enumerate_extensions(nullptr, &count, nullptr);
  if (result == VK_SUCCESS && count) {
    extensions.resize(count);
    result = enumerate_extensions(nullptr, &count, extensions.data());
    // VK_INCOMPLETE means the list grew between the two calls; the entries written are still
    // valid. Any other failure empties the list, so no half-filled entry is compared below.
    extensions.resize(result == VK_SUCCESS || result == VK_INCOMPLETE ? count : 0);
  }
  // Not fatal: the instance is then created without extensions, and their flags stay false.
  if (result != VK_SUCCESS && result != VK_INCOMPLETE)
    log_unless_inferred(screen, "ZARN: vkEnumerateInstanceExtensionProperties failed");
  for (const VkExtensionProperties& listed : extensions)
    for (const instance_extension& known : instance_extensions)
      if (std::strcmp(listed.extensionName, known.name) == 0) shared.extensions.*known.flag = true;

  bool have_khronos = false, have_lunarg = false;
  std::vector<VkLayerProperties> layers;
  count = 0;
  result = enumerate_layers(&count, nullptr);
  if (result == VK_SUCCESS && count) {
    layers.resize(count);
    result = enumerate_layers(&count, layers.data());
    layers.resize(result == VK_SUCCESS || result == VK_INCOMPLETE ? count : 0);
  }
  if (result != VK_SUCCESS && result != VK_INCOMPLETE)
    log_unless_inferred(screen, "ZARN: vkEnumerateInstanceLayerProperties failed");
  for (const VkLayerProperties& layer : layers) {
    have_khronos |= std::strcmp(layer.layerName, khronos_validation) == 0;
    have_lunarg |= std::strcmp(layer.layerName, lunarg_validation) == 0;
  }

  // Built by walking the table, so the order is the table's and not the loader's, and an extension
  // listed twice is still enabled once. The names are literals and outlive the create call.
  std::vector<const char*> enabled_extensions;
  for (const instance_extension& known : instance_extensions)
    if (shared.extensions.*known.flag) enabled_extensions.push_back(known.name);
  const char* layer = nullptr;
  // These flags record which layer is enabled, not which are installed: without the validation
  // debug option both stay false even where both layers exist.
  shared.have_layer_KHRONOS_validation = shared.have_layer_LUNARG_standard_validation = false;
  if (zarn_debug_has(ZARN_DEBUG_VALIDATION)) {
    if (have_khronos) {
      layer = khronos_validation;
      shared.have_layer_KHRONOS_validation = true;
    } else if (have_lunarg) {
      layer = lunarg_validation;
      shared.have_layer_LUNARG_standard_validation = true;
    }
  }

  const char* process = process_name_cached();
  // The loader's version must be in the shared record by now. The same value later caps the
  // version used with the physical device.
  const VkApplicationInfo application{
      .sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
      .pApplicationName = process && *process ? process : "unknown",
      .applicationVersion = 0,
      .pEngineName = "vorl zarn",
      .engineVersion = 0,
      .apiVersion = shared.loader_version,
  };
  const VkInstanceCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
      .pApplicationInfo = &application,
      .enabledLayerCount = layer ? 1u : 0u,
      .ppEnabledLayerNames = layer ? &layer : nullptr,
      .enabledExtensionCount = uint32_t(enabled_extensions.size()),
      .ppEnabledExtensionNames = enabled_extensions.data(),
  };
  const auto create = instance_function<PFN_vkCreateInstance>(screen, "vkCreateInstance");
  VkInstance instance = VK_NULL_HANDLE;
  // A missing vkCreateInstance is turned into an error code, so it takes the same path as a failed
  // creation.
  result = create ? create(&info, nullptr, &instance) : VK_ERROR_INITIALIZATION_FAILED;
  if (result != VK_SUCCESS) {
    if (!screen->driver_name_inferred) zarn_log_vk_failure("vkCreateInstance", result);
    return VK_NULL_HANDLE;
  }
  return instance;
}

namespace {

bool is_cpu_device(zarn_screen* screen, VkPhysicalDevice device) {
  VkPhysicalDeviceProperties props;
  VK_CALL(screen->vk_physical, vkGetPhysicalDeviceProperties)(device, &props);
  return props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
}

// Returns the first device whose LUID matches, or null when none does or the properties2 query is
// not loaded.
VkPhysicalDevice zarn_find_device_by_luid(zarn_screen* screen, std::span<const VkPhysicalDevice> devices,
                                          uint64_t adapter_luid) {
  if (!screen->vk_physical.vkGetPhysicalDeviceProperties2) return VK_NULL_HANDLE;
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceIDProperties id{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
    VkPhysicalDeviceProperties2 props{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, .pNext = &id};
    VK_CALL(screen->vk_physical, vkGetPhysicalDeviceProperties2)(device, &props);
    // A LUID is 8 bytes, the size of uint64_t, and is compared byte for byte as it lies in memory.
    // Its bytes mean nothing unless deviceLUIDValid is set, so that is tested first.
    if (id.deviceLUIDValid && std::memcmp(id.deviceLUID, &adapter_luid, sizeof adapter_luid) == 0) return device;
  }
  return VK_NULL_HANDLE;
}

VkPhysicalDevice zarn_find_cpu_device(zarn_screen* screen, std::span<const VkPhysicalDevice> devices) {
  for (VkPhysicalDevice device : devices)
    if (is_cpu_device(screen, device)) return device;
  return VK_NULL_HANDLE;
}

// Whether the device lists the extension; a device whose list cannot be read lists none.
bool device_lists_extension(zarn_screen* screen, VkPhysicalDevice device, std::string_view name) {
  const auto enumerate = VK_CALL(screen->vk_physical, vkEnumerateDeviceExtensionProperties);
  uint32_t count = 0;
  if (enumerate(device, nullptr, &count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkExtensionProperties> listed(count);
  const VkResult result = enumerate(device, nullptr, &count, listed.data());
  if (result != VK_SUCCESS && result != VK_INCOMPLETE) return false;
  // The second call sets count to the number of entries written, which may be smaller than the
  // first answer; the surplus empty entries are dropped.
  listed.resize(count);
  return std::any_of(listed.begin(), listed.end(),
                     [&](const VkExtensionProperties& props) { return props.extensionName == name; });
}

// Only a device with VK_EXT_physical_device_drm may be asked for its node.
VkPhysicalDevice zarn_find_device_by_drm_node(zarn_screen* screen, std::span<const VkPhysicalDevice> devices,
                                              int64_t dev_major, int64_t dev_minor) {
  if (!screen->vk_physical.vkGetPhysicalDeviceProperties2) return VK_NULL_HANDLE;
  for (VkPhysicalDevice device : devices) {
    if (!device_lists_extension(screen, device, VK_EXT_PHYSICAL_DEVICE_DRM_EXTENSION_NAME)) continue;
    VkPhysicalDeviceDrmPropertiesEXT drm{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRM_PROPERTIES_EXT};
    VkPhysicalDeviceProperties2 props{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, .pNext = &drm};
    VK_CALL(screen->vk_physical, vkGetPhysicalDeviceProperties2)(device, &props);
    // The render node is compared, not the primary one. Without hasRender its numbers are not
    // meaningful, so the device is passed over.
    if (drm.hasRender && drm.renderMajor == dev_major && drm.renderMinor == dev_minor) return device;
  }
  return VK_NULL_HANDLE;
}

// Gives the highest SPIR-V version that core Vulkan of this version accepts, with the major number
// in bits 16 and up and the minor in bits 8 to 15. Packed versions compare in order, patch
// included: 1.2.198 is below 1.3.0 and at least 1.2.0, so it yields 0x10500, which is SPIR-V 1.5.
uint32_t spirv_version_for(uint32_t vk_version) {
  if (vk_version >= VK_API_VERSION_1_3) return 0x10600;
  if (vk_version >= VK_API_VERSION_1_2) return 0x10500;
  if (vk_version >= VK_API_VERSION_1_1) return 0x10300;
  return 0x10000;
}

}  // namespace

// Chooses by LUID if one is given, else a CPU device if software rendering is asked for, else by
// DRM node, else the loader's first device. A request that matches nothing returns null and does
// not fall back to another device. The screen's properties and versions are written only once a
// device is chosen.
VkPhysicalDevice zarn_pick_physical_device(zarn_screen* screen, int64_t dev_major, int64_t dev_minor,
                                           uint64_t adapter_luid) {
  const auto enumerate = VK_CALL(screen->vk_instance, vkEnumeratePhysicalDevices);
  const bool cpu_wanted =
      debug_get_bool_option("LIBGL_ALWAYS_SOFTWARE", false) || debug_get_bool_option("D3D_ALWAYS_SOFTWARE", false);
  VkPhysicalDevice chosen = VK_NULL_HANDLE;

  // A major number outside 1 to 254 means that no node was given, and a zero LUID that no adapter
  // was. So -1 with LUID 0 takes this branch, while major 226 goes to the search below.
  if (!cpu_wanted && (dev_major < 1 || dev_major > 254) && adapter_luid == 0) {
    // Room for one handle asks for the first device alone. On a system with several the call
    // answers VK_INCOMPLETE, which therefore counts as success.
    uint32_t count = 1;
    const VkResult result = enumerate(screen->instance, &count, &chosen);
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
      if (!screen->driver_name_inferred) zarn_log_vk_failure("vkEnumeratePhysicalDevices", result);
      return VK_NULL_HANDLE;
    }
    // A CPU device in first place is refused rather than skipped: software rendering has to be
    // asked for.
    if (!count || !chosen || is_cpu_device(screen, chosen)) return VK_NULL_HANDLE;
  } else {
    uint32_t count = 0;
    VkResult result = enumerate(screen->instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices;
    if (result == VK_SUCCESS && count) {
      try {
        devices.resize(count);
      } catch (const std::bad_alloc&) {
        log_unless_inferred(screen, "ZARN: failed to allocate pdevs!");
        return VK_NULL_HANDLE;
      }
      result = enumerate(screen->instance, &count, devices.data());
      devices.resize(count);
    }
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
      if (!screen->driver_name_inferred) zarn_log_vk_failure("vkEnumeratePhysicalDevices", result);
      return VK_NULL_HANDLE;
    }
    if (devices.empty()) return VK_NULL_HANDLE;

    if (adapter_luid) {
      chosen = zarn_find_device_by_luid(screen, devices, adapter_luid);
      if (!chosen) log_unless_inferred(screen, "ZARN: matching LUID not found!");
      // The LUID outranks the software options, which here only decide whether a match that is a
      // CPU device may be kept.
      if (chosen && !cpu_wanted && is_cpu_device(screen, chosen)) chosen = VK_NULL_HANDLE;
    } else if (cpu_wanted) {
      chosen = zarn_find_cpu_device(screen, devices);
      if (!chosen) log_unless_inferred(screen, "ZARN: CPU device requested but none found!");
    } else {
      chosen = zarn_find_device_by_drm_node(screen, devices, dev_major, dev_minor);
      if (chosen && is_cpu_device(screen, chosen)) chosen = VK_NULL_HANDLE;
    }
    if (!chosen) return VK_NULL_HANDLE;
  }

  VK_CALL(screen->vk_physical, vkGetPhysicalDeviceProperties)(chosen, &screen->info.props);
  // Neither side may be exceeded: a 1.3 device under a 1.1 loader is used as 1.1, and the SPIR-V
  // version then becomes 0x10300.
  screen->vk_version = std::min(screen->info.props.apiVersion, screen->shared_instance->loader_version);
  screen->spirv_version = spirv_version_for(screen->vk_version);
  return chosen;
}

// Gives the screen the logical device of its physical device, creating it for the first screen and
// counting later ones. The screen's queue families, features, extensions and is_cpu must be
// settled before the call. On failure it returns null and the hold stays empty.
VkDevice zarn_device_hold::take(zarn_screen* screen) {
  // Whatever the hold had is given back first. This has to precede the lock below, since release()
  // takes the same one.
  release();
  const float priority = 0.0f;
  // The second entry is passed only when the sparse family differs from the graphics one, because
  // Vulkan wants each family named once in this list.
  VkDeviceQueueCreateInfo queues[2] = {
      {.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
       .queueFamilyIndex = screen->gfx_family,
       .queueCount = 1,
       .pQueuePriorities = &priority},
      {.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
       .queueFamilyIndex = screen->sparse_family,
       .queueCount = 1,
       .pQueuePriorities = &priority},
  };
  // The structure type tells whether the features2 form is in use. If so, it goes in through pNext
  // with its chain, and pEnabledFeatures must then be null; otherwise the plain features are
  // passed.
  const bool features2 = screen->info.feats.sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  const VkDeviceCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
      .pNext = features2 ? &screen->info.feats : nullptr,
      .queueCreateInfoCount = screen->sparse_family != screen->gfx_family ? 2u : 1u,
      .pQueueCreateInfos = queues,
      .enabledExtensionCount = screen->info.num_extensions,
      .ppEnabledExtensionNames = screen->info.extensions,
      .pEnabledFeatures = features2 ? nullptr : &screen->info.feats.features,
  };

  zarn_device_cache& cache = zarn_devices();
  // Held from the lookup through the creation, so two screens of one physical device cannot both
  // miss the cache and create a device each.
  std::lock_guard lock(cache.lock);
  if (!cache.entries) cache.entries = std::make_unique<std::unordered_map<VkPhysicalDevice, zarn_device_cache_entry>>();
  // The parent's devices stay the parent's, never destroyed here. A CPU device's library runs draws on threads that
  // its devices share, which a child does not have while one of the parent's devices lives: a device made there
  // would never finish a draw.
  const auto parents = [](const auto& entry) { return entry.second.made_in.is_forked_child(); };
  // Any CPU entry inherited from the parent is enough to refuse, whichever physical device it
  // belongs to. This is tested before the erase below, which would remove the evidence.
  if (screen->is_cpu &&
      std::ranges::any_of(*cache.entries, [&](const auto& entry) { return parents(entry) && entry.second.cpu; })) {
    log_unless_inferred(screen, "ZARN: a forked child cannot draw on the CPU device that its parent still holds");
    return VK_NULL_HANDLE;
  }
  // Only the record is erased, without calling its destroy function. The lookup that follows then
  // misses, and the child creates a device of its own.
  if (auto found = cache.entries->find(screen->pdev); found != cache.entries->end() && parents(*found))
    cache.entries->erase(found);
  if (auto found = cache.entries->find(screen->pdev); found != cache.entries->end()) {
    // A hit returns the device as its first screen created it; the create info built above goes
    // unused.
    found->second.screens.acquire();
    physical_device_ = screen->pdev;
    // The hold copies the stamp of the process that made the device, so a later release can tell
    // that it runs in a forked child without consulting the cache.
    taken_in_ = found->second.made_in;
    return found->second.device;
  }
  VkDevice device = VK_NULL_HANDLE;
  const VkResult result = VK_CALL(screen->vk_physical, vkCreateDevice)(screen->pdev, &info, nullptr, &device);
  if (result != VK_SUCCESS) {
    zarn_log_vk_failure("vkCreateDevice", result);
    // The map may have been made just for this attempt; an empty one is not kept.
    if (cache.entries->empty()) cache.entries.reset();
    return VK_NULL_HANDLE;
  }
  // Looked up now and stored in the entry, so the last release can destroy the device without
  // needing a screen.
  const auto destroy = reinterpret_cast<PFN_vkDestroyDevice>(screen->get_device_proc_addr(device, "vkDestroyDevice"));
  // The count starts at 1 for this hold. The lookup missed under the same lock, so the insertion
  // cannot meet an existing entry.
  const auto made = cache.entries->emplace(
      screen->pdev,
      zarn_device_cache_entry{reference_count(1), screen->pdev, device, destroy, process_stamp(), screen->is_cpu});
  physical_device_ = screen->pdev;
  taken_in_ = made.first->second.made_in;
  return device;
}

// Makes this hold a further owner of the other's device, without creating anything. Sharing from
// an empty hold leaves this one empty.
void zarn_device_hold::share(const zarn_device_hold& other) {
  release();
  if (!other.physical_device_) return;
  physical_device_ = other.physical_device_;
  taken_in_ = other.taken_in_;
  // A forked child copies the parent's stamp but counts nothing, which matches release(), where
  // such a hold gives nothing back.
  if (taken_in_.is_forked_child()) return;
  zarn_device_cache& cache = zarn_devices();
  std::lock_guard lock(cache.lock);
  // The other hold keeps the entry while it is counted here.
  cache.entries->at(other.physical_device_).screens.acquire();
}

// Gives back this hold's count, and the last one out destroys the device. The handle is cleared
// first, so a second call does nothing.
void zarn_device_hold::release() {
  const VkPhysicalDevice physical_device = std::exchange(physical_device_, VK_NULL_HANDLE);
  if (!physical_device || taken_in_.is_forked_child()) return;
  zarn_device_cache& cache = zarn_devices();
  std::lock_guard lock(cache.lock);
  if (!cache.entries) return;
  const auto found = cache.entries->find(physical_device);
  if (found == cache.entries->end()) return;
  // True when the count reaches zero. Destroying under the cache's lock keeps a concurrent take()
  // from finding a device that is going away.
  if (found->second.screens.release()) {
    if (found->second.destroy) found->second.destroy(found->second.device, nullptr);
    cache.entries->erase(found);
  }
  if (cache.entries->empty()) cache.entries.reset();
}

// Counts this hold in the shared record and returns true when it is the first, which tells the
// caller that an instance has yet to be created. The caller holds the record's lock.
bool zarn_instance_hold::take_locked(zarn_shared_instance& shared, PFN_vkGetInstanceProcAddr get_instance_proc_addr) {
  release_locked();
  follow_forks();
  if (shared.made_in.is_forked_child()) {
    // The parent's instance stays the parent's, counted by holds that let it go here.
    shared.instance = VK_NULL_HANDLE;
    shared.screens.reset(0);
  }
  const bool first = shared.screens.count() == 0;
  // Only the first hold stamps the record. From a count of 0 the first take stamps it and returns
  // true; the second sees 1, copies that stamp and returns false.
  if (first) shared.made_in = process_stamp();
  shared.screens.acquire();
  shared_ = &shared;
  // Kept in the hold because the release needs it to find vkDestroyInstance.
  get_instance_proc_addr_ = get_instance_proc_addr;
  taken_in_ = shared.made_in;
  return first;
}

void zarn_instance_hold::share(const zarn_instance_hold& other) {
  release();
  if (!other.shared_) return;
  std::lock_guard lock(other.shared_->lock);
  // In a forked child the hold is copied uncounted, as its release will not lower the count
  // either.
  if (!other.taken_in_.is_forked_child()) other.shared_->screens.acquire();
  shared_ = other.shared_;
  get_instance_proc_addr_ = other.get_instance_proc_addr_;
  taken_in_ = other.taken_in_;
}

void zarn_instance_hold::release_locked() {
  zarn_shared_instance* shared = std::exchange(shared_, nullptr);
  // The order of the tests matters: the count is lowered only for a non-empty hold of this
  // process, and the rest goes on only for the last one. The instance can still be null then, if
  // its creation failed after the take.
  if (!shared || taken_in_.is_forked_child() || !shared->screens.release() || !shared->instance) return;
  // The instance may go before a screen's instance table was loaded.
  if (const auto destroy =
          reinterpret_cast<PFN_vkDestroyInstance>(get_instance_proc_addr_(shared->instance, "vkDestroyInstance")))
    destroy(shared->instance, nullptr);
  // Cleared so that the handle of a destroyed instance is not left for the next first take to
  // find.
  shared->instance = VK_NULL_HANDLE;
}

void zarn_instance_hold::release() {
  if (!shared_) return;
  // The guard keeps its own reference to the lock, so it unlocks correctly although
  // release_locked() clears shared_ meanwhile.
  std::lock_guard lock(shared_->lock);
  release_locked();
}

// Its members go in the reverse order: the device before the instance, and the loader last.
struct zarn_kept_device {
  dynamic_library loader;  // loaded while the instance and the device live
  zarn_instance_hold instance;
  zarn_device_hold device;
};

// Empties the holds, devices before instances, but leaves the records allocated and listed. When a
// client later drops its keeper, the holds are already empty and giving them back again does
// nothing.
void zarn_release_kept_devices() {
  zarn_kept_devices& kept = kept_devices();
  std::lock_guard lock(kept.lock);
  for (zarn_kept_device* device : kept.live) {
    device->device.release();
    device->instance.release();
  }
}

void zarn_kept_device_release::operator()(zarn_kept_device* device) const {
  zarn_kept_devices& kept = kept_devices();
  {
    // The record leaves the list before it is deleted, so the pass at exit cannot reach a dangling
    // pointer. The lock is dropped before the deletion, which may destroy a device and an instance
    // and unload the library.
    std::lock_guard lock(kept.lock);
    std::erase(kept.live, device);
  }
  delete device;
}

zarn_device_keeper zarn_keep_device(pipe_screen* pscreen) {
  // The destroy slot identifies a screen of this driver. Any other pipe_screen must not go through
  // zarn_screen_of, so it gets a null keeper.
  if (pscreen->destroy != zarn_destroy_screen) return nullptr;
  const zarn_screen* screen = zarn_screen_of(pscreen);
  if (!screen->dev) return nullptr;
  // Owned locally until the end, so an early return frees a record that was never listed.
  auto device = std::make_unique<zarn_kept_device>();
  // The loader is open already, so this only counts it once more.
  device->loader = lib_open("libvulkan.so.1");
  if (!device->loader) return nullptr;
  // The screen must still have both its holds here. From now on the device and the instance can
  // outlive it, each counted once more.
  device->instance.share(screen->instance_hold);
  device->device.share(screen->device_hold);
  {
    zarn_kept_devices& kept = kept_devices();
    std::lock_guard lock(kept.lock);
    kept.live.push_back(device.get());
  }
  // A keep follows its screen's device, and the device cache with it.
  zarn_end_devices_at_exit();
  // Ownership passes to the client, and the list above keeps only the bare pointer.
  return zarn_device_keeper(device.release());
}

}  // namespace brelind
