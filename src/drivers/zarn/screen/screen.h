// zarn_screen: the Vulkan device behind a pipe_screen. It owns the loader, the shared instance and device (counted
// per process and per physical device), the queues, the device information, the dispatch tables, the caches and
// the work queues. Made whole or not at all by zarn_internal_create_screen, and destroyed by zarn_destroy_screen.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/nir/core/compiler_options.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/device_info.h"
#include "drivers/zarn/screen/workarounds.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"
#include "pipe/auxiliary/live_shader_cache.h"
#include "pipe/auxiliary/vertex_state_cache.h"
#include "pipe/interface/screen.h"
#include "util/memory/idalloc.h"
#include "util/memory/slab_pool.h"
#include "util/os/dynamic_library.h"
#include "util/threads/process_life.h"
#include "util/threads/queue_fence.h"
#include "util/threads/simple_mutex.h"
#include "util/threads/work_queue.h"

namespace brelind {

class glsl_type_cache_reference;
struct zarn_batch_state;
struct zarn_screen_config;
struct zarn_bo_allocators;
struct zarn_context;
struct zarn_descriptor_layout_caches;
struct zarn_format_cache;
struct zarn_gfx_lib_cache;
struct zarn_resource;
struct zarn_screen;
struct kopper_surface_target;

// The heaps from which memory is allocated; each lists the memory types that serve it.
enum zarn_heap : uint8_t {
  ZARN_HEAP_DEVICE_LOCAL = 0,
  ZARN_HEAP_DEVICE_LOCAL_SPARSE = 1,
  ZARN_HEAP_DEVICE_LOCAL_LAZY = 2,
  ZARN_HEAP_DEVICE_LOCAL_VISIBLE = 3,
  ZARN_HEAP_HOST_VISIBLE_COHERENT = 4,
  ZARN_HEAP_HOST_VISIBLE_CACHED = 5,
  ZARN_HEAP_COUNT = 6,
};
inline constexpr uint8_t zarn_no_memory_type = 0xFF;

// Descriptor classes, in the order of every per-class array; the last two exist only as set numbers.
enum zarn_descriptor_class : uint8_t {
  ZARN_DESCRIPTOR_TYPE_UBO = 0,
  ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW = 1,
  ZARN_DESCRIPTOR_TYPE_SSBO = 2,
  ZARN_DESCRIPTOR_TYPE_IMAGE = 3,
  ZARN_DESCRIPTOR_BASE_TYPES = 4,
  ZARN_DESCRIPTOR_TYPE_UNIFORMS = 4,  // push set and the default uniform block
  ZARN_DESCRIPTOR_BINDLESS = 5,
  ZARN_DESCRIPTOR_ALL_TYPES = 6,
};

// The process-wide instance; its count and handle change only under `lock`.
struct zarn_shared_instance {
  uint32_t loader_version = VK_API_VERSION_1_0;
  zarn_instance_extensions extensions;
  bool have_layer_KHRONOS_validation = false;
  bool have_layer_LUNARG_standard_validation = false;

  VkInstance instance = VK_NULL_HANDLE;
  reference_count screens{0};  // that use the instance: the last destroys it
  process_stamp made_in;       // in a forked child, the instance is the parent's
  simple_mutex lock;
};
zarn_shared_instance& zarn_instance();

// Logical devices shared by the screens of one physical device, under its own lock (never held with the instance's).
struct zarn_device_cache_entry {
  reference_count screens;  // that use the device, and the holds kept after a screen: the last destroys it
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  PFN_vkDestroyDevice destroy = nullptr;  // the device's own, for a release after its screens have gone
  process_stamp made_in;                  // in a forked child, the device is the parent's
  bool cpu = false;                       // of a CPU device
};
struct zarn_device_cache {
  std::unique_ptr<std::unordered_map<VkPhysicalDevice, zarn_device_cache_entry>> entries;  // while not empty
  simple_mutex lock;
};
zarn_device_cache& zarn_devices();

// A count on the process-wide instance, a screen's or one kept after it, given back once: by `release`, or by the
// destructor. The last count's release destroys the instance. A count taken before the process forked is the
// parent's: in the child it is let go without a release, and the child's next screen makes an instance of its own.
class zarn_instance_hold {
 public:
  zarn_instance_hold() = default;
  zarn_instance_hold(const zarn_instance_hold&) = delete;
  zarn_instance_hold& operator=(const zarn_instance_hold&) = delete;
  ~zarn_instance_hold() { release(); }

  // Counts the screen among the instance's users, under the instance's lock; true for the first, which makes it.
  bool take_locked(zarn_shared_instance& shared, PFN_vkGetInstanceProcAddr get_instance_proc_addr);
  // One more count on the instance that `other` holds, if any.
  void share(const zarn_instance_hold& other);
  // Gives the count back, under the instance's lock.
  void release_locked();
  void release();

 private:
  zarn_shared_instance* shared_ = nullptr;
  PFN_vkGetInstanceProcAddr get_instance_proc_addr_ = nullptr;
  process_stamp taken_in_;  // when shared, the other hold's
};

// A count on the logical device of a physical device (`zarn_devices`), a screen's or one kept after it, given back
// once: by `release`, or by the destructor. The last count's release destroys the device. As with the instance, a
// count taken before the process forked is let go in the child without a release.
class zarn_device_hold {
 public:
  zarn_device_hold() = default;
  zarn_device_hold(const zarn_device_hold&) = delete;
  zarn_device_hold& operator=(const zarn_device_hold&) = delete;
  ~zarn_device_hold() { release(); }

  // The device, shared or made; null, holding nothing, when it cannot be made.
  VkDevice take(zarn_screen* screen);
  // One more count on the device that `other` holds, if any.
  void share(const zarn_device_hold& other);
  void release();

 private:
  VkPhysicalDevice physical_device_ = VK_NULL_HANDLE;
  process_stamp taken_in_;  // when shared, the other hold's
};

// Gives back the counts of the devices that clients keep after their screens (`zarn_keep_device`), which destroys
// those that no screen uses; the records stay their clients'.
void zarn_release_kept_devices();

// The barrier operations chosen at creation: synchronization2 or Vulkan 1.0 forms.
using zarn_buffer_barrier_fn = void (*)(zarn_context* ctx, zarn_resource* res, VkAccessFlags flags,
                                        VkPipelineStageFlags pipeline);
using zarn_image_barrier_fn = void (*)(zarn_context* ctx, zarn_resource* res, VkImageLayout new_layout,
                                       VkAccessFlags flags, VkPipelineStageFlags pipeline);
using zarn_image_barrier_unsync_fn = bool (*)(zarn_context* ctx, zarn_resource* res, VkImageLayout new_layout,
                                              VkAccessFlags flags, VkPipelineStageFlags pipeline);

// The frame debugger's API table, when ZARN_RENDERDOC is set and the library is already in the process.
struct zarn_renderdoc_api;

struct zarn_screen : pipe_screen {
  // Made and destroyed where the caches below are known.
  zarn_screen();
  zarn_screen(const zarn_screen&) = delete;
  ~zarn_screen();

  std::unique_ptr<glsl_type_cache_reference> type_cache;

  // Loader access.
  dynamic_library loader;
  PFN_vkGetInstanceProcAddr get_instance_proc_addr = nullptr;
  PFN_vkGetDeviceProcAddr get_device_proc_addr = nullptr;

  // Modes.
  bool threaded = false;       // contexts may be wrapped by the threaded context
  bool submit_thread = false;  // submissions run on flush_queue
  bool is_cpu = false;         // VK_PHYSICAL_DEVICE_TYPE_CPU
  bool abort_on_hang = false;  // ZARN_HANG_ABORT
  bool frame_marker_open = false;
  bool driver_name_inferred = false;  // most creation failures stay silent

  // Submission. Batch ids are the low 32 bits of the counter, never 0.
  std::atomic<uint64_t> batch_counter = 0;
  std::atomic<uint32_t> last_finished = 0;  // moves forward in wrap order only; readers may see it late
  VkSemaphore timeline = VK_NULL_HANDLE;
  VkFence present_fence = VK_NULL_HANDLE;  // made on demand for presentation
  work_queue flush_queue;                  // "zfq", only with submit_thread

  // Objects shared between contexts.
  simple_mutex copy_context_lock;
  zarn_context* copy_context = nullptr;
  // Tallies and generations, not lifetimes: nothing is destroyed when one reaches zero.
  std::atomic<uint32_t> frame_count = 0;  // end-of-frame flushes
  // Frontend fences are released on any thread while the driver's thread attaches others: this guards every batch
  // fence's tc_fences, and the `fence` of each frontend fence in such a list.
  simple_mutex tc_fences_lock;
  simple_mutex free_batch_states_lock;
  intrusive_list<zarn_batch_state> free_batch_states;
  simple_mutex semaphores_lock;
  std::vector<VkSemaphore> semaphores;          // binary, unsignalled, for reuse
  std::vector<VkSemaphore> sync_fd_semaphores;  // exportable as sync files
  // Generations of storage replacement that other contexts' bindings compare theirs with, and the tally of contexts
  // with a reset callback: not lifetimes.
  std::atomic<uint32_t> buffer_rebind_counter = 0;
  std::atomic<uint32_t> image_rebind_counter = 0;
  std::atomic<uint32_t> robust_ctx_count = 0;
  simple_mutex display_targets_lock;
  std::unordered_map<uintptr_t, kopper_surface_target*> display_targets;  // by X11 window id or Wayland surface
  // Held while a target is made, so that a window gets one; the table's lock stays free for targets that go.
  simple_mutex display_target_creation_lock;
  // Also once the device runs no more of this process's work: one inherited by a forked child, every one at exit.
  std::atomic<bool> device_lost = false;
  // Set at the first submission and at the first swapchain, which register the exit's end of the devices again.
  std::atomic<bool> submitted = false;
  std::atomic<bool> made_swapchain = false;
  int drm_fd = -1;

  std::unique_ptr<slab_parent_pool> transfer_pool;  // transfer objects, 16 per slab

  // Caches.
  struct disk_cache* disk_cache = nullptr;  // owned
  work_queue cache_put_queue;               // "zcq"
  work_queue compile_queue;                 // "zcfq"
  std::atomic<uint64_t> mapped_memory = 0;

  // Object caches keyed by the screen.
  std::vector<zarn_gfx_lib_cache*> library_caches[8];  // by the stage-presence bits of the programs
  simple_mutex library_cache_locks[8];
  // Held shared by a shader's release while it reaches into the caches of the contexts that made its programs, and
  // alone by a context that goes while it marks its programs evicted: a program not evicted has a context to reach.
  std::shared_mutex program_owners_lock;
  std::unique_ptr<zarn_descriptor_layout_caches> descriptor_layouts;
  std::unique_ptr<live_shader_cache> shader_cache;
  uint32_t descriptor_sizes[ZARN_DESCRIPTOR_ALL_TYPES] = {};  // descriptor-buffer sizes by class, in bytes
  uint32_t max_descriptor_size = 0;
  VkDescriptorSetLayout bindless_layout = VK_NULL_HANDLE;
  std::unique_ptr<zarn_bo_allocators> bo_allocators;  // the buffer cache and slabs
  std::unique_ptr<zarn_memory_labels> memory_labels;  // with ZARN_DEBUG mem
  std::atomic<uint32_t> bo_counter = 0;

  // Memory heaps.
  uint8_t heap_map[ZARN_HEAP_COUNT][VK_MAX_MEMORY_TYPES];  // memory-type indices, zarn_no_memory_type beyond count
  uint8_t heap_count[ZARN_HEAP_COUNT] = {};
  bool large_visible_vram = false;  // device-local host-visible memory covers most of the device-local
  uint64_t total_device_memory = 0;
  uint64_t device_memory_clamp = 0;  // 80 % of it
  uint64_t total_system_memory = 0;

  // Vulkan objects.
  VkInstance instance = VK_NULL_HANDLE;  // shared
  zarn_shared_instance* shared_instance = nullptr;
  zarn_instance_hold instance_hold;  // the count on `instance`
  zarn_device_hold device_hold;      // the count on `dev`
  std::unique_ptr<util_idalloc_mt> resource_ids;
  std::unique_ptr<vertex_state_cache> vertex_state_cache;
  VkPhysicalDevice pdev = VK_NULL_HANDLE;
  uint32_t vk_version = 0;     // min of the device's and the loader's
  uint32_t spirv_version = 0;  // 0x10000 to 0x10600

  zarn_device_info info;

  // Computed at creation.
  bool optimal_keys = false;
  bool have_full_ds3 = false;
  bool have_triangle_fans = false;
  bool need_decompose_attrs = false;
  bool need_2D_zs = false;
  bool need_2D_sparse = false;
  bool have_X8_D24_UNORM_PACK32 = false;
  bool have_D24_UNORM_S8_UINT = false;
  bool have_D32_SFLOAT_S8_UINT = false;
  bool host_copy_to_shader_read = false;  // host image copy may write VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
  std::vector<VkImageLayout> host_copy_src_layouts, host_copy_dst_layouts;

  // Queues.
  uint32_t gfx_family = UINT32_MAX;
  uint32_t sparse_family = UINT32_MAX;
  uint32_t gfx_queue_count = 0;
  uint32_t timestamp_valid_bits = 0;
  VkDevice dev = VK_NULL_HANDLE;  // shared
  VkQueue queue = VK_NULL_HANDLE;
  VkQueue sparse_queue = VK_NULL_HANDLE;
  simple_mutex queue_lock;  // around every submit, present, sparse bind and wait-idle
  VkDebugUtilsMessengerEXT debug_utils_messenger = VK_NULL_HANDLE;
  std::atomic<uint32_t> custom_border_color_count = 0;
  uint32_t screen_id = 0;

  struct {
    zarn_renderdoc_api* api = nullptr;
    uint32_t first_frame = 0, last_frame = 0, frame = 0;
    bool capturing = false, capture_all = false;
  } renderdoc;

  std::string renderer;
  std::string vendor;

  // Dispatch tables.
  vk_instance_table vk_instance;
  vk_physical_device_table vk_physical;
  vk_device_table vk;

  zarn_buffer_barrier_fn buffer_barrier = nullptr;
  zarn_image_barrier_fn image_barrier = nullptr;
  zarn_image_barrier_unsync_fn image_barrier_unsync = nullptr;
  uint8_t desc_set_id[ZARN_DESCRIPTOR_ALL_TYPES] = {};  // Vulkan set number of each class
  bool compact_descriptors = false;                     // four sets
  zarn_driconf driconf;
  std::unique_ptr<zarn_format_cache> format_cache;  // by pipe_format, filled on demand
  VkExtent2D sample_location_grid_sizes[7] = {};    // by log2 of the sample count, 1 to 64
  // The rasterisation sample counts whose locations the device takes: listed by it, with a grid.
  VkSampleCountFlags sample_location_counts = 0;
  zarn_workarounds driver_workarounds;
  nir_shader_compiler_options nir_options;  // every zarn shader is built and deserialised with these
};

inline zarn_screen* zarn_screen_of(pipe_screen* screen) { return static_cast<zarn_screen*>(screen); }

// VkDriverId of the layered implementation underneath when there is one, else the device's own.
uint32_t zarn_driverid(const zarn_screen* screen);

// The screen's services.
// The timeline value of a batch id: the latest count of the 64-bit batch counter whose low 32 bits are the id. Ids
// wrap, timeline values only rise.
uint64_t zarn_timeline_value(const zarn_screen* screen, uint32_t batch_id);
// The next batch id, never 0, and its timeline value.
uint64_t zarn_take_batch_id(zarn_screen* screen, uint32_t* id);
bool zarn_screen_timeline_wait(zarn_screen* screen, uint32_t batch_id, uint64_t timeout);
// Moves last_finished forward to `batch_id`, never back, whichever threads note ids at once.
void zarn_screen_note_finished(zarn_screen* screen, uint32_t batch_id);
VkSemaphore zarn_create_semaphore(zarn_screen* screen);
VkSemaphore zarn_create_sync_fd_semaphore(zarn_screen* screen);
VkSemaphore zarn_create_dmabuf_wait_semaphore(zarn_screen* screen, zarn_resource* res);
void zarn_import_semaphore_to_dmabuf(zarn_screen* screen, zarn_resource* res, VkSemaphore semaphore);
zarn_context* zarn_screen_get_copy_context(zarn_screen* screen);  // returns with copy_context_lock held
void zarn_screen_release_copy_context(zarn_screen* screen);
// Whether debug labels go into command buffers and the queue: with debug utils and GPU traces asked for.
bool zarn_debug_labels_enabled();
[[gnu::format(printf, 2, 3)]] bool zarn_screen_debug_marker_begin(zarn_screen* screen, const char* format, ...);
void zarn_screen_debug_marker_end(zarn_screen* screen, bool opened);
void zarn_screen_handle_device_lost(zarn_screen* screen);
void zarn_destroy_screen(pipe_screen* screen);

pipe_screen* zarn_internal_create_screen(const zarn_screen_config* config, int64_t dev_major, int64_t dev_minor,
                                         uint64_t adapter_luid);

// Instance, physical device and logical device.
VkInstance zarn_create_instance(zarn_screen* screen);
VkPhysicalDevice zarn_pick_physical_device(zarn_screen* screen, int64_t dev_major, int64_t dev_minor,
                                           uint64_t adapter_luid);

// "ZARN: <command> failed (<result>)" at error level.
void zarn_log_vk_failure(const char* command, VkResult result);

}  // namespace brelind
