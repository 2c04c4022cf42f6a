// zarn_resource: a pipe_resource with its Vulkan storage. The storage, a zarn_resource_object, is counted apart from
// the resource, so that a resource can take new storage while batches keep the old one alive.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "drivers/zarn/vulkan/vk_declarations.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/interface/external.h"
#include "pipe/interface/resource.h"
#include "util/memory/ref.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

struct kopper_surface_target;
void ref_acquire(const kopper_surface_target* target);
void ref_release(const kopper_surface_target* target);
struct winsys_handle;
struct zarn_bo;
void ref_acquire(const zarn_bo* bo);
void ref_release(const zarn_bo* bo);
struct zarn_buffer_view;
struct zarn_context;
struct zarn_screen;
struct zarn_surface;

inline constexpr uint64_t zarn_invalid_modifier = 0x00FFFFFFFFFFFFFFULL;
inline constexpr uint32_t zarn_no_dt_index = 0xFFFFFFFF;
inline constexpr unsigned zarn_max_copy_box_levels = 16;
inline constexpr unsigned zarn_max_planes = 3;
inline constexpr unsigned zarn_resource_bind_stages = 6;  // the shader stages, compute last

// zarn's own bind flags, above those of the driver interface.
inline constexpr uint32_t ZARN_BIND_DESCRIPTOR = 1u << 27;  // a descriptor buffer
inline constexpr uint32_t ZARN_BIND_MUTABLE = 1u << 28;     // viewable in other formats
inline constexpr uint32_t ZARN_BIND_DMABUF = 1u << 29;      // exportable as a dmabuf
inline constexpr uint32_t ZARN_BIND_TRANSIENT = 1u << 30;   // an attachment whose contents never leave the tile
inline constexpr uint32_t ZARN_BIND_VIDEO = 1u << 31;
// A resource flag of the driver's range: maps always go through a staging copy.
inline constexpr uint32_t ZARN_RESOURCE_FLAG_NO_DIRECT_MAP = PIPE_RESOURCE_FLAG_DRV_PRIV;

// Shared by the resources that show it and the batches that use it; the last reference frees it through its screen.
struct zarn_resource_object {
  reference_count reference;
  zarn_screen* screen = nullptr;

  // Access tracking for barriers. Every context that shares the object records its last access here, which the
  // next barrier of any of them starts from, so the fields that they write are atomic; the last writer wins.
  std::atomic<VkPipelineStageFlags> access_stage = 0;
  std::atomic<VkAccessFlags> access = 0;
  std::atomic<VkPipelineStageFlags> unordered_access_stage = 0;
  std::atomic<VkAccessFlags> unordered_access = 0;
  std::atomic<VkAccessFlags> last_write = 0;
  std::atomic<bool> ordered_access_is_copied = false;
  std::atomic<bool> unordered_read = true;
  std::atomic<bool> unordered_write = true;
  std::atomic<bool> unsync_access = true;       // cleared when a batch uses it
  std::atomic<bool> copies_valid = false;       // set under copy_lock, tested before taking it
  std::atomic<bool> copies_need_reset = false;  // set at an idle reset, cleared under copy_lock

  // The layout that the work handed to the queue so far leaves the image in, and the context whose batch handed over
  // the last of it (0: none yet). Under the screen's queue lock.
  VkImageLayout queue_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  uint64_t queue_owner = 0;

  std::shared_mutex copy_lock;                                 // guards copy_boxes
  std::vector<pipe_box> copy_boxes[zarn_max_copy_box_levels];  // written by transfers since the last reset

  VkBuffer storage_buffer = VK_NULL_HANDLE;  // the same memory with the storage-texel usage

  // The views are changed under view_lock; view_count and view_prune_point may be read without it, for a first
  // test that the lock then repeats.
  simple_mutex view_lock;
  std::vector<uint64_t> views;           // VkImageView or VkBufferView handles destroyed with the object
  std::atomic<uint32_t> view_count = 0;  // views.size()
  uint32_t view_prune_count = 0;
  std::atomic<uint32_t> view_prune_point = 0;  // batch id; 0: none

  union {
    VkBuffer buffer;
    VkImage image;
  };
  VkDeviceAddress device_address = 0;

  // The locations that the depth was rendered at, chained into the next image barrier, which evaluates it there.
  // Kept here: the context that rendered it may be gone by then.
  VkSampleLocationsInfoEXT zs_sample_locations{};  // its locations are zs_sample_location_values
  std::vector<VkSampleLocationEXT> zs_sample_location_values;
  bool sample_locations_need_evaluation = false;

  bool transfer_dst = false;
  bool render_target = false;
  bool is_buffer = false;
  bool exportable = false;

  int handle = -1;  // descriptor of an auxiliary plane object

  uint32_t miptail_commits = 0;  // of a sparse image: how many of its mip tails are backed

  ref<zarn_bo> bo;  // for a display-target image, a private record of its uses

  // Kopper's.
  ref<kopper_surface_target> dt;
  uint32_t dt_index = zarn_no_dt_index;
  uint32_t last_dt_index = zarn_no_dt_index;
  VkSemaphore present_semaphore = VK_NULL_HANDLE;
  bool new_dt = false;
  bool indefinite_acquire = false;

  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t alignment = 0;
  uint64_t create_flags = 0;  // create flags used
  uint64_t vk_usage = 0;      // usage used
  VkFormatFeatureFlags format_features = 0;
  VkFormat image_format = VK_FORMAT_UNDEFINED;  // of a new image; alpha that A8 could not hold is in its emulation's

  uint64_t modifier = zarn_invalid_modifier;
  VkImageAspectFlags modifier_aspect = 0;
  uint32_t plane_offsets[zarn_max_planes] = {};
  uint32_t plane_strides[zarn_max_planes] = {};
  uint32_t plane_count = 0;

  bool host_visible = false;
  bool coherent = false;
  bool auxiliary = false;  // records one extra plane of a multi-plane import; owns no image

  zarn_resource_object() : buffer(VK_NULL_HANDLE) {}
};

struct zarn_resource : pipe_resource {
  zarn_resource() : pipe_resource() { threaded.latest = this; }
  zarn_resource(const zarn_resource&) = delete;
  ~zarn_resource() { tc_resource_fini(this); }

  // What the threaded layer keeps of each resource, where it looks for it: right after the base, as in tc_resource.
  // The buffer id comes from the screen's id allocator, for buffers only.
  tc_resource_state threaded;

  pipe_format internal_format = PIPE_FORMAT_NONE;
  ref<zarn_resource_object> obj;
  uint32_t queue_family = VK_QUEUE_FAMILY_IGNORED;  // VK_QUEUE_FAMILY_FOREIGN_EXT for a dmabuf import

  // Buffers: the range holding defined data. Maps from other threads than the context's extend it, so a context's
  // thread reads it under the lock too.
  uint32_t valid_range_start = 0xFFFFFFFF;
  uint32_t valid_range_end = 0;
  simple_mutex valid_range_lock;
  void* tc_valid_range = nullptr;  // the threaded layer's copy, updated by maps

  // Images.
  bool linear = false;
  bool need_2D = false;  // a 1-D image made as 2-D
  // Contexts that share the image set and test these on their own threads.
  std::atomic<bool> valid = false;
  std::atomic<uint32_t> image_writes =
      0;  // images: every write recorded or mapped, which makes a transient over it stale
  std::atomic<uint8_t> fb_bind_count = 0;  // framebuffer attachments, of every context
  std::atomic<uint16_t> fb_binds = 0;  // framebuffer slots of every context: bit per colour slot, bit 8 depth/stencil
  VkSparseImageMemoryRequirements sparse_requirements{};

  uint32_t vb_bind_mask = 0;
  uint8_t so_bind_count = 0;
  std::atomic<bool> so_valid = false;  // a write mapped on another thread clears it

  VkFormat format = VK_FORMAT_UNDEFINED;
  std::atomic<VkImageLayout> layout = VK_IMAGE_LAYOUT_UNDEFINED;  // left by the last barrier of any context
  std::vector<VkImageLayout> swapchain_layouts;                   // of a display target: one per swapchain image
  VkImageAspectFlags aspect = 0;

  // Where the binding context holds the resource. Sides are graphics then compute; stages are zarn's numbering.
  // `bind_count` counts every binding of a side (stream output on graphics, a resident bindless handle on both),
  // `vb_bind_mask` the vertex-buffer slots and `so_bind_count` the stream-output targets.
  uint16_t bind_count[2] = {};                             // graphics, compute
  uint8_t uniform_count[2] = {};                           // buffers
  uint8_t storage_count[2] = {};                           // buffers
  uint8_t vertex_count = 0;                                // buffers
  uint32_t uniform_slots[zarn_resource_bind_stages] = {};  // buffers
  uint32_t storage_slots[zarn_resource_bind_stages] = {};  // buffers
  uint32_t sampled_slots[zarn_resource_bind_stages] = {};  // slots whose sampler view is of the resource
  uint32_t image_slots[zarn_resource_bind_stages] = {};
  uint16_t sampled_count[2] = {};
  uint16_t image_count[2] = {};
  uint16_t writable_count[2] = {};  // writable storage-buffer or image bindings
  uint16_t bindless_count[2] = {};  // resident texture handles, image handles
  VkPipelineStageFlags bound_stages = 0;
  VkAccessFlags bound_access[2] = {};

  simple_mutex view_cache_lock;
  std::unordered_multimap<uint32_t, zarn_surface*> surface_cache;  // by view-key hash
  std::unordered_multimap<uint32_t, zarn_buffer_view*> bufferview_cache;

  pipe_box damage{};  // the region to present; empty: all
  bool use_damage = false;

  bool copy_box_warned = false;
  bool swapchain = false;  // a window-system image of a display target
  bool dmabuf = false;
  uint32_t dt_stride = 0;

  uint8_t modifier_count = 0;
  std::unique_ptr<uint64_t[]> modifiers;
};

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(zarn_resource, threaded) == offsetof(tc_resource, threaded));
#pragma clang diagnostic pop

// Frees the object's Vulkan storage and views; its last reference calls it.
void zarn_destroy_resource_object(zarn_screen* screen, zarn_resource_object* obj);
void ref_acquire(const zarn_resource_object* obj);
void ref_release(const zarn_resource_object* obj);
// Destroys the first `count` views of the object and keeps the rest; the caller holds its view lock.
void zarn_destroy_object_views(zarn_screen* screen, zarn_resource_object* obj, size_t count);
// Hands a view over to the object, which destroys it once no batch can use it any more.
void zarn_retire_object_view(zarn_resource_object* obj, uint64_t view);

inline zarn_resource* zarn_resource_of(pipe_resource* resource) { return static_cast<zarn_resource*>(resource); }
inline const zarn_resource* zarn_resource_of(const pipe_resource* resource) {
  return static_cast<const zarn_resource*>(resource);
}

// Grows the buffer's range of defined data over [start, end).
inline void zarn_resource_extend_valid_range(zarn_resource* res, uint32_t start, uint32_t end) {
  std::lock_guard guard(res->valid_range_lock);
  res->valid_range_start = std::min(res->valid_range_start, start);
  res->valid_range_end = std::max(res->valid_range_end, end);
}

// Whether [start, end) meets the buffer's range of defined data.
inline bool zarn_resource_valid_range_overlaps(zarn_resource* res, uint32_t start, uint32_t end) {
  std::lock_guard guard(res->valid_range_lock);
  return start < res->valid_range_end && res->valid_range_start < end;
}

// The handle type of a memory object's copy of its handle: an opaque descriptor that resources import.
inline constexpr winsys_handle_type zarn_memobj_handle_type = winsys_handle_type(999);

// Imported memory: a copy of the caller's handle whose descriptor is a duplicate of its own.
struct zarn_memory_object : pipe_memory_object {
  winsys_handle handle;
};

// A buffer whose memory others see keeps no CPU copy of its contents in the threaded layer.
inline void zarn_resource_forbid_cpu_storage(zarn_resource* res) {
  std::free(std::exchange(res->threaded.cpu_storage, nullptr));
  res->threaded.allow_cpu_storage = false;
}

// How memory for a new resource is asked for.
struct zarn_alloc_request {
  const winsys_handle* handle = nullptr;
  VkMemoryPropertyFlags memory_flags = 0;
  uint32_t allocation_flags = 0;  // zarn_alloc_flags
  bool need_dedicated = false;
  bool shared = false;
  uintptr_t host_pointer = 0;  // host pointer to import
  VkExternalMemoryHandleTypeFlagBits import_type = {};
  VkExternalMemoryHandleTypeFlags export_types = 0;
};

enum zarn_alloc_result : uint8_t {
  ZARN_ALLOC_OK = 0,
  ZARN_ALLOC_HOST_POINTER_FAILED = 2,
  ZARN_ALLOC_FAILED = 3,
};

// The resource operations of the screen.
bool zarn_screen_resource_init(zarn_screen* screen);
pipe_resource* zarn_resource_create(pipe_screen* screen, const pipe_resource& templ);
// For a buffer, a list of three values is its memory requirements: size, alignment, memory-type bits.
// A resource presented through the swapchain of the kopper drawable that `loader_data` describes.
pipe_resource* zarn_resource_create_drawable(pipe_screen* screen, const pipe_resource& templ, const void* loader_data);
pipe_resource* zarn_resource_create_with_modifiers(pipe_screen* screen, const pipe_resource& templ,
                                                   std::span<const uint64_t> modifiers);
void zarn_resource_destroy(pipe_screen* screen, pipe_resource* resource);
// A plain buffer of `size` bytes made through the screen's own operation, for the driver's internal use; none when
// that fails.
ref<pipe_resource> zarn_create_buffer(pipe_screen* screen, uint32_t size, uint32_t bind,
                                      pipe_resource_usage usage = PIPE_USAGE_DEFAULT);

// New storage for the template, or none.
// With a handle the storage imports its memory; a handle of a plane beyond the format's own gives an auxiliary object.
// With a host pointer, a buffer's storage is the application's memory there.
ref<zarn_resource_object> zarn_resource_object_create(zarn_screen* screen, const pipe_resource& templ, bool* linear,
                                                      std::span<const uint64_t> modifiers,
                                                      const winsys_handle* handle = nullptr,
                                                      uintptr_t host_pointer = 0);
// Memory for the object's buffer or image, from the heap its flags and the template choose.
zarn_alloc_result zarn_resource_object_alloc_memory(zarn_screen* screen, const pipe_resource& templ,
                                                    VkMemoryRequirements requirements, zarn_resource_object* obj,
                                                    const zarn_alloc_request& request);
// The memory that holds the bo: its own, or its slab's.
VkDeviceMemory zarn_bo_memory(const zarn_bo* bo);
VkDeviceAddress zarn_resource_get_address(zarn_screen* screen, zarn_resource* res);

// Resources in memory that other processes or devices share.
pipe_resource* zarn_resource_from_handle(pipe_screen* screen, const pipe_resource& templ, const winsys_handle& handle,
                                         uint32_t usage);
pipe_memory_object* zarn_memobj_create_from_handle(pipe_screen* screen, const winsys_handle& handle, bool dedicated);
void zarn_memobj_destroy(pipe_screen* screen, pipe_memory_object* memobj);
pipe_resource* zarn_resource_from_memobj(pipe_screen* screen, const pipe_resource& templ, pipe_memory_object* memobj,
                                         uint64_t offset);
// Creation with an optional handle or host pointer to import.
pipe_resource* zarn_resource_create_common(pipe_screen* screen, const pipe_resource& templ, const winsys_handle* handle,
                                           std::span<const uint64_t> modifiers, uintptr_t host_pointer = 0);
// A buffer whose storage is the application's memory at `memory`, which must be aligned as the device imports host
// memory; none otherwise, and for images.
pipe_resource* zarn_resource_from_host_memory(pipe_screen* screen, const pipe_resource& templ, void* memory);

// Handles of the resource's memory, and the layout of its planes.
bool zarn_resource_get_handle(pipe_screen* screen, pipe_context* pipe, pipe_resource* resource, winsys_handle* handle,
                              uint32_t usage);
bool zarn_resource_get_param(pipe_screen* screen, pipe_context* pipe, pipe_resource* resource, unsigned plane,
                             unsigned layer, unsigned level, pipe_resource_param param, uint32_t usage,
                             uint64_t* value);

// New storage with more bind flags, holding a copy of the old storage's contents, made on `ctx`. The old storage is
// kept on failure. The rebinding form also applies the resource's pending clears first and rebinds it everywhere
// after; ensuring mutability makes the resource viewable in other formats.
bool zarn_resource_add_bind(zarn_context* ctx, zarn_resource* res, uint32_t bits);
bool zarn_resource_add_bind_and_rebind(zarn_context* ctx, zarn_resource* res, uint32_t bits);
// An image gains the storage usage, or format-mutable storage, through new storage that keeps its contents; true
// when it has it.
bool zarn_resource_ensure_storage_image(zarn_context* ctx, zarn_resource* res);
bool zarn_resource_ensure_mutable(zarn_context* ctx, zarn_resource* res);

// ZARN_DEBUG mem: counts each live object's bo under a label of its kind and size, and logs the counts.
void zarn_debug_mem_label_add(zarn_resource_object* obj, const pipe_resource& templ, zarn_screen* screen);
void zarn_debug_mem_print_stats(zarn_screen* screen);

}  // namespace brelind
