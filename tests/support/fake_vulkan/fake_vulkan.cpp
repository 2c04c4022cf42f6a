/*
 * Answers Vulkan calls inside the test process, without a loader or a driver underneath. The
 * exported functions at the end look a command up by name in one table, and the function found
 * there reads its settings from the single fake_vulkan_state and notes there what it was asked.
 * Most handles are pointers to small heap objects, cast to the Vulkan type by a create command and
 * cast back by the commands that take them. Counters rise on creation and fall on destruction, so
 * what is still alive can be read from the state. Recorded commands are noted or dropped; a
 * submission carries out query copies and semaphore signals and nothing else.
 */
#include "support/fake_vulkan/fake_vulkan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <unistd.h>
#include <xcb/xcb.h>

// After xcb.h, whose types it uses.
#include <vulkan/vulkan_xcb.h>

// Shader objects are newer than the Vulkan header: the fake names their types, as the driver's calls give them,
// without their layouts.
struct VkShaderEXT_T;
typedef VkShaderEXT_T* VkShaderEXT;
struct VkShaderCreateInfoEXT;

namespace brelind {
namespace {

// What a VkInstance points at. It owns the physical device objects made with it, so their handles
// die in destroy_instance.
struct fake_instance_object {
  std::vector<VkPhysicalDevice> physical_devices;
};
// Holds a position in fake_vulkan().devices instead of a copy, so a setting changed after the
// instance was made shows in the next query. The list must not shrink below this index while the
// handle is in use.
struct fake_physical_device_object {
  size_t index;
};
// What a VkDevice points at. The index is copied from the physical device, for commands that are
// given the logical device but need that device's settings.
struct fake_device_object {
  size_t index;
  // The value is not read: the address of this field is the VkQueue handle that get_device_queue
  // gives out.
  int queue;
};
struct fake_semaphore_object {
  // Decides what a submission does with the semaphore: a timeline takes a value, a binary one is
  // just listed in the submit record.
  bool timeline = false;
  // Moves upwards only, because both places that write it take the larger of the old and the new
  // value. It starts at zero whatever initial value the create info carries.
  uint64_t value = 0;
};
// The live timeline semaphores, kept so that signal_timelines can reach them without being given
// handles. create_semaphore enters them and destroy_semaphore takes them out before the memory is
// freed; a stale entry would be written through later.
std::set<fake_semaphore_object*>& timelines() {
  static std::set<fake_semaphore_object*> all;
  return all;
}

// What a VkDeviceMemory points at: either its own bytes or a pointer to memory that the caller
// imported, and not both.
struct fake_memory_object {
  // Sized once, at allocation, and zero-filled by the resize. It is not resized afterwards, so
  // mapped pointers into it hold until the memory is freed. It stays empty for a host import.
  std::vector<char> bytes;
  char* host = nullptr;  // imported host memory, which maps in place of the bytes
  // Maps not yet undone: map_memory adds one and unmap_memory takes one off.
  int maps = 0;
};

// Follows a physical device handle to its settings. The result refers to the entry in the list
// itself, so it must not be kept across a change to the list of devices.
const fake_device& device_of(VkPhysicalDevice physical) {
  return fake_vulkan().devices[reinterpret_cast<fake_physical_device_object*>(physical)->index];
}

// A lasting failure: the command keeps failing for as long as its name is in the set, with an
// error code that the command itself picks. result_of is the other way to fail, where the test
// picks the code and may limit how often it is given.
bool fails(const char* command) { return fake_vulkan().failing.count(command) != 0; }

// The two-call pattern shared by the listing commands: a call without an array learns the number,
// a call with one gets the items. With three items and room for two, two are copied, the count
// stays 2 and the result is VK_INCOMPLETE; with room for five, three are copied, the count becomes
// 3 and the result is VK_SUCCESS.
template <typename T>
VkResult enumerate(const std::vector<T>& all, uint32_t* count, T* out) {
  if (!out) {
    *count = uint32_t(all.size());
    return VK_SUCCESS;
  }
  // Read before the count is overwritten below, since the count carries the caller's capacity in
  // and the number written out.
  const uint32_t written = std::min<uint32_t>(*count, uint32_t(all.size()));
  std::copy_n(all.begin(), written, out);
  *count = written;
  return written < all.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// Takes back the object behind a handle that a create command gave out, and destroys it.
template <class Object, class Handle>
void destroy_object(Handle handle) {
  // Object has to be the type that the create command allocated. The handle carries no type of its
  // own, so a mismatch would compile and then delete the wrong thing.
  const std::unique_ptr<Object> destroyed(reinterpret_cast<Object*>(handle));
}

// The version is stored before the failure is looked up, so a failing call changes the caller's
// variable as well.
VkResult VKAPI_PTR enumerate_instance_version(uint32_t* version) {
  *version = fake_vulkan().loader_version;
  return fails("vkEnumerateInstanceVersion") ? VK_ERROR_OUT_OF_HOST_MEMORY : VK_SUCCESS;
}

// The layer name is ignored: a query for one layer's extensions gets the same list as a query for
// the instance's.
VkResult VKAPI_PTR enumerate_instance_extensions(const char*, uint32_t* count, VkExtensionProperties* out) {
  if (fails("vkEnumerateInstanceExtensionProperties")) return VK_ERROR_OUT_OF_HOST_MEMORY;
  std::vector<VkExtensionProperties> all;
  for (const std::string& name : fake_vulkan().instance_extensions) {
    VkExtensionProperties props{};
    // Copying one byte less than the array holds keeps the zero at its end, which the {} above put
    // there, so a name that is too long is cut and still terminated.
    std::strncpy(props.extensionName, name.c_str(), sizeof props.extensionName - 1);
    all.push_back(props);
  }
  return enumerate(all, count, out);
}

// Nothing makes this command fail; with no layers set it reports a count of zero and VK_SUCCESS.
VkResult VKAPI_PTR enumerate_layers(uint32_t* count, VkLayerProperties* out) {
  std::vector<VkLayerProperties> all;
  for (const std::string& name : fake_vulkan().layers) {
    VkLayerProperties props{};
    std::strncpy(props.layerName, name.c_str(), sizeof props.layerName - 1);
    all.push_back(props);
  }
  return enumerate(all, count, out);
}

// Makes one physical device object for each device in the state at this moment. A device added to
// the list later is not seen through this instance, so devices are to be set up before the driver
// creates it. A failing call leaves the handle unwritten and the count of instances as it was.
VkResult VKAPI_PTR create_instance(const VkInstanceCreateInfo*, const VkAllocationCallbacks*, VkInstance* instance) {
  if (fails("vkCreateInstance")) return VK_ERROR_INITIALIZATION_FAILED;
  auto* object = new fake_instance_object;
  for (size_t i = 0; i < fake_vulkan().devices.size(); i++)
    object->physical_devices.push_back(reinterpret_cast<VkPhysicalDevice>(new fake_physical_device_object{i}));
  *instance = reinterpret_cast<VkInstance>(object);
  fake_vulkan().instances++;
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_instance(VkInstance instance, const VkAllocationCallbacks*) {
  if (!instance) return;
  // Holds the instance until the function returns, so its list can still be walked below while the
  // physical devices are freed.
  const std::unique_ptr<fake_instance_object> object(reinterpret_cast<fake_instance_object*>(instance));
  for (VkPhysicalDevice physical : object->physical_devices) destroy_object<fake_physical_device_object>(physical);
  fake_vulkan().instances--;
}

// Gives out the handles stored at creation, so asking twice returns the same ones and a driver may
// compare them.
VkResult VKAPI_PTR enumerate_physical_devices(VkInstance instance, uint32_t* count, VkPhysicalDevice* out) {
  if (fails("vkEnumeratePhysicalDevices")) return VK_ERROR_INITIALIZATION_FAILED;
  return enumerate(reinterpret_cast<fake_instance_object*>(instance)->physical_devices, count, out);
}

// Fills the structure from the device's settings. It is cleared first, so a property that is not
// copied below reads as zero.
void VKAPI_PTR get_properties(VkPhysicalDevice physical, VkPhysicalDeviceProperties* props) {
  const fake_device& device = device_of(physical);
  *props = {};
  props->apiVersion = device.api_version;
  props->vendorID = device.vendor_id;
  props->deviceType = device.type;
  std::strncpy(props->deviceName, device.name.c_str(), sizeof props->deviceName - 1);
  props->limits = device.limits;
  // Has to follow the copy of the limits: this setting replaces the field inside them, and in the
  // other order the copy would overwrite it.
  props->limits.maxBoundDescriptorSets = device.max_bound_descriptor_sets;
}

void VKAPI_PTR get_properties2(VkPhysicalDevice physical, VkPhysicalDeviceProperties2* props) {
  get_properties(physical, &props->properties);
  const fake_device& device = device_of(physical);
  // Each structure in a Vulkan chain starts with its type and the next pointer, which is all this
  // walk relies on. One of a type not handled here keeps what the caller, or the device's own
  // hook, put in it.
  for (auto* next = static_cast<VkBaseOutStructure*>(props->pNext); next; next = next->pNext) {
    // The hook runs before the fixed cases, so the driver ID and the buffer size set below win
    // over whatever it wrote into the same fields.
    if (device.fill_properties) device.fill_properties(*next);
    if (next->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES)
      reinterpret_cast<VkPhysicalDeviceVulkan12Properties*>(next)->driverID = VkDriverId(device.driver_id);
    if (next->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES)
      reinterpret_cast<VkPhysicalDeviceVulkan13Properties*>(next)->maxBufferSize = device.max_buffer_size;
    if (next->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES)
      reinterpret_cast<VkPhysicalDeviceDriverProperties*>(next)->driverID = VkDriverId(device.driver_id);
  }
}

void VKAPI_PTR get_features(VkPhysicalDevice physical, VkPhysicalDeviceFeatures* features) {
  *features = device_of(physical).features;
}

// Answers the core features and then each chained structure, noting the types it was asked about.
void VKAPI_PTR get_features2(VkPhysicalDevice physical, VkPhysicalDeviceFeatures2* features) {
  get_features(physical, &features->features);
  // Started afresh on each call, so the list describes the last query's chain, in chain order, and
  // not a sum over several devices.
  fake_vulkan().queried_features.clear();
  for (auto* next = static_cast<VkBaseOutStructure*>(features->pNext); next; next = next->pNext) {
    fake_vulkan().queried_features.push_back(next->sType);
    // Runs first. The timeline flag below then overwrites what the hook left, while the descriptor
    // indexing flags are switched on for a device with the extension and otherwise left as they
    // are.
    if (device_of(physical).fill_features) device_of(physical).fill_features(*next);
    if (next->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES) {
      auto* core = reinterpret_cast<VkPhysicalDeviceVulkan12Features*>(next);
      core->timelineSemaphore = device_of(physical).timeline_semaphore;
      const std::vector<std::string>& listed = device_of(physical).extensions;
      // A device that lists the extension reports these features through the Vulkan 1.2 structure
      // too, so that the list of extensions and the core features agree without a separate
      // setting.
      if (std::find(listed.begin(), listed.end(), "VK_EXT_descriptor_indexing") != listed.end())
        core->descriptorIndexing = core->descriptorBindingPartiallyBound =
            core->descriptorBindingSampledImageUpdateAfterBind =
                core->descriptorBindingUniformTexelBufferUpdateAfterBind =
                    core->descriptorBindingStorageImageUpdateAfterBind =
                        core->descriptorBindingStorageTexelBufferUpdateAfterBind = VK_TRUE;
    }
    // The same setting answers in both forms, the 1.2 structure and the single-feature one,
    // whichever the driver chains.
    if (next->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES)
      reinterpret_cast<VkPhysicalDeviceTimelineSemaphoreFeatures*>(next)->timelineSemaphore =
          device_of(physical).timeline_semaphore;
  }
}

void VKAPI_PTR get_queue_families(VkPhysicalDevice physical, uint32_t* count, VkQueueFamilyProperties* out) {
  // The command returns nothing, so the VK_INCOMPLETE that enumerate may give for a short array is
  // dropped.
  enumerate(device_of(physical).queue_families, count, out);
}

// Builds the memory layout from the device's settings: one device-local heap at index 0, then any
// extra heaps from index 1.
void VKAPI_PTR get_memory_properties(VkPhysicalDevice physical, VkPhysicalDeviceMemoryProperties* props) {
  const fake_device& device = device_of(physical);
  *props = {};
  props->memoryHeapCount = 1;
  props->memoryHeaps[0] = {device.heap_size, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  // The zero is the heap index: each listed type sits on heap 0, so an extra heap adds to the heap
  // count without any type that allocates from it. Vulkan's arrays hold 32 types and 16 heaps,
  // which leaves room for 15 extra ones; nothing here checks the lists against that.
  for (VkMemoryPropertyFlags flags : device.memory_types) props->memoryTypes[props->memoryTypeCount++] = {flags, 0};
  for (const VkMemoryHeap& heap : device.extra_heaps) props->memoryHeaps[props->memoryHeapCount++] = heap;
}

// Host memory imports into buffers of any usage on a device with the extension; nothing else is external.
void VKAPI_PTR get_external_buffer_properties(VkPhysicalDevice physical, const VkPhysicalDeviceExternalBufferInfo* info,
                                              VkExternalBufferProperties* props) {
  const std::vector<std::string>& extensions = device_of(physical).extensions;
  // Both must hold: the question is about the host allocation handle type, and the device lists
  // the extension. Any other handle type gets the cleared answer below, which offers no features
  // at all.
  const bool host = info->handleType == VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT &&
                    std::count(extensions.begin(), extensions.end(), "VK_EXT_external_memory_host");
  props->externalMemoryProperties = {};
  if (host)
    props->externalMemoryProperties = {VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT, info->handleType, info->handleType};
}

// Answers for the handle type asked about: if the device's mask has it, the semaphore can be
// exported and imported as that type and is compatible with it alone. If not, the three fields are
// zero. They are set one by one, so the caller's type and chain pointer stay intact.
void VKAPI_PTR get_external_semaphore_properties(VkPhysicalDevice physical,
                                                 const VkPhysicalDeviceExternalSemaphoreInfo* info,
                                                 VkExternalSemaphoreProperties* props) {
  const VkExternalSemaphoreHandleTypeFlags types = device_of(physical).semaphore_handle_types;
  const bool offered = types & info->handleType;
  props->exportFromImportedHandleTypes = props->compatibleHandleTypes = offered ? info->handleType : 0;
  props->externalSemaphoreFeatures =
      offered ? VK_EXTERNAL_SEMAPHORE_FEATURE_EXPORTABLE_BIT | VK_EXTERNAL_SEMAPHORE_FEATURE_IMPORTABLE_BIT : 0;
}

// A format with an entry in the device's table gets exactly that entry. Any other gets a default:
// nothing for linear tiling, depth-stencil attachment for optimal tiling, and vertex buffers
// unless the format is in no_vertex_buffer. That set therefore has no effect on a format that has
// an entry.
void VKAPI_PTR get_format_properties(VkPhysicalDevice physical, VkFormat format, VkFormatProperties* props) {
  const fake_device& device = device_of(physical);
  const auto found = device.formats.find(format);
  const bool vertex = !device.no_vertex_buffer.count(format);
  *props = found != device.formats.end() ? found->second
                                         : VkFormatProperties{0, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT,
                                                              vertex ? VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT : 0u};
}

void VKAPI_PTR get_format_properties2(VkPhysicalDevice physical, VkFormat format, VkFormatProperties2* props) {
  get_format_properties(physical, format, &props->formatProperties);
  const fake_device& device = device_of(physical);
  for (auto* next = static_cast<VkBaseOutStructure*>(props->pNext); next; next = next->pNext) {
    // The newer structure has 64-bit flags, in which the older bits keep their values, so plain
    // assignment widens them without translation.
    if (next->sType == VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3) {
      auto* props3 = reinterpret_cast<VkFormatProperties3*>(next);
      props3->linearTilingFeatures = props->formatProperties.linearTilingFeatures;
      props3->optimalTilingFeatures = props->formatProperties.optimalTilingFeatures;
      props3->bufferFeatures = props->formatProperties.bufferFeatures;
    }
    if (next->sType == VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT) {
      auto* list = reinterpret_cast<VkDrmFormatModifierPropertiesListEXT*>(next);
      const auto found = device.modifiers.find(format);
      const uint32_t available = found == device.modifiers.end() ? 0 : uint32_t(found->second.size());
      // Without an array the caller wants the number alone; going on would write through the null
      // pointer.
      if (!list->pDrmFormatModifierProperties) {
        list->drmFormatModifierCount = available;
        continue;
      }
      // A format without modifiers has an available count of zero, so the loop below does not run
      // and the end iterator is not followed. With room for 4 and 2 available, the count becomes
      // 2.
      list->drmFormatModifierCount = std::min(list->drmFormatModifierCount, available);
      for (uint32_t i = 0; i < list->drmFormatModifierCount; ++i)
        list->pDrmFormatModifierProperties[i] = found->second[i];
    }
  }
}

// Looks at the creation flags and nothing else: format, type, tiling and usage make no difference
// to the answer.
VkResult VKAPI_PTR get_image_format_properties(VkPhysicalDevice physical, VkFormat, VkImageType, VkImageTiling,
                                               VkImageUsageFlags, VkImageCreateFlags flags,
                                               VkImageFormatProperties* props) {
  *props = {};
  // One refused flag among those asked for is enough to turn the image down. The structure was
  // cleared above, so the caller reads zeros along with the error.
  if (flags & device_of(physical).refused_image_flags) return VK_ERROR_FORMAT_NOT_SUPPORTED;
  // With no sample counts set, the call succeeds and the limits stay zero. Otherwise the counts
  // are read once more into the full answer below, which is built before it replaces the
  // structure.
  props->sampleCounts = device_of(physical).image_sample_counts;
  // A device that gives images sample counts makes them as large as a test wants.
  if (props->sampleCounts) *props = {{16384, 16384, 2048}, 15, 2048, props->sampleCounts, uint64_t(1) << 31};
  return VK_SUCCESS;
}

void VKAPI_PTR get_sparse_image_format_properties(VkPhysicalDevice physical, VkFormat, VkImageType,
                                                  VkSampleCountFlagBits, VkImageUsageFlags usage, VkImageTiling,
                                                  uint32_t* count, VkSparseImageFormatProperties* out) {
  // Noted on each call, so a driver that asks for the number and then for the items leaves two
  // entries for one question.
  fake_vulkan().sparse_image_queries.push_back(usage);
  const std::vector<VkSparseImageFormatProperties>& all = device_of(physical).sparse_image_properties;
  if (!out) {
    *count = uint32_t(all.size());
    return;
  }
  *count = std::min(*count, uint32_t(all.size()));
  // The count was capped at the list's size above. This command has no result, so a caller with a
  // short array is not told that something was left out.
  std::copy_n(all.begin(), *count, out);
}

// As for the instance, the layer name is ignored and the device's own list is the answer.
VkResult VKAPI_PTR enumerate_device_extensions(VkPhysicalDevice physical, const char*, uint32_t* count,
                                               VkExtensionProperties* out) {
  if (fails("vkEnumerateDeviceExtensionProperties")) return VK_ERROR_OUT_OF_HOST_MEMORY;
  std::vector<VkExtensionProperties> all;
  for (const std::string& name : device_of(physical).extensions) {
    VkExtensionProperties props{};
    std::strncpy(props.extensionName, name.c_str(), sizeof props.extensionName - 1);
    all.push_back(props);
  }
  return enumerate(all, count, out);
}

VkResult VKAPI_PTR get_time_domains(VkPhysicalDevice physical, uint32_t* count, VkTimeDomainEXT* out) {
  return enumerate(device_of(physical).time_domains, count, out);
}

// Notes what the driver asked the device for, then makes an object that remembers which physical
// device it came from. A failing call leaves the notes of the previous device untouched.
VkResult VKAPI_PTR create_device(VkPhysicalDevice physical, const VkDeviceCreateInfo* info,
                                 const VkAllocationCallbacks*, VkDevice* device) {
  if (fails("vkCreateDevice")) return VK_ERROR_INITIALIZATION_FAILED;
  // The notes describe the last device created: the chain's types are collected again from
  // nothing, and the extension list below is replaced as a whole.
  fake_vulkan().device_features.clear();
  for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next; next = next->pNext)
    fake_vulkan().device_features.push_back(next->sType);
  fake_vulkan().enabled_extensions.assign(info->ppEnabledExtensionNames,
                                          info->ppEnabledExtensionNames + info->enabledExtensionCount);
  *device = reinterpret_cast<VkDevice>(
      new fake_device_object{reinterpret_cast<fake_physical_device_object*>(physical)->index, 0});
  // This count falls again in destroy_device and so tells how many devices are alive;
  // created_devices only rises and tells how many there have been.
  fake_vulkan().logical_devices++;
  fake_vulkan().created_devices++;
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_device(VkDevice device, const VkAllocationCallbacks*) {
  // Vulkan lets null be destroyed. Returning here also keeps the count of live objects from
  // dropping for something that was not created; the other destroy commands do the same.
  if (!device) return;
  destroy_object<fake_device_object>(device);
  fake_vulkan().logical_devices--;
}

// Family and index are ignored, so one device gives the same queue for any request. The handle
// points into the device object and ends with it.
void VKAPI_PTR get_device_queue(VkDevice device, uint32_t, uint32_t, VkQueue* queue) {
  *queue = reinterpret_cast<VkQueue>(&reinterpret_cast<fake_device_object*>(device)->queue);
}

// Can fail in two ways: through the lasting switch, with a fixed code, or through result_of, with
// a code of the test's choice. In both cases nothing is created or counted.
VkResult VKAPI_PTR create_semaphore(VkDevice, const VkSemaphoreCreateInfo* info, const VkAllocationCallbacks*,
                                    VkSemaphore* semaphore) {
  if (fails("vkCreateSemaphore")) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  if (VkResult result = fake_vulkan().result_of("vkCreateSemaphore"); result != VK_SUCCESS) return result;
  auto* object = new fake_semaphore_object{};
  // Without a type structure in the chain the semaphore stays binary, which is Vulkan's default.
  for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next; next = next->pNext)
    if (next->sType == VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO)
      object->timeline =
          reinterpret_cast<const VkSemaphoreTypeCreateInfo*>(next)->semaphoreType == VK_SEMAPHORE_TYPE_TIMELINE;
  if (object->timeline) timelines().insert(object);
  *semaphore = reinterpret_cast<VkSemaphore>(object);
  fake_vulkan().semaphores++;
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_semaphore(VkDevice, VkSemaphore semaphore, const VkAllocationCallbacks*) {
  if (!semaphore) return;
  // Has to come before the object is freed, or signal_timelines could write to memory that is
  // gone. For a binary semaphore there is no entry and the erase does nothing.
  timelines().erase(reinterpret_cast<fake_semaphore_object*>(semaphore));
  destroy_object<fake_semaphore_object>(semaphore);
  fake_vulkan().semaphores--;
}

// Fences are signalled as soon as a submission names them: the fake's work finishes at once. A null fence handed to a
// command that needs one is counted, not followed.
VkResult VKAPI_PTR create_fence(VkDevice, const VkFenceCreateInfo*, const VkAllocationCallbacks*, VkFence* fence) {
  // On success the handle is a single heap byte that nothing reads: it gives each fence an address
  // of its own, and destroy_fence frees it as the same type.
  if (fails("vkCreateFence")) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  if (VkResult result = fake_vulkan().result_of("vkCreateFence"); result != VK_SUCCESS) return result;
  *fence = reinterpret_cast<VkFence>(new char);
  fake_vulkan().fences++;
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_fence(VkDevice, VkFence fence, const VkAllocationCallbacks*) {
  if (!fence) return;
  delete reinterpret_cast<char*>(fence);
  fake_vulkan().fences--;
}

// The shared body of resetting and waiting. Null entries raise a counter that a test can check,
// and the result is success either way.
VkResult count_null_fences(uint32_t count, const VkFence* fences) {
  for (uint32_t i = 0; i < count; i++)
    if (!fences[i]) fake_vulkan().null_fence_uses++;
  return VK_SUCCESS;
}

VkResult VKAPI_PTR reset_fences(VkDevice, uint32_t count, const VkFence* fences) {
  return count_null_fences(count, fences);
}

// The timeout and the wait-for-all flag play no part, because there is nothing to wait for.
VkResult VKAPI_PTR wait_for_fences(VkDevice, uint32_t count, const VkFence* fences, VkBool32, uint64_t) {
  return count_null_fences(count, fences);
}

// Casts without a check, so the handle must name a live semaphore; null would be followed.
fake_semaphore_object& semaphore_of(VkSemaphore semaphore) {
  return *reinterpret_cast<fake_semaphore_object*>(semaphore);
}

// Does not block: it compares the values as they stand and reports a timeout at once if one falls
// short, whatever timeout was given.
VkResult VKAPI_PTR wait_semaphores(VkDevice, const VkSemaphoreWaitInfo* info, uint64_t) {
  // The hook is taken out of the state before it runs, so it runs for one wait and cannot start
  // itself again if it waits too. It runs before the values are compared, so a hook that finishes
  // stalled work lets this same wait succeed.
  if (const std::function<void()> during = std::exchange(fake_vulkan().during_wait, nullptr)) during();
  if (fails("vkWaitSemaphores")) return VK_ERROR_DEVICE_LOST;
  if (VkResult result = fake_vulkan().result_of("vkWaitSemaphores"); result != VK_SUCCESS) return result;
  // Each semaphore has to have reached its value. One that stands at 3 when 5 is waited for gives
  // VK_TIMEOUT, even if the others are far enough.
  for (uint32_t i = 0; i < info->semaphoreCount; i++)
    if (semaphore_of(info->pSemaphores[i]).value < info->pValues[i]) return VK_TIMEOUT;
  return VK_SUCCESS;
}

// Shows signals that have been carried out. A submission made while the state is stalled does not
// show here until finish_work runs.
VkResult VKAPI_PTR get_semaphore_counter(VkDevice, VkSemaphore semaphore, uint64_t* value) {
  *value = semaphore_of(semaphore).value;
  return VK_SUCCESS;
}

// Hands out a duplicate of standard input: a real descriptor that the receiver can close, but one
// that carries nothing of the semaphore. Which semaphore was exported is known from the list
// alone, and a failing call adds nothing to it.
VkResult VKAPI_PTR get_semaphore_fd(VkDevice, const VkSemaphoreGetFdInfoKHR* info, int* fd) {
  if (VkResult result = fake_vulkan().result_of("vkGetSemaphoreFdKHR"); result != VK_SUCCESS) return result;
  fake_vulkan().semaphore_exports.push_back(info->semaphore);
  *fd = dup(0);
  fake_vulkan().exported_fds++;
  return VK_SUCCESS;
}

// Works as get_semaphore_fd does, with a list of its own but the same count of exported
// descriptors.
VkResult VKAPI_PTR get_memory_fd(VkDevice, const VkMemoryGetFdInfoKHR* info, int* fd) {
  if (VkResult result = fake_vulkan().result_of("vkGetMemoryFdKHR"); result != VK_SUCCESS) return result;
  fake_vulkan().memory_exports.push_back(info->memory);
  *fd = dup(0);
  fake_vulkan().exported_fds++;
  return VK_SUCCESS;
}

VkResult VKAPI_PTR import_semaphore_fd(VkDevice, const VkImportSemaphoreFdInfoKHR* info) {
  if (VkResult result = fake_vulkan().result_of("vkImportSemaphoreFdKHR"); result != VK_SUCCESS) return result;
  // Noted as a number before it is closed. Afterwards it identifies the import and can no longer
  // be used, since the system may give the same number out again.
  fake_vulkan().imported_fds.push_back(info->fd);
  // A successful import takes over the descriptor, so it is closed here. When the call fails
  // above, it stays open and belongs to the caller.
  close(info->fd);
  return VK_SUCCESS;
}

// Command pools hold the buffers allocated from them, which go with the pool.
struct fake_pool_object {
  // Destroying the pool frees whatever is listed here, so a command buffer freed on its own has to
  // leave the list first.
  std::vector<VkCommandBuffer> buffers;
};
// A copy of query results, carried out when the command buffer is submitted.
struct fake_query_copy {
  // A raw handle, like the buffer below: both must still be alive when the command buffer is
  // submitted, because that is when run_copy follows them.
  VkQueryPool pool;
  uint32_t first, count;
  VkBuffer buffer;
  // Both in bytes: where the first query's results go in the buffer, and how far apart the results
  // of two neighbouring queries are.
  VkDeviceSize offset, stride;
};
struct fake_command_buffer_object {
  // Set when recording begins, cleared when it ends or when the pool is reset.
  bool recording = false;
  // Not emptied by a submission, so submitting the same buffer twice carries the copies out twice.
  // Resetting the pool empties it.
  std::vector<fake_query_copy> copies;
};
struct fake_query_pool_object {
  // Kept because the answers depend on it: it is passed to query_value whenever a result is copied
  // or read.
  VkQueryType type;
};
struct fake_buffer_object {
  VkDeviceSize size;
  // Null until bind_buffer_memory. run_copy follows it to find the bytes to write, so a buffer
  // that receives query results must have been bound.
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // Where the buffer starts within its memory; added to each address that run_copy works out.
  VkDeviceSize offset = 0;
};

VkResult VKAPI_PTR create_command_pool(VkDevice, const VkCommandPoolCreateInfo*, const VkAllocationCallbacks*,
                                       VkCommandPool* pool) {
  if (VkResult result = fake_vulkan().result_of("vkCreateCommandPool"); result != VK_SUCCESS) return result;
  *pool = reinterpret_cast<VkCommandPool>(new fake_pool_object);
  fake_vulkan().command_pools++;
  return VK_SUCCESS;
}

// Frees the object and lowers the count but leaves the pool's list alone, so the caller must
// either drop the entry or be destroying the whole pool.
void free_buffer(VkCommandBuffer buffer) {
  destroy_object<fake_command_buffer_object>(buffer);
  fake_vulkan().command_buffers--;
}

void VKAPI_PTR destroy_command_pool(VkDevice, VkCommandPool pool, const VkAllocationCallbacks*) {
  if (!pool) return;
  // Keeps the pool's list alive while its command buffers are freed, and frees the pool itself on
  // return.
  const std::unique_ptr<fake_pool_object> object(reinterpret_cast<fake_pool_object*>(pool));
  for (VkCommandBuffer buffer : object->buffers) free_buffer(buffer);
  fake_vulkan().command_pools--;
}

// Rendering scopes record nothing that the fake runs.
void VKAPI_PTR cmd_end_rendering(VkCommandBuffer) {}
// What a draw binds before it finds that it has no program to draw with.
void VKAPI_PTR cmd_bind_index_buffer(VkCommandBuffer, VkBuffer, VkDeviceSize, VkIndexType) {}
void VKAPI_PTR cmd_bind_transform_feedback_buffers(VkCommandBuffer, uint32_t, uint32_t, const VkBuffer*,
                                                   const VkDeviceSize*, const VkDeviceSize*) {}
void VKAPI_PTR cmd_begin_rendering(VkCommandBuffer, const VkRenderingInfo*) {}
// State that a draw records and nothing reads back.
template <typename... Args>
void VKAPI_PTR cmd_ignored(VkCommandBuffer, Args...) {}
// Notes the values of each call in the order of the command's parameters, so successive settings
// can be told apart.
void VKAPI_PTR cmd_set_depth_bias(VkCommandBuffer, float constant, float clamp, float slope) {
  fake_vulkan().depth_biases.push_back({constant, clamp, slope});
}
// Counts the commands, not the vertices or instances they would draw.
void VKAPI_PTR cmd_draw(VkCommandBuffer, uint32_t, uint32_t, uint32_t, uint32_t) { fake_vulkan().draws++; }
void VKAPI_PTR cmd_dispatch(VkCommandBuffer, uint32_t, uint32_t, uint32_t) { fake_vulkan().dispatches++; }

// Returns the pool's command buffers to their empty state without freeing them: the handles stay
// valid and the recorded copies are gone.
VkResult VKAPI_PTR reset_command_pool(VkDevice, VkCommandPool pool, VkCommandPoolResetFlags) {
  for (VkCommandBuffer buffer : reinterpret_cast<fake_pool_object*>(pool)->buffers) {
    reinterpret_cast<fake_command_buffer_object*>(buffer)->recording = false;
    reinterpret_cast<fake_command_buffer_object*>(buffer)->copies.clear();
  }
  // Looked up after the work, so a test that makes the reset fail still gets emptied command
  // buffers.
  return fake_vulkan().result_of("vkResetCommandPool");
}

// Creates the command buffers and enters each one in its pool, which then owns it. A failing call
// writes no handles and leaves the pool unchanged.
VkResult VKAPI_PTR allocate_command_buffers(VkDevice, const VkCommandBufferAllocateInfo* info,
                                            VkCommandBuffer* buffers) {
  if (VkResult result = fake_vulkan().result_of("vkAllocateCommandBuffers"); result != VK_SUCCESS) return result;
  auto* pool = reinterpret_cast<fake_pool_object*>(info->commandPool);
  for (uint32_t i = 0; i < info->commandBufferCount; i++) {
    buffers[i] = reinterpret_cast<VkCommandBuffer>(new fake_command_buffer_object);
    pool->buffers.push_back(buffers[i]);
    fake_vulkan().command_buffers++;
  }
  return VK_SUCCESS;
}

void VKAPI_PTR free_command_buffers(VkDevice, VkCommandPool pool, uint32_t count, const VkCommandBuffer* buffers) {
  auto& held = reinterpret_cast<fake_pool_object*>(pool)->buffers;
  for (uint32_t i = 0; i < count; i++) {
    // Vulkan allows null entries in this array, and they were not counted on allocation.
    if (!buffers[i]) continue;
    // The entry leaves the pool's list before the object is freed; otherwise destroy_command_pool
    // would free it a second time.
    held.erase(std::remove(held.begin(), held.end(), buffers[i]), held.end());
    free_buffer(buffers[i]);
  }
}

// The buffer is marked as recording only when the call succeeds. Copies left from an earlier
// recording are not dropped here.
VkResult VKAPI_PTR begin_command_buffer(VkCommandBuffer buffer, const VkCommandBufferBeginInfo*) {
  if (VkResult result = fake_vulkan().result_of("vkBeginCommandBuffer"); result != VK_SUCCESS) return result;
  reinterpret_cast<fake_command_buffer_object*>(buffer)->recording = true;
  return VK_SUCCESS;
}

// When the call is made to fail, the buffer stays marked as recording.
VkResult VKAPI_PTR end_command_buffer(VkCommandBuffer buffer) {
  if (VkResult result = fake_vulkan().result_of("vkEndCommandBuffer"); result != VK_SUCCESS) return result;
  reinterpret_cast<fake_command_buffer_object*>(buffer)->recording = false;
  return VK_SUCCESS;
}

// Notes the barrier with the command buffer it was recorded in. The memory and image barriers are
// copied into vectors, since the caller's arrays need not outlive the call; buffer barriers are
// not noted.
void VKAPI_PTR cmd_pipeline_barrier(VkCommandBuffer command_buffer, VkPipelineStageFlags src_stages,
                                    VkPipelineStageFlags dst_stages, VkDependencyFlags, uint32_t memory_count,
                                    const VkMemoryBarrier* memory, uint32_t, const VkBufferMemoryBarrier*,
                                    uint32_t image_count, const VkImageMemoryBarrier* images) {
  fake_vulkan().barriers.push_back({command_buffer, src_stages, dst_stages,
                                    std::vector<VkMemoryBarrier>(memory, memory + memory_count),
                                    std::vector<VkImageMemoryBarrier>(images, images + image_count)});
}

void VKAPI_PTR cmd_copy_buffer(VkCommandBuffer command_buffer, VkBuffer, VkBuffer, uint32_t count,
                               const VkBufferCopy* regions) {
  // One entry for each command, against one for each region in the list below: a copy of three
  // regions adds one here and three there. No bytes are moved.
  fake_vulkan().buffer_copy_commands.push_back(command_buffer);
  fake_vulkan().buffer_copies.insert(fake_vulkan().buffer_copies.end(), regions, regions + count);
}

void VKAPI_PTR cmd_copy_image(VkCommandBuffer command_buffer, VkImage source, VkImageLayout, VkImage, VkImageLayout,
                              uint32_t count, const VkImageCopy* regions) {
  // Keeps the source image along with the command buffer; the destination and the layouts are not
  // noted. The regions go to a list of their own, as with buffer copies.
  fake_vulkan().image_copy_commands.push_back({command_buffer, source});
  fake_vulkan().image_copies.insert(fake_vulkan().image_copies.end(), regions, regions + count);
}

// Declared ahead because a submission runs the copies that the query commands further down record.
void run_copy(const fake_query_copy& copy);

// Carries a submission out on the spot: the query copies run, then the timeline semaphores take
// their values. Wait semaphores are counted and not waited for. If the call is made to fail,
// nothing runs and nothing is noted.
VkResult VKAPI_PTR queue_submit(VkQueue, uint32_t count, const VkSubmitInfo* infos, VkFence) {
  if (VkResult result = fake_vulkan().result_of("vkQueueSubmit"); result != VK_SUCCESS) return result;
  fake_submit submit;
  // One fake_submit covers the whole call. The counts below add up over its infos, and this field
  // keeps how many infos there were.
  submit.records = count;
  for (uint32_t i = 0; i < count; i++) {
    const VkSubmitInfo& info = infos[i];
    // The copies run even while the state is stalled; stalling holds back the signals and nothing
    // else.
    for (uint32_t j = 0; j < info.commandBufferCount; j++)
      for (const fake_query_copy& copy : reinterpret_cast<fake_command_buffer_object*>(info.pCommandBuffers[j])->copies)
        run_copy(copy);
    submit.command_buffers += info.commandBufferCount;
    submit.waits += info.waitSemaphoreCount;
    // Stays null when the chain has no timeline structure. The lookup below then falls back to
    // zero.
    const VkTimelineSemaphoreSubmitInfo* values = nullptr;
    for (auto* next = static_cast<const VkBaseInStructure*>(info.pNext); next; next = next->pNext)
      if (next->sType == VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO)
        values = reinterpret_cast<const VkTimelineSemaphoreSubmitInfo*>(next);
    for (uint32_t j = 0; j < info.signalSemaphoreCount; j++) {
      fake_semaphore_object& semaphore = semaphore_of(info.pSignalSemaphores[j]);
      // A binary semaphore has no value to raise, so the record of it in the submit is all that
      // becomes of the signal.
      if (!semaphore.timeline) {
        submit.binary_signals++;
        submit.signalled.push_back(info.pSignalSemaphores[j]);
        continue;
      }
      // The values run parallel to the whole list of signal semaphores, binary ones included, so j
      // must not skip them: for a binary semaphore followed by a timeline and the values 0 and 7,
      // the timeline is at j = 1 and gets 7. A missing value counts as zero, which leaves the
      // semaphore where it is.
      const uint64_t value = values && j < values->signalSemaphoreValueCount ? values->pSignalSemaphoreValues[j] : 0;
      submit.timeline_values.push_back(value);
      // Taking the larger value keeps a timeline from going backwards when signals arrive out of
      // order. The semaphore is captured by reference, so one with a held-back signal must stay
      // alive until finish_work; the value is copied because the caller's array may be gone by
      // then.
      auto signal = [&semaphore, value] { semaphore.value = std::max(semaphore.value, value); };
      // While stalled, the submission counts as accepted but its timelines do not move, which lets
      // a test look at the driver with work still in flight.
      if (fake_vulkan().stalled)
        fake_vulkan().pending_signals.push_back(signal);
      else
        signal();
    }
  }
  fake_vulkan().submits.push_back(std::move(submit));
  return VK_SUCCESS;
}

// Any host memory may be imported into any memory type.
VkResult VKAPI_PTR get_memory_host_pointer_properties(VkDevice, VkExternalMemoryHandleTypeFlagBits, const void*,
                                                      VkMemoryHostPointerPropertiesEXT* props) {
  if (fails("vkGetMemoryHostPointerPropertiesEXT")) return VK_ERROR_INVALID_EXTERNAL_HANDLE;
  // One bit for each memory type, all of them set, whether or not the device has that many types.
  props->memoryTypeBits = ~0u;
  return VK_SUCCESS;
}

// Records what was asked for in one list and makes the memory object. The chain decides the
// extras: priority, device address, export, and import from a host pointer or a descriptor.
VkResult VKAPI_PTR allocate_memory(VkDevice, const VkMemoryAllocateInfo* info, const VkAllocationCallbacks*,
                                   VkDeviceMemory* memory) {
  if (VkResult result = fake_vulkan().result_of("vkAllocateMemory"); result != VK_SUCCESS) return result;
  fake_allocation allocation{info->allocationSize, info->memoryTypeIndex};
  char* host = nullptr;
  for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next; next = next->pNext) {
    if (next->sType == VK_STRUCTURE_TYPE_MEMORY_PRIORITY_ALLOCATE_INFO_EXT)
      allocation.priority = reinterpret_cast<const VkMemoryPriorityAllocateInfoEXT*>(next)->priority;
    if (next->sType == VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO)
      allocation.device_address =
          reinterpret_cast<const VkMemoryAllocateFlagsInfo*>(next)->flags & VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    // Being in the chain is enough to mark the memory; the handle types named in the structure are
    // not looked at.
    if (next->sType == VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO) allocation.exportable = true;
    if (next->sType == VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT) {
      const auto* import = reinterpret_cast<const VkImportMemoryHostPointerInfoEXT*>(next);
      allocation.import_type = import->handleType;
      // The pointer is used in place, without a copy, so what the driver writes through a mapping
      // lands in the caller's memory.
      host = static_cast<char*>(import->pHostPointer);
    }
    if (next->sType == VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR) {
      // A successful import owns the descriptor.
      const auto* import = reinterpret_cast<const VkImportMemoryFdInfoKHR*>(next);
      allocation.import_type = import->handleType;
      // A call that was made to fail returned above, before this point, and so left the descriptor
      // with the caller.
      close(import->fd);
    }
  }
  // This list is a history: free_memory lowers the count of memory objects but leaves the entry
  // here.
  fake_vulkan().allocations.push_back(allocation);
  auto* object = new fake_memory_object;
  // Imported memory gets no bytes of its own. run_copy writes into the bytes and checks against
  // their size, so it would abort on a buffer bound to such memory.
  if (host)
    object->host = host;
  else
    object->bytes.resize(info->allocationSize);
  *memory = reinterpret_cast<VkDeviceMemory>(object);
  fake_vulkan().memory_objects++;
  return VK_SUCCESS;
}

// For an import this frees the record alone; the host memory behind it belongs to whoever
// allocated it.
void VKAPI_PTR free_memory(VkDevice, VkDeviceMemory memory, const VkAllocationCallbacks*) {
  if (!memory) return;
  destroy_object<fake_memory_object>(memory);
  fake_vulkan().memory_objects--;
}

// Gives the same address each time for the same memory and offset, so overlapping maps see each
// other's writes. The size is ignored and the offset is not checked against the allocation.
VkResult VKAPI_PTR map_memory(VkDevice, VkDeviceMemory memory, VkDeviceSize offset, VkDeviceSize, VkMemoryMapFlags,
                              void** data) {
  if (VkResult result = fake_vulkan().result_of("vkMapMemory"); result != VK_SUCCESS) return result;
  auto* object = reinterpret_cast<fake_memory_object*>(memory);
  object->maps++;
  *data = (object->host ? object->host : object->bytes.data()) + offset;
  return VK_SUCCESS;
}

void VKAPI_PTR unmap_memory(VkDevice, VkDeviceMemory memory) { reinterpret_cast<fake_memory_object*>(memory)->maps--; }

// Host caches are not modelled: the ranges are only noted.
template <auto Ranges>
VkResult note_mapped_ranges(const char* command, uint32_t count, const VkMappedMemoryRange* ranges) {
  // The list to add to is a template argument, a pointer to a member of the state, so flushing and
  // invalidating share this body. A failing call notes no ranges.
  if (VkResult result = fake_vulkan().result_of(command); result != VK_SUCCESS) return result;
  // The chain pointer is cleared in the copy, since the caller's chain need not live as long as
  // the list.
  for (uint32_t i = 0; i < count; i++) (fake_vulkan().*Ranges).emplace_back(ranges[i]).pNext = nullptr;
  return VK_SUCCESS;
}

VkResult VKAPI_PTR invalidate_mapped_memory_ranges(VkDevice, uint32_t count, const VkMappedMemoryRange* ranges) {
  return note_mapped_ranges<&fake_vulkan_state::invalidated_ranges>("vkInvalidateMappedMemoryRanges", count, ranges);
}

VkResult VKAPI_PTR flush_mapped_memory_ranges(VkDevice, uint32_t count, const VkMappedMemoryRange* ranges) {
  return note_mapped_ranges<&fake_vulkan_state::flushed_ranges>("vkFlushMappedMemoryRanges", count, ranges);
}

// Notes sparse bindings without applying them. Unlike queue_submit, which makes one record for
// each call, this makes one for each info. Semaphores are only counted, so a timeline named here
// does not advance.
VkResult VKAPI_PTR queue_bind_sparse(VkQueue, uint32_t count, const VkBindSparseInfo* infos, VkFence) {
  if (VkResult result = fake_vulkan().result_of("vkQueueBindSparse"); result != VK_SUCCESS) return result;
  for (uint32_t i = 0; i < count; i++) {
    const VkBindSparseInfo& info = infos[i];
    fake_sparse_bind bind{info.waitSemaphoreCount, info.signalSemaphoreCount};
    // The binds of several buffers are joined into one list in the order given: two buffers with
    // two and three binds leave five entries, and which buffer each belonged to is not kept. The
    // opaque and image binds below are joined in the same way.
    for (uint32_t j = 0; j < info.bufferBindCount; j++)
      bind.buffer_binds.insert(bind.buffer_binds.end(), info.pBufferBinds[j].pBinds,
                               info.pBufferBinds[j].pBinds + info.pBufferBinds[j].bindCount);
    for (uint32_t j = 0; j < info.imageOpaqueBindCount; j++)
      bind.opaque_binds.insert(bind.opaque_binds.end(), info.pImageOpaqueBinds[j].pBinds,
                               info.pImageOpaqueBinds[j].pBinds + info.pImageOpaqueBinds[j].bindCount);
    for (uint32_t j = 0; j < info.imageBindCount; j++)
      bind.image_binds.insert(bind.image_binds.end(), info.pImageBinds[j].pBinds,
                              info.pImageBinds[j].pBinds + info.pImageBinds[j].bindCount);
    fake_vulkan().sparse_binds.push_back(std::move(bind));
  }
  return VK_SUCCESS;
}

// Keeps the type and nothing else. The pool stores no results, because they come from query_value
// when they are asked for.
VkResult VKAPI_PTR create_query_pool(VkDevice, const VkQueryPoolCreateInfo* info, const VkAllocationCallbacks*,
                                     VkQueryPool* pool) {
  if (VkResult result = fake_vulkan().result_of("vkCreateQueryPool"); result != VK_SUCCESS) return result;
  *pool = reinterpret_cast<VkQueryPool>(new fake_query_pool_object{info->queryType});
  fake_vulkan().query_pools++;
  return VK_SUCCESS;
}

// Adds a short name to one list shared by the query, buffer update and conditional rendering
// commands, so their order relative to one another can be checked. The arguments are not part of
// it.
void record(const char* command) { fake_vulkan().query_commands.push_back(command); }
void VKAPI_PTR cmd_reset_query_pool(VkCommandBuffer, VkQueryPool, uint32_t, uint32_t) { record("reset"); }
void VKAPI_PTR cmd_begin_query(VkCommandBuffer, VkQueryPool, uint32_t, VkQueryControlFlags) { record("begin"); }
void VKAPI_PTR cmd_end_query(VkCommandBuffer, VkQueryPool, uint32_t) { record("end"); }
void VKAPI_PTR cmd_begin_query_indexed(VkCommandBuffer, VkQueryPool, uint32_t, VkQueryControlFlags, uint32_t) {
  record("begin indexed");
}
void VKAPI_PTR cmd_end_query_indexed(VkCommandBuffer, VkQueryPool, uint32_t, uint32_t) { record("end indexed"); }
void VKAPI_PTR cmd_write_timestamp(VkCommandBuffer, VkPipelineStageFlagBits, VkQueryPool, uint32_t) {
  record("timestamp");
}
void VKAPI_PTR cmd_copy_query_results(VkCommandBuffer buffer, VkQueryPool pool, uint32_t first, uint32_t count,
                                      VkBuffer dst, VkDeviceSize offset, VkDeviceSize stride, VkQueryResultFlags) {
  record("copy");
  // Kept with the command buffer and not run yet: the values are fetched and written at
  // submission, so the destination is unchanged until then. The result flags are dropped, and
  // run_copy writes 64-bit values in any case.
  reinterpret_cast<fake_command_buffer_object*>(buffer)->copies.push_back({pool, first, count, dst, offset, stride});
}

// Leaves its name in the list; the data does not reach the buffer's memory.
void VKAPI_PTR cmd_update_buffer(VkCommandBuffer, VkBuffer, VkDeviceSize, VkDeviceSize, const void*) {
  record("update");
}
void VKAPI_PTR cmd_begin_conditional(VkCommandBuffer, const VkConditionalRenderingBeginInfoEXT*) {
  record("begin conditional");
}
void VKAPI_PTR cmd_end_conditional(VkCommandBuffer) { record("end conditional"); }

// Writes the results of a range of queries into the memory behind the destination buffer.
void run_copy(const fake_query_copy& copy) {
  const VkQueryType type = reinterpret_cast<fake_query_pool_object*>(copy.pool)->type;
  auto* buffer = reinterpret_cast<fake_buffer_object*>(copy.buffer);
  auto& bytes = reinterpret_cast<fake_memory_object*>(buffer->memory)->bytes;
  // Each query fills its whole stride with 64-bit values. With first 4, count 2, offset 32 and
  // stride 16, query 4 puts values 0 and 1 at bytes 32 and 40, and query 5 puts its own at 48 and
  // 56, all counted from the start of the buffer. A stride below eight bytes writes nothing.
  for (uint32_t i = 0; i < copy.count; i++)
    for (uint32_t r = 0; r < copy.stride / sizeof(uint64_t); r++) {
      const uint64_t value = fake_vulkan().query_value(type, copy.first + i, r);
      const VkDeviceSize at = buffer->offset + copy.offset + i * copy.stride + r * sizeof value;
      // Checks the end of each value against the memory and against the buffer, which may cover
      // just a part of it. Stopping the process shows a wrong offset where it happens instead of
      // as damaged memory later.
      if (at + sizeof value > bytes.size() || at + sizeof value > buffer->offset + buffer->size) std::abort();
      std::memcpy(bytes.data() + at, &value, sizeof value);
    }
  // Counts copies carried out, one for each recorded command however many queries it covered, and
  // again for each submission.
  fake_vulkan().copies++;
}

// Reads one 64-bit value, that of the first query, whatever count, size and stride are passed. The
// caller's memory must have room for those eight bytes.
VkResult VKAPI_PTR get_query_results(VkDevice, VkQueryPool pool, uint32_t first, uint32_t, size_t, void* data,
                                     VkDeviceSize, VkQueryResultFlags) {
  if (VkResult result = fake_vulkan().result_of("vkGetQueryPoolResults"); result != VK_SUCCESS) return result;
  const uint64_t value = fake_vulkan().query_value(reinterpret_cast<fake_query_pool_object*>(pool)->type, first, 0);
  std::memcpy(data, &value, sizeof value);
  return VK_SUCCESS;
}

struct fake_image_object {
  VkDeviceSize size;
  // Bytes from one row to the next, with each texel taken at the largest size that create_image
  // assumes.
  VkDeviceSize row_pitch;
  std::vector<VkSubresourceLayout> memory_planes;  // given at creation, for DRM-modifier tiling
  uint64_t modifier = 0;                           // the one it was laid out by, in DRM-modifier tiling
};

// Works out a size for the image, notes how it was created and keeps the modifier and plane
// layouts for later questions. Mip levels and sample counts do not enter into the size.
VkResult VKAPI_PTR create_image(VkDevice, const VkImageCreateInfo* info, const VkAllocationCallbacks*, VkImage* image) {
  if (VkResult result = fake_vulkan().result_of("vkCreateImage"); result != VK_SUCCESS) return result;
  // In bytes, as for four 32-bit channels. Taking it for any format saves a table of formats and
  // makes most images larger than they would need to be.
  constexpr VkDeviceSize largest_texel = 16;
  const VkExtent3D& e = info->extent;
  // The first factor is widened to 64 bits so that the product is not cut off at 32. An image of 8
  // by 4 with depth 1 and two layers takes 8 * 4 * 1 * 2 * 16 = 1024 bytes, with rows of 8 * 16 =
  // 128.
  auto* object = new fake_image_object{VkDeviceSize(e.width) * e.height * e.depth * info->arrayLayers * largest_texel,
                                       VkDeviceSize(e.width) * largest_texel};
  // Refers into the list, which holds because nothing else is added to it before the function
  // returns.
  fake_vulkan_state::image_creation& creation = fake_vulkan().image_creations.emplace_back();
  creation.format = info->format;
  creation.flags = info->flags;
  creation.tiling = info->tiling;
  // From a list of modifiers the fake takes the first.
  for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next; next = next->pNext) {
    if (next->sType == VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO) {
      const auto* list = reinterpret_cast<const VkImageFormatListCreateInfo*>(next);
      creation.view_formats.assign(list->pViewFormats, list->pViewFormats + list->viewFormatCount);
    }
    if (next->sType == VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_LIST_CREATE_INFO_EXT) {
      const auto* list = reinterpret_cast<const VkImageDrmFormatModifierListCreateInfoEXT*>(next);
      // The whole list is kept as well as the choice, so a test can see which modifiers the driver
      // offered. An empty list leaves the modifier at its default.
      creation.listed.assign(list->pDrmFormatModifiers, list->pDrmFormatModifiers + list->drmFormatModifierCount);
      if (!creation.listed.empty()) creation.modifier = creation.listed[0];
    }
    // What follows is for an explicit layout, where the caller names the modifier and the planes;
    // other structures go round again.
    if (next->sType != VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT) continue;
    const auto* modifier = reinterpret_cast<const VkImageDrmFormatModifierExplicitCreateInfoEXT*>(next);
    creation.modifier = modifier->drmFormatModifier;
    creation.planes.assign(modifier->pPlaneLayouts, modifier->pPlaneLayouts + modifier->drmFormatModifierPlaneCount);
    // A copy goes with the image, so that get_image_subresource_layout can give the caller its own
    // plane layouts back.
    object->memory_planes = creation.planes;
  }
  // Done after the walk, when either form of the modifier structure has had its say.
  object->modifier = creation.modifier;
  *image = reinterpret_cast<VkImage>(object);
  fake_vulkan().images++;
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_image(VkDevice, VkImage image, const VkAllocationCallbacks*) {
  if (!image) return;
  destroy_object<fake_image_object>(image);
  fake_vulkan().images--;
}

// The size from creation, an alignment of 256 bytes, and any memory type allowed.
void VKAPI_PTR get_image_requirements(VkDevice, VkImage image, VkMemoryRequirements* requirements) {
  *requirements = {reinterpret_cast<fake_image_object*>(image)->size, 256, ~0u};
}

void VKAPI_PTR get_image_sparse_requirements(VkDevice device, VkImage, uint32_t* count,
                                             VkSparseImageMemoryRequirements* out) {
  // The command is given the logical device, so the settings are found through the index that
  // create_device stored.
  const size_t index = reinterpret_cast<fake_device_object*>(device)->index;
  enumerate(fake_vulkan().devices[index].sparse_image_requirements, count, out);
}

// A plane of a disjoint image takes a third of the whole, a size that is no multiple of the alignment.
void VKAPI_PTR get_image_requirements2(VkDevice device, const VkImageMemoryRequirementsInfo2* info,
                                       VkMemoryRequirements2* requirements) {
  get_image_requirements(device, info->image, &requirements->memoryRequirements);
  // Zero means that the chain names no plane and the question is about the whole image; that is
  // noted too, so the list has one entry for each call.
  VkImageAspectFlags plane = 0;
  for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next; next = next->pNext)
    if (next->sType == VK_STRUCTURE_TYPE_IMAGE_PLANE_MEMORY_REQUIREMENTS_INFO)
      plane = reinterpret_cast<const VkImagePlaneMemoryRequirementsInfo*>(next)->planeAspect;
  fake_vulkan().plane_requirement_queries.push_back(plane);
  constexpr VkDeviceSize plane_share = 3;
  // For the 1024 bytes of the example in create_image a plane takes 341, which the alignment of
  // 256 does not divide. A driver that lays planes one after another has to round their offsets
  // up.
  if (plane) requirements->memoryRequirements.size /= plane_share;
}

// Texels of the largest size, packed row after row and layer after layer; a memory plane as creation gave it.
void VKAPI_PTR get_image_subresource_layout(VkDevice, VkImage image, const VkImageSubresource* subresource,
                                            VkSubresourceLayout* layout) {
  const auto* object = reinterpret_cast<fake_image_object*>(image);
  *layout = {.offset = 0, .size = object->size, .rowPitch = object->row_pitch};
  // The aspect bits of the memory planes follow one another, so shifting the first by the plane's
  // number gives that plane's bit. An aspect that matches no stored plane keeps the layout of the
  // whole image set above.
  for (size_t plane = 0; plane < object->memory_planes.size(); ++plane)
    if (subresource->aspectMask == (VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT << plane))
      *layout = object->memory_planes[plane];
}

// Gives the modifier that create_image settled on, the first of a list or the explicit one.
VkResult VKAPI_PTR get_image_modifier(VkDevice, VkImage image, VkImageDrmFormatModifierPropertiesEXT* props) {
  if (VkResult result = fake_vulkan().result_of("vkGetImageDrmFormatModifierPropertiesEXT"); result != VK_SUCCESS)
    return result;
  props->drmFormatModifier = reinterpret_cast<fake_image_object*>(image)->modifier;
  return VK_SUCCESS;
}

// The binding is not kept with the image; a test can choose the result and that is all.
VkResult VKAPI_PTR bind_image_memory(VkDevice, VkImage, VkDeviceMemory, VkDeviceSize) {
  return fake_vulkan().result_of("vkBindImageMemory");
}

VkResult VKAPI_PTR bind_image_memory2(VkDevice, uint32_t count, const VkBindImageMemoryInfo* infos) {
  // Noted before the result is looked up, so the offsets of a failing call are in the list as
  // well.
  for (uint32_t i = 0; i < count; ++i) fake_vulkan().plane_bind_offsets.push_back(infos[i].memoryOffset);
  return fake_vulkan().result_of("vkBindImageMemory2");
}

VkResult VKAPI_PTR create_buffer(VkDevice, const VkBufferCreateInfo* info, const VkAllocationCallbacks*,
                                 VkBuffer* buffer) {
  if (VkResult result = fake_vulkan().result_of("vkCreateBuffer"); result != VK_SUCCESS) return result;
  *buffer = reinterpret_cast<VkBuffer>(new fake_buffer_object{info->size});
  fake_vulkan().buffers++;
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_buffer(VkDevice, VkBuffer buffer, const VkAllocationCallbacks*) {
  if (!buffer) return;
  destroy_object<fake_buffer_object>(buffer);
  fake_vulkan().buffers--;
}

void VKAPI_PTR get_buffer_requirements(VkDevice, VkBuffer buffer, VkMemoryRequirements* requirements) {
  // The size is given exactly as the buffer was created, not rounded up to the alignment of 64, so
  // a driver that packs buffers has to align the offsets itself.
  const VkDeviceSize size = reinterpret_cast<fake_buffer_object*>(buffer)->size;
  *requirements = {size, 64, 0xFFFFFFFF};
}

// Remembers the place so that run_copy can find the bytes later. The memory has to stay alive for
// as long as submissions write to the buffer.
VkResult VKAPI_PTR bind_buffer_memory(VkDevice, VkBuffer buffer, VkDeviceMemory memory, VkDeviceSize offset) {
  auto* object = reinterpret_cast<fake_buffer_object*>(buffer);
  object->memory = memory;
  object->offset = offset;
  return VK_SUCCESS;
}

// There is nothing to remember about a view, so its handle is the address of an int. The low byte
// of that address is what get_descriptor writes for the view.
VkResult VKAPI_PTR create_image_view(VkDevice, const VkImageViewCreateInfo*, const VkAllocationCallbacks*,
                                     VkImageView* view) {
  if (VkResult result = fake_vulkan().result_of("vkCreateImageView"); result != VK_SUCCESS) return result;
  *view = reinterpret_cast<VkImageView>(new int);
  fake_vulkan().image_views_alive++;
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_image_view(VkDevice, VkImageView view, const VkAllocationCallbacks*) {
  if (!view) return;
  destroy_object<int>(view);
  fake_vulkan().image_views_alive--;
}

void VKAPI_PTR destroy_query_pool(VkDevice, VkQueryPool pool, const VkAllocationCallbacks*) {
  if (!pool) return;
  destroy_object<fake_query_pool_object>(pool);
  fake_vulkan().query_pools--;
}

// A set layout keeps its bindings, by binding number, for the descriptor-buffer queries.
struct fake_layout_object {
  std::map<uint32_t, VkDescriptorSetLayoutBinding> bindings;
};

// Copies the bindings into a map keyed by binding number, so later sums run in that order whatever
// the order in the create info. If a number is given twice, the last one stays.
VkResult VKAPI_PTR create_layout(VkDevice, const VkDescriptorSetLayoutCreateInfo* info, const VkAllocationCallbacks*,
                                 VkDescriptorSetLayout* layout) {
  if (fails("vkCreateDescriptorSetLayout")) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  auto* object = new fake_layout_object;
  for (uint32_t i = 0; i < info->bindingCount; ++i) {
    VkDescriptorSetLayoutBinding binding = info->pBindings[i];
    // The samplers belong to the caller's array, which may be gone by the time the layout is asked
    // about.
    binding.pImmutableSamplers = nullptr;
    object->bindings[binding.binding] = binding;
  }
  *layout = reinterpret_cast<VkDescriptorSetLayout>(object);
  fake_vulkan().descriptor_set_layouts++;
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_layout(VkDevice, VkDescriptorSetLayout layout, const VkAllocationCallbacks*) {
  if (!layout) return;
  destroy_object<fake_layout_object>(layout);
  fake_vulkan().descriptor_set_layouts--;
}

// In a descriptor buffer every descriptor takes fake_descriptor_bytes, the bindings in the order of their numbers.
VkDeviceSize layout_bytes_before(VkDescriptorSetLayout layout, uint32_t end) {
  // Adds up the bindings numbered below the end. With binding 0 of one descriptor and binding 2 of
  // three, the offset of binding 2 is one descriptor's bytes, and the whole layout takes four.
  VkDeviceSize bytes = 0;
  for (const auto& [number, binding] : reinterpret_cast<fake_layout_object*>(layout)->bindings)
    if (number < end) bytes += VkDeviceSize(binding.descriptorCount) * fake_descriptor_bytes;
  return bytes;
}

// The highest number serves as the end, so the sum runs over the layout's bindings and gives its
// full size.
void VKAPI_PTR get_layout_size(VkDevice, VkDescriptorSetLayout layout, VkDeviceSize* size) {
  *size = layout_bytes_before(layout, UINT32_MAX);
}

// A binding's offset is the size of what comes before it. A gap in the numbers takes no room.
void VKAPI_PTR get_layout_binding_offset(VkDevice, VkDescriptorSetLayout layout, uint32_t binding,
                                         VkDeviceSize* offset) {
  *offset = layout_bytes_before(layout, binding);
}

// A combined image sampler's first half carries its view's low byte and the rest its sampler's; any other
// descriptor is its type plus one.
void VKAPI_PTR get_descriptor(VkDevice, const VkDescriptorGetInfoEXT* info, size_t size, void* out) {
  auto* bytes = static_cast<uint8_t*>(out);
  fake_vulkan().descriptor_gets.push_back(info->type);
  if (info->type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) {
    const VkDescriptorImageInfo& image = *info->data.pCombinedImageSampler;
    // The bytes depend on the handles, so a test can tell whose descriptor lies at a given place.
    // With a size of 16, bytes 0 to 7 are the view's and 8 to 15 the sampler's; an odd size gives
    // its extra byte to the sampler.
    std::memset(bytes, int(reinterpret_cast<uintptr_t>(image.imageView) & 0xff), size / 2);
    std::memset(bytes + size / 2, int(reinterpret_cast<uintptr_t>(image.sampler) & 0xff), size - size / 2);
  } else {
    // Adding one keeps a descriptor apart from zeroed memory, since the first descriptor type has
    // the value 0. A uniform buffer, type 6, fills its bytes with 7.
    std::memset(bytes, int(info->type) + 1, size);
  }
}

void VKAPI_PTR cmd_bind_descriptor_buffers(VkCommandBuffer, uint32_t count, const VkDescriptorBufferBindingInfoEXT*) {
  // Notes how many buffers each call bound; their addresses are not kept.
  fake_vulkan().descriptor_buffer_binds.push_back(count);
}

void VKAPI_PTR cmd_set_descriptor_buffer_offsets(VkCommandBuffer, VkPipelineBindPoint, VkPipelineLayout, uint32_t first,
                                                 uint32_t count, const uint32_t* indices, const VkDeviceSize* offsets) {
  // One entry for each set: its number, the bound descriptor buffer it reads and the offset in it.
  // With first 1 and count 2 the entries are for sets 1 and 2.
  for (uint32_t i = 0; i < count; ++i) fake_vulkan().descriptor_offsets.push_back({first + i, indices[i], offsets[i]});
}

// The leading fields of VkShaderCreateInfoEXT, as the registry lays them out, which is all the fake reads.
struct shader_create_info_head {
  VkStructureType sType;
  const void* pNext;
  VkFlags flags;
  VkShaderStageFlagBits stage;
};

VkResult VKAPI_PTR create_shaders(VkDevice, uint32_t count, const VkShaderCreateInfoEXT* infos,
                                  const VkAllocationCallbacks*, VkShaderEXT* shaders) {
  // A failing call writes no handles and leaves the count of shader objects alone.
  if (VkResult result = fake_vulkan().result_of("vkCreateShadersEXT"); result != VK_SUCCESS) return result;
  const auto* heads = reinterpret_cast<const shader_create_info_head*>(infos);
  for (uint32_t i = 0; i < count; ++i) {
    shaders[i] = reinterpret_cast<VkShaderEXT>(new int);
    fake_vulkan().shader_objects++;
    fake_vulkan().shader_object_stages.push_back(heads[i].stage);
  }
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_shader(VkDevice, VkShaderEXT shader, const VkAllocationCallbacks*) {
  if (!shader) return;
  destroy_object<int>(shader);
  fake_vulkan().shader_objects--;
}

// The states that shader objects leave to commands: recorded by name.
template <const char* Name, class... Args>
void VKAPI_PTR cmd_set_state(VkCommandBuffer, Args...) {
  // The values are dropped and the name is kept. The argument types are spelled out where the
  // command table names this template, because they have to match the signature that the driver
  // calls through.
  fake_vulkan().state_commands.push_back(Name);
}
// Named arrays, because a string literal cannot be a template argument while the address of a
// constant with static storage can.
constexpr char set_depth_bias_enable[] = "vkCmdSetDepthBiasEnable";
constexpr char set_tessellation_domain_origin[] = "vkCmdSetTessellationDomainOriginEXT";
constexpr char set_sample_locations_enable[] = "vkCmdSetSampleLocationsEnableEXT";
constexpr char set_rasterization_stream[] = "vkCmdSetRasterizationStreamEXT";

void VKAPI_PTR cmd_bind_shaders(VkCommandBuffer, uint32_t count, const VkShaderStageFlagBits*,
                                const VkShaderEXT* shaders) {
  // Each call gets a list of its own, so binds are not mixed together. A null shader, which
  // unbinds its stage, is entered as 0; the stages themselves are not kept.
  std::vector<uint64_t>& bound = fake_vulkan().shader_binds.emplace_back();
  for (uint32_t i = 0; i < count; ++i) bound.push_back(uint64_t(reinterpret_cast<uintptr_t>(shaders[i])));
}

// Notes each bind in order, repeats included, so that a bind the driver could have spared is
// visible.
void VKAPI_PTR cmd_bind_pipeline(VkCommandBuffer, VkPipelineBindPoint, VkPipeline pipeline) {
  fake_vulkan().pipeline_binds.push_back(pipeline);
}

// The callback in the create info is not kept, so no message is ever sent through the messenger.
VkResult VKAPI_PTR create_messenger(VkInstance, const VkDebugUtilsMessengerCreateInfoEXT*, const VkAllocationCallbacks*,
                                    VkDebugUtilsMessengerEXT* messenger) {
  *messenger = reinterpret_cast<VkDebugUtilsMessengerEXT>(new int);
  fake_vulkan().messengers++;
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_messenger(VkInstance, VkDebugUtilsMessengerEXT messenger, const VkAllocationCallbacks*) {
  if (!messenger) return;
  destroy_object<int>(messenger);
  fake_vulkan().messengers--;
}

// Gives the first structure of the type, or null if the chain has none. The search starts at what
// follows the given structure, not at that structure itself; the caller casts the result to the
// type it asked for.
template <typename Chain>
const VkBaseInStructure* find_in_chain(const Chain* info, VkStructureType type) {
  for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next; next = next->pNext)
    if (next->sType == type) return next;
  return nullptr;
}

// Adds one shader stage to a pipeline's record; graphics and compute pipelines share it.
void record_stage(fake_pipeline& record, const VkPipelineShaderStageCreateInfo& stage) {
  record.stages.push_back(stage.stage);
  // Without a module handle, the code may come straight from a module create info in the stage's
  // chain. Both conditions are needed to count it as inline.
  if (!stage.module && find_in_chain(&stage, VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO)) record.inline_modules++;
  if (const VkSpecializationInfo* spec = stage.pSpecializationInfo) {
    for (uint32_t i = 0; i < spec->mapEntryCount; ++i)
      record.specialization_ids.push_back(spec->pMapEntries[i].constantID);
    const auto* data = static_cast<const uint8_t*>(spec->pData);
    // Copied as raw bytes. Over several stages the constant IDs add up while these bytes are
    // replaced, so they are those of the last stage that has specialization constants.
    record.specialization_data.assign(data, data + spec->dataSize);
  }
}

// What a VkSwapchainKHR points at: the images, who has them, and the surface to take off the list
// when it goes.
struct fake_swapchain_object {
  std::vector<VkImage> images;
  std::vector<bool> held;  // acquired and not yet presented: the engine gives it to no one else
  // Counts every image tried and is not wrapped when stored; acquire_next_image takes it modulo
  // the number of images.
  uint32_t next = 0;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
};

VkResult VKAPI_PTR create_xcb_surface(VkInstance, const VkXcbSurfaceCreateInfoKHR*, const VkAllocationCallbacks*,
                                      VkSurfaceKHR* surface) {
  if (VkResult result = fake_vulkan().result_of("vkCreateXcbSurfaceKHR"); result != VK_SUCCESS) return result;
  *surface = reinterpret_cast<VkSurfaceKHR>(new char);
  fake_vulkan().surfaces++;
  return VK_SUCCESS;
}

// Checks the order of destruction before it frees the surface: Vulkan wants a surface's swapchains
// gone first.
void VKAPI_PTR destroy_surface(VkInstance, VkSurfaceKHR surface, const VkAllocationCallbacks*) {
  if (!surface) return;
  std::vector<VkSurfaceKHR>& presenting = fake_vulkan().swapchain_surfaces;
  // The list has an entry for each live swapchain, so finding the surface there means one still
  // uses it. That raises a counter for the test to check, and the surface is destroyed all the
  // same.
  if (std::find(presenting.begin(), presenting.end(), surface) != presenting.end())
    fake_vulkan().surfaces_destroyed_before_their_swapchains++;
  destroy_object<char>(surface);
  fake_vulkan().surfaces--;
}

// Any queue family can present. The answer is written even when the test makes the call fail, and
// the same goes for the capabilities below.
VkResult VKAPI_PTR get_surface_support(VkPhysicalDevice, uint32_t, VkSurfaceKHR, VkBool32* supported) {
  *supported = VK_TRUE;
  return fake_vulkan().result_of("vkGetPhysicalDeviceSurfaceSupportKHR");
}

VkResult VKAPI_PTR get_surface_capabilities(VkPhysicalDevice, VkSurfaceKHR, VkSurfaceCapabilitiesKHR* caps) {
  *caps = fake_vulkan().surface.caps;
  return fake_vulkan().result_of("vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
}

// Has no chosen result of its own; a short array gives VK_INCOMPLETE through enumerate.
VkResult VKAPI_PTR get_surface_present_modes(VkPhysicalDevice, VkSurfaceKHR, uint32_t* count, VkPresentModeKHR* modes) {
  return enumerate(fake_vulkan().surface.present_modes, count, modes);
}

VkResult VKAPI_PTR create_swapchain(VkDevice, const VkSwapchainCreateInfoKHR* info, const VkAllocationCallbacks*,
                                    VkSwapchainKHR* swapchain) {
  if (VkResult result = fake_vulkan().result_of("vkCreateSwapchainKHR"); result != VK_SUCCESS) return result;
  auto* object = new fake_swapchain_object;
  object->surface = info->surface;
  // Entered once for each swapchain, so a surface appears twice while an old swapchain and its
  // replacement are both alive.
  fake_vulkan().swapchain_surfaces.push_back(info->surface);
  // The handles are plain numbers, 0x1000, 0x1001 and 0x1002 for three images, and the same ones
  // in each swapchain. They point at nothing, so they must not reach a command that follows an
  // image handle, such as destroy_image.
  for (uint32_t i = 0; i < fake_vulkan().surface.image_count; i++)
    object->images.push_back(reinterpret_cast<VkImage>(uintptr_t(0x1000 + i)));
  // One flag for each image, all free to begin with; it has to follow the loop that decides how
  // many images there are.
  object->held.assign(object->images.size(), false);
  // Copied as given, pointers included, so only the plain values in it may be read once the call
  // has returned.
  fake_vulkan().swapchains_created.push_back(*info);
  *swapchain = reinterpret_cast<VkSwapchainKHR>(object);
  fake_vulkan().swapchains++;
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_swapchain(VkDevice, VkSwapchainKHR swapchain, const VkAllocationCallbacks*) {
  if (!swapchain) return;
  std::vector<VkSurfaceKHR>& presenting = fake_vulkan().swapchain_surfaces;
  const VkSurfaceKHR surface = reinterpret_cast<fake_swapchain_object*>(swapchain)->surface;
  // Takes off one entry, not every equal one, so another swapchain on the same surface still
  // counts as using it. The surface has to be read above, before the swapchain is freed.
  if (auto found = std::find(presenting.begin(), presenting.end(), surface); found != presenting.end())
    presenting.erase(found);
  destroy_object<fake_swapchain_object>(swapchain);
  fake_vulkan().swapchains--;
}

VkResult VKAPI_PTR get_swapchain_images(VkDevice, VkSwapchainKHR swapchain, uint32_t* count, VkImage* images) {
  return enumerate(reinterpret_cast<fake_swapchain_object*>(swapchain)->images, count, images);
}

// Gives out the next image that the application does not hold, going round in turn, and returns at
// once in any case. The semaphore and the fence are not touched.
VkResult VKAPI_PTR acquire_next_image(VkDevice, VkSwapchainKHR swapchain, uint64_t timeout, VkSemaphore, VkFence,
                                      uint32_t* index) {
  // Noted before the result is looked up, so attempts that fail are in the list too.
  fake_vulkan().acquire_timeouts.push_back(timeout);
  if (VkResult result = fake_vulkan().result_of("vkAcquireNextImageKHR"); result != VK_SUCCESS) return result;
  auto* object = reinterpret_cast<fake_swapchain_object*>(swapchain);
  const size_t count = object->images.size();
  for (size_t tried = 0; tried < count; tried++) {
    // With three images and next at 4, the candidate is 1; if that one is held, the next round
    // tries 2. After as many tries as there are images each has been looked at once, and a
    // swapchain without images goes straight to the result below.
    const uint32_t candidate = object->next++ % count;
    if (object->held[candidate]) continue;
    // Stays set until queue_present is given this index, whatever else is acquired meanwhile.
    object->held[candidate] = true;
    *index = candidate;
    fake_vulkan().acquires++;
    return VK_SUCCESS;
  }
  // Every image is held by the application: only a present of one gives one back, and none comes while waiting.
  return timeout == 0 ? VK_NOT_READY : VK_TIMEOUT;
}

// The call is counted even when its result is a failure.
VkResult VKAPI_PTR queue_wait_idle(VkQueue) {
  fake_vulkan().queue_idles++;
  return fake_vulkan().result_of("vkQueueWaitIdle");
}

// Gives the presented images back and notes the present. The note has the first swapchain's image
// index and the number of wait semaphores, so the call must name at least one swapchain.
VkResult VKAPI_PTR queue_present(VkQueue, const VkPresentInfoKHR* info) {
  fake_present present{info->pImageIndices[0], info->waitSemaphoreCount, {}};
  // Done before the result is looked up, so the images come back even from a present that is made
  // to fail, and the driver can acquire them again.
  for (uint32_t i = 0; i < info->swapchainCount; i++)
    reinterpret_cast<fake_swapchain_object*>(info->pSwapchains[i])->held[info->pImageIndices[i]] = false;
  for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next; next = next->pNext)
    if (next->sType == VK_STRUCTURE_TYPE_PRESENT_REGIONS_KHR) {
      // Takes the rectangles of the first swapchain's region. Without this structure the list
      // stays empty.
      const VkPresentRegionKHR& region = reinterpret_cast<const VkPresentRegionsKHR*>(next)->pRegions[0];
      present.rects.assign(region.pRectangles, region.pRectangles + region.rectangleCount);
    }
  fake_vulkan().presents.push_back(std::move(present));
  const VkResult result = fake_vulkan().result_of("vkQueuePresentKHR");
  // The optional array of results gets the same code as the call returns, in its first entry.
  if (info->pResults) info->pResults[0] = result;
  return result;
}

VkResult VKAPI_PTR create_pipeline_cache(VkDevice, const VkPipelineCacheCreateInfo* info, const VkAllocationCallbacks*,
                                         VkPipelineCache* cache) {
  if (VkResult result = fake_vulkan().result_of("vkCreatePipelineCache"); result != VK_SUCCESS) return result;
  const auto* data = static_cast<const uint8_t*>(info->pInitialData);
  // Kept as a copy, one entry for each cache, so a test can see what the driver loaded. A cache
  // made without data adds an empty entry.
  fake_vulkan().pipeline_cache_initial_data.emplace_back(data, data + info->initialDataSize);
  *cache = reinterpret_cast<VkPipelineCache>(new char);
  fake_vulkan().pipeline_caches++;
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_pipeline_cache(VkDevice, VkPipelineCache cache, const VkAllocationCallbacks*) {
  if (!cache) return;
  destroy_object<char>(cache);
  fake_vulkan().pipeline_caches--;
}

// The bytes come from the state, not from the handle, so each cache gives the same data.
VkResult VKAPI_PTR get_pipeline_cache_data(VkDevice, VkPipelineCache, size_t* size, void* data) {
  if (VkResult result = fake_vulkan().result_of("vkGetPipelineCacheData"); result != VK_SUCCESS) return result;
  const std::vector<uint8_t>& bytes = fake_vulkan().pipeline_cache_data;
  if (!data) {
    *size = bytes.size();
    return VK_SUCCESS;
  }
  // Counts the calls that fetch data, not those that ask for its size.
  fake_vulkan().pipeline_cache_reads++;
  *size = std::min(*size, bytes.size());
  std::memcpy(data, bytes.data(), *size);
  // With 100 bytes held and room for 60, 60 are copied, the size becomes 60 and the caller is told
  // that there was more.
  return *size < bytes.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// Makes a record of each pipeline's create info and gives out a handle by which it can be found.
// Just plain values are kept, so the record does not depend on the caller's structures.
VkResult VKAPI_PTR create_graphics_pipelines(VkDevice, VkPipelineCache, uint32_t count,
                                             const VkGraphicsPipelineCreateInfo* infos, const VkAllocationCallbacks*,
                                             VkPipeline* pipelines) {
  if (VkResult result = fake_vulkan().result_of("vkCreateGraphicsPipelines"); result != VK_SUCCESS) {
    // On failure the caller's array is filled with null handles, so that destroying them
    // afterwards does nothing.
    std::fill_n(pipelines, count, VK_NULL_HANDLE);
    return result;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const VkGraphicsPipelineCreateInfo& info = infos[i];
    fake_pipeline record;
    record.flags = info.flags;
    // A pipeline library names here which parts of a pipeline it holds; a whole pipeline has no
    // such structure and the field keeps its default.
    if (auto* lib = find_in_chain(&info, VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_LIBRARY_CREATE_INFO_EXT))
      record.library_parts = reinterpret_cast<const VkGraphicsPipelineLibraryCreateInfoEXT*>(lib)->flags;
    if (auto* libs = find_in_chain(&info, VK_STRUCTURE_TYPE_PIPELINE_LIBRARY_CREATE_INFO_KHR))
      record.linked_libraries = reinterpret_cast<const VkPipelineLibraryCreateInfoKHR*>(libs)->libraryCount;
    for (uint32_t s = 0; s < info.stageCount; ++s) record_stage(record, info.pStages[s]);
    // State that the create info leaves out is a null pointer, as a pipeline library may have it.
    // The flag tells such a gap apart from state that is present and filled with zeros; the blocks
    // below do the same.
    if (const auto* input = info.pVertexInputState) {
      record.has_vertex_input = true;
      for (uint32_t b = 0; b < input->vertexBindingDescriptionCount; ++b)
        record.binding_strides.push_back(input->pVertexBindingDescriptions[b].stride);
      // The divisors hang on the vertex input state's chain, not on the pipeline's own, so the
      // search starts from there.
      if (auto* div = find_in_chain(input, VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_DIVISOR_STATE_CREATE_INFO_EXT))
        record.divisors =
            reinterpret_cast<const VkPipelineVertexInputDivisorStateCreateInfoEXT*>(div)->vertexBindingDivisorCount;
    }
    if (const auto* assembly = info.pInputAssemblyState) {
      record.has_input_assembly = true;
      record.topology = assembly->topology;
      record.primitive_restart = assembly->primitiveRestartEnable;
    }
    if (const auto* ms = info.pMultisampleState) {
      record.has_multisample = true;
      record.sample_shading = ms->sampleShadingEnable;
      record.min_sample_shading = ms->minSampleShading;
    }
    if (const auto* blend = info.pColorBlendState) {
      record.has_color_blend = true;
      record.color_attachments = blend->attachmentCount;
      record.logic_op_enable = blend->logicOpEnable;
    }
    // Without a render pass the pipeline is meant for dynamic rendering.
    record.has_render_pass = info.renderPass != VK_NULL_HANDLE;
    if (const auto* dynamic = info.pDynamicState)
      record.dynamic_states.assign(dynamic->pDynamicStates, dynamic->pDynamicStates + dynamic->dynamicStateCount);
    // The handle is stored in the record too, so an entry in pipeline_binds can be matched to the
    // pipeline it names.
    pipelines[i] = record.handle = reinterpret_cast<VkPipeline>(new int);
    fake_vulkan().pipelines_alive++;
    // The records stay when a pipeline is destroyed; pipelines_alive is the count that falls. The
    // record is moved from here and must not be read afterwards.
    fake_vulkan().pipelines.push_back(std::move(record));
  }
  return VK_SUCCESS;
}

// Uses the same kind of record and the same list as graphics pipelines, told apart by the compute
// flag. There is one stage, and the graphics fields keep their defaults.
VkResult VKAPI_PTR create_compute_pipelines(VkDevice, VkPipelineCache, uint32_t count,
                                            const VkComputePipelineCreateInfo* infos, const VkAllocationCallbacks*,
                                            VkPipeline* pipelines) {
  if (VkResult result = fake_vulkan().result_of("vkCreateComputePipelines"); result != VK_SUCCESS) {
    std::fill_n(pipelines, count, VK_NULL_HANDLE);
    return result;
  }
  for (uint32_t i = 0; i < count; ++i) {
    fake_pipeline record;
    record.compute = true;
    record.flags = infos[i].flags;
    record_stage(record, infos[i].stage);
    pipelines[i] = record.handle = reinterpret_cast<VkPipeline>(new int);
    fake_vulkan().pipelines_alive++;
    fake_vulkan().pipelines.push_back(std::move(record));
  }
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_pipeline(VkDevice, VkPipeline pipeline, const VkAllocationCallbacks*) {
  if (!pipeline) return;
  destroy_object<int>(pipeline);
  fake_vulkan().pipelines_alive--;
}

VkResult VKAPI_PTR create_pipeline_layout(VkDevice, const VkPipelineLayoutCreateInfo*, const VkAllocationCallbacks*,
                                          VkPipelineLayout* layout) {
  if (VkResult result = fake_vulkan().result_of("vkCreatePipelineLayout"); result != VK_SUCCESS) return result;
  *layout = reinterpret_cast<VkPipelineLayout>(new int);
  fake_vulkan().pipeline_layouts++;
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_pipeline_layout(VkDevice, VkPipelineLayout layout, const VkAllocationCallbacks*) {
  if (!layout) return;
  destroy_object<int>(layout);
  fake_vulkan().pipeline_layouts--;
}

// The code is not read or checked, so any create info yields a module.
VkResult VKAPI_PTR create_shader_module(VkDevice, const VkShaderModuleCreateInfo*, const VkAllocationCallbacks*,
                                        VkShaderModule* module) {
  if (VkResult result = fake_vulkan().result_of("vkCreateShaderModule"); result != VK_SUCCESS) return result;
  *module = reinterpret_cast<VkShaderModule>(new int);
  fake_vulkan().shader_modules++;
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_shader_module(VkDevice, VkShaderModule module, const VkAllocationCallbacks*) {
  if (!module) return;
  destroy_object<int>(module);
  fake_vulkan().shader_modules--;
}

VkResult VKAPI_PTR create_buffer_view(VkDevice, const VkBufferViewCreateInfo* info, const VkAllocationCallbacks*,
                                      VkBufferView* view) {
  if (VkResult result = fake_vulkan().result_of("vkCreateBufferView"); result != VK_SUCCESS) return result;
  *view = reinterpret_cast<VkBufferView>(new int);
  fake_vulkan().buffer_views_alive++;
  fake_vulkan().buffer_views.push_back(*info);
  // The rest of the create info stays readable after the call; the chain pointer would not, so it
  // is cleared in the copy.
  fake_vulkan().buffer_views.back().pNext = nullptr;
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_buffer_view(VkDevice, VkBufferView view, const VkAllocationCallbacks*) {
  if (!view) return;
  destroy_object<int>(view);
  fake_vulkan().buffer_views_alive--;
}

// Copies the create info and unpacks the two chained structures it knows into plain fields, which
// makes clearing the chain pointer harmless to the record.
VkResult VKAPI_PTR create_sampler(VkDevice, const VkSamplerCreateInfo* info, const VkAllocationCallbacks*,
                                  VkSampler* sampler) {
  if (VkResult result = fake_vulkan().result_of("vkCreateSampler"); result != VK_SUCCESS) return result;
  fake_sampler record;
  record.info = *info;
  record.info.pNext = nullptr;
  for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next; next = next->pNext) {
    if (next->sType == VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT) {
      const auto* custom = reinterpret_cast<const VkSamplerCustomBorderColorCreateInfoEXT*>(next);
      // Tells a custom border colour apart from the defaults of the fields below, which could be
      // mistaken for one; the reduction flag serves the same purpose.
      record.custom_border = true;
      record.border_color = custom->customBorderColor;
      record.border_format = custom->format;
    } else if (next->sType == VK_STRUCTURE_TYPE_SAMPLER_REDUCTION_MODE_CREATE_INFO) {
      record.reduction = true;
      record.reduction_mode = reinterpret_cast<const VkSamplerReductionModeCreateInfo*>(next)->reductionMode;
    }
  }
  fake_vulkan().samplers.push_back(record);
  *sampler = reinterpret_cast<VkSampler>(new int);
  fake_vulkan().samplers_alive++;
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_sampler(VkDevice, VkSampler sampler, const VkAllocationCallbacks*) {
  if (!sampler) return;
  destroy_object<int>(sampler);
  fake_vulkan().samplers_alive--;
}

// The pool object itself is listed in the state, so a test can look at its sizes and at how many
// sets were taken from it.
VkResult VKAPI_PTR create_descriptor_pool(VkDevice, const VkDescriptorPoolCreateInfo* info,
                                          const VkAllocationCallbacks*, VkDescriptorPool* pool) {
  if (VkResult result = fake_vulkan().result_of("vkCreateDescriptorPool"); result != VK_SUCCESS) return result;
  auto* object = new fake_descriptor_pool;
  object->max_sets = info->maxSets;
  object->sizes.assign(info->pPoolSizes, info->pPoolSizes + info->poolSizeCount);
  fake_vulkan().descriptor_pools.push_back(object);
  fake_vulkan().descriptor_pools_alive++;
  *pool = reinterpret_cast<VkDescriptorPool>(object);
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_descriptor_pool(VkDevice, VkDescriptorPool pool, const VkAllocationCallbacks*) {
  if (!pool) return;
  const std::unique_ptr<fake_descriptor_pool> object(reinterpret_cast<fake_descriptor_pool*>(pool));
  auto& pools = fake_vulkan().descriptor_pools;
  // The entry leaves the list while the object is still alive, so no freed pool can be reached
  // through the state. The search has to succeed, so the handle must come from
  // create_descriptor_pool and be destroyed once.
  pools.erase(std::find(pools.begin(), pools.end(), object.get()));
  fake_vulkan().descriptor_pools_alive--;
}

// Sets are handles that name nothing; they live as long as their pool.
VkResult VKAPI_PTR allocate_descriptor_sets(VkDevice, const VkDescriptorSetAllocateInfo* info, VkDescriptorSet* sets) {
  if (VkResult result = fake_vulkan().result_of("vkAllocateDescriptorSets"); result != VK_SUCCESS) return result;
  auto* pool = reinterpret_cast<fake_descriptor_pool*>(info->descriptorPool);
  // All or nothing: with room for 8 sets and 6 taken, asking for 3 fails and the 2 left stay free.
  // Only the number of sets is checked, not the descriptors of each type. This comes before the
  // note below, so a refused allocation is not listed.
  if (pool->allocated + info->descriptorSetCount > pool->max_sets) return VK_ERROR_OUT_OF_POOL_MEMORY;
  fake_vulkan().set_allocations.push_back(info->descriptorSetCount);
  // The running number makes the handles: the first set is 1 << 4 | 1 = 0x11, the second 0x21.
  // None is null, and they differ within a pool, but two pools give out the same ones.
  for (uint32_t i = 0; i < info->descriptorSetCount; ++i)
    sets[i] = reinterpret_cast<VkDescriptorSet>(uintptr_t(++pool->allocated) << 4 | 1);
  return VK_SUCCESS;
}

// A buffer's address is that of its record, so that distinct buffers never share one.
VkDeviceAddress VKAPI_PTR get_buffer_device_address(VkDevice, const VkBufferDeviceAddressInfo* info) {
  return VkDeviceAddress(reinterpret_cast<uintptr_t>(info->buffer));
}

VkResult VKAPI_PTR create_update_template(VkDevice, const VkDescriptorUpdateTemplateCreateInfo*,
                                          const VkAllocationCallbacks*, VkDescriptorUpdateTemplate* out) {
  if (VkResult result = fake_vulkan().result_of("vkCreateDescriptorUpdateTemplate"); result != VK_SUCCESS)
    return result;
  *out = reinterpret_cast<VkDescriptorUpdateTemplate>(new int);
  fake_vulkan().update_templates_alive++;
  return VK_SUCCESS;
}

void VKAPI_PTR destroy_update_template(VkDevice, VkDescriptorUpdateTemplate handle, const VkAllocationCallbacks*) {
  if (!handle) return;
  destroy_object<int>(handle);
  fake_vulkan().update_templates_alive--;
}

// Notes which set was written through which template; the data is not read. The leading zero
// stands in the place where cmd_bind_descriptor_sets puts the set's number.
void VKAPI_PTR update_set_with_template(VkDevice, VkDescriptorSet set, VkDescriptorUpdateTemplate handle, const void*) {
  fake_vulkan().set_updates.push_back({0, set, handle});
}

void VKAPI_PTR cmd_bind_descriptor_sets(VkCommandBuffer, VkPipelineBindPoint, VkPipelineLayout, uint32_t first,
                                        uint32_t count, const VkDescriptorSet* sets, uint32_t, const uint32_t*) {
  // One entry for each set, with its number counted from the first: first 2 with two sets gives 2
  // and 3. No template is involved, hence the null handle. Dynamic offsets are not kept.
  for (uint32_t i = 0; i < count; ++i) fake_vulkan().set_binds.push_back({first + i, sets[i], VK_NULL_HANDLE});
}

// One row of the lookup table. The names are views of string literals, which last as long as the
// program.
struct command {
  std::string_view name;
  PFN_vkVoidFunction function;
};

// Erases the function's type so that all of them fit in one table. The driver casts the pointer
// back to the type Vulkan gives the command, so each function's signature must match that type;
// the compiler cannot check it after this cast.
template <typename F>
PFN_vkVoidFunction untyped(F function) {
  return reinterpret_cast<PFN_vkVoidFunction>(function);
}

// Declared ahead because the table holds get_device_proc_addr, which calls find, and find in turn
// reads the table.
PFN_vkVoidFunction find(std::string_view name);

// The device makes no difference: it finds the same functions as a lookup through the instance.
PFN_vkVoidFunction VKAPI_PTR get_device_proc_addr(VkDevice, const char* name) { return find(name); }

// The commands that can be looked up; for a name without a row the driver gets null, as for a
// command the implementation lacks. Vulkan has core and extension names for some commands, and
// each name used needs its own row: cmd_begin_rendering has two.
const command commands[] = {
    {"vkEnumerateInstanceVersion", untyped(enumerate_instance_version)},
    {"vkEnumerateInstanceExtensionProperties", untyped(enumerate_instance_extensions)},
    {"vkEnumerateInstanceLayerProperties", untyped(enumerate_layers)},
    {"vkCreateInstance", untyped(create_instance)},
    {"vkDestroyInstance", untyped(destroy_instance)},
    {"vkEnumeratePhysicalDevices", untyped(enumerate_physical_devices)},
    {"vkGetPhysicalDeviceProperties", untyped(get_properties)},
    {"vkGetPhysicalDeviceProperties2", untyped(get_properties2)},
    {"vkGetPhysicalDeviceFeatures", untyped(get_features)},
    {"vkGetPhysicalDeviceFeatures2", untyped(get_features2)},
    {"vkGetPhysicalDeviceQueueFamilyProperties", untyped(get_queue_families)},
    {"vkGetPhysicalDeviceExternalBufferProperties", untyped(get_external_buffer_properties)},
    {"vkGetPhysicalDeviceExternalSemaphoreProperties", untyped(get_external_semaphore_properties)},
    {"vkGetPhysicalDeviceMemoryProperties", untyped(get_memory_properties)},
    {"vkGetPhysicalDeviceFormatProperties", untyped(get_format_properties)},
    {"vkGetPhysicalDeviceImageFormatProperties", untyped(get_image_format_properties)},
    {"vkGetPhysicalDeviceFormatProperties2", untyped(get_format_properties2)},
    {"vkGetPhysicalDeviceSparseImageFormatProperties", untyped(get_sparse_image_format_properties)},
    {"vkEnumerateDeviceExtensionProperties", untyped(enumerate_device_extensions)},
    {"vkGetPhysicalDeviceCalibrateableTimeDomainsEXT", untyped(get_time_domains)},
    {"vkCreateDevice", untyped(create_device)},
    {"vkDestroyDevice", untyped(destroy_device)},
    {"vkGetDeviceProcAddr", untyped(get_device_proc_addr)},
    {"vkGetDeviceQueue", untyped(get_device_queue)},
    {"vkCreateSemaphore", untyped(create_semaphore)},
    {"vkDestroySemaphore", untyped(destroy_semaphore)},
    {"vkCreateFence", untyped(create_fence)},
    {"vkDestroyFence", untyped(destroy_fence)},
    {"vkResetFences", untyped(reset_fences)},
    {"vkWaitForFences", untyped(wait_for_fences)},
    {"vkWaitSemaphores", untyped(wait_semaphores)},
    {"vkGetSemaphoreCounterValue", untyped(get_semaphore_counter)},
    {"vkGetSemaphoreFdKHR", untyped(get_semaphore_fd)},
    {"vkImportSemaphoreFdKHR", untyped(import_semaphore_fd)},
    {"vkCreateCommandPool", untyped(create_command_pool)},
    {"vkDestroyCommandPool", untyped(destroy_command_pool)},
    {"vkResetCommandPool", untyped(reset_command_pool)},
    {"vkCmdEndRendering", untyped(cmd_end_rendering)},
    {"vkCmdBindIndexBuffer", untyped(cmd_bind_index_buffer)},
    {"vkCmdBindTransformFeedbackBuffersEXT", untyped(cmd_bind_transform_feedback_buffers)},
    {"vkCmdDispatch", untyped(cmd_dispatch)},
    {"vkCmdBeginRendering", untyped(cmd_begin_rendering)},
    {"vkCmdSetViewport", untyped(cmd_ignored<uint32_t, uint32_t, const VkViewport*>)},
    {"vkCmdSetScissor", untyped(cmd_ignored<uint32_t, uint32_t, const VkRect2D*>)},
    {"vkCmdSetStencilReference", untyped(cmd_ignored<VkStencilFaceFlags, uint32_t>)},
    {"vkCmdSetLineWidth", untyped(cmd_ignored<float>)},
    {"vkCmdSetBlendConstants", untyped(cmd_ignored<const float*>)},
    {"vkCmdPushConstants", untyped(cmd_ignored<VkPipelineLayout, VkShaderStageFlags, uint32_t, uint32_t, const void*>)},
    {"vkCmdBindVertexBuffers", untyped(cmd_ignored<uint32_t, uint32_t, const VkBuffer*, const VkDeviceSize*>)},
    {"vkCmdSetDepthBias", untyped(cmd_set_depth_bias)},
    {"vkCmdDraw", untyped(cmd_draw)},
    {"vkCmdBeginRenderingKHR", untyped(cmd_begin_rendering)},
    {"vkAllocateCommandBuffers", untyped(allocate_command_buffers)},
    {"vkFreeCommandBuffers", untyped(free_command_buffers)},
    {"vkBeginCommandBuffer", untyped(begin_command_buffer)},
    {"vkEndCommandBuffer", untyped(end_command_buffer)},
    {"vkCmdPipelineBarrier", untyped(cmd_pipeline_barrier)},
    {"vkCmdCopyBuffer", untyped(cmd_copy_buffer)},
    {"vkCmdCopyImage", untyped(cmd_copy_image)},
    {"vkCreateGraphicsPipelines", untyped(create_graphics_pipelines)},
    {"vkCreateComputePipelines", untyped(create_compute_pipelines)},
    {"vkDestroyPipeline", untyped(destroy_pipeline)},
    {"vkCreatePipelineLayout", untyped(create_pipeline_layout)},
    {"vkDestroyPipelineLayout", untyped(destroy_pipeline_layout)},
    {"vkCreateShaderModule", untyped(create_shader_module)},
    {"vkDestroyShaderModule", untyped(destroy_shader_module)},
    {"vkGetMemoryFdKHR", untyped(get_memory_fd)},
    {"vkGetMemoryHostPointerPropertiesEXT", untyped(get_memory_host_pointer_properties)},
    {"vkQueueSubmit", untyped(queue_submit)},
    {"vkAllocateMemory", untyped(allocate_memory)},
    {"vkFreeMemory", untyped(free_memory)},
    {"vkMapMemory", untyped(map_memory)},
    {"vkUnmapMemory", untyped(unmap_memory)},
    {"vkInvalidateMappedMemoryRanges", untyped(invalidate_mapped_memory_ranges)},
    {"vkFlushMappedMemoryRanges", untyped(flush_mapped_memory_ranges)},
    {"vkQueueBindSparse", untyped(queue_bind_sparse)},
    {"vkDestroyQueryPool", untyped(destroy_query_pool)},
    {"vkCreateQueryPool", untyped(create_query_pool)},
    {"vkCreatePipelineCache", untyped(create_pipeline_cache)},
    {"vkCreateXcbSurfaceKHR", untyped(create_xcb_surface)},
    {"vkDestroySurfaceKHR", untyped(destroy_surface)},
    {"vkGetPhysicalDeviceSurfaceSupportKHR", untyped(get_surface_support)},
    {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR", untyped(get_surface_capabilities)},
    {"vkGetPhysicalDeviceSurfacePresentModesKHR", untyped(get_surface_present_modes)},
    {"vkCreateSwapchainKHR", untyped(create_swapchain)},
    {"vkDestroySwapchainKHR", untyped(destroy_swapchain)},
    {"vkGetSwapchainImagesKHR", untyped(get_swapchain_images)},
    {"vkAcquireNextImageKHR", untyped(acquire_next_image)},
    {"vkQueuePresentKHR", untyped(queue_present)},
    {"vkQueueWaitIdle", untyped(queue_wait_idle)},
    {"vkDestroyPipelineCache", untyped(destroy_pipeline_cache)},
    {"vkGetPipelineCacheData", untyped(get_pipeline_cache_data)},
    {"vkCmdResetQueryPool", untyped(cmd_reset_query_pool)},
    {"vkCmdBeginQuery", untyped(cmd_begin_query)},
    {"vkCmdEndQuery", untyped(cmd_end_query)},
    {"vkCmdBeginQueryIndexedEXT", untyped(cmd_begin_query_indexed)},
    {"vkCmdEndQueryIndexedEXT", untyped(cmd_end_query_indexed)},
    {"vkCmdWriteTimestamp", untyped(cmd_write_timestamp)},
    {"vkCmdCopyQueryPoolResults", untyped(cmd_copy_query_results)},
    {"vkCmdUpdateBuffer", untyped(cmd_update_buffer)},
    {"vkCmdBeginConditionalRenderingEXT", untyped(cmd_begin_conditional)},
    {"vkCmdEndConditionalRenderingEXT", untyped(cmd_end_conditional)},
    {"vkGetQueryPoolResults", untyped(get_query_results)},
    {"vkCreateBuffer", untyped(create_buffer)},
    {"vkCreateImage", untyped(create_image)},
    {"vkDestroyImage", untyped(destroy_image)},
    {"vkGetImageMemoryRequirements", untyped(get_image_requirements)},
    {"vkGetImageMemoryRequirements2", untyped(get_image_requirements2)},
    {"vkGetImageSparseMemoryRequirements", untyped(get_image_sparse_requirements)},
    {"vkBindImageMemory2", untyped(bind_image_memory2)},
    {"vkBindImageMemory", untyped(bind_image_memory)},
    {"vkGetImageSubresourceLayout", untyped(get_image_subresource_layout)},
    {"vkGetImageDrmFormatModifierPropertiesEXT", untyped(get_image_modifier)},
    {"vkDestroyBuffer", untyped(destroy_buffer)},
    {"vkGetBufferMemoryRequirements", untyped(get_buffer_requirements)},
    {"vkBindBufferMemory", untyped(bind_buffer_memory)},
    {"vkCreateBufferView", untyped(create_buffer_view)},
    {"vkGetBufferDeviceAddress", untyped(get_buffer_device_address)},
    {"vkDestroyBufferView", untyped(destroy_buffer_view)},
    {"vkCreateImageView", untyped(create_image_view)},
    {"vkDestroyImageView", untyped(destroy_image_view)},
    {"vkCreateSampler", untyped(create_sampler)},
    {"vkDestroySampler", untyped(destroy_sampler)},
    {"vkCreateDescriptorPool", untyped(create_descriptor_pool)},
    {"vkDestroyDescriptorPool", untyped(destroy_descriptor_pool)},
    {"vkAllocateDescriptorSets", untyped(allocate_descriptor_sets)},
    {"vkCreateDescriptorUpdateTemplate", untyped(create_update_template)},
    {"vkDestroyDescriptorUpdateTemplate", untyped(destroy_update_template)},
    {"vkUpdateDescriptorSetWithTemplate", untyped(update_set_with_template)},
    {"vkCmdBindDescriptorSets", untyped(cmd_bind_descriptor_sets)},
    {"vkCreateDescriptorSetLayout", untyped(create_layout)},
    {"vkGetDescriptorSetLayoutSizeEXT", untyped(get_layout_size)},
    {"vkGetDescriptorSetLayoutBindingOffsetEXT", untyped(get_layout_binding_offset)},
    {"vkGetDescriptorEXT", untyped(get_descriptor)},
    {"vkCmdBindDescriptorBuffersEXT", untyped(cmd_bind_descriptor_buffers)},
    {"vkCmdSetDescriptorBufferOffsetsEXT", untyped(cmd_set_descriptor_buffer_offsets)},
    {"vkCreateShadersEXT", untyped(create_shaders)},
    {"vkDestroyShaderEXT", untyped(destroy_shader)},
    {"vkCmdBindShadersEXT", untyped(cmd_bind_shaders)},
    {"vkCmdBindPipeline", untyped(cmd_bind_pipeline)},
    {"vkCmdSetDepthBiasEnable", untyped(cmd_set_state<set_depth_bias_enable, VkBool32>)},
    {"vkCmdSetTessellationDomainOriginEXT",
     untyped(cmd_set_state<set_tessellation_domain_origin, VkTessellationDomainOrigin>)},
    {"vkCmdSetSampleLocationsEnableEXT", untyped(cmd_set_state<set_sample_locations_enable, VkBool32>)},
    {"vkCmdSetRasterizationStreamEXT", untyped(cmd_set_state<set_rasterization_stream, uint32_t>)},
    {"vkDestroyDescriptorSetLayout", untyped(destroy_layout)},
    {"vkCreateDebugUtilsMessengerEXT", untyped(create_messenger)},
    {"vkDestroyDebugUtilsMessengerEXT", untyped(destroy_messenger)},
};

PFN_vkVoidFunction find(std::string_view name) {
  // Comes before the table, so a test can hide a command that the fake does have and see how the
  // driver manages without it.
  if (fake_vulkan().missing.count(std::string(name))) return nullptr;
  for (const command& entry : commands)
    if (entry.name == name) return entry.function;
  return nullptr;
}

}  // namespace

// The result that a test has set for a command, or success when none is set.
VkResult fake_vulkan_state::result_of(const char* command) {
  // Background jobs of the driver ask too.
  static std::mutex lock;
  // Looking up, counting down and erasing have to happen as one step. The lock lives inside this
  // function, so it covers calls to it and not other access to the results.
  std::lock_guard guard(lock);
  auto it = results.find(command);
  if (it == results.end()) return VK_SUCCESS;
  const VkResult result = it->second.result;
  // A positive count is how many more calls get the result: with 2, two calls do, and the entry is
  // gone for the third. A count of zero is not counted down, so that result stays until it is
  // removed. The result was copied above because the erase destroys the entry.
  if (it->second.times > 0 && --it->second.times == 0) results.erase(it);
  return result;
}

// Carries out the signals held back while stalled, in the order of their submission, and forgets
// them so that they do not run twice. It leaves the stalled flag as it is, so later submissions
// are held back again.
void fake_vulkan_state::finish_work() {
  for (auto& signal : pending_signals) signal();
  pending_signals.clear();
}

// Raises the live timelines to at least this value, past what was submitted if need be. With
// timelines at 3 and 9, a value of 5 leaves them at 5 and 9.
void fake_vulkan_state::signal_timelines(uint64_t value) {
  for (fake_semaphore_object* timeline : timelines()) timeline->value = std::max(timeline->value, value);
}

// The one state that the commands and the test share. It is built on first use, which makes it
// ready even for a call during static initialization, and it keeps its contents from one test to
// the next unless they are reset.
fake_vulkan_state& fake_vulkan() {
  static fake_vulkan_state state;
  return state;
}

// Makes a hook of the kind get_features2 calls: it switches on each feature in the chained
// structures whose type is listed, and leaves other types alone. The hook owns its copy of the
// list, so it may outlive the argument.
std::function<void(VkBaseOutStructure&)> fake_fill_every_feature(std::vector<fake_feature_structure> structures) {
  return [structures = std::move(structures)](VkBaseOutStructure& next) {
    for (const auto& [type, size] : structures)
      if (next.sType == type) {
        auto* features = reinterpret_cast<VkBool32*>(reinterpret_cast<char*>(&next) + sizeof(VkBaseOutStructure));
        // Whatever follows the type and the chain pointer is taken to be VkBool32 fields, so a
        // listed structure must hold nothing else. For the timeline semaphore features on a 64-bit
        // platform that is (24 - 16) / 4 = 2 values: the one feature and the padding after it.
        std::fill_n(features, (size - sizeof(VkBaseOutStructure)) / sizeof(VkBool32), VK_TRUE);
      }
  };
}

// A device with a usable set of extensions, queues, memory types and features; what is not set
// here keeps the defaults of fake_device.
fake_device fake_capable_device() {
  fake_device device;
  device.extensions = {"VK_KHR_maintenance1", "VK_KHR_create_renderpass2", "VK_KHR_imageless_framebuffer",
                       "VK_KHR_descriptor_update_template"};
  // One family that does graphics, compute and transfer, with a single queue, timestamps of 64
  // valid bits and image transfers down to a single texel.
  device.queue_families = {{VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, 1, 64, {1, 1, 1}}};
  // The position in this list is the memory type index: 0 is device-local and cannot be mapped by
  // a host, 1 is visible to the host and coherent.
  device.memory_types = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                         VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT};
  device.features.logicOp = device.features.fillModeNonSolid = device.features.shaderClipDistance = VK_TRUE;
  return device;
}

}  // namespace brelind

extern "C" {

// The entry point by which a program finds the rest. It has C linkage and default visibility so
// that it can be looked up by its plain name even when other symbols are hidden.
[[gnu::visibility("default")]] PFN_vkVoidFunction vkGetInstanceProcAddr(VkInstance, const char* name) {
  // Answered here because the table has no row for it, so the list of missing commands does not
  // affect it either.
  if (std::string_view(name) == "vkGetInstanceProcAddr")
    return reinterpret_cast<PFN_vkVoidFunction>(&vkGetInstanceProcAddr);
  return brelind::find(name);
}

// Exported for programs that look it up directly; asking vkGetInstanceProcAddr for the same name
// gives the internal function that this one calls.
[[gnu::visibility("default")]] PFN_vkVoidFunction vkGetDeviceProcAddr(VkDevice device, const char* name) {
  return brelind::get_device_proc_addr(device, name);
}
}
