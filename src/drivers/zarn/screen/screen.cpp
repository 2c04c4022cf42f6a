/*
 * Creates and destroys a pipe_screen backed by a Vulkan device, and serves the rest of the driver
 * with timeline waits, semaphores, the shared copy context and queue debug labels. The entry
 * points allocate a zarn_screen and hand it to build_screen, which runs the steps of
 * screen_builder in a fixed order, because later steps read what earlier ones stored: loader,
 * instance, physical device, logical device, descriptor mode, layouts, then caches and hooks. A
 * step that fails ends the sequence, and zarn_destroy_screen takes down the partly built screen,
 * which is why it tests handles before using them. Batches carry 32-bit ids, which the waits map
 * onto one 64-bit timeline semaphore.
 */
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <xf86drm.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "compiler/types/glsl_type.h"
#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/batch/fence.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/draw/draw.h"
#include "drivers/zarn/draw/state_objects.h"
#include "drivers/zarn/memory/barriers.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/pipeline/pipeline_cache.h"
#include "drivers/zarn/present/kopper.h"
#include "drivers/zarn/query/query.h"
#include "drivers/zarn/render/framebuffer.h"
#include "drivers/zarn/screen/device_life.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/screen/screen_caps.h"
#include "drivers/zarn/views/views.h"
#include "drivers/zarn/vulkan/enum_names.h"
#include "drivers/zarn/vulkan/renderdoc.h"
#include "drivers/zarn/zarn.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/auxiliary/transfer_helper.h"
#include "util/debug/gpu_trace.h"
#include "util/debug/log.h"
#include "util/memory/slab_pool.h"
#include "util/os/cpu_caps.h"
#include "util/os/os_file.h"
#include "util/os/os_process.h"
#include "util/text/string_format.h"

namespace brelind {
namespace {

// Numbers the screens and, under ZARN_RENDERDOC's capture of everything, counts those alive: the capture that the
// first screen starts ends with the last. A tally, not the lifetime of an object.
std::atomic<uint32_t> screen_counter = 0;
// Shared by the screens of the process and set near the end of build_screen. It is true only if
// the instance has debug utils, so the marker functions can call the label entry points without
// testing the extension themselves.
std::atomic<bool> zarn_tracing = false;

// The job counts here and below are starting sizes: both queues are created with
// QUEUE_GROW_WHEN_FULL.
constexpr uint32_t flush_queue_jobs = 8;
constexpr uint32_t compile_queue_jobs = 8;
constexpr uint32_t compile_queue_threads = 4;
// Length of the array at each binding of the bindless layout. With its four bindings, the layout
// holds 4096 descriptors.
constexpr uint32_t bindless_descriptors = 1024;
// Characters kept of the renderer string; the buffer is one larger for the terminator, and
// snprintf cuts what is longer.
constexpr size_t max_renderer_length = 999;
// The host-visible device memory must exceed this share of the largest device-local heap to count
// as large: for an 8 GiB heap, more than 7.2 GiB.
constexpr double visible_vram_share = 0.9;
constexpr double device_memory_clamp_share = 0.8;

// The memory-property flags that each heap's types must have.
constexpr VkMemoryPropertyFlags heap_flags[ZARN_HEAP_COUNT] = {
    VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
    VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
    VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT,
    VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
};

// Set numbers by descriptor class: compact keeps four sets.
constexpr uint8_t compact_set_ids[ZARN_DESCRIPTOR_ALL_TYPES] = {1, 2, 1, 2, 0, 3};
// Entries 0 to 5 each get a set of their own, so six sets are bound. The compact table instead
// puts entries 0 and 2 in set 1, and entries 1 and 3 in set 2.
constexpr uint8_t full_set_ids[ZARN_DESCRIPTOR_ALL_TYPES] = {1, 2, 3, 4, 0, 5};
constexpr uint32_t compact_set_limit = 5;

constexpr uint32_t debug_messenger_severities =
    VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT |
    VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
constexpr uint32_t debug_messenger_types = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                           VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                           VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;

// The largest input-attachment descriptor that the framebuffer-fetch path supports.
constexpr uint32_t max_input_attachment_descriptor_size = 280;

constexpr uint32_t imagination_proprietary = VK_DRIVER_ID_IMAGINATION_PROPRIETARY;
// For this driver id, forcing optimal keys also turns on ZARN_DEBUG_QUIET; see
// decide_optimal_keys.
constexpr uint32_t quiet_with_optimal_keys_driver = 18;
// For this driver id, warn_base_requirements counts scalar block layout as present while it
// composes its warning.
constexpr uint32_t scalar_layout_reported_driver = 19;
// The driver that forwards Vulkan from a virtual machine to its host; like imagination_proprietary, it takes lazy
// descriptors.
constexpr uint32_t forwarding_virtio_driver = 22;

VkBool32 VKAPI_PTR zarn_debug_messenger_callback(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                 VkDebugUtilsMessageTypeFlagsEXT,
                                                 const VkDebugUtilsMessengerCallbackDataEXT*, void*) {
  // VK_FALSE lets the Vulkan call that raised the message go on; VK_TRUE would make it fail with a
  // validation error.
  return VK_FALSE;
}

// Creation, as a small state with named steps; a failing step returns false and the caller tears down.
struct screen_builder {
  // Borrowed. The builder lives on the stack of zarn_internal_create_screen, which destroys the
  // screen if building fails.
  zarn_screen& screen;
  // May be null, as may its option pointers; read_driconf tests all three.
  const zarn_screen_config* config;
  // Device numbers of the wanted render node, or -1 for both when the caller names no node.
  int64_t dev_major, dev_minor;
  uint64_t adapter_luid;

  // Stays silent when the driver name was inferred: nobody asked for this driver by name then, so
  // failing to start it is no error to show. Messages sent straight to log_level appear in either
  // case.
  void fail_message(const char* text) const {
    if (!screen.driver_name_inferred) log_level(log_severity::error, "VORL", "%s", text);
  }

  // A step that returns bool can end creation. A void one records what it finds and lets creation
  // go on, except that attach_renderdoc aborts the process on a malformed ZARN_RENDERDOC.
  bool open_loader();
  void read_driconf();
  bool take_instance();
  void load_instance_tables();
  void create_debug_messenger();
  bool read_queue_families();
  void read_depth_formats();
  bool build_driver_strings();
  void fill_heaps();
  void attach_renderdoc();
  bool create_flush_queue();
  bool check_timeline_semaphores();
  void query_host_image_copy_layouts();
  bool create_device();
  void number_descriptor_sets();
  bool check_time_domains();
  void warn_base_requirements();
  void read_sample_location_grids();
  void check_2D_depth_images();
  bool read_memory_totals();
  bool create_timeline();
  bool choose_descriptor_mode();
  bool create_bindless_layout();
  void decide_optimal_keys();
};

// Loads Vulkan at run time, so a system without the library yields a failed screen rather than a
// program that cannot start. The two lookups fetched here are the source of the instance,
// physical-device and device tables filled later, so both must exist.
bool screen_builder::open_loader() {
  screen.loader = lib_open("libvulkan.so.1");
  if (!screen.loader) {
    fail_message("ZARN: failed to load libvulkan.so.1");
    return false;
  }
  screen.get_instance_proc_addr =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(screen.loader.get(), "vkGetInstanceProcAddr"));
  screen.get_device_proc_addr =
      reinterpret_cast<PFN_vkGetDeviceProcAddr>(dlsym(screen.loader.get(), "vkGetDeviceProcAddr"));
  if (!screen.get_instance_proc_addr || !screen.get_device_proc_addr) {
    fail_message("ZARN: failed to get proc address");
    return false;
  }
  return true;
}

void screen_builder::read_driconf() {
  // Without a config or its option tables, the driconf fields keep the values they were
  // constructed with.
  if (!config || !config->options || !config->options_info) return;
  *config->options = driconf_parse_config_files(*config->options_info, {.driver_name = "zarn"});
  screen.driconf.dual_color_blend_by_location = driconf_query_bool(*config->options, "dual_color_blend_by_location");
  screen.driconf.emulate_point_smooth = driconf_query_bool(*config->options, "zarn_emulate_point_smooth");
  screen.driconf.shader_object_enable = driconf_query_bool(*config->options, "zarn_shader_object_enable");
}

// Joins the instance that the screens of a process share, or creates it if take_locked says that
// this screen must. The lock is held from that decision until the handle is stored, so a second
// screen cannot see a hold without its instance.
bool screen_builder::take_instance() {
  zarn_shared_instance& shared = zarn_instance();
  std::lock_guard lock(shared.lock);
  if (screen.instance_hold.take_locked(shared, screen.get_instance_proc_addr)) {
    // A Vulkan 1.0 loader has no vkEnumerateInstanceVersion, so 1.0 is assumed until the call
    // exists and succeeds. This precedes zarn_create_instance, which is called with the version
    // already stored.
    shared.loader_version = VK_API_VERSION_1_0;
    if (const auto version = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
            screen.get_instance_proc_addr(VK_NULL_HANDLE, "vkEnumerateInstanceVersion"))) {
      uint32_t loader_version = VK_API_VERSION_1_0;
      if (const VkResult result = version(&loader_version); result == VK_SUCCESS)
        shared.loader_version = loader_version;
      else
        log_level(log_severity::error, "VORL", "ZARN: vkEnumerateInstanceVersion failed (%s)",
                  vk_result_to_str(result));
    }
    shared.instance = zarn_create_instance(&screen);
  }
  // Catches both a creation that just failed and a shared instance that is not there. The hold is
  // given back here because the lock is already taken.
  if (!shared.instance) {
    screen.instance_hold.release_locked();  // no instance to destroy
    return false;
  }
  screen.instance = shared.instance;
  screen.shared_instance = &shared;
  return true;
}

// Must follow take_instance, whose handle the lookups need, and precede the debug messenger and
// the device queries, which call through these tables.
void screen_builder::load_instance_tables() {
  vk_load_instance_table(screen.vk_instance, screen.get_instance_proc_addr, screen.instance);
  vk_load_physical_device_table(screen.vk_physical, screen.get_instance_proc_addr, screen.instance);
  zarn_check_instance_extension_entries(screen.vk_instance, screen.vk_physical, screen.shared_instance->extensions);
}

// The messenger is only a diagnostic aid, so a failure to create it is logged and creation goes
// on. It needs both the extension and ZARN_DEBUG_VALIDATION.
void screen_builder::create_debug_messenger() {
  if (!screen.shared_instance->extensions.have_EXT_debug_utils || !zarn_debug_has(ZARN_DEBUG_VALIDATION)) return;
  const VkDebugUtilsMessengerCreateInfoEXT info{
      .sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT,
      .messageSeverity = debug_messenger_severities,
      .messageType = debug_messenger_types,
      .pfnUserCallback = zarn_debug_messenger_callback,
  };
  const VkResult result = VK_CALL(screen.vk_instance, vkCreateDebugUtilsMessengerEXT)(screen.instance, &info, nullptr,
                                                                                      &screen.debug_utils_messenger);
  if (result != VK_SUCCESS) zarn_log_vk_failure("vkCreateDebugUtilsMessengerEXT", result);
}

// Refuses a device without a graphics queue, which could run none of GL's work.
bool screen_builder::read_queue_families() {
  // The usual Vulkan pair of calls: the first, with a null array, returns the count, and the
  // second fills the array.
  uint32_t count = 0;
  const auto read = VK_CALL(screen.vk_physical, vkGetPhysicalDeviceQueueFamilyProperties);
  read(screen.pdev, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families;
  try {
    families.resize(count);
  } catch (const std::bad_alloc&) {
    log_level(log_severity::error, "VORL", "ZARN: failed to allocate props!");
    return false;
  }
  read(screen.pdev, &count, families.data());
  // The second call writes back how many entries it filled, so the vector is cut to that number.
  families.resize(count);
  bool found_graphics = false;
  for (uint32_t i = 0; i < count; i++) {
    // The first graphics family wins and also serves as the sparse family until the next loop
    // finds a better one.
    if (!found_graphics && (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) {
      screen.gfx_family = screen.sparse_family = i;
      screen.gfx_queue_count = families[i].queueCount;
      screen.timestamp_valid_bits = families[i].timestampValidBits;
      found_graphics = true;
    }
  }
  // Prefers a sparse-binding family without graphics, the last one if there are several. With
  // families of graphics and sparse, compute only, then transfer and sparse, gfx_family is 0 and
  // sparse_family becomes 2. If none qualifies, both stay equal and create_device shares one queue
  // between them.
  for (uint32_t i = 0; i < count; i++)
    if (!(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && (families[i].queueFlags & VK_QUEUE_SPARSE_BINDING_BIT))
      screen.sparse_family = i;
  if (!found_graphics) fail_message("ZARN: the Vulkan device has no graphics queue");
  return found_graphics;
}

void screen_builder::read_depth_formats() {
  const auto supports = [&](VkFormat format) {
    VkFormatProperties props{};
    VK_CALL(screen.vk_physical, vkGetPhysicalDeviceFormatProperties)(screen.pdev, format, &props);
    // Support in either tiling is enough for the format to count as present.
    return ((props.linearTilingFeatures | props.optimalTilingFeatures) &
            VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
  };
  screen.have_X8_D24_UNORM_PACK32 = supports(VK_FORMAT_X8_D24_UNORM_PACK32);
  screen.have_D24_UNORM_S8_UINT = supports(VK_FORMAT_D24_UNORM_S8_UINT);
  screen.have_D32_SFLOAT_S8_UINT = supports(VK_FORMAT_D32_SFLOAT_S8_UINT);
}

// Composes the names shown to applications. The id prefix is stripped, so
// VK_DRIVER_ID_IMAGINATION_PROPRIETARY on a Vulkan 1.3 device gives "zarn Vulkan 1.3(", the device
// name, then " (IMAGINATION_PROPRIETARY))". A name without the prefix becomes "Driver Unknown".
bool screen_builder::build_driver_strings() {
  const VkPhysicalDeviceProperties& props = screen.info.props;
  constexpr std::string_view prefix = "VK_DRIVER_ID_";
  const std::string_view name = vk_driver_id_to_str(int32_t(zarn_driverid(&screen)));
  const std::string driver =
      name.starts_with(prefix) ? std::string(name.substr(prefix.size())) : std::string("Driver Unknown");
  char renderer[max_renderer_length + 1];
  char vendor[64];
  const int renderer_length =
      std::snprintf(renderer, sizeof renderer, "zarn Vulkan %u.%u(%s (%s))", VK_API_VERSION_MAJOR(props.apiVersion),
                    VK_API_VERSION_MINOR(props.apiVersion), props.deviceName, driver.c_str());
  const int vendor_length = std::snprintf(vendor, sizeof vendor, "Unknown (vendor-id: 0x%04x)", props.vendorID);
  // snprintf returns the length it would have needed, so an overlong device name is cut and
  // accepted; only a negative result is a failure.
  if (renderer_length < 0 || vendor_length < 0) {
    log_level(log_severity::error, "VORL", "ZARN: failed to set driver strings\n");
    return false;
  }
  screen.renderer = renderer;
  screen.vendor = vendor;
  return true;
}

// Builds, for each driver heap, the list of Vulkan memory types that can back it, in the device's
// own order. Vulkan sorts types so that an earlier one is to be preferred among those with
// suitable flags, and keeping the order keeps that ranking.
void screen_builder::fill_heaps() {
  const VkPhysicalDeviceMemoryProperties& memory = screen.info.mem_props;
  // The end is computed with sizeof, which equals the number of entries only as long as an entry
  // is one byte wide.
  std::fill(&screen.heap_map[0][0], &screen.heap_map[0][0] + sizeof screen.heap_map, zarn_no_memory_type);
  // A type joins every heap whose flags it contains. One that is device-local, host-visible and
  // coherent, but neither cached nor lazily allocated, matches rows 0, 1, 3 and 4 of heap_flags.
  for (unsigned heap = 0; heap < ZARN_HEAP_COUNT; heap++)
    for (uint32_t type = 0; type < memory.memoryTypeCount; type++)
      if ((memory.memoryTypes[type].propertyFlags & heap_flags[heap]) == heap_flags[heap])
        screen.heap_map[heap][screen.heap_count[heap]++] = uint8_t(type);

  bool visible_borrowed = false;
  for (unsigned heap = 0; heap < ZARN_HEAP_COUNT; heap++) {
    if (screen.heap_count[heap]) continue;
    // An empty heap borrows a whole row: cached memory falls back to coherent, the others to plain
    // device-local. Vulkan guarantees at least one device-local type and one that is both
    // host-visible and coherent, so these lenders have types of their own.
    const unsigned lender =
        heap == ZARN_HEAP_HOST_VISIBLE_CACHED ? ZARN_HEAP_HOST_VISIBLE_COHERENT : ZARN_HEAP_DEVICE_LOCAL;
    std::copy(std::begin(screen.heap_map[lender]), std::end(screen.heap_map[lender]), screen.heap_map[heap]);
    screen.heap_count[heap] = screen.heap_count[lender];
    visible_borrowed |= heap == ZARN_HEAP_DEVICE_LOCAL_VISIBLE;
  }
  // A borrowed visible row is a copy of the device-local one. Comparing the two below would
  // wrongly find all device memory visible, so large_visible_vram is left alone.
  if (visible_borrowed) return;
  const auto largest_heap = [&](unsigned heap) {
    VkDeviceSize largest = 0;
    for (unsigned i = 0; i < screen.heap_count[heap]; i++)
      largest = std::max(largest, memory.memoryHeaps[memory.memoryTypes[screen.heap_map[heap][i]].heapIndex].size);
    return double(largest);
  };
  // Tells a full-size host window from a small one: a 256 MiB visible heap beside 8 GiB of device
  // memory fails, while a type in the 8 GiB heap itself passes. choose_descriptor_mode needs this
  // for db mode.
  screen.large_visible_vram =
      largest_heap(ZARN_HEAP_DEVICE_LOCAL_VISIBLE) > visible_vram_share * largest_heap(ZARN_HEAP_DEVICE_LOCAL);
}

// The frame debugger's device pointer for a Vulkan instance: its dispatch table.
void screen_builder::attach_renderdoc() {
  const char* range = os_getenv("ZARN_RENDERDOC");
  if (!range) return;
  // RTLD_NOLOAD returns a handle only if the library is already in the process, so the variable
  // has no effect unless the program runs under the debugger.
  void* library = dlopen("librenderdoc.so", RTLD_NOW | RTLD_NOLOAD);
  if (!library) return;
  const auto get_api = reinterpret_cast<zarn_renderdoc_get_api>(dlsym(library, "RENDERDOC_GetAPI"));
  void* api = nullptr;
  if (!get_api || !get_api(zarn_renderdoc_api_version, &api) || !api) return;
  // Turns off the submit thread, so this step must run before create_flush_queue, which reads the
  // flag.
  screen.submit_thread = false;
  screen.renderdoc.api = static_cast<zarn_renderdoc_api*>(api);
  screen.renderdoc.api->SetActiveWindow(zarn_renderdoc_device(screen.instance), nullptr);
  unsigned first = 0, last = 0;
  char end = 0;
  // The trailing %c detects leftover text. "5:9" converts two items and is taken as a range, while
  // "5:9x" converts three, matches none of the forms and ends in the usage message. "5" converts
  // one item here and is caught by the next branch as a single frame.
  if (std::sscanf(range, "%u:%u%c", &first, &last, &end) == 2) {
    screen.renderdoc.first_frame = first;
    screen.renderdoc.last_frame = last;
  } else if (std::sscanf(range, "%u%c", &first, &end) == 1) {
    screen.renderdoc.first_frame = screen.renderdoc.last_frame = first;
  } else if (std::string_view(range) == "all") {
    screen.renderdoc.capture_all = true;
  } else {
    print_message(message_stream::standard_output,
                  "`ZARN_RENDERDOC` usage: ZARN_RENDERDOC=all|frame_no[:end_frame_no]\n");
    std::abort();
  }
  screen.renderdoc.frame = 1;
}

// One worker thread runs the jobs in the order they were queued. Without submit_thread no queue is
// made, so users of flush_queue must test is_initialized, as zarn_destroy_screen does.
bool screen_builder::create_flush_queue() {
  if (!screen.submit_thread) return true;
  if (screen.flush_queue.init("zfq", flush_queue_jobs, 1, QUEUE_GROW_WHEN_FULL, &screen)) return true;
  fail_message("zarn: Failed to create flush queue.\n");
  return false;
}

// Accepts the extension or the core feature. It runs before the device is created, so that
// create_timeline can count on the feature.
bool screen_builder::check_timeline_semaphores() {
  if (screen.info.have_KHR_timeline_semaphore || screen.info.feats12.timelineSemaphore) return true;
  fail_message("zarn: KHR_timeline_semaphore is required");
  return false;
}

// Reads which image layouts the host may copy from and to. The first query leaves the array
// pointers null and returns counts; the second reads those counts as capacities and fills the
// arrays.
void screen_builder::query_host_image_copy_layouts() {
  if (!screen.info.have_EXT_host_image_copy) return;
  VkPhysicalDeviceHostImageCopyPropertiesEXT copy{.sType =
                                                      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_IMAGE_COPY_PROPERTIES_EXT};
  VkPhysicalDeviceProperties2 props{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, .pNext = &copy};
  VK_CALL(screen.vk_physical, vkGetPhysicalDeviceProperties2)(screen.pdev, &props);
  screen.host_copy_src_layouts.resize(copy.copySrcLayoutCount);
  screen.host_copy_dst_layouts.resize(copy.copyDstLayoutCount);
  copy.pCopySrcLayouts = screen.host_copy_src_layouts.data();
  copy.pCopyDstLayouts = screen.host_copy_dst_layouts.data();
  VK_CALL(screen.vk_physical, vkGetPhysicalDeviceProperties2)(screen.pdev, &props);
  screen.host_copy_src_layouts.resize(copy.copySrcLayoutCount);
  screen.host_copy_dst_layouts.resize(copy.copyDstLayoutCount);
  // Records whether the host can write to an image that is already in the layout shaders read
  // from.
  for (VkImageLayout layout : screen.host_copy_dst_layouts)
    screen.host_copy_to_shader_read |= layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
}

// Takes the logical device through device_hold, then fills the device table and fetches the
// queues. Later steps that call through screen.vk depend on this one.
bool screen_builder::create_device() {
  screen.dev = screen.device_hold.take(&screen);
  if (!screen.dev) return false;
  vk_load_device_table(screen.vk, screen.get_device_proc_addr, screen.dev);
  VK_CALL(screen.vk, vkGetDeviceQueue)(screen.dev, screen.gfx_family, 0, &screen.queue);
  // With a single family both names hold the same queue handle, so a submission through either
  // needs the same synchronisation.
  if (screen.sparse_family == screen.gfx_family)
    screen.sparse_queue = screen.queue;
  else
    VK_CALL(screen.vk, vkGetDeviceQueue)(screen.dev, screen.sparse_family, 0, &screen.sparse_queue);
  // The screen is listed only once its device, table and queues are set. zarn_destroy_screen takes
  // it off the list before it releases the device.
  zarn_list_live_screen(&screen);
  zarn_end_devices_at_exit();
  return true;
}

void screen_builder::number_descriptor_sets() {
  // The full table uses sets 0 to 5 and needs a limit of at least six, so a device with five or
  // fewer gets the compact numbering, whose highest set is 3. ZARN_DEBUG_COMPACT asks for it on
  // other devices.
  screen.compact_descriptors =
      zarn_debug_has(ZARN_DEBUG_COMPACT) || screen.info.props.limits.maxBoundDescriptorSets <= compact_set_limit;
  std::copy_n(screen.compact_descriptors ? compact_set_ids : full_set_ids, ZARN_DESCRIPTOR_ALL_TYPES,
              screen.desc_set_id);
}

// Passes a device without the calibration extension, but refuses one that has it and does not list
// its own clock among the domains.
bool screen_builder::check_time_domains() {
  if (!screen.info.have_EXT_calibrated_timestamps) return true;
  const auto list = VK_CALL(screen.vk_physical, vkGetPhysicalDeviceCalibrateableTimeDomainsEXT);
  uint32_t count = 0;
  VkResult result = list(screen.pdev, &count, nullptr);
  if (result != VK_SUCCESS) zarn_log_vk_failure("vkGetPhysicalDeviceCalibrateableTimeDomainsEXT", result);
  std::vector<VkTimeDomainEXT> domains(count);
  if (count) {
    result = list(screen.pdev, &count, domains.data());
    if (result != VK_SUCCESS) {
      zarn_log_vk_failure("vkGetPhysicalDeviceCalibrateableTimeDomainsEXT", result);
      // VK_INCOMPLETE still leaves valid entries in the array, so they are searched. After another
      // error the contents cannot be relied on and the list is emptied.
      if (result != VK_INCOMPLETE) count = 0;
    }
    domains.resize(count);
  }
  if (std::find(domains.begin(), domains.end(), VK_TIME_DOMAIN_DEVICE_EXT) != domains.end()) return true;
  fail_message("ZARN: the Vulkan device calibrates no timestamps in its own time domain");
  return false;
}

// Warns on standard error, in one line, about features that GL rendering counts on. It refuses
// nothing, and ZARN_DEBUG_QUIET skips it altogether.
void screen_builder::warn_base_requirements() {
  if (zarn_debug_has(ZARN_DEBUG_QUIET)) return;
  zarn_device_info& info = screen.info;
  const bool scalar_reported = info.driver_props.driverID == scalar_layout_reported_driver;
  // The flags are raised before scalar is computed, so that the warning does not list scalar
  // layout for this driver.
  if (scalar_reported) info.feats12.scalarBlockLayout = info.have_EXT_scalar_block_layout = true;
  const VkPhysicalDeviceFeatures& core = info.feats.features;
  const bool scalar = info.feats12.scalarBlockLayout || info.have_EXT_scalar_block_layout;
  if (!core.logicOp || !core.fillModeNonSolid || !core.shaderClipDistance || !scalar || !info.have_KHR_maintenance1 ||
      !info.have_EXT_custom_border_color || !info.have_EXT_line_rasterization) {
    std::string message = "WARNING: Some incorrect rendering might occur because the selected Vulkan device (";
    message += info.props.deviceName;
    message += ") doesn't support base Zarn requirements: ";
    const auto missing = [&](bool present, const char* name) {
      if (!present) message.append(name).append(" ");
    };
    missing(core.logicOp, "feats.features.logicOp");
    missing(core.fillModeNonSolid, "feats.features.fillModeNonSolid");
    missing(core.shaderClipDistance, "feats.features.shaderClipDistance");
    missing(scalar, "scalarBlockLayout OR EXT_scalar_block_layout");
    missing(info.have_KHR_maintenance1, "have_KHR_maintenance1");
    missing(info.have_EXT_custom_border_color, "have_EXT_custom_border_color");
    missing(info.have_EXT_line_rasterization, "have_EXT_line_rasterization");
    print_message(message_stream::standard_error, "%s\n", message.c_str());
  }
  // The flags raised above last only for the warning; the code after it sees them as false.
  if (scalar_reported) info.feats12.scalarBlockLayout = info.have_EXT_scalar_block_layout = false;
}

void screen_builder::read_sample_location_grids() {
  if (!screen.info.have_EXT_sample_locations) return;
  const VkSampleCountFlags counts = screen.info.EXT_sample_locations_props.sampleLocationSampleCounts;
  // The index is the base-2 logarithm of the sample count, so entry 2 describes 4 samples. A count
  // that the device does not list keeps its initial grid size.
  for (unsigned log2 = 0; log2 < std::size(screen.sample_location_grid_sizes); log2++) {
    const auto samples = VkSampleCountFlagBits(1u << log2);
    if (!(counts & samples)) continue;
    VkMultisamplePropertiesEXT props{.sType = VK_STRUCTURE_TYPE_MULTISAMPLE_PROPERTIES_EXT};
    VK_CALL(screen.vk_physical, vkGetPhysicalDeviceMultisamplePropertiesEXT)(screen.pdev, samples, &props);
    // The grid that the context can hold locations for, which GL is told of too.
    screen.sample_location_grid_sizes[log2] = zarn_fit_sample_location_grid(props.maxSampleLocationGridSize, samples);
    // A grid with a zero side holds no locations, so its sample count is left out of the mask.
    if (props.maxSampleLocationGridSize.width && props.maxSampleLocationGridSize.height)
      screen.sample_location_counts |= samples;
  }
}

// Whether 1-D depth images must be made as 2-D ones.
void screen_builder::check_2D_depth_images() {
  VkImageFormatProperties props;
  // Asks for the combination a 1-D depth texture needs, sampled and used as a depth attachment
  // with optimal tiling.
  const VkResult result = VK_CALL(screen.vk_physical, vkGetPhysicalDeviceImageFormatProperties)(
      screen.pdev, VK_FORMAT_D32_SFLOAT, VK_IMAGE_TYPE_1D, VK_IMAGE_TILING_OPTIMAL,
      VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0, &props);
  // VK_ERROR_FORMAT_NOT_SUPPORTED is the ordinary way to say no and is not logged. Any other
  // failure is logged, and it too selects the 2-D path.
  if (result != VK_SUCCESS && result != VK_ERROR_FORMAT_NOT_SUPPORTED)
    zarn_log_vk_failure("vkGetPhysicalDeviceImageFormatProperties", result);
  screen.need_2D_zs = result != VK_SUCCESS;
}

// Adds up the device-local heaps and derives the clamp from the sum: heaps of 8 GiB and 256 MiB
// give 8.25 GiB in total and a clamp of 6.6 GiB. A system whose memory size cannot be read gets no
// screen.
bool screen_builder::read_memory_totals() {
  const VkPhysicalDeviceMemoryProperties& memory = screen.info.mem_props;
  for (uint32_t i = 0; i < memory.memoryHeapCount; i++)
    if (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
      screen.total_device_memory += memory.memoryHeaps[i].size;
  screen.device_memory_clamp = uint64_t(device_memory_clamp_share * double(screen.total_device_memory));
  const std::optional<uint64_t> system = os_total_physical_memory();
  if (!system) {
    fail_message("ZARN: failed to get total physical memory");
    return false;
  }
  screen.total_system_memory = *system;
  return true;
}

// Creates the semaphore whose value follows the batches. It starts at 0, so a wait for 0 is met at
// once and only values from 1 up can stand for work.
bool screen_builder::create_timeline() {
  const VkSemaphoreTypeCreateInfo type{
      .sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO,
      .semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE,
      .initialValue = 0,
  };
  const VkSemaphoreCreateInfo info{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, .pNext = &type};
  if (VK_CALL(screen.vk, vkCreateSemaphore)(screen.dev, &info, nullptr, &screen.timeline) == VK_SUCCESS) return true;
  // Resets the handle after a failure, so that zarn_destroy_screen does not pass a stray value to
  // Vulkan.
  screen.timeline = VK_NULL_HANDLE;
  fail_message("zarn: failed to create timeline semaphore");
  return false;
}

// Settles zarn_descriptor_mode, which is not a member of the screen, and the descriptor sizes for
// db mode. It runs before the layouts are made because they depend on the mode. An explicit db
// that the device cannot serve fails creation, except for the binding-count test, which only
// warns; auto falls back to lazy.
bool screen_builder::choose_descriptor_mode() {
  const zarn_device_info& info = screen.info;
  const bool want_db = zarn_descriptor_mode == ZARN_DESCRIPTOR_MODE_DB;
  // A device that lacks something db mode needs refuses an explicit db, and makes auto lazy.
  const auto lacks = [&](bool present, const char* refusal) {
    if (present) return false;
    if (want_db) {
      fail_message(refusal);
      return true;
    }
    if (zarn_descriptor_mode == ZARN_DESCRIPTOR_MODE_AUTO) zarn_descriptor_mode = ZARN_DESCRIPTOR_MODE_LAZY;
    return false;
  };
  // Each call returns true only to refuse an explicit db, which stops the chain. Under auto, a
  // device without EXT_descriptor_buffer becomes lazy at the first test, the other three return
  // false, and the function goes on in lazy mode.
  if (lacks(info.have_EXT_descriptor_buffer, "Cannot use db descriptor mode without EXT_descriptor_buffer") ||
      lacks(screen.large_visible_vram, "Cannot use db descriptor mode without resizable bar") ||
      lacks(info.have_EXT_non_seamless_cube_map, "Cannot use db descriptor mode without EXT_non_seamless_cube_map") ||
      lacks(info.rb2_feats.nullDescriptor, "Cannot use db descriptor mode without robustness2.nullDescriptor"))
    return false;
  const VkPhysicalDeviceDescriptorBufferPropertiesEXT& db = info.EXT_descriptor_buffer_props;
  if (info.have_EXT_descriptor_buffer && db.inputAttachmentDescriptorSize > max_input_attachment_descriptor_size) {
    if (want_db) {
      if (!screen.driver_name_inferred)
        log_level(log_severity::error, "VORL",
                  "Cannot use db descriptor mode with inputAttachmentDescriptorSize(%u) > %u",
                  uint32_t(db.inputAttachmentDescriptorSize), max_input_attachment_descriptor_size);
      return false;
    }
    log_level(log_severity::warning, "VORL", "zarn: bug detected: inputAttachmentDescriptorSize(%u) > %u",
              uint32_t(db.inputAttachmentDescriptorSize), max_input_attachment_descriptor_size);
    if (zarn_descriptor_mode == ZARN_DESCRIPTOR_MODE_AUTO) zarn_descriptor_mode = ZARN_DESCRIPTOR_MODE_LAZY;
  }
  // Too few buffer bindings rule out only db together with bindless. An explicit db therefore
  // keeps its mode with a warning, while auto turns lazy.
  if (info.have_EXT_descriptor_buffer &&
      (db.maxDescriptorBufferBindings < 2 || db.maxSamplerDescriptorBufferBindings < 2)) {
    if (want_db)
      log_level(log_severity::warning, "VORL",
                "Cannot use bindless and db descriptor mode with "
                "(maxDescriptorBufferBindings||maxSamplerDescriptorBufferBindings) < 2");
    else if (zarn_descriptor_mode == ZARN_DESCRIPTOR_MODE_AUTO)
      zarn_descriptor_mode = ZARN_DESCRIPTOR_MODE_LAZY;
  }
  // Still auto here means that no test above objected, so db is taken except for the two drivers
  // that get lazy descriptors.
  if (zarn_descriptor_mode == ZARN_DESCRIPTOR_MODE_AUTO) {
    const uint32_t raw = info.driver_props.driverID;
    zarn_descriptor_mode = raw == imagination_proprietary || raw == forwarding_virtio_driver ? ZARN_DESCRIPTOR_MODE_LAZY
                                                                                             : ZARN_DESCRIPTOR_MODE_DB;
  }
  if (zarn_descriptor_mode == ZARN_DESCRIPTOR_MODE_DB) {
    // Clears the flag in the screen's own copy of the device info, so code that reads it from here
    // on sees no push descriptors in db mode.
    screen.info.have_KHR_push_descriptor = false;
    uint32_t* size = screen.descriptor_sizes;
    size[ZARN_DESCRIPTOR_TYPE_UBO] = uint32_t(db.robustUniformBufferDescriptorSize);
    // The same slot can hold a sampled image or a texel buffer, so it must fit the larger: 64
    // bytes for one and 32 for the other give 64. The image entry below follows the same rule.
    size[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW] =
        uint32_t(std::max(db.combinedImageSamplerDescriptorSize, db.robustUniformTexelBufferDescriptorSize));
    size[ZARN_DESCRIPTOR_TYPE_SSBO] = uint32_t(db.robustStorageBufferDescriptorSize);
    size[ZARN_DESCRIPTOR_TYPE_IMAGE] =
        uint32_t(std::max(db.storageImageDescriptorSize, db.robustStorageTexelBufferDescriptorSize));
    // Compact numbering puts storage buffers in the uniform buffers' set and images in the
    // samplers' set, so the sizes are folded likewise. Two sizes of 16 bytes become 32 under UBO
    // and 0 under SSBO.
    if (screen.compact_descriptors) {
      size[ZARN_DESCRIPTOR_TYPE_UBO] += size[ZARN_DESCRIPTOR_TYPE_SSBO];
      size[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW] += size[ZARN_DESCRIPTOR_TYPE_IMAGE];
      size[ZARN_DESCRIPTOR_TYPE_SSBO] = size[ZARN_DESCRIPTOR_TYPE_IMAGE] = 0;
    }
    size[ZARN_DESCRIPTOR_TYPE_UNIFORMS] = uint32_t(db.robustUniformBufferDescriptorSize);
    // Taken after the folding, so in compact mode the maximum covers the combined sizes.
    screen.max_descriptor_size = *std::max_element(size, size + ZARN_DESCRIPTOR_BASE_TYPES);
  }
  return true;
}

// Makes the layout of the bindless set, with one large array per descriptor kind. Where the device
// lacks what it needs, the step succeeds without a layout and bindless_layout stays null.
bool screen_builder::create_bindless_layout() {
  if (!screen.info.have_EXT_descriptor_indexing) return true;
  const bool db = zarn_descriptor_mode == ZARN_DESCRIPTOR_MODE_DB;
  // Handles change while batches that bound the set are in flight, which texel buffers allow only when the device
  // updates them after binding.
  const VkPhysicalDeviceDescriptorIndexingFeatures& indexing = screen.info.EXT_descriptor_indexing_feats;
  // Needed only outside db mode. With descriptor buffers, updates are plain memory writes rather
  // than vkUpdateDescriptorSets calls, so these features do not matter.
  if (!db && (!indexing.descriptorBindingSampledImageUpdateAfterBind ||
              !indexing.descriptorBindingUniformTexelBufferUpdateAfterBind ||
              !indexing.descriptorBindingStorageImageUpdateAfterBind ||
              !indexing.descriptorBindingStorageTexelBufferUpdateAfterBind))
    return true;
  // The position in this array is the binding number, so a change of order changes which binding a
  // shader must use for each kind.
  constexpr VkDescriptorType types[] = {
      VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
      VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
      VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
      VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,
  };
  constexpr VkShaderStageFlags stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT |
                                        VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT | VK_SHADER_STAGE_GEOMETRY_BIT |
                                        VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_COMPUTE_BIT;
  VkDescriptorSetLayoutBinding bindings[std::size(types)];
  VkDescriptorBindingFlags flags[std::size(types)];
  // Partially bound allows slots without a valid descriptor as long as shaders do not access them.
  // Update-unused-while-pending allows a slot to be rewritten while pending work uses only other
  // slots.
  const VkDescriptorBindingFlags binding_flags = VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                                                 VK_DESCRIPTOR_BINDING_UPDATE_UNUSED_WHILE_PENDING_BIT |
                                                 (db ? 0 : VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT);
  for (uint32_t i = 0; i < std::size(types); i++) {
    bindings[i] = {
        .binding = i, .descriptorType = types[i], .descriptorCount = bindless_descriptors, .stageFlags = stages};
    flags[i] = binding_flags;
  }
  const VkDescriptorSetLayoutBindingFlagsCreateInfo flag_info{
      .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO,
      .bindingCount = uint32_t(std::size(types)),
      .pBindingFlags = flags,
  };
  const VkDescriptorSetLayoutCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
      .pNext = &flag_info,
      .flags = VkDescriptorSetLayoutCreateFlags(db ? VK_DESCRIPTOR_SET_LAYOUT_CREATE_DESCRIPTOR_BUFFER_BIT_EXT
                                                   : VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT),
      .bindingCount = uint32_t(std::size(types)),
      .pBindings = bindings,
  };
  const VkResult result =
      VK_CALL(screen.vk, vkCreateDescriptorSetLayout)(screen.dev, &info, nullptr, &screen.bindless_layout);
  if (result == VK_SUCCESS) return true;
  // The handle is cleared so that teardown, which tests it, skips the layout.
  screen.bindless_layout = VK_NULL_HANDLE;
  zarn_log_vk_failure("vkCreateDescriptorSetLayout", result);
  fail_message("ZARN: failed to initialize layouts");
  return false;
}

// Decides whether pipelines use the optimal keys, then switches off the extensions that depend on
// that choice. It reads the inline_uniforms setting, the workarounds and the vertex-format
// results, so build_screen must have settled those first.
void screen_builder::decide_optimal_keys() {
  zarn_device_info& info = screen.info;
  const zarn_workarounds& wa = screen.driver_workarounds;
  const bool forced = zarn_debug_has(ZARN_DEBUG_OPTIMAL_KEYS);
  // Graphics variants of optimal keys have no room for the formats that format-less images must then declare.
  const bool formatless_storage = zarn_formatless_storage_everywhere(&screen);
  // Any one of these conditions failing keeps optimal keys off unless the debug flag forces them.
  const bool criteria = !screen.need_decompose_attrs && info.have_EXT_non_seamless_cube_map &&
                        info.have_EXT_provoking_vertex && !screen.driconf.inline_uniforms && !wa.no_linestipple &&
                        !wa.no_linesmooth && !wa.no_hw_gl_point && !wa.lower_robust_image_access2 &&
                        !wa.zs_shader_swizzle && !screen.driconf.emulate_point_smooth && formatless_storage;
  screen.optimal_keys = forced || criteria;
  // Must come before the next test, which the quiet flag suppresses.
  if (zarn_driverid(&screen) == quiet_with_optimal_keys_driver && forced) zarn_debug |= ZARN_DEBUG_QUIET;
  // Explains only a forced choice that the criteria would have refused; an unforced screen simply
  // goes without optimal keys.
  if (forced && !criteria && !zarn_debug_has(ZARN_DEBUG_QUIET)) {
    std::string message = "The following criteria are preventing optimal_keys enablement:\n";
    // The two helpers take opposite senses: missing reports a feature when its flag is false,
    // while line reports an obstacle when its flag is true.
    const auto missing = [&](bool present, const char* name) {
      if (!present) message.append(name).append(" ");
    };
    const auto line = [&](bool holds, const char* text) {
      if (holds) message.append(text).append("\n");
    };
    line(screen.need_decompose_attrs, "missing vertex attribute formats");
    line(screen.driconf.inline_uniforms, "uniform inlining must be disabled (set ZARN_INLINE_UNIFORMS=0 in your env)");
    line(screen.driconf.emulate_point_smooth, "smooth point emulation is enabled");
    line(wa.zs_shader_swizzle, "Z/S shader swizzle workaround is enabled");
    line(!formatless_storage, "image formats that images declared without a format cannot store to or load from");
    // The workaround flag alone does not tell the cause, so the features behind it are listed one
    // by one. The robust-image workaround below is treated the same way.
    if (wa.no_linestipple) {
      missing(info.have_EXT_line_rasterization, "have_EXT_line_rasterization");
      missing(info.line_rast_feats.stippledBresenhamLines, "line_rast_feats.stippledBresenhamLines");
      missing(info.feats.features.geometryShader, "feats.features.geometryShader");
      missing(info.feats.features.sampleRateShading, "feats.features.sampleRateShading");
    }
    missing(info.have_EXT_non_seamless_cube_map, "have_EXT_non_seamless_cube_map");
    missing(info.have_EXT_provoking_vertex, "have_EXT_provoking_vertex");
    line(wa.no_linesmooth, "driver does not support smooth lines");
    line(wa.no_hw_gl_point, "driver does not support hardware GL_POINT");
    if (wa.lower_robust_image_access2) {
      missing(info.rb2_feats.robustImageAccess2, "rb2_feats.robustImageAccess2");
      missing(info.feats.features.robustBufferAccess, "feats.features.robustBufferAccess");
      missing(info.rb_image_feats.robustImageAccess, "rb_image_feats.robustImageAccess");
    }
    print_message(message_stream::standard_error, "%s", message.c_str());
    print_message(message_stream::standard_output, "\n");
    log_level(log_severity::warning, "VORL", "zarn: force-enabling optimal_keys despite missing features. Good luck!");
  }
  // Pipeline libraries and shader objects are offered only with optimal keys, so both are
  // withdrawn without them.
  if (!screen.optimal_keys) {
    info.have_EXT_graphics_pipeline_library = false;
    info.have_EXT_shader_object = false;
    return;
  }
  // Shader objects need maintenance5 and also either the driconf option or dynamic feedback-loop
  // state. A device with maintenance5 but no such dynamic state keeps them only if
  // zarn_shader_object_enable is set.
  if (!info.have_KHR_maintenance5 ||
      (!screen.driconf.shader_object_enable && !info.have_EXT_attachment_feedback_loop_dynamic_state))
    info.have_EXT_shader_object = false;
  // Shader objects leave every state to commands, which draws record only at the highest dynamic-state level.
  if (zarn_screen_dynamic_state_level(&screen) != ZARN_DYNAMIC_STATE_EXTENDED3_VERTEX_INPUT)
    info.have_EXT_shader_object = false;
  if (info.have_EXT_shader_object) screen.have_full_ds3 = true;
}

// Runs the steps in dependency order and stops at the first that fails. It frees nothing itself:
// the caller destroys the screen, whatever stage it has reached.
bool build_screen(screen_builder& build) {
  zarn_screen& screen = build.screen;
  // Comes first because the lines and steps below test the debug flags it reads.
  zarn_read_debug_options();

  const util_cpu_caps& cpu = cpu_caps_get();
  // Threading needs more than one CPU and can be switched off by BRELIND_THREAD. The submit thread
  // depends on it in turn, and ZARN_DEBUG_FLUSHSYNC turns off that thread alone.
  screen.threaded = cpu.nr_cpus > 1 && debug_get_bool_option("BRELIND_THREAD", true);
  screen.submit_thread = screen.threaded && !zarn_debug_has(ZARN_DEBUG_FLUSHSYNC);
  screen.abort_on_hang = debug_get_bool_option("ZARN_HANG_ABORT", false);
  gpu_trace_enabled(gpu_trace_kind::markers);

  if (!build.open_loader()) return false;
  build.read_driconf();
  if (!build.take_instance()) return false;
  const zarn_shared_instance& shared = *screen.shared_instance;
  // Validation was asked for by name, so going on without a layer would hide that nothing is being
  // checked. Either of the two layers will do.
  if (zarn_debug_has(ZARN_DEBUG_VALIDATION) && !shared.have_layer_KHRONOS_validation &&
      !shared.have_layer_LUNARG_standard_validation) {
    build.fail_message("Failed to load validation layer");
    return false;
  }
  build.load_instance_tables();
  build.create_debug_messenger();

  screen.pdev = zarn_pick_physical_device(&screen, build.dev_major, build.dev_minor, build.adapter_luid);
  if (!screen.pdev) {
    build.fail_message("ZARN: failed to choose pdev");
    return false;
  }
  screen.is_cpu = screen.info.props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
  if (!build.read_queue_families()) return false;
  build.read_depth_formats();
  // The feature and extension flags that the following steps test come from this probe, so it
  // precedes the semaphore check, the workarounds and the device itself.
  if (!zarn_probe_device_info(&screen)) return false;
  if (!build.build_driver_strings()) return false;
  build.fill_heaps();
  build.attach_renderdoc();
  if (!build.create_flush_queue()) return false;
  if (!build.check_timeline_semaphores()) return false;
  if (zarn_driverid(&screen) == imagination_proprietary && !screen.info.feats.features.geometryShader) {
    build.fail_message("zarn: Imagination proprietary driver w/o geometryShader is unsupported");
    return false;
  }
  if (zarn_debug_has(ZARN_DEBUG_MEM)) screen.memory_labels = std::make_unique<zarn_memory_labels>();
  build.query_host_image_copy_layouts();
  zarn_init_driver_workarounds(&screen);
  if (!build.create_device()) return false;
  build.number_descriptor_sets();
  if (!build.check_time_domains()) return false;
  screen.have_triangle_fans = true;
  build.check_2D_depth_images();
  zarn_screen_init_compiler_options(&screen);
  screen.get_compiler_options = zarn_get_compiler_options;
  screen.finalize_nir = zarn_finalize_nir;
  build.warn_base_requirements();
  build.read_sample_location_grids();
  // Comes after zarn_init_driver_workarounds, so that the debug flag has the last word.
  if (zarn_debug_has(ZARN_DEBUG_IOOPT)) screen.driver_workarounds.io_opt = true;

  if (!screen.compile_queue.init("zcfq", compile_queue_jobs, compile_queue_threads, QUEUE_GROW_WHEN_FULL, &screen))
    return false;
  zarn_screen_init_shader_cache(&screen);
  // Uniform inlining is on by default only for CPU devices. It must be set before
  // decide_optimal_keys, for which it is an obstacle.
  screen.driconf.inline_uniforms = debug_get_bool_option("ZARN_INLINE_UNIFORMS", screen.is_cpu);
  if (!build.read_memory_totals()) return false;
  if (!build.create_timeline()) return false;
  if (!zarn_bo_init(&screen)) {
    build.fail_message("ZARN: failed to initialize suballocator");
    return false;
  }
  // The two layout steps that follow are built for the mode chosen here, so they cannot be moved
  // above it.
  if (!build.choose_descriptor_mode()) return false;
  screen.resource_ids = std::make_unique<util_idalloc_mt>();
  if (!build.create_bindless_layout()) return false;
  if (!zarn_descriptor_layouts_init(&screen)) {
    build.fail_message("ZARN: failed to initialize descriptor layouts");
    return false;
  }
  if (!zarn_screen_formats_init(&screen)) return false;  // the vertex formats take part in the optimal keys
  build.decide_optimal_keys();
  // The cache's identity holds the corrected shader-object flag.
  if (!zarn_init_disk_cache(&screen)) {
    build.fail_message("ZARN: failed to initialize disk cache");
    return false;
  }
  zarn_screen_queries_init(&screen);

  zarn_screen_fence_init(&screen);
  if (!zarn_screen_resource_init(&screen)) return false;
  zarn_barrier_ops_init(&screen);
  screen.get_timestamp = zarn_get_timestamp;
  screen.context_create = zarn_context_create;
  screen.transfer_pool =
      std::make_unique<slab_parent_pool>(TC_TRANSFER_POOL_ITEM_SIZE, TC_TRANSFER_POOL_ITEMS_PER_PAGE);
  screen.get_driver_query_group_info = zarn_get_driver_query_group_info;
  screen.get_driver_query_info = zarn_get_driver_query_info;
  zarn_init_screen_caps(&screen);  // reads the query slots
  zarn_init_vertex_states(&screen);

  screen.screen_id = ++screen_counter;
  // Set before the frame marker below, which does nothing while the flag is false.
  zarn_tracing = shared.extensions.have_EXT_debug_utils &&
                 (gpu_trace_enabled(gpu_trace_kind::profiler) || gpu_trace_enabled(gpu_trace_kind::markers));
  // Remembers whether the label was really opened, so that the matching end is issued only in that
  // case.
  screen.frame_marker_open = zarn_screen_debug_marker_begin(&screen, "frame");
  return true;
}

}  // namespace

// Widens a 32-bit batch id to the 64-bit semaphore value by borrowing the high half of
// batch_counter. The id must belong to one of the last 2^32 batches, or the result names a later
// round.
uint64_t zarn_timeline_value(const zarn_screen* screen, uint32_t batch_id) {
  constexpr uint64_t id_span = uint64_t(1) << 32;
  const uint64_t counter = screen->batch_counter;
  const uint64_t value = (counter & ~(id_span - 1)) | batch_id;
  // A result above the counter belongs to the previous round of ids. With the counter at
  // 0x100000005, id 3 gives 0x100000003, while id 0xFFFFFFFE gives 0x1FFFFFFFE, which is too high
  // and drops to 0xFFFFFFFE. The second test keeps values of the first round from going below
  // zero.
  return value > counter && value >= id_span ? value - id_span : value;
}

// Returns true once the batch is known to be finished, and false on a timeout or an error. The
// first test answers from last_finished without calling Vulkan.
bool zarn_screen_timeline_wait(zarn_screen* screen, uint32_t batch_id, uint64_t timeout) {
  if (zarn_batch_id_is_finished(screen->last_finished, batch_id)) return true;
  // Nothing more will complete on a lost device, so its batches count as finished and callers do
  // not wait forever. The call that discovers the loss itself returns false.
  if (screen->device_lost) return true;
  const uint64_t value = zarn_timeline_value(screen, batch_id);
  const VkSemaphoreWaitInfo wait{
      .sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO,
      .semaphoreCount = 1,
      .pSemaphores = &screen->timeline,
      .pValues = &value,
  };
  const VkResult result = VK_CALL(screen->vk, vkWaitSemaphores)(screen->dev, &wait, timeout);
  if (result == VK_SUCCESS) {
    zarn_screen_note_finished(screen, batch_id);
    return true;
  }
  if (result == VK_ERROR_DEVICE_LOST) zarn_screen_handle_device_lost(screen);
  return false;
}

// Moves last_finished forward and not back, even when several threads report at once. A failed
// exchange reloads seen, and the later id is worked out again, so threads reporting 7 and 9 leave
// 9 in either order. Relaxed order is enough for the counter itself; no other data is published
// through it.
void zarn_screen_note_finished(zarn_screen* screen, uint32_t batch_id) {
  uint32_t seen = screen->last_finished.load(std::memory_order_relaxed);
  while (!screen->last_finished.compare_exchange_weak(seen, zarn_batch_id_later(seen, batch_id),
                                                      std::memory_order_relaxed)) {
  }
}

// Marks the loss first, so that other threads stop waiting. ZARN_HANG_ABORT ends the process only
// when no robust context exists, since such a context can report the reset to its application.
void zarn_screen_handle_device_lost(zarn_screen* screen) {
  screen->device_lost = true;
  log_level(log_severity::error, "VORL", "zarn: DEVICE LOST!\n");
  if (screen->abort_on_hang && screen->robust_ctx_count == 0) std::abort();
}

namespace {

// Reuses a semaphore from the given list, or creates one with the given chain. The chain plays no
// part when one is reused, so a list must hold only semaphores made with the same chain.
VkSemaphore take_or_create_semaphore(zarn_screen* screen, std::vector<VkSemaphore>& recycled, const void* chain) {
  {
    // The lock covers only the list and is dropped before the Vulkan call, so creating a semaphore
    // does not hold up other threads.
    std::lock_guard lock(screen->semaphores_lock);
    if (!recycled.empty()) {
      const VkSemaphore semaphore = recycled.back();
      recycled.pop_back();
      return semaphore;
    }
  }
  const VkSemaphoreCreateInfo info{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, .pNext = chain};
  VkSemaphore semaphore = VK_NULL_HANDLE;
  if (VK_CALL(screen->vk, vkCreateSemaphore)(screen->dev, &info, nullptr, &semaphore) != VK_SUCCESS)
    return VK_NULL_HANDLE;
  return semaphore;
}

}  // namespace

VkSemaphore zarn_create_semaphore(zarn_screen* screen) {
  return take_or_create_semaphore(screen, screen->semaphores, nullptr);
}

// These have a list of their own because the handle types a semaphore can export are fixed when it
// is created; a plain one could not be exported as a sync file.
VkSemaphore zarn_create_sync_fd_semaphore(zarn_screen* screen) {
  const VkExportSemaphoreCreateInfo exportable{
      .sType = VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO,
      .handleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT,
  };
  return take_or_create_semaphore(screen, screen->sync_fd_semaphores, &exportable);
}

// Returns with copy_context_lock held, even when the result is null, so each call must be paired
// with zarn_screen_release_copy_context. The lock keeps the single context to one thread at a
// time.
zarn_context* zarn_screen_get_copy_context(zarn_screen* screen) {
  screen->copy_context_lock.lock();
  // Created on first use. After a failure the pointer stays null and the next call tries again;
  // before build_screen has set context_create, the result is null.
  if (!screen->copy_context && screen->context_create) {
    screen->copy_context = zarn_context_of(screen->context_create(screen, nullptr, ZARN_CONTEXT_COPY_ONLY));
    if (!screen->copy_context) log_level(log_severity::error, "VORL", "zarn: failed to create copy context");
  }
  return screen->copy_context;
}

void zarn_screen_release_copy_context(zarn_screen* screen) { screen->copy_context_lock.unlock(); }

// A relaxed read suffices, as the flag guards no other data.
bool zarn_debug_labels_enabled() { return zarn_tracing.load(std::memory_order_relaxed); }

// Opens a label on the graphics queue and reports whether it did. Callers hand the result to
// zarn_screen_debug_marker_end, which keeps begins and ends paired even if tracing changes in
// between.
bool zarn_screen_debug_marker_begin(zarn_screen* screen, const char* format, ...) {
  if (!zarn_tracing) return false;
  va_list args;
  va_start(args, format);
  char name[256];
  // A longer text is cut to 255 characters, which does no harm to a label; only a formatting error
  // gives up.
  const int length = std::vsnprintf(name, sizeof name, format, args);
  va_end(args);
  if (length < 0) return false;
  const VkDebugUtilsLabelEXT label{.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT, .pLabelName = name};
  VK_CALL(screen->vk, vkQueueBeginDebugUtilsLabelEXT)(screen->queue, &label);
  return true;
}

void zarn_screen_debug_marker_end(zarn_screen* screen, bool opened) {
  if (opened) VK_CALL(screen->vk, vkQueueEndDebugUtilsLabelEXT)(screen->queue);
}

// Defaulted here, where the includes above complete the types that the screen's owning pointers
// delete.
zarn_screen::zarn_screen() = default;
zarn_screen::~zarn_screen() = default;

// Also takes screens whose creation stopped half-way, so what it destroys is guarded by a handle
// or state test where a failed step may not have made it. The order runs from users to what they
// use: contexts, jobs, device objects, device, instance.
void zarn_destroy_screen(pipe_screen* pscreen) {
  // Declared first and therefore destroyed last: the screen and its members outlive all the calls
  // below that still use them.
  const std::unique_ptr<zarn_screen> owned(zarn_screen_of(pscreen));
  zarn_screen* screen = owned.get();
  if (screen->renderdoc.capture_all && --screen_counter == 0)
    screen->renderdoc.api->EndFrameCapture(zarn_renderdoc_device(screen->instance), nullptr);
  // Goes before the free batch states are drained further down, because its own states join that
  // list when it is destroyed.
  if (screen->copy_context) screen->copy_context->destroy(screen->copy_context);
  if (screen->debug_utils_messenger)
    VK_CALL(screen->vk_instance, vkDestroyDebugUtilsMessengerEXT)(screen->instance, screen->debug_utils_messenger,
                                                                  nullptr);
  if (screen->compile_queue.is_initialized()) {
    // Waits for running compile jobs before the shader cache and the device go away.
    screen->compile_queue.finish();
    screen->compile_queue.destroy();
  }
  screen->shader_cache.reset();
  zarn_fini_vertex_states(screen);
  zarn_deinit_disk_cache(screen);
  if (screen->dev) {
    // The targets are copied out so that the lock is not held while their swapchains are
    // destroyed.
    std::vector<kopper_surface_target*> targets;
    {
      std::lock_guard lock(screen->display_targets_lock);
      for (const auto& [key, target] : screen->display_targets) targets.push_back(target);
    }
    for (kopper_surface_target* target : targets) kopper_swapchain_destroy_if_present(screen, target);
    // Contexts hand their batch states back at destruction.
    while (zarn_batch_state* bs = screen->free_batch_states.pop_front()) zarn_batch_state_destroy(screen, bs);
    zarn_bo_deinit(screen);
    const auto destroy_semaphore = VK_CALL(screen->vk, vkDestroySemaphore);
    if (screen->timeline) destroy_semaphore(screen->dev, screen->timeline, nullptr);
    if (screen->present_fence) VK_CALL(screen->vk, vkDestroyFence)(screen->dev, screen->present_fence, nullptr);
    if (screen->flush_queue.is_initialized()) screen->flush_queue.destroy();
    for (VkSemaphore semaphore : screen->semaphores) destroy_semaphore(screen->dev, semaphore, nullptr);
    for (VkSemaphore semaphore : screen->sync_fd_semaphores) destroy_semaphore(screen->dev, semaphore, nullptr);
    zarn_descriptor_layouts_deinit(screen);
    if (screen->bindless_layout)
      VK_CALL(screen->vk, vkDestroyDescriptorSetLayout)(screen->dev, screen->bindless_layout, nullptr);
    zarn_unlist_live_screen(screen);
    screen->device_hold.release();
  }
  // Covers a screen that failed after create_flush_queue but before it had a device, for which the
  // block above did not run.
  if (screen->flush_queue.is_initialized()) screen->flush_queue.destroy();
  // The instance must outlive the messenger and the device created from it, so its hold is dropped
  // after both.
  screen->instance_hold.release();
  // A negative descriptor means that the screen was not opened from a DRM file.
  if (screen->drm_fd >= 0) close(screen->drm_fd);
  zarn_screen_formats_deinit(screen);
  transfer_helper_destroy(screen->transfer_helper);
}

// The common path of the entry points. It returns a finished screen or null, never a partly built
// one.
pipe_screen* zarn_internal_create_screen(const zarn_screen_config* config, int64_t dev_major, int64_t dev_minor,
                                         uint64_t adapter_luid) {
  const bool inferred = config && config->driver_name_inferred;
  // Setting the variable to anything at all, even an empty value, refuses creation.
  if (os_getenv("ZARN_USE_TORVANE")) {
    log_level(log_severity::error, "VORL", "ZARN_USE_TORVANE is obsolete. Use LIBGL_ALWAYS_SOFTWARE\n");
    return nullptr;
  }
  zarn_screen* screen = new (std::nothrow) zarn_screen;
  if (!screen) {
    if (!inferred) log_level(log_severity::error, "VORL", "ZARN: failed to allocate screen");
    return nullptr;
  }
  screen->driver_name_inferred = inferred;
  screen->destroy = zarn_destroy_screen;
  screen->type_cache = std::make_unique<glsl_type_cache_reference>();
  screen_builder build{*screen, config, dev_major, dev_minor, adapter_luid};
  bool built = false;
  // The steps use standard containers and strings, which throw when memory runs out. The exception
  // is turned into an ordinary failure here, so it does not reach the caller and teardown still
  // runs.
  try {
    built = build_screen(build);
  } catch (const std::bad_alloc&) {
    built = false;
  }
  if (!built) {
    zarn_destroy_screen(screen);
    return nullptr;
  }
  return screen;
}

// Names no device: -1 cannot be a real device number, and the adapter id is 0.
pipe_screen* zarn_create_screen(void*, const zarn_screen_config* config) {
  return zarn_internal_create_screen(config, -1, -1, 0);
}

// Opens the screen for the GPU behind a DRM descriptor by passing on the numbers of its render
// node. A negative descriptor means no particular device.
pipe_screen* zarn_drm_create_screen(int fd, const zarn_screen_config* config) {
  if (fd < 0) return zarn_create_screen(nullptr, config);
  drmDevicePtr device = nullptr;
  if (drmGetDevice2(fd, 0, &device) != 0) return nullptr;
  struct stat node;
  // The node path belongs to the device record, so stat must come before drmFreeDevice. A GPU
  // without a render node, or whose node cannot be read, yields no screen.
  const bool has_render =
      (device->available_nodes & (1 << DRM_NODE_RENDER)) && stat(device->nodes[DRM_NODE_RENDER], &node) == 0;
  drmFreeDevice(&device);
  if (!has_render) return nullptr;
  pipe_screen* created = zarn_internal_create_screen(config, major(node.st_rdev), minor(node.st_rdev), 0);
  if (!created) return nullptr;
  zarn_screen* screen = zarn_screen_of(created);
  // The screen keeps its own close-on-exec duplicate, which zarn_destroy_screen closes; the caller
  // still owns fd.
  screen->drm_fd = os_dupfd_cloexec(fd).release();
  // Sharing with the device's other users needs memory that can be exported.
  if (!screen->info.have_KHR_external_memory_fd) {
    zarn_destroy_screen(screen);
    return nullptr;
  }
  return screen;
}

}  // namespace brelind
