/*
 * Serves another API that wants to use GL objects: it describes the device, exports an object's
 * store as a file descriptor, and flushes objects before the peer reads them. Export and flush
 * both take an `object_lock` for the request's target, then go through `st_interop_lookup_object`,
 * which picks a buffer, renderbuffer or texture lookup and yields the driver resource. Export
 * passes an answer record for the lookup to fill, while flush passes null and wants just the
 * resource. Versions are negotiated in place: the peer states its own in a record, and on success
 * gets back the lower of that and ours.
 */
#include "gl/state_tracker/interop.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

#include "gl/records/buffers/buffer_object.h"
#include "gl/records/context/command_hooks.h"
#include "gl/records/framebuffers/renderbuffer.h"
#include "gl/records/objects/object_hooks.h"
#include "gl/records/textures/texture_object.h"
#include "gl/records/textures/texture_state.h"
#include "gl/records/textures/texture_target.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/texture.h"
#include "pipe/interface/context.h"
#include "pipe/interface/external.h"
#include "pipe/interface/fence.h"
#include "pipe/interface/flags.h"
#include "pipe/interface/resource.h"
#include "pipe/interface/screen.h"

namespace brelind {

// The peer reads these records at these places.
static_assert(offsetof(interop_device_info, driver_data) == 32 && offsetof(interop_device_info, device_uuid) == 40);
static_assert(offsetof(interop_export_in, driver_data) == 24 && sizeof(interop_export_in) == 32);
static_assert(offsetof(interop_export_out, buffer_offset) == 16 && offsetof(interop_export_out, modifier) == 72);
static_assert(offsetof(interop_flush_out, sync) == 8 && offsetof(interop_flush_out, fence_fd) == 16);

namespace {

constexpr size_t uuid_size = sizeof(interop_device_info::device_uuid);

// Held while an object is looked up and exported. The driver may move the object into memory that it can export,
// which another context must not be reading or writing meanwhile: buffers are used under the share group's store
// lock, images under its texture lock. A buffer's lookup takes the buffer table's lock, which comes before the
// texture lock.
class object_lock {
 public:
  // The store lock is taken first and, by member order, released last. Code that took the two the
  // other way round could deadlock with this.
  object_lock(gl_context& ctx, GLenum target) : store_lock_(ctx) {
    // A plain buffer has no image to guard. Renderbuffers, buffer textures and even unknown
    // targets take both locks, since the target is checked only later, in the lookup.
    if (target != GL_ARRAY_BUFFER) texture_lock_.emplace(ctx);
  }

 private:
  buffer_store_lock store_lock_;
  std::optional<texture_lock> texture_lock_;
};

// The peer writes the store unseen, and keeps using the memory it was given.
void share_externally(gl_buffer_object& buffer) {
  // The bits are added to the history and nothing here clears them. A cached minimum and maximum
  // of index data would go stale as soon as the peer wrote to the store.
  buffer.usage_history |= USAGE_SHARED_EXTERNALLY | USAGE_NO_MINMAX_CACHE;
}

// The hook is optional for a driver. The three entry points test this before they touch an object,
// so export can call the hook without a further check.
bool is_supported(const pipe_screen& screen) { return screen.resource_get_handle != nullptr; }

bool is_texture_target(GLenum target) {
  switch (target) {
    case GL_TEXTURE_1D:
    case GL_TEXTURE_2D:
    case GL_TEXTURE_3D:
    case GL_TEXTURE_RECTANGLE:
    case GL_TEXTURE_CUBE_MAP:
    case GL_TEXTURE_EXTERNAL_OES:
    case GL_TEXTURE_1D_ARRAY:
    case GL_TEXTURE_2D_ARRAY:
    case GL_TEXTURE_BUFFER:
    case GL_TEXTURE_CUBE_MAP_ARRAY:
    case GL_TEXTURE_2D_MULTISAMPLE:
    case GL_TEXTURE_2D_MULTISAMPLE_ARRAY: return true;
    // A single cube face is accepted too. The lookup then finds the whole cube map, and uses the
    // face just to choose the image whose size is reported.
    default: return is_cube_face(target);
  }
}

int lookup_buffer(gl_context& ctx, const interop_export_in& request, interop_export_out* answer,
                  pipe_resource** resource) {
  if (request.mip_level != 0) return DRI_INTEROP_INVALID_MIP_LEVEL;
  const ref<gl_buffer_object> buffer = lookup_buffer_object(ctx, request.object);
  // A name may exist without storage, so an empty buffer is refused in the same way as an unknown
  // name.
  if (!buffer || buffer->size == 0 || !buffer->resource) return DRI_INTEROP_INVALID_OBJECT;
  // A flush comes without an answer and leaves the usage history alone; only an export marks the
  // buffer as shared.
  if (answer) {
    // This is the offset within the resource. The export later adds the offset at which the driver
    // placed the resource in the exported memory.
    answer->buffer_offset = 0;
    answer->buffer_size = buffer->size;
    share_externally(*buffer);
  }
  *resource = buffer->resource.get();
  return DRI_INTEROP_SUCCESS;
}

int lookup_renderbuffer_object(gl_context& ctx, const interop_export_in& request, interop_export_out* answer,
                               pipe_resource** resource) {
  if (request.mip_level != 0) return DRI_INTEROP_INVALID_MIP_LEVEL;
  const ref<gl_renderbuffer> renderbuffer = lookup_renderbuffer(ctx, request.object);
  if (!renderbuffer || !renderbuffer->width || !renderbuffer->height) return DRI_INTEROP_INVALID_OBJECT;
  // Both 0 and 1 count as single-sampled and pass; 4, for example, is refused.
  if (renderbuffer->num_samples > 1) return DRI_INTEROP_INVALID_OPERATION;
  // The renderbuffer has a size but no driver texture behind it, so the result is a lack of
  // resources and not a bad object.
  if (!renderbuffer->texture) return DRI_INTEROP_OUT_OF_RESOURCES;
  if (answer) {
    answer->internal_format = renderbuffer->internal_format;
    answer->view_first_level = answer->view_first_layer = 0;
    answer->view_level_count = answer->view_layer_count = 1;
    if (answer->version >= 2) {
      answer->width = renderbuffer->width;
      answer->height = renderbuffer->height;
      answer->depth = std::max(renderbuffer->depth, 1u);
    }
  }
  *resource = renderbuffer->texture.get();
  return DRI_INTEROP_SUCCESS;
}

int lookup_texture_object(gl_context& ctx, const interop_export_in& request, interop_export_out* answer,
                          pipe_resource** resource) {
  // A texture object holds the target of the whole cube map, never of one face, so the comparison
  // below would fail for a face if it were not folded first.
  const GLenum target = is_cube_face(request.target) ? GL_TEXTURE_CUBE_MAP : request.target;
  const ref<gl_texture_object> texture = lookup_texture(ctx, request.object);
  if (!texture || texture->target != target) return DRI_INTEROP_INVALID_OBJECT;
  // Must run before `base_complete` and `mipmap_complete` are read, as they may not reflect the
  // latest changes to the images or levels.
  installed_object_hooks._vorl_test_texobj_completeness(ctx, *texture);
  if (!texture->base_complete) return DRI_INTEROP_INVALID_OBJECT;
  const int level = int(request.mip_level);
  if (target != GL_TEXTURE_BUFFER) {
    if (level != 0 && !texture->mipmap_complete) return DRI_INTEROP_INVALID_OBJECT;
    // With a base level of 1 and a maximum level of 4, level 2 passes and level 5 is refused.
    // Level 0 has its own test below: it passes only if the base level is 0.
    if (level != 0 && (level < texture->base_level || level > texture->max_level)) return DRI_INTEROP_INVALID_MIP_LEVEL;
    if (level == 0 && texture->base_level != 0) return DRI_INTEROP_INVALID_MIP_LEVEL;
  } else if (level != 0 && !texture->mipmap_complete) {
    return DRI_INTEROP_INVALID_OBJECT;
  }

  // A buffer texture's store is that of its buffer, so it is answered here, before the preparation
  // of a texture resource that it does not have.
  if (target == GL_TEXTURE_BUFFER) {
    gl_buffer_object* buffer = texture->buffer_object.get();
    if (!buffer || !buffer->resource) return DRI_INTEROP_INVALID_OBJECT;
    if (answer) {
      answer->internal_format = texture->buffer_object_format;
      answer->buffer_offset = texture->buffer_offset;
      // A size of -1 means that no range was set, and the buffer's whole size is reported. A range
      // of 1024 bytes in a buffer of 4096 reports 1024.
      answer->buffer_size = texture->buffer_size == -1 ? buffer->size : texture->buffer_size;
      share_externally(*buffer);
    }
    *resource = buffer->resource.get();
    return DRI_INTEROP_SUCCESS;
  }

  // The images may not be in one driver resource yet, so `driver_resource` is read only after this
  // has succeeded.
  if (!st_prepare_texture_resource(ctx, *texture)) return DRI_INTEROP_OUT_OF_RESOURCES;
  pipe_resource* made = texture->driver_resource.get();
  if (!made) return DRI_INTEROP_INVALID_OBJECT;
  if (answer) {
    const gl_texture_image* first = texture->base_image();
    answer->internal_format = first ? first->internal_format : GL_NONE;
    // A texture without immutable storage is a view of all of its resource.
    const bool has_view = texture->immutable;
    answer->view_first_level = has_view ? texture->view_min_level : 0;
    // `last_level` is an index, so a resource whose last level is 3 has 4 levels.
    answer->view_level_count = has_view ? texture->view_num_levels : made->last_level + 1u;
    answer->view_first_layer = has_view ? texture->view_min_layer : 0;
    answer->view_layer_count = has_view ? texture->view_num_layers : made->array_size;
    if (answer->version >= 2) {
      // The size is that of the requested face and level, not of the base level. A missing image
      // gives zeros and does not fail the request.
      const gl_texture_image* image = texture->image(cube_face_of(request.target), level);
      answer->width = image ? image->width : 0;
      answer->height = image ? image->height : 0;
      answer->depth = image ? image->depth : 0;
    }
  }
  *resource = made;
  return DRI_INTEROP_SUCCESS;
}

}  // namespace

// The caller holds an `object_lock` for the request's target. The pointer handed back carries no
// reference of its own, and `*resource` is not written on failure.
int st_interop_lookup_object(gl_context& ctx, const interop_export_in& request, interop_export_out* answer,
                             pipe_resource** resource) {
  if (request.target == GL_ARRAY_BUFFER) return lookup_buffer(ctx, request, answer, resource);
  if (request.target == GL_RENDERBUFFER) return lookup_renderbuffer_object(ctx, request, answer, resource);
  if (is_texture_target(request.target)) return lookup_texture_object(ctx, request, answer, resource);
  return DRI_INTEROP_INVALID_TARGET;
}

int st_interop_query_device_info(st_context& st, interop_device_info& info) {
  if (info.version == 0) return DRI_INTEROP_INVALID_VERSION;
  pipe_screen& screen = *st.screen;
  if (!is_supported(screen)) return DRI_INTEROP_UNSUPPORTED;
  info.vendor_id = screen.caps.vendor_id;
  info.device_id = screen.caps.device_id;
  if (info.version < DRI_INTEROP_DEVICE_INFO_VERSION) {
    info.pci_segment_group = screen.caps.pci_group;
    info.pci_bus = screen.caps.pci_bus;
    info.pci_device = screen.caps.pci_device;
    info.pci_function = screen.caps.pci_function;
  }
  // Without the hook, or for a peer below version 3, `device_uuid` keeps what the peer had in it.
  if (info.version >= 3 && screen.get_device_uuid) {
    char uuid[uuid_size] = {};
    screen.get_device_uuid(&screen, uuid);
    std::memcpy(info.device_uuid, uuid, uuid_size);
  }
  info.version = std::min<uint32_t>(info.version, DRI_INTEROP_DEVICE_INFO_VERSION);
  return DRI_INTEROP_SUCCESS;
}

int st_interop_export_object(st_context& st, interop_export_in& request, interop_export_out& answer) {
  if (request.version == 0 || answer.version == 0) return DRI_INTEROP_INVALID_VERSION;
  pipe_screen& screen = *st.screen;
  if (!is_supported(screen)) return DRI_INTEROP_UNSUPPORTED;
  gl_context& ctx = *st.ctx;
  pipe_resource* resource = nullptr;
  winsys_handle handle = {.type = WINSYS_HANDLE_TYPE_FD};
  {
    const object_lock lock(ctx, request.target);
    if (const int result = st_interop_lookup_object(ctx, request, &answer, &resource)) return result;
    // Any access other than read-only counts as writing, so the driver must expect shader writes
    // from the peer.
    uint32_t usage = request.access == DRI_INTEROP_ACCESS_READ_ONLY ? 0 : uint32_t(PIPE_HANDLE_USAGE_SHADER_WRITE);
    if (answer.version >= 2) usage |= PIPE_HANDLE_USAGE_EXPLICIT_FLUSH;
    answer.driver_data_written = 0;
    if (!screen.resource_get_handle(&screen, st.pipe, resource, &handle, usage)) return DRI_INTEROP_OUT_OF_HOST_MEMORY;
  }
  answer.dmabuf_fd = int32_t(handle.handle);
  if (answer.version >= 2) {
    answer.modifier = handle.modifier;
    answer.stride = handle.stride;
  }
  // For a buffer texture that starts at 256, in a resource placed at 4096 in the exported memory,
  // the peer gets 4352. Images get no such sum.
  if (resource->target == PIPE_BUFFER) answer.buffer_offset += handle.offset;
  request.version = std::min<uint32_t>(request.version, DRI_INTEROP_EXPORT_VERSION);
  answer.version = std::min<uint32_t>(answer.version, DRI_INTEROP_EXPORT_VERSION);
  return DRI_INTEROP_SUCCESS;
}

int st_interop_flush_objects(st_context& st, unsigned count, interop_export_in* requests, void* answer) {
  pipe_screen& screen = *st.screen;
  if (!is_supported(screen)) return DRI_INTEROP_UNSUPPORTED;
  gl_context& ctx = *st.ctx;
  bool any_version_2 = false;
  {
    for (unsigned i = 0; i < count; ++i) {
      interop_export_in& request = requests[i];
      if (request.version == 0) return DRI_INTEROP_INVALID_VERSION;
      const object_lock lock(ctx, request.target);
      pipe_resource* resource = nullptr;
      // Stops at the first bad request. Those before it have already been flushed and had their
      // versions lowered, and no fence is made.
      if (const int result = st_interop_lookup_object(ctx, request, nullptr, &resource)) return result;
      st.pipe->flush_resource(st.pipe, resource);
      any_version_2 |= request.version >= 2;
      request.version = std::min<uint32_t>(request.version, DRI_INTEROP_EXPORT_VERSION);
    }
  }
  if (count == 0 || !answer) return DRI_INTEROP_SUCCESS;
  // The requests decide what `answer` points to: a bare `GLsync` if they are all of version 1, an
  // `interop_flush_out` as soon as one is of version 2 or later.
  if (!any_version_2) {
    *static_cast<GLsync*>(answer) = installed_command_hooks.fence_sync(ctx);
    return DRI_INTEROP_SUCCESS;
  }
  auto& flushed = *static_cast<interop_flush_out*>(answer);
  if (flushed.sync) *flushed.sync = installed_command_hooks.fence_sync(ctx);
  if (flushed.fence_fd) {
    pipe_fence fence(&screen);
    // The flush must ask for a fence that can become a file descriptor, and must come before the
    // descriptor is fetched. If there is no fence, or the driver has no hook for it, the peer gets
    // -1.
    st_flush_with_fence(st, fence.receive(), PIPE_FLUSH_ASYNC | PIPE_FLUSH_FENCE_FD);
    *flushed.fence_fd = fence && screen.fence_get_fd ? screen.fence_get_fd(&screen, fence.get()) : -1;
  }
  flushed.version = std::min<uint32_t>(flushed.version, DRI_INTEROP_FLUSH_VERSION);
  return DRI_INTEROP_SUCCESS;
}

}  // namespace brelind
