// Resources whose memory is imported, exported, or bound after they were made.

#include <sys/mman.h>

#include <cstring>
#include <memory>

#include "drivers/lanepipe/context.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Resources made from this object take a reference of their own, so the object may be destroyed
// before them.
struct memory_object : pipe_memory_object {
  ref<lanepipe_shared_memory> memory;
};

bool lies_within(const lanepipe_memory& memory, uint64_t offset, uint64_t size) {
  // Comparing with what is left after `offset` avoids a sum that could wrap. In 8192 bytes, offset
  // 4096 leaves room for 4096 and no more.
  return offset <= memory.size && size <= memory.size - offset;
}

// Rendering touches whole blocks of pixels, so a target needs the padding that sampling can do without.
bool can_hold(const lanepipe_resource& resource, const lanepipe_memory& memory, uint64_t offset) {
  const unsigned granule = resource.bind & (PIPE_BIND_RENDER_TARGET | PIPE_BIND_DEPTH_STENCIL) ? LP_BLOCK_SIZE : 1;
  const size_t stride = resource.row_stride[0];
  // If a block is 4 pixels wide and a pixel has 4 bytes, a render target 5 wide needs a stride of
  // 32, while a texture that is just sampled manages with 20. This does not use `size_required`,
  // whose height is always padded and which would turn such a texture away.
  return stride >= format_stride(resource.format, align_up(resource.width0, granule)) &&
         lies_within(memory, offset,
                     format_2d_size(resource.format, stride, align_up<unsigned>(resource.height0, granule)));
}

// Tries three sources in turn: a handle without memory, a dma-buf mapped directly, and the window
// system's own import. The stride comes from the handle, so the layout is that of a single image,
// and further planes, levels or sparse storage are refused.
pipe_resource* from_handle(pipe_screen* screen, const pipe_resource& templ, const winsys_handle& handle, uint32_t) {
  if (handle.plane != 0 || templ.last_level != 0 || (templ.flags & PIPE_RESOURCE_FLAG_SPARSE)) return nullptr;
  soft_winsys& winsys = lanepipe_screen_of(screen).winsys;
  auto resource = lanepipe_resource::make(*screen, templ);
  if (!resource) return nullptr;
  resource->dmabuf_format = handle.format;
  resource->lay_out_single_image(handle.stride);

  // A handle of this type names no memory; that is bound later.
  if (handle.type == WINSYS_HANDLE_TYPE_WIN32_NAME) {
    // A size in the handle takes precedence over the computed one; bind_backing then asks for that
    // much if this is a texture.
    if (handle.size) resource->size_required = handle.size;
    resource->backable = true;
    return resource.release();
  }

  if (handle.type == WINSYS_HANDLE_TYPE_FD)
    resource->shared_memory = lanepipe_shared_memory::import(handle.handle, true);
  // Reached for other handle types and also when a descriptor could not be mapped as a dma-buf, so
  // the window system gets a try at both.
  if (!resource->shared_memory) {
    resource->display = winsys.import_target(templ, handle);
    return resource->map_display_target() ? resource.release() : nullptr;
  }
  if (!can_hold(*resource, *resource->shared_memory, handle.offset)) return nullptr;
  resource->data = resource->shared_memory->data + handle.offset;
  // The window system may decline to wrap the memory. Then `data` as set above is enough;
  // otherwise the wrapper is mapped and supplies both address and stride.
  resource->display = winsys.wrap_memory(templ.format, templ.width0, templ.height0, handle.stride, resource->data);
  return !resource->display || resource->map_display_target() ? resource.release() : nullptr;
}

// Gives a resource in the driver's own memory a dma-buf instead, so that it can be exported. The
// new memory is obtained first, so a failure leaves the resource as it was. Resources without a
// heap block or pages are refused.
bool move_into_dmabuf(lanepipe_screen_state& screen, pipe_context* pipe, lanepipe_resource& resource) {
  unique_fd unused;
  auto memory = screen.memory.allocate_shared(resource.size_required, true, unused);
  if (!memory || (!resource.heap_block && !resource.pages)) return false;
  // Work recorded in this context must be handed over before the wait, and the wait must end
  // before the copy. Otherwise a worker could still write to the old memory after it was copied,
  // and the result would be missing from the new one.
  if (pipe) lanepipe_context_of(pipe).scenes.flush();
  screen.wait_until_idle();
  std::memcpy(memory->data, resource.data, resource.size_required);
  // The heap block or pages stay: another context may have its address in a scene that it has not flushed.
  resource.data = memory->data;
  resource.shared_memory = std::move(memory);
  // The address in `data` has changed for a resource that is already in use; bind_backing raises
  // the epoch for the same reason.
  ++screen.storage_epoch;
  return true;
}

// A display target answers for itself unless its memory is a dma-buf. Other resources export
// descriptors alone, and the first such export may move the resource into a dma-buf, so this call
// can change `data`.
bool get_handle(pipe_screen* screen, pipe_context* pipe, pipe_resource* base, winsys_handle* handle, uint32_t) {
  lanepipe_resource& resource = lanepipe_resource_of(base);
  const bool is_dmabuf = resource.shared_memory && resource.shared_memory->dmabuf;
  if (resource.display && !is_dmabuf) return resource.display->get_handle(*handle);
  handle->modifier = PIPE_MODIFIER_LINEAR;
  if (handle->type == WINSYS_HANDLE_TYPE_KMS) return handle->handle = 0, true;
  if (handle->type != WINSYS_HANDLE_TYPE_FD) return false;
  if (!is_dmabuf && !move_into_dmabuf(lanepipe_screen_of(screen), pipe, resource)) return false;

  // The receiver gets a duplicate to close, while the resource keeps its own descriptor for later
  // exports.
  unique_fd exported = os_dupfd_cloexec(resource.shared_memory->dmabuf.get());
  if (!exported) return false;
  handle->handle = exported.release();
  handle->stride = resource.row_stride[0];
  // This is 0 after move_into_dmabuf, where both addresses are equal. For an import that is used
  // without a wrapper it is the offset the import came with.
  handle->offset = resource.data - resource.shared_memory->data;
  return true;
}

bool get_param(pipe_screen* screen, pipe_context* pipe, pipe_resource* base, unsigned, unsigned layer, unsigned level,
               pipe_resource_param param, uint32_t usage, uint64_t* value) {
  const lanepipe_resource& resource = lanepipe_resource_of(base);
  // Shared memory alone does not prove an import: move_into_dmabuf sets it as well but leaves
  // `dmabuf_format` at none, so a resource that was merely exported reports one plane and an
  // invalid modifier.
  const bool is_imported = resource.shared_memory && resource.dmabuf_format != PIPE_FORMAT_NONE;
  const auto answer = [&](uint64_t number) { return *value = number, true; };
  const auto answer_handle = [&](winsys_handle_type type) {
    winsys_handle handle = {.type = type};
    // These queries need a display target. For a descriptor the number answered is a new one that
    // passes to the caller.
    return resource.display && get_handle(screen, pipe, base, &handle, usage) && answer(handle.handle);
  };
  *value = 0;
  switch (param) {
    case PIPE_RESOURCE_PARAM_NPLANES: return answer(is_imported ? format_plane_count(resource.dmabuf_format) : 1);
    case PIPE_RESOURCE_PARAM_STRIDE: return answer(resource.row_stride[level]);
    // With a level at 65536 and layers of 16384 bytes, layer 2 is at 98304. `level` indexes the
    // arrays directly, so it must be one the resource has.
    case PIPE_RESOURCE_PARAM_OFFSET: return answer(resource.mip_offsets[level] + layer * resource.img_stride[level]);
    case PIPE_RESOURCE_PARAM_LAYER_STRIDE: return answer(resource.img_stride[level]);
    case PIPE_RESOURCE_PARAM_MODIFIER: return answer(is_imported ? PIPE_MODIFIER_LINEAR : PIPE_MODIFIER_INVALID);
    case PIPE_RESOURCE_PARAM_HANDLE_TYPE_SHARED: return answer_handle(WINSYS_HANDLE_TYPE_SHARED);
    case PIPE_RESOURCE_PARAM_HANDLE_TYPE_KMS: return answer_handle(WINSYS_HANDLE_TYPE_KMS);
    case PIPE_RESOURCE_PARAM_HANDLE_TYPE_FD: return answer_handle(WINSYS_HANDLE_TYPE_FD);
  }
  return false;
}

pipe_memory_object* import_memory_object(pipe_screen*, const winsys_handle& handle, bool dedicated) {
  if (handle.type != WINSYS_HANDLE_TYPE_FD) return nullptr;
  // The descriptor is taken as a plain memory file here, whereas from_handle takes it as a
  // dma-buf.
  auto memory = lanepipe_shared_memory::import(handle.handle, false);
  return memory ? new memory_object{{dedicated}, std::move(memory)} : nullptr;
}

pipe_resource* from_memory_object(pipe_screen* screen, const pipe_resource& templ, pipe_memory_object* object,
                                  uint64_t offset) {
  if (!object) return nullptr;
  auto resource = lanepipe_resource::make(*screen, templ);
  if (!resource) return nullptr;
  resource->shared_memory = static_cast<memory_object*>(object)->memory;
  // The layout has to come first because it yields the size to check. That includes the padding: a
  // buffer of 100 bytes normally needs 148 behind `offset`.
  if (resource->is_sparse() || !resource->lay_out() ||
      !lies_within(*resource->shared_memory, offset, resource->size_required))
    return nullptr;
  resource->data = resource->shared_memory->data + offset;
  return resource.release();
}

// Without memory the pages read as zero.
bool bind_pages(lanepipe_resource& resource, const lanepipe_memory* memory, uint64_t memory_offset, uint64_t size,
                uint64_t offset) {
  if (offset >= resource.size_required || size > resource.size_required - offset) return false;
  // MAP_FIXED replaces the pages in place, so `data` and addresses derived from it stay valid and
  // no unmapping is needed. Fresh anonymous pages are what drops an earlier binding.
  const int flags = MAP_SHARED | MAP_FIXED | (memory ? 0 : MAP_ANONYMOUS);
  // Both offsets add up because an allocation is itself a range of a file: one that starts at
  // 12288, bound from 4096 on, maps the file from 16384.
  if (mmap(resource.data + offset, size, PROT_READ | PROT_WRITE, flags, memory ? memory->file : -1,
           memory ? memory->file_offset + memory_offset : 0) == MAP_FAILED)
    return false;
  if (!resource.is_texture()) return true;
  // The bits change only after the mapping succeeded. An offset of 131072 with a size of 65536
  // touches just tile 2; tile 40 would be bit 8 of word 1.
  for (uint64_t tile = offset / LP_SPARSE_TILE_BYTES; tile * LP_SPARSE_TILE_BYTES < offset + size; ++tile) {
    uint32_t& word = resource.residency[tile / bits_in<uint32_t>];
    const uint32_t mask = bit(tile % bits_in<uint32_t>);
    word = memory ? word | mask : word & ~mask;
  }
  return true;
}

bool bind_backing(pipe_screen* base_screen, pipe_resource* base, pipe_memory_allocation* allocation,
                  uint64_t memory_offset, uint64_t size, uint64_t offset) {
  lanepipe_screen_state& screen = lanepipe_screen_of(base_screen);
  lanepipe_resource& resource = lanepipe_resource_of(base);
  auto* memory = static_cast<lanepipe_memory*>(allocation);
  // Resources that were created with storage of their own, or imported with it, keep it.
  if (!resource.backable) return false;
  // Just sparse resources accept null memory, which unbinds; the others are refused further down.
  if (resource.is_sparse()) return bind_pages(resource, memory, memory_offset, size, offset);

  // A buffer may be bound to memory that covers its bytes without the padding, so 100 suffice
  // where `size_required` says 148.
  const uint64_t needed = resource.is_texture() ? resource.size_required : resource.width0;
  // Creation without storage skips the size limit, so it is applied here.
  if (resource.is_texture() && needed > LP_MAX_TEXTURE_BYTES) return false;
  if (!memory || !lies_within(*memory, offset, needed) || !memory->map()) return false;
  resource.data = memory->data + offset;
  ++screen.storage_epoch;
  if (!resource.display) return true;
  // The target made at creation gives way to a wrapper around the bound memory. If there is no
  // wrapper, `data` already points to the right place.
  resource.display->unmap();
  resource.display = screen.winsys.wrap_memory(resource.format, resource.width0, resource.height0,
                                               resource.row_stride[0], resource.data);
  return !resource.display || resource.map_display_target();
}

}  // namespace

void lanepipe_install_sharing_operations(pipe_screen& screen) {
  screen.resource_from_handle = from_handle;
  screen.resource_get_handle = get_handle;
  screen.resource_get_param = get_param;
  screen.resource_get_info = [](pipe_screen*, pipe_resource* resource, uint32_t* stride, uint32_t* offset) {
    *stride = lanepipe_resource_of(resource).row_stride[0];
    *offset = 0;
  };
  screen.memobj_create_from_handle = import_memory_object;
  screen.memobj_destroy = [](pipe_screen*, pipe_memory_object* object) {
    std::unique_ptr<memory_object>(static_cast<memory_object*>(object)).reset();
  };
  screen.resource_from_memobj = from_memory_object;
  screen.resource_bind_backing = bind_backing;

  screen.query_dmabuf_modifiers = [](pipe_screen*, pipe_format, std::span<uint64_t> modifiers, unsigned*) {
    if (!modifiers.empty()) modifiers[0] = PIPE_MODIFIER_LINEAR;
    // The count is returned even for an empty span, so a caller can ask for it before providing
    // room.
    return 1u;
  };
  screen.is_dmabuf_modifier_supported = [](pipe_screen*, uint64_t modifier, pipe_format, bool*) {
    return modifier == PIPE_MODIFIER_LINEAR;
  };
  screen.get_dmabuf_modifier_planes = [](pipe_screen*, uint64_t modifier, pipe_format) -> unsigned {
    // The comparison doubles as the number of planes: 1 for linear, 0 for anything else.
    return modifier == PIPE_MODIFIER_LINEAR;
  };
}

}  // namespace brelind
