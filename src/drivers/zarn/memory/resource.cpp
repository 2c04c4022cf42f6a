// Resources and their storage objects: creation of buffers and images, the memory shared by both, destruction, and
// the memory labels of ZARN_DEBUG mem.
#include "drivers/zarn/memory/resource.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/memory/image.h"
#include "drivers/zarn/memory/transfer.h"
#include "drivers/zarn/present/kopper.h"
#include "drivers/zarn/render/clear.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/screen/screen_caps.h"
#include "pipe/auxiliary/transfer_helper.h"
#include "util/debug/log.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"

namespace brelind {

namespace {

// The threaded layer keeps a CPU copy only of buffers below this size.
constexpr uint32_t cpu_storage_limit = 4096;
// Without large visible VRAM, buffers from this size are never mapped directly.
constexpr uint32_t direct_map_limit = 8196;
// Floor for the alignment of every object: zarn_resource_object_alloc_memory raises a smaller
// requirement to it, so a buffer whose requirement is 64 is placed on a multiple of 256.
constexpr uint64_t min_object_alignment = 256;
constexpr uint64_t label_granularity = 4096;
// Size of the stack buffer that label text is formatted into; snprintf cuts longer text off and
// still ends it with a null.
constexpr size_t max_label_length = 4096;

// The usages a buffer gets whatever it was first bound as, so that a later binding of another of
// these kinds needs no new buffer. Storage texel usage is left out on purpose:
// create_buffer_object puts it on a twin buffer.
constexpr VkBufferUsageFlags ordinary_buffer_usage =
    VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT |
    VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
    VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
constexpr VkBufferUsageFlags transform_feedback_usage =
    VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT | VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_COUNTER_BUFFER_BIT_EXT;
// Taken in place of the ordinary usages, not on top of them: a descriptor buffer cannot be bound
// as a vertex, index or uniform buffer.
constexpr VkBufferUsageFlags descriptor_buffer_usage =
    VK_BUFFER_USAGE_SAMPLER_DESCRIPTOR_BUFFER_BIT_EXT | VK_BUFFER_USAGE_RESOURCE_DESCRIPTOR_BUFFER_BIT_EXT;

// Rounds up to a multiple of any nonzero alignment, not only a power of two: 5000 with 4096 gives
// (5000 + 4095) / 4096 = 2 units, so 8192. Zero would divide by zero, and a value within one
// alignment of the 64-bit limit would wrap.
uint64_t align_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The first wish for a buffer's memory, from how it will be used.
// zarn_resource_object_alloc_memory adds to these flags and may still end in another heap, so the
// properties of the memory must be read from the object afterwards, never from here.
VkMemoryPropertyFlags buffer_memory_flags(pipe_resource_usage usage) {
  switch (usage) {
    case PIPE_USAGE_STAGING:
      return VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
             VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    // No cached bit, so host_heap sends stream buffers to the coherent heap, while staging
    // buffers, which name it, go to the cached one.
    case PIPE_USAGE_STREAM: return VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    case PIPE_USAGE_IMMUTABLE: return VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    default: return VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  }
}

// Only the cached bit decides; the coherent bit in the flags is not looked at, since the coherent
// heap is the answer for everything that did not ask for caching.
zarn_heap host_heap(VkMemoryPropertyFlags flags) {
  return flags & VK_MEMORY_PROPERTY_HOST_CACHED_BIT ? ZARN_HEAP_HOST_VISIBLE_CACHED : ZARN_HEAP_HOST_VISIBLE_COHERENT;
}

// Picks the heap by the first rule that fits: sparse, then imported host memory, then the wished
// properties. A coherent map overrides device locality: a default buffer, device local and host
// visible, goes to ZARN_HEAP_DEVICE_LOCAL_VISIBLE, but with PIPE_RESOURCE_FLAG_MAP_COHERENT it
// goes to a host heap.
zarn_heap heap_for(const pipe_resource& templ, VkMemoryPropertyFlags flags, const zarn_alloc_request& request) {
  if (templ.flags & PIPE_RESOURCE_FLAG_SPARSE) return ZARN_HEAP_DEVICE_LOCAL_SPARSE;
  if (request.host_pointer) return host_heap(flags);
  const bool coherent_map = templ.flags & PIPE_RESOURCE_FLAG_MAP_COHERENT;
  const bool local = flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  const bool visible = flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  if (local && visible) return coherent_map ? host_heap(flags) : ZARN_HEAP_DEVICE_LOCAL_VISIBLE;
  if (local) return coherent_map ? host_heap(flags) : ZARN_HEAP_DEVICE_LOCAL;
  return host_heap(flags);
}

// Bit n of type_bits stands for memory type n, as in VkMemoryRequirements. A heap may hold several
// types, and one match is enough: with type_bits 0b0110, a heap that maps to types 0 and 2 is
// allowed through type 2.
bool heap_allows(const zarn_screen* screen, zarn_heap heap, uint32_t type_bits) {
  for (unsigned i = 0; i < screen->heap_count[heap]; i++)
    if (type_bits & (1u << screen->heap_map[heap][i])) return true;
  return false;
}

// Tries the heap's memory types in their listed order and returns the first allocation that
// succeeds, so the order in heap_map is one of preference. The result is null both when no type is
// permitted and when each permitted one failed; the caller treats the two alike.
ref<zarn_bo> create_from_heap(zarn_screen* screen, zarn_heap heap, uint64_t size, uint64_t alignment,
                              uint32_t type_bits, unsigned flags, const void* chain) {
  for (unsigned i = 0; i < screen->heap_count[heap]; i++) {
    const unsigned type = screen->heap_map[heap][i];
    if (!(type_bits & (1u << type))) continue;
    if (ref<zarn_bo> bo = zarn_bo_create(screen, size, uint32_t(alignment), heap, flags, type, chain)) return bo;
  }
  return nullptr;
}

// Clears the handles after destroying them, so a second call finds nothing to do. The error paths
// of create_buffer_object rely on this: they may run with only one of the two buffers made, and
// the object itself is freed by the caller.
void destroy_buffers(zarn_screen* screen, zarn_resource_object* obj) {
  auto destroy = VK_CALL(screen->vk, vkDestroyBuffer);
  if (obj->buffer) destroy(screen->dev, obj->buffer, nullptr);
  if (obj->storage_buffer) destroy(screen->dev, obj->storage_buffer, nullptr);
  obj->buffer = VK_NULL_HANDLE;
  obj->storage_buffer = VK_NULL_HANDLE;
}

// Takes the object's bo out of the label statistics. It must run while obj->bo is still held,
// because the label and the size are read from the bo; without labels, without a bo or with an
// unlabelled bo it does nothing.
void release_label(zarn_screen* screen, zarn_resource_object* obj) {
  if (!screen->memory_labels || !obj->bo || !obj->bo->label) return;
  std::lock_guard guard(screen->memory_labels->lock);
  auto& labels = screen->memory_labels->labels;
  auto found = labels.find(obj->bo->label);
  if (found == labels.end()) return;
  found->second.total -= align_up(obj->bo->size, label_granularity);
  // The bo's label points into the text of this map entry. Once the last user is gone the entry
  // goes too, and the pointer is cleared so that it cannot be followed afterwards.
  if (--found->second.count == 0) labels.erase(found);
  obj->bo->label = nullptr;
}

// Usage of the main buffer. The same function answers for the import probe in
// zarn_screen_resource_init, so a usage added here is also asked of the device before pinned
// memory is offered.
VkBufferUsageFlags buffer_usage(const zarn_screen* screen, const pipe_resource& templ) {
  VkBufferUsageFlags usage = 0;
  if (templ.bind & ZARN_BIND_DESCRIPTOR) {
    usage = descriptor_buffer_usage;
  } else {
    usage = ordinary_buffer_usage;
    if (screen->info.have_EXT_transform_feedback) usage |= transform_feedback_usage;
  }
  // zarn_resource_get_address may only ask for the address of a buffer that was created with this
  // usage.
  if (screen->info.have_KHR_buffer_device_address) usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
  // With this bind the main buffer carries the storage texel usage itself, and
  // create_buffer_object then makes no twin.
  if (templ.bind & PIPE_BIND_SHADER_IMAGE) usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
  if (templ.bind & PIPE_BIND_QUERY_BUFFER) usage |= VK_BUFFER_USAGE_CONDITIONAL_RENDERING_BIT_EXT;
  return usage;
}

// Whether buffers of this usage, and their storage twins, may be bound to imported host memory.
bool host_memory_importable(zarn_screen* screen, VkBufferUsageFlags usage) {
  const auto query = VK_CALL(screen->vk_physical, vkGetPhysicalDeviceExternalBufferProperties);
  if (!query) return false;
  constexpr VkExternalMemoryHandleTypeFlagBits host = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  // Both the main buffer and its twin get bound to the same memory, so one refusal is enough to
  // rule the import out.
  for (VkBufferUsageFlags asked : {usage, usage | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT}) {
    const VkPhysicalDeviceExternalBufferInfo info{
        .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_BUFFER_INFO, .usage = asked, .handleType = host};
    VkExternalBufferProperties props{.sType = VK_STRUCTURE_TYPE_EXTERNAL_BUFFER_PROPERTIES};
    query(screen->pdev, &info, &props);
    const VkExternalMemoryProperties& memory = props.externalMemoryProperties;
    if (!(memory.externalMemoryFeatures & VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT) ||
        !(memory.compatibleHandleTypes & host))
      return false;
  }
  return true;
}

// Makes the main buffer and, where needed, its storage twin, allocates one piece of memory and
// binds both to it. On failure it destroys what it made and leaves the object without handles, for
// the caller to free. A requirements override holds size, alignment and memory type bits, in that
// order.
bool create_buffer_object(zarn_screen* screen, zarn_resource_object* obj, const pipe_resource& templ,
                          const zarn_alloc_request& base_request, const uint64_t* requirements_override) {
  // The device refuses a buffer larger than it names.
  if (templ.width0 > zarn_max_buffer_size(screen)) return false;
  VkBufferCreateInfo info{
      .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
      .size = templ.width0,
      .usage = buffer_usage(screen, templ),
      .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
  };
  const bool descriptor_buffer = templ.bind & ZARN_BIND_DESCRIPTOR;
  // Checked before anything is created, so a refusal here leaves nothing to undo.
  if (base_request.host_pointer && !host_memory_importable(screen, info.usage)) return false;
  if (templ.flags & PIPE_RESOURCE_FLAG_SPARSE)
    info.flags = VK_BUFFER_CREATE_SPARSE_BINDING_BIT | VK_BUFFER_CREATE_SPARSE_RESIDENCY_BIT;

  // Declared outside the condition below because the create info, and the copy of it used for the
  // twin, keep a pointer to it until both create calls are done.
  VkExternalMemoryBufferCreateInfo external{
      .sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO,
      .handleTypes = base_request.export_types,
  };
  // Vulkan wants a buffer that is to be bound to external memory to name the handle types at
  // creation. A host pointer counts too, since it sets import_type.
  if (base_request.import_type || base_request.shared) info.pNext = &external;

  auto create = VK_CALL(screen->vk, vkCreateBuffer);
  if (create(screen->dev, &info, nullptr, &obj->buffer) != VK_SUCCESS) {
    log_level(log_severity::error, "VORL", "ZARN: vkCreateBuffer failed");
    obj->buffer = VK_NULL_HANDLE;
    return false;
  }
  // The twin is the same buffer with storage texel usage added, so that the main buffer need not
  // carry that usage. Descriptor buffers have no need of one, and a buffer made with
  // PIPE_BIND_SHADER_IMAGE already has the usage. Sparse buffers fall under the latter, as
  // zarn_resource_create_common adds that bind for them.
  if (!descriptor_buffer && !(templ.bind & PIPE_BIND_SHADER_IMAGE)) {
    VkBufferCreateInfo storage = info;
    storage.usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
    if (create(screen->dev, &storage, nullptr, &obj->storage_buffer) != VK_SUCCESS) {
      log_level(log_severity::error, "VORL", "ZARN: vkCreateBuffer failed");
      obj->storage_buffer = VK_NULL_HANDLE;
      destroy_buffers(screen, obj);
      return false;
    }
  }

  VkMemoryRequirements requirements{};
  // The override replaces the device's answer as a whole. For example {65536, 256, 7} asks for
  // 65536 bytes at a multiple of 256 from memory type 0, 1 or 2.
  if (requirements_override) {
    requirements = {.size = requirements_override[0],
                    .alignment = requirements_override[1],
                    .memoryTypeBits = uint32_t(requirements_override[2])};
  } else {
    VK_CALL(screen->vk, vkGetBufferMemoryRequirements)(screen->dev, obj->buffer, &requirements);
  }

  zarn_alloc_request request = base_request;
  request.memory_flags = buffer_memory_flags(templ.usage);
  // Must be set before the allocation below, which reads it to choose the alignment and to decide
  // whether an image handle goes into a dedicated allocation.
  obj->is_buffer = true;
  obj->transfer_dst = true;
  obj->create_flags = info.flags;
  // Records the main buffer's usage only; the twin's extra storage texel bit does not show here.
  obj->vk_usage = info.usage;
  if (zarn_resource_object_alloc_memory(screen, templ, requirements, obj, request) != ZARN_ALLOC_OK) {
    destroy_buffers(screen, obj);
    return false;
  }
  // A sparse buffer is not bound as a whole. It gets its memory by commitment, page by page, so it
  // stays without any backing at this point.
  if (templ.flags & PIPE_RESOURCE_FLAG_SPARSE) return true;

  auto bind = VK_CALL(screen->vk, vkBindBufferMemory);
  VkDeviceMemory memory = zarn_bo_memory(obj->bo.get());
  // Held over both binds, since suballocated buffers share one VkDeviceMemory and Vulkan leaves it
  // to the caller to keep other threads from using it meanwhile. The error path lets go of it
  // before it drops the bo, so that the lock does not outlast what it was taken from.
  std::unique_lock memory_lock = zarn_bo_lock_memory(obj->bo.get());
  // Both buffers are bound at the same offset, so they are two views of the same bytes and a write
  // through one is seen through the other.
  if (bind(screen->dev, obj->buffer, memory, obj->offset) != VK_SUCCESS ||
      (obj->storage_buffer && bind(screen->dev, obj->storage_buffer, memory, obj->offset) != VK_SUCCESS)) {
    memory_lock.unlock();
    log_level(log_severity::error, "VORL", "ZARN: vkBindBufferMemory failed");
    // The label has to go first, as it is found through the bo that the next line drops.
    release_label(screen, obj);
    obj->bo.reset();
    destroy_buffers(screen, obj);
    return false;
  }
  return true;
}

// Frees the record alone. Vulkan handles, descriptors and labels must already be gone or never
// have been made; zarn_destroy_resource_object is the way for an object that still has them.
void free_object(zarn_resource_object* obj) { const std::unique_ptr<zarn_resource_object> owned(obj); }

// A display target's record of its uses holds no memory: its last reference frees it.
void free_uses_record(zarn_screen*, zarn_bo* bo) { const std::unique_ptr<zarn_bo> owned(bo); }
// Static and constant because each display target's bo keeps a pointer to it until its last
// reference is gone.
constexpr zarn_bo_ops uses_record_ops{.destroy = free_uses_record};

// An extra plane of a multi-plane import keeps the plane's descriptor and layout for the main plane's import.
bool record_auxiliary_plane(zarn_resource_object* obj, const winsys_handle& handle) {
  // The memory-plane aspects and the layout arrays reach only so far.
  if (handle.plane >= zarn_max_planes) return false;
  // The caller keeps its own descriptor; this duplicate belongs to the object and is closed in
  // zarn_destroy_resource_object.
  obj->handle = fcntl(int(handle.handle), F_DUPFD_CLOEXEC, 0);
  if (obj->handle < 0) {
    log_level(log_severity::error, "VORL", "ZARN: failed to dup dmabuf fd: %s\n", std::strerror(errno));
    return false;
  }
  obj->auxiliary = true;
  obj->modifier = handle.modifier;
  // The memory plane aspects are consecutive bits, so the plane number is the shift: plane 2 turns
  // 0x80 into 0x200, which is the aspect of memory plane 2.
  obj->modifier_aspect = VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT << handle.plane;
  obj->plane_offsets[handle.plane] = handle.offset;
  obj->plane_strides[handle.plane] = handle.stride;
  return true;
}

// How the image's pages and mip tail lie, which commitment follows. A device that reports none leaves them zero, and
// commits then fail.
void read_sparse_requirements(zarn_screen* screen, zarn_resource* res) {
  // Room for one entry: an image with separate requirements for several aspects reports only its
  // first here. The call writes back how many it stored, and zero means that the structure holds
  // nothing usable.
  uint32_t count = 1;
  VK_CALL(screen->vk, vkGetImageSparseMemoryRequirements)(screen->dev, res->obj->image, &count,
                                                          &res->sparse_requirements);
  if (!count) res->sparse_requirements = {};
  // Without a mip tail its first level lies past the last.
  res->nr_sparse_levels =
      uint8_t(std::min<uint32_t>(res->sparse_requirements.imageMipTailFirstLod, res->last_level + 1u));
}

}  // namespace

// A bo cut from a slab has no VkDeviceMemory of its own; the slab's real bo holds it. Binding such
// a bo therefore also needs the bo's offset.
VkDeviceMemory zarn_bo_memory(const zarn_bo* bo) { return bo->slab.real ? bo->slab.real->memory : bo->memory; }

// Turns requirements and request into a bo: it settles the property flags, picks a heap, builds
// the chain of Vulkan structures for dedicated, exported or imported memory, then tries the heap
// and its fallbacks. On success the object holds the bo, offset, size and the properties of the
// memory it really got. On failure obj->bo is unset and the image or buffers stay the caller's to
// destroy.
zarn_alloc_result zarn_resource_object_alloc_memory(zarn_screen* screen, const pipe_resource& templ,
                                                    VkMemoryRequirements requirements, zarn_resource_object* obj,
                                                    const zarn_alloc_request& request) {
  VkMemoryPropertyFlags flags = request.memory_flags;
  if ((templ.flags & PIPE_RESOURCE_FLAG_MAP_COHERENT) || templ.usage == PIPE_USAGE_DYNAMIC)
    flags |= VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  else if (templ.usage == PIPE_USAGE_STAGING && !(flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT))
    flags |= VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  if (templ.bind & ZARN_BIND_TRANSIENT) flags |= VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT;

  // Imported host memory fits only the memory types that the device names for this very pointer,
  // so the type bits are narrowed to those both sides accept. The size grows as well: a
  // requirement of 5000 bytes with an import unit of 4096 becomes 8192.
  if (request.host_pointer) {
    VkMemoryHostPointerPropertiesEXT host{.sType = VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT};
    auto query = VK_CALL(screen->vk, vkGetMemoryHostPointerPropertiesEXT);
    if (!query || query(screen->dev, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT,
                        reinterpret_cast<const void*>(request.host_pointer), &host) != VK_SUCCESS) {
      log_level(log_severity::error, "VORL", "ZARN: vkGetMemoryHostPointerPropertiesEXT failed");
      // A result of its own, apart from ZARN_ALLOC_FAILED, because no allocation was tried.
      return ZARN_ALLOC_HOST_POINTER_FAILED;
    }
    requirements.memoryTypeBits &= host.memoryTypeBits;
    // An import covers whole units of the device's alignment, which the caller's aligned pointer starts.
    requirements.size =
        align_up(requirements.size, screen->info.EXT_external_memory_host_props.minImportedHostPointerAlignment);
    flags &= ~VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  }

  const unsigned sparse = templ.flags & PIPE_RESOURCE_FLAG_SPARSE ? ZARN_ALLOC_SPARSE : 0;
  // Has to come after the flags are final, since it reads them for the choice.
  zarn_heap heap = heap_for(templ, flags, request);

  // Innermost first.
  const void* chain = nullptr;
  // These structures live until the end of the function because the chain points at them through
  // both allocation attempts. Each one takes the chain as it stands at its declaration, so the
  // line that links one in must stay ahead of the declaration of the next.
  VkMemoryDedicatedAllocateInfo dedicated{
      .sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO,
      .image = obj->is_buffer ? VK_NULL_HANDLE : obj->image,
  };
  if (screen->info.have_KHR_dedicated_allocation && request.need_dedicated) chain = &dedicated;
  VkExportMemoryAllocateInfo export_info{
      .sType = VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO,
      .pNext = chain,
      .handleTypes = request.export_types,
  };
  // Sets exportable, which zarn_resource_create_common and zarn_resource_add_bind turn into
  // ZARN_BIND_DMABUF on the resource.
  if ((templ.bind & ZARN_BIND_VIDEO) || ((templ.bind & PIPE_BIND_SHARED) && request.shared) ||
      (templ.bind & ZARN_BIND_DMABUF)) {
    chain = &export_info;
    obj->exportable = true;
  }
  // An import that succeeds owns the descriptor it is given; one that fails leaves it to us.
  VkImportMemoryFdInfoKHR fd_import{
      .sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR,
      .pNext = chain,
      .handleType = request.import_type,
      .fd = -1,
  };
  // A duplicate is imported, so the descriptor in the caller's handle stays open and usable
  // whatever happens here.
  if (request.handle) {
    fd_import.fd = fcntl(int(request.handle->handle), F_DUPFD_CLOEXEC, 0);
    if (fd_import.fd < 0) {
      log_level(log_severity::error, "VORL", "ZARN: failed to dup dmabuf fd: %s\n", std::strerror(errno));
      return ZARN_ALLOC_FAILED;
    }
    chain = &fd_import;
  }
  VkImportMemoryHostPointerInfoEXT host_import{
      .sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT,
      .pNext = chain,
      .handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT,
      .pHostPointer = reinterpret_cast<void*>(request.host_pointer),
  };
  if (request.host_pointer) chain = &host_import;
  // Whatever is in the chain speaks of one whole VkDeviceMemory: dedicated, exported or imported.
  // Such memory must not be a piece of a slab shared with other objects, so any chain turns
  // suballocation off.
  const unsigned alloc_flags = sparse | (chain ? ZARN_ALLOC_NO_SUBALLOC : 0);

  // The strictest of the limits wins: a requirement of 64 gives 256, and for a staging buffer on a
  // device with a minMemoryMapAlignment of 4096 it gives 4096.
  uint64_t alignment = std::max<uint64_t>(requirements.alignment, min_object_alignment);
  if (templ.usage == PIPE_USAGE_STAGING && obj->is_buffer)
    alignment = std::max<uint64_t>(alignment, screen->info.props.limits.minMemoryMapAlignment);
  obj->alignment = alignment;

  // When the requirements permit no type of the chosen heap, the wish that can be given up is
  // dropped: host visibility for device memory, caching for host memory. Other heaps have no
  // substitute, and the attempt below then finds no type and fails.
  if (!heap_allows(screen, heap, requirements.memoryTypeBits)) {
    if (heap == ZARN_HEAP_DEVICE_LOCAL_VISIBLE) heap = ZARN_HEAP_DEVICE_LOCAL;
    if (heap == ZARN_HEAP_HOST_VISIBLE_CACHED) heap = ZARN_HEAP_HOST_VISIBLE_COHERENT;
  }
  ref<zarn_bo> bo =
      create_from_heap(screen, heap, requirements.size, alignment, requirements.memoryTypeBits, alloc_flags, chain);
  // Reached only when the visible heap had a permitted type but no room. A heap already changed to
  // ZARN_HEAP_DEVICE_LOCAL above gets no second try.
  if (!bo && heap == ZARN_HEAP_DEVICE_LOCAL_VISIBLE) {
    // A small visible heap runs out first: host memory serves what is written often, device memory the rest.
    const bool written_often = (templ.flags & PIPE_RESOURCE_FLAG_MAP_COHERENT) || templ.usage == PIPE_USAGE_DYNAMIC;
    heap = written_often ? ZARN_HEAP_HOST_VISIBLE_COHERENT : ZARN_HEAP_DEVICE_LOCAL;
    bo = create_from_heap(screen, heap, requirements.size, alignment, requirements.memoryTypeBits, alloc_flags, chain);
  }
  if (!bo) {
    // No bo was made, so the duplicate is still ours to close; -1 means there was no descriptor to
    // import.
    if (fd_import.fd >= 0) close(fd_import.fd);
    if (screen->memory_labels) zarn_debug_mem_print_stats(screen);
    return ZARN_ALLOC_FAILED;
  }
  obj->bo = bo;
  // A sparse bo has no placement of its own to read back, so the object takes its size from the
  // template and keeps its default offset and mapping properties.
  if (sparse) {
    obj->size = templ.width0;
  } else {
    obj->offset = bo->offset;
    obj->size = bo->slab.real ? bo->slab.real->size : bo->size;
    // Read from the memory type that was really used, not from the wished flags, which the
    // fallbacks above may have given up. zarn_resource_create_common looks at host_visible to
    // decide whether direct maps are possible.
    const VkMemoryPropertyFlags type = screen->info.mem_props.memoryTypes[bo->placement].propertyFlags;
    obj->coherent = type & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    obj->host_visible = type & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  }
  if (screen->memory_labels) zarn_debug_mem_label_add(obj, templ, screen);
  return ZARN_ALLOC_OK;
}

// Makes the storage behind a resource and returns the first reference to it, or null with
// everything released. Here the handle, host pointer and binds are turned into handle types; the
// buffer or image path then creates, allocates and binds. The resource's own state, such as layout
// and valid range, is left to the caller.
ref<zarn_resource_object> zarn_resource_object_create(zarn_screen* screen, const pipe_resource& templ, bool* linear,
                                                      std::span<const uint64_t> modifiers, const winsys_handle* handle,
                                                      uintptr_t host_pointer) {
  if (host_pointer && templ.target != PIPE_BUFFER) return nullptr;
  auto* obj = new (std::nothrow) zarn_resource_object;
  if (!obj) return nullptr;
  obj->screen = screen;
  obj->plane_count = 1;
  // A plane that the format itself does not have carries extra data of the tiling and gets no
  // image. With a one-plane format, plane 1 ends here; with a two-plane format it goes on as an
  // ordinary image. The lower bound of one keeps plane 0 out of this path for a format that
  // reports no planes.
  if (handle && templ.target != PIPE_BUFFER && handle->plane >= std::max(1u, format_plane_count(templ.format))) {
    if (!record_auxiliary_plane(obj, *handle)) {
      free_object(obj);
      return nullptr;
    }
    return ref<zarn_resource_object>::adopt(obj);
  }
  zarn_alloc_request request;
  request.handle = handle;
  request.export_types = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
  request.shared = templ.bind & PIPE_BIND_SHARED;
  if (host_pointer) {
    request.host_pointer = host_pointer;
    request.import_type = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    request.export_types = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
  } else if (handle && handle->type == zarn_memobj_handle_type) {
    // Memory objects carry this type since zarn_memobj_create_from_handle set it; their memory
    // comes as an opaque descriptor, not as a dmabuf, so the dmabuf extension is not needed.
    request.import_type = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
  } else if (handle || (templ.bind & (ZARN_BIND_DMABUF | ZARN_BIND_VIDEO))) {
    if (!screen->info.have_EXT_external_memory_dma_buf) {
      free_object(obj);
      return nullptr;
    }
    // Set even when there is no handle: create_buffer_object reads it as the sign to name external
    // handle types, while the allocation imports only if request.handle is set.
    request.import_type = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
    request.export_types |= VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
  }
  // Shared resources can leave as a dmabuf where the device knows them. A host pointer is excluded
  // so that its own handle type stays the only one.
  if ((templ.bind & PIPE_BIND_SHARED) && screen->info.have_EXT_external_memory_dma_buf && !host_pointer)
    request.export_types |= VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;

  if (templ.target == PIPE_BUFFER) {
    // A modifier list given for a buffer carries its memory requirements.
    if (!create_buffer_object(screen, obj, templ, request, modifiers.size() >= 3 ? modifiers.data() : nullptr)) {
      free_object(obj);
      return nullptr;
    }
  } else {
    switch (zarn_image_object_init(screen, obj, templ, linear, modifiers, request)) {
      case ZARN_IMAGE_CREATED: break;
      // Two ways of giving up: before memory was allocated, freeing the record is enough; the
      // later failures go through full destruction, which also takes the image, the bo and its
      // label and copes with a bo that was never set.
      case ZARN_IMAGE_FAILED: free_object(obj); return nullptr;
      case ZARN_IMAGE_NO_MEMORY:
      case ZARN_IMAGE_BIND_FAILED: zarn_destroy_resource_object(screen, obj); return nullptr;
    }
  }
  const unsigned levels = templ.target == PIPE_BUFFER ? 1 : templ.last_level + 1u;
  for (unsigned level = 0; level < std::min(levels, zarn_max_copy_box_levels); level++) obj->copy_boxes[level].clear();
  return ref<zarn_resource_object>::adopt(obj);
}

void ref_acquire(const zarn_resource_object* obj) { obj->reference.acquire(); }

// The last release destroys the object through its own screen pointer, which is why every creator
// sets obj->screen before it hands out a reference.
void ref_release(const zarn_resource_object* obj) {
  if (obj->reference.release()) zarn_destroy_resource_object(obj->screen, const_cast<zarn_resource_object*>(obj));
}

// Ends an object of one of three kinds: a display target, an auxiliary plane that only holds a
// descriptor, or ordinary storage with its buffers or image. Views go first in all cases, as they
// were made from the handles destroyed below.
void zarn_destroy_resource_object(zarn_screen* screen, zarn_resource_object* obj) {
  zarn_destroy_object_views(screen, obj, obj->views.size());
  if (obj->dt) {
    // The swapchain owns the images; the record of the object's uses is its own.
    obj->bo.reset();
    obj->dt.reset();
    free_object(obj);
    return;
  }
  // An auxiliary plane has neither image nor bo, so its duplicated descriptor is all there is to
  // give back.
  if (obj->auxiliary) {
    close(obj->handle);
    free_object(obj);
    return;
  }
  // Needs the bo, so it comes before the reset further down.
  release_label(screen, obj);
  if (obj->is_buffer)
    destroy_buffers(screen, obj);
  else if (obj->image)
    VK_CALL(screen->vk, vkDestroyImage)(screen->dev, obj->image, nullptr);
  // The memory is let go only after the buffers or the image bound to it are destroyed.
  obj->bo.reset();
  free_object(obj);
}

// Counts the object under a text made from its shape, so that all objects of the same shape share
// one entry. Sizes are rounded up to whole KiB: a buffer of 1500 bytes gives (1500 + 1023) / 1024
// = 2, hence BUF(2). Callers check screen->memory_labels first, as it is used here without a test.
void zarn_debug_mem_label_add(zarn_resource_object* obj, const pipe_resource& templ, zarn_screen* screen) {
  char text[max_label_length];
  if (templ.target == PIPE_BUFFER) {
    const size_t kib = (size_t(templ.width0) + 1023) / 1024;
    // The bind is compared as a whole, so a staging buffer with any further bind is labelled as a
    // plain buffer.
    const bool query_buffer = templ.usage == PIPE_USAGE_STAGING && templ.bind == PIPE_BIND_QUERY_BUFFER;
    std::snprintf(text, sizeof text, query_buffer ? "QBO(%zu)" : "BUF(%zu)", kib);
  } else {
    const char* name = templ.format != PIPE_FORMAT_NONE ? format_short_name(templ.format) : nullptr;
    std::snprintf(text, sizeof text, "IMG(%s:%ux%ux%u)", name ? name : "???", unsigned(templ.width0),
                  unsigned(templ.height0), unsigned(templ.depth0));
  }
  std::lock_guard guard(screen->memory_labels->lock);
  // Finds the entry of an earlier object with the same text or starts a fresh one.
  auto [entry, added] = screen->memory_labels->labels.try_emplace(text);
  entry->second.count++;
  entry->second.total += align_up(obj->size, label_granularity);
  // Borrows the text of the map's key instead of copying it; release_label clears the pointer when
  // it gives the entry up.
  obj->bo->label = entry->first.c_str();
}

// Logs the labels by rising count, so the most numerous come last, then the sum. It takes the
// label lock itself, so it must not be called with that lock held.
void zarn_debug_mem_print_stats(zarn_screen* screen) {
  std::vector<std::pair<std::string, zarn_memory_label>> entries;
  {
    // The entries are copied under the lock; sorting and logging then run without it and do not
    // hold up threads that allocate.
    std::lock_guard guard(screen->memory_labels->lock);
    entries.assign(screen->memory_labels->labels.begin(), screen->memory_labels->labels.end());
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.second.count < b.second.count; });
  int32_t count = 0;
  uint64_t total = 0;
  for (const auto& [text, label] : entries) {
    log_level(log_severity::info, "VORL", "%30s: %4d bos, %lld kb\n", text.c_str(), label.count,
              static_cast<long long>(label.total / 1024));
    count += label.count;
    total += label.total;
  }
  // The sum is rounded up to whole MiB: 1572864 bytes are 1536 KiB, and (1536 + 1023) / 1024 gives
  // 2.
  log_level(log_severity::info, "VORL", "submitted %d bos (%d MB)\n", count, int((total / 1024 + 1023) / 1024));
}

// The common path of plain creation, creation with modifiers, descriptor and memory object imports
// and host memory. It fills the resource from the template, has zarn_resource_object_create make
// the storage, then sets the state that depends on what the storage turned out to be. Once the
// storage exists nothing fails any more; before that, an early return frees the resource.
pipe_resource* zarn_resource_create_common(pipe_screen* pscreen, const pipe_resource& templ,
                                           const winsys_handle* handle, std::span<const uint64_t> modifiers,
                                           uintptr_t host_pointer) {
  zarn_screen* screen = zarn_screen_of(pscreen);
  auto owned = std::unique_ptr<zarn_resource>(new (std::nothrow) zarn_resource);
  if (!owned) {
    log_level(log_severity::error, "VORL", "ZARN: failed to allocate res!");
    return nullptr;
  }
  zarn_resource* res = owned.get();
  if (!modifiers.empty() && templ.target != PIPE_BUFFER && screen->info.have_EXT_image_drm_format_modifier) {
    // A copy of the caller's list, kept because zarn_resource_add_bind needs it again when it
    // makes new storage.
    res->modifiers.reset(new (std::nothrow) uint64_t[modifiers.size()]);
    if (!res->modifiers) return nullptr;
    std::copy(modifiers.begin(), modifiers.end(), res->modifiers.get());
    res->modifier_count = uint8_t(modifiers.size());
  }
  // Overwrites only the pipe_resource part, so the modifiers stored above survive. The template's
  // reference count, screen and next pointer come along with it and are therefore set anew.
  static_cast<pipe_resource&>(*res) = templ;
  res->reference.reset(1);
  res->screen = pscreen;
  res->next = nullptr;
  // The threaded context's own rules apply too: no copy of a buffer that is mapped persistently, whose pointer must
  // stay where it points whatever the buffer is bound as, nor of a sparse one or one that refuses it.
  tc_resource_init(res,
                   templ.target == PIPE_BUFFER && templ.usage != PIPE_USAGE_STREAM && templ.width0 < cpu_storage_limit);
  res->internal_format = templ.format;

  // The storage is made from this copy, so the extra bind shapes the image or buffer without
  // changing the template's fields in the resource. Multisampled sparse resources get it only
  // where the device can store to multisampled images.
  pipe_resource working = templ;
  if ((templ.flags & PIPE_RESOURCE_FLAG_SPARSE) &&
      (templ.nr_samples < 2 || screen->info.feats.features.shaderStorageImageMultisample))
    working.bind |= PIPE_BIND_SHADER_IMAGE;
  bool linear = false;
  // A buffer's modifier list is its memory requirements, not a list of tilings.
  const std::span<const uint64_t> object_modifiers =
      templ.target == PIPE_BUFFER ? modifiers : std::span<const uint64_t>(res->modifiers.get(), res->modifier_count);
  res->obj = zarn_resource_object_create(screen, working, &linear, object_modifiers, handle, host_pointer);
  if (!res->obj) return nullptr;

  if (templ.target != PIPE_BUFFER) {
    res->queue_family = VK_QUEUE_FAMILY_IGNORED;
    if (templ.flags & PIPE_RESOURCE_FLAG_SPARSE) {
      res->bind |= PIPE_BIND_SHADER_IMAGE;
      read_sparse_requirements(screen, res);
    }
    // The image code may have settled on a format of its own; only when it recorded none does the
    // usual translation of the template's format apply.
    res->format = res->obj->image_format ? res->obj->image_format : zarn_get_format(screen, templ.format);
    if (templ.target == PIPE_TEXTURE_1D || templ.target == PIPE_TEXTURE_1D_ARRAY)
      res->need_2D = (screen->need_2D_zs && format_is_depth_or_stencil(templ.format)) ||
                     (screen->need_2D_sparse && (templ.flags & PIPE_RESOURCE_FLAG_SPARSE));
    // A dmabuf was last used outside this device, so ownership has to be taken over from the
    // foreign queue family. Its layout must not read as undefined, because a transition from the
    // undefined layout allows the device to discard the contents.
    if (handle && handle->type == WINSYS_HANDLE_TYPE_FD) {
      res->queue_family = VK_QUEUE_FAMILY_FOREIGN_EXT;
      res->layout = VK_IMAGE_LAYOUT_PREINITIALIZED;
      res->dmabuf = true;
    } else {
      res->layout = VK_IMAGE_LAYOUT_UNDEFINED;
    }
    res->linear = linear;
    res->aspect = zarn_aspect_from_format(templ.format);
  } else {
    // Set after creation, so it does not change how the buffer was made. It holds true since the
    // main buffer or its twin has the storage texel usage, and it lets
    // zarn_resource_ensure_storage_image succeed without making new storage.
    res->bind |= PIPE_BIND_SHADER_IMAGE;
    // An empty range, with its start beyond its end, so that growing it by minimum and maximum
    // gives the first write exactly: bytes 64 to 128 make it start at 64 and end at 128.
    res->valid_range_start = UINT32_MAX;
    res->valid_range_end = 0;
    if (!screen->large_visible_vram && templ.width0 >= direct_map_limit) res->flags |= ZARN_RESOURCE_FLAG_NO_DIRECT_MAP;
    // Zero stands for no id, and zarn_resource_destroy gives back only a nonzero one.
    res->threaded.buffer_id_unique = screen->resource_ids ? screen->resource_ids->alloc() : 0;
  }
  // Decided by the memory really obtained: a fallback to plain device memory, a sparse resource or
  // an auxiliary plane all end up here, and none of them can be mapped directly.
  if (!res->obj->host_visible) {
    res->flags |= ZARN_RESOURCE_FLAG_NO_DIRECT_MAP;
    res->threaded.allow_cpu_storage = false;
  }
  if (res->obj->exportable) res->bind |= ZARN_BIND_DMABUF;
  return owned.release();
}

pipe_resource* zarn_resource_create_with_modifiers(pipe_screen* screen, const pipe_resource& templ,
                                                   std::span<const uint64_t> modifiers) {
  return zarn_resource_create_common(screen, templ, nullptr, modifiers);
}

pipe_resource* zarn_resource_create(pipe_screen* screen, const pipe_resource& templ) {
  return zarn_resource_create_common(screen, templ, nullptr, {});
}

// Goes through the screen's hook, so through the transfer helper once zarn_screen_resource_init
// has run. The one-byte format makes width0 a size in bytes.
ref<pipe_resource> zarn_create_buffer(pipe_screen* screen, uint32_t size, uint32_t bind, pipe_resource_usage usage) {
  return ref<pipe_resource>::adopt(screen->resource_create(screen, {.target = PIPE_BUFFER,
                                                                    .format = PIPE_FORMAT_R8_UNORM,
                                                                    .width0 = size,
                                                                    .height0 = 1,
                                                                    .depth0 = 1,
                                                                    .array_size = 1,
                                                                    .usage = usage,
                                                                    .bind = bind}));
}

// Wraps the application's memory in a buffer without copying. The address has to be a multiple of
// the device's import alignment: with 4096, 0x20000 is taken and 0x20340 refused. An alignment of
// zero means that the device reported none, and it is tested before the remainder is formed.
pipe_resource* zarn_resource_from_host_memory(pipe_screen* pscreen, const pipe_resource& templ, void* memory) {
  const zarn_screen* screen = zarn_screen_of(pscreen);
  const uint64_t alignment = screen->info.EXT_external_memory_host_props.minImportedHostPointerAlignment;
  const auto address = reinterpret_cast<uintptr_t>(memory);
  if (templ.target != PIPE_BUFFER || !address || !alignment || address % alignment) return nullptr;
  pipe_resource* pres = zarn_resource_create_common(pscreen, templ, nullptr, {}, address);
  if (!pres) return nullptr;
  zarn_resource* res = zarn_resource_of(pres);
  // Its storage is never replaced, maps reach the application's memory itself, not a copy, and all of it holds
  // contents that work in flight may read.
  res->threaded.is_user_ptr = true;
  zarn_resource_forbid_cpu_storage(res);
  res->valid_range_start = 0;
  res->valid_range_end = res->width0;
  return pres;
}

// Makes a resource whose images belong to a swapchain. Without loader data or a filled surface
// info there is no window, and an ordinary resource is made. The three records are allocated
// before the swapchain, so that running out of memory leaves nothing to tear down.
pipe_resource* zarn_resource_create_drawable(pipe_screen* pscreen, const pipe_resource& templ,
                                             const void* loader_data) {
  zarn_screen* screen = zarn_screen_of(pscreen);
  const auto* info = static_cast<const kopper_drawable_info*>(loader_data);
  if (!info || !info->surface_info.base.sType) return zarn_resource_create(pscreen, templ);
  auto owned_res = std::unique_ptr<zarn_resource>(new (std::nothrow) zarn_resource);
  auto owned_obj = std::unique_ptr<zarn_resource_object>(new (std::nothrow) zarn_resource_object);
  auto owned_bo = std::unique_ptr<zarn_bo>(new (std::nothrow) zarn_bo);
  if (!owned_res || !owned_obj) {
    log_level(log_severity::error, "VORL", "ZARN: failed to allocate res!");
    return nullptr;
  }
  if (!owned_bo) {
    log_level(log_severity::error, "VORL", "ZARN: failed to allocate obj->bo!");
    return nullptr;
  }
  zarn_resource_object* obj = owned_obj.get();
  obj->screen = screen;
  uint32_t stride = 0;
  obj->dt = kopper_surface_target_create(screen, templ.format, templ.width0, templ.height0, info, &stride);
  if (!obj->dt) {
    log_level(log_severity::error, "VORL", "zarn: could not create swapchain");
    return nullptr;
  }
  // From here the resource owns the object, and the object its record of uses.
  zarn_resource* res = owned_res.release();
  // Ownership moves in this order so that each record has one owner at any time; from here on no
  // step fails, which is why the raw pointer needs no guard.
  res->obj = ref<zarn_resource_object>::adopt(owned_obj.release());
  zarn_bo* bo = owned_bo.get();
  bo->screen = screen;
  bo->ops = &uses_record_ops;
  bo->unique_id = ++screen->bo_counter;
  obj->bo = ref<zarn_bo>::adopt(owned_bo.release());
  obj->image = VK_NULL_HANDLE;
  obj->plane_count = 1;
  obj->render_target = obj->transfer_dst = true;
  // Taken from the swapchain, since its images are not created from the template and may allow
  // other uses than its binds ask for.
  obj->vk_usage = obj->dt->current_swapchain->create_info.imageUsage;
  // The images of a mutable-format swapchain are made with both flags, which imageless framebuffers must name.
  if (obj->dt->formats[1]) obj->create_flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
  static_cast<pipe_resource&>(*res) = templ;
  res->reference.reset(1);
  res->screen = pscreen;
  res->next = nullptr;
  res->internal_format = templ.format;
  res->queue_family = VK_QUEUE_FAMILY_IGNORED;
  res->format = obj->dt->formats[0];
  res->layout = VK_IMAGE_LAYOUT_UNDEFINED;
  res->aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  res->swapchain = true;
  res->flags |= ZARN_RESOURCE_FLAG_NO_DIRECT_MAP;
  // The swapchain decides the real size, which may differ from the template's; the resource takes
  // over the size of the images it will render to.
  const VkExtent2D extent = obj->dt->current_swapchain->create_info.imageExtent;
  res->width0 = extent.width;
  res->height0 = extent.height;
  // One layout for each swapchain image, as each goes through its own transitions.
  res->swapchain_layouts.assign(obj->dt->current_swapchain->image_count, VK_IMAGE_LAYOUT_UNDEFINED);
  return res;
}

// Frees the resource and drops its reference to the storage. The storage may live on if others
// still hold it, so nothing here may assume that the buffer or image is gone.
void zarn_resource_destroy(pipe_screen* pscreen, pipe_resource* presource) {
  zarn_screen* screen = zarn_screen_of(pscreen);
  zarn_resource* res = zarn_resource_of(presource);
  if (res->target == PIPE_BUFFER && res->threaded.buffer_id_unique && screen->resource_ids)
    screen->resource_ids->free(res->threaded.buffer_id_unique);
  res->obj.reset();
  const std::unique_ptr<zarn_resource> owned(res);
}

// Asks the device once and keeps the answer in the storage object, not in the resource, so storage
// that replaces it starts without a stale address. Zero means not asked yet. The buffer needs
// device address usage, which buffer_usage adds only with the extension.
VkDeviceAddress zarn_resource_get_address(zarn_screen* screen, zarn_resource* res) {
  if (!res->obj->device_address) {
    const VkBufferDeviceAddressInfo info{.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO,
                                         .buffer = res->obj->buffer};
    res->obj->device_address = VK_CALL(screen->vk, vkGetBufferDeviceAddress)(screen->dev, &info);
  }
  return res->obj->device_address;
}

pipe_format zarn_resource_get_internal_format(pipe_resource* pres) { return zarn_resource_of(pres)->internal_format; }

// Installs the screen's resource hooks. Plain creation and destruction go to the transfer helper,
// which calls back into this driver through the ops; the other hooks are set only where the device
// or instance has what they need and otherwise keep their value. It fails only if the helper
// cannot be made.
bool zarn_screen_resource_init(zarn_screen* screen) {
  // Depth and stencil are mapped one aspect at a time, multisampled images through a resolve, and 24-bit depth kept
  // as float where the device has no 24-bit depth with stencil.
  const transfer_helper_ops ops{
      .resource_create = zarn_resource_create,
      .resource_destroy = zarn_resource_destroy,
      .map = zarn_image_map,
      .flush_region = zarn_transfer_flush_region,
      .unmap = zarn_transfer_unmap,
      .internal_format = zarn_resource_get_internal_format,
  };
  uint32_t flags = TRANSFER_HELPER_SEPARATE_Z32S8 | TRANSFER_HELPER_SEPARATE_STENCIL | TRANSFER_HELPER_MSAA_MAP |
                   TRANSFER_HELPER_INTERLEAVE_IN_PLACE;
  if (!screen->have_D24_UNORM_S8_UINT) flags |= TRANSFER_HELPER_Z24_IN_Z32F;
  screen->transfer_helper = transfer_helper_create(ops, flags);
  if (!screen->transfer_helper) return false;
  screen->resource_create = transfer_helper_resource_create;
  screen->resource_destroy = transfer_helper_resource_destroy;
  screen->resource_create_with_modifiers = zarn_resource_create_with_modifiers;
  if (screen->shared_instance->extensions.have_KHR_surface && screen->info.have_KHR_swapchain)
    screen->resource_create_drawable = zarn_resource_create_drawable;
  screen->resource_get_param = zarn_resource_get_param;
  if (screen->info.have_KHR_external_memory_fd) {
    screen->resource_from_handle = zarn_resource_from_handle;
    screen->resource_get_handle = zarn_resource_get_handle;
  }
  // GL's pinned memory is a plain buffer.
  if (screen->info.have_EXT_external_memory_host && host_memory_importable(screen, buffer_usage(screen, {})))
    screen->resource_from_user_memory = zarn_resource_from_host_memory;
  if (screen->shared_instance->extensions.have_KHR_external_memory_capabilities) {
    screen->memobj_create_from_handle = zarn_memobj_create_from_handle;
    screen->memobj_destroy = zarn_memobj_destroy;
    screen->resource_from_memobj = zarn_resource_from_memobj;
  }
  return true;
}

}  // namespace brelind

namespace brelind {

// Gives the resource new storage that also allows the added binds, and copies the old contents
// over level by level. The resource keeps its identity, but its image changes, so whatever names
// the old one must be bound again; zarn_resource_add_bind_and_rebind does both. On failure the old
// binds and storage stay in place.
bool zarn_resource_add_bind(zarn_context* ctx, zarn_resource* res, uint32_t bits) {
  zarn_screen* screen = zarn_screen_of(ctx->screen);
  const uint32_t old_bind = res->bind;
  res->bind |= bits;
  // An image to be exported needs a tiling the other side can name. With no list of its own the
  // resource gets one whose single entry is linear.
  if ((bits & ZARN_BIND_DMABUF) && !res->modifier_count && screen->info.have_EXT_image_drm_format_modifier) {
    res->modifiers.reset(new (std::nothrow) uint64_t[1]{PIPE_MODIFIER_LINEAR});
    if (!res->modifiers) {
      log_level(log_severity::error, "VORL", "ZARN: failed to allocate res->modifiers!");
      res->bind = old_bind;
      return false;
    }
    res->modifier_count = 1;
  }
  bool linear = res->linear;
  // Created from the resource itself as the template, so the bind set above has to be in place by
  // now. The local flag receives the new tiling and reaches the resource only on success.
  const ref<zarn_resource_object> fresh =
      zarn_resource_object_create(screen, *res, &linear, {res->modifiers.get(), res->modifier_count});
  if (!fresh) {
    res->bind = old_bind;
    return false;
  }

  // The old storage, under a record of its own without bindings, is the source of the copy.
  zarn_resource staging;
  // The copied base brings the resource's reference count and next pointer along; both are reset,
  // as this record is linked to nothing and counted on its own.
  static_cast<pipe_resource&>(staging) = static_cast<const pipe_resource&>(*res);
  staging.reference.reset(1);
  staging.next = nullptr;
  staging.obj = std::move(res->obj);
  staging.internal_format = res->internal_format;
  staging.format = res->format;
  // Layout, validity and queue family go with the old storage, because the barriers for the copy
  // have to start from the state that image is really in.
  staging.layout = res->layout.load();
  staging.aspect = res->aspect;
  staging.linear = res->linear;
  staging.valid = res->valid.load();
  staging.queue_family = res->queue_family;

  res->obj = fresh;
  res->linear = linear;
  // The new image has no contents and no owner yet, so its tracked state starts afresh before the
  // copies below write to it.
  res->layout = VK_IMAGE_LAYOUT_UNDEFINED;
  res->queue_family = VK_QUEUE_FAMILY_IGNORED;
  if (fresh->exportable) res->bind |= ZARN_BIND_DMABUF;
  // The depth of a 3D texture shrinks with each level, while the layers of arrays and cubes stay
  // the same in number; the remaining targets have a single slice.
  for (unsigned level = 0; level <= res->last_level; level++) {
    unsigned depth = 1;
    if (res->target == PIPE_TEXTURE_3D)
      depth = minify(res->depth0, level);
    else if (res->target == PIPE_TEXTURE_CUBE || res->target == PIPE_TEXTURE_1D_ARRAY ||
             res->target == PIPE_TEXTURE_2D_ARRAY || res->target == PIPE_TEXTURE_CUBE_ARRAY)
      depth = res->array_size;
    const pipe_box box{0, 0, 0, int(minify(res->width0, level)), int(minify(res->height0, level)), int(depth)};
    ctx->resource_copy_region(ctx, res, level, 0, 0, 0, &staging, level, box);
  }
  if (staging.obj->exportable) {
    std::lock_guard guard(ctx->bs->exportable_lock);
    // The record lives on this stack and goes with it, so the batch keeps no reference to it; dropping the batch's
    // only lowers the count that the record began with.
    ctx->bs->dmabuf_exports.erase(&staging);
  }
  staging.obj.reset();
  return true;
}

bool zarn_resource_add_bind_and_rebind(zarn_context* ctx, zarn_resource* res, uint32_t bits) {
  // Clears still waiting for this resource are carried out while it has its old storage, so that
  // their result is part of what gets copied.
  zarn_fb_clears_apply_resource(ctx, res);
  if (!zarn_resource_add_bind(ctx, res, bits)) return false;
  zarn_rebind_resource(ctx, res);
  // Views that other contexts bind, or attach, name the old image.
  if (ctx->di && res->target != PIPE_BUFFER && (res->bind_count[0] || res->bind_count[1] || res->fb_bind_count))
    zarn_announce_image_rebind(ctx);
  return true;
}

bool zarn_resource_ensure_storage_image(zarn_context* ctx, zarn_resource* res) {
  // The bind bit stays set even if the new image could not have the storage usage. Later calls
  // then skip the costly new storage and go straight to the answer below.
  if (!(res->bind & PIPE_BIND_SHADER_IMAGE) && !zarn_resource_add_bind_and_rebind(ctx, res, PIPE_BIND_SHADER_IMAGE))
    return false;
  // A format that the device cannot store to is made without the usage, whatever the binding asked.
  return res->target == PIPE_BUFFER || (res->obj->vk_usage & VK_IMAGE_USAGE_STORAGE_BIT);
}

// Makes new storage at most once: after a success the bind bit is set and later calls return at
// once. After a failure the bit is restored to unset, so the next call tries again.
bool zarn_resource_ensure_mutable(zarn_context* ctx, zarn_resource* res) {
  return (res->bind & ZARN_BIND_MUTABLE) || zarn_resource_add_bind_and_rebind(ctx, res, ZARN_BIND_MUTABLE);
}

}  // namespace brelind
