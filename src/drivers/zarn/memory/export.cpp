// Sharing a resource's memory with other processes and devices: handles and the layout of each plane.
#include <unistd.h>

#include <atomic>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "pipe/interface/external.h"
#include "util/debug/log.h"
#include "util/format/queries.h"

namespace brelind {

namespace {

// The resource that holds `plane`: the chain of planes is followed while its resources own storage of their own.
zarn_resource* plane_resource(zarn_resource* res, unsigned plane, unsigned* remaining) {
  // Stops at the chain's end or at an auxiliary resource, which describes a plane of the storage
  // before it. With plane 1 and a next resource that owns storage, that one is returned with 0
  // remaining; if the next is auxiliary, the first is returned with 1 remaining, to be used as a
  // memory plane index.
  while (plane && res->next && !zarn_resource_of(res->next.get())->obj->auxiliary) {
    res = zarn_resource_of(res->next.get());
    plane--;
  }
  *remaining = plane;
  return res;
}

VkSubresourceLayout image_layout(zarn_screen* screen, zarn_resource* res, unsigned plane, unsigned layer,
                                 unsigned level) {
  const zarn_resource_object* obj = res->obj.get();
  VkImageAspectFlags aspect = res->aspect;
  // An image with a modifier is queried by memory plane, and the shift picks the aspect: plane 1
  // gives MEMORY_PLANE_1. The other two cases ignore `plane`.
  if (obj->modifier_aspect)
    aspect = VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT << plane;
  else if (format_is_yuv(res->internal_format))
    aspect = VK_IMAGE_ASPECT_PLANE_0_BIT;
  const VkImageSubresource subresource{.aspectMask = aspect, .mipLevel = level, .arrayLayer = layer};
  VkSubresourceLayout layout{};
  VK_CALL(screen->vk, vkGetImageSubresourceLayout)(screen->dev, obj->image, &subresource, &layout);
  return layout;
}

// Gives the resource exportable storage holding its contents, on the screen's copy context so that no caller's
// context records for another thread.
bool make_exportable(zarn_screen* screen, zarn_resource* res) {
  if (!screen->info.have_EXT_image_drm_format_modifier) {
    static std::atomic<bool> warned = false;
    zarn_warn_missing_feature(warned, "EXT_image_drm_format_modifier");
    return false;
  }
  // From here every path must reach the release below, even when no context was returned.
  zarn_context* copy = zarn_screen_get_copy_context(screen);
  const uint32_t bits = ZARN_BIND_DMABUF | (res->bind & PIPE_BIND_SHARED ? 0 : PIPE_BIND_SHARED);
  const bool replaced = copy && zarn_resource_add_bind(copy, res, bits);
  if (replaced) {
    // Bindings made earlier still refer to the replaced storage, so a resource with either bind
    // count non-zero bumps the screen-wide counter.
    if (res->bind_count[0] || res->bind_count[1]) screen->image_rebind_counter.fetch_add(1);
    // Submits what the replacement recorded; left in an open batch, the contents might not reach
    // the new storage before another process reads it. No fence is requested, so nothing here
    // waits.
    copy->flush(copy, nullptr, 0);
  }
  zarn_screen_release_copy_context(screen);
  return replaced;
}

}  // namespace

// Answers one layout or handle question about a plane. Where it returns false, `value` is left
// unwritten.
bool zarn_resource_get_param(pipe_screen* pscreen, pipe_context*, pipe_resource* pres, unsigned plane, unsigned layer,
                             unsigned level, pipe_resource_param param, uint32_t usage, uint64_t* value) {
  zarn_screen* screen = zarn_screen_of(pscreen);
  unsigned remaining = 0;
  zarn_resource* res = plane_resource(zarn_resource_of(pres), plane, &remaining);
  const bool image = res->target != PIPE_BUFFER;
  switch (param) {
    case PIPE_RESOURCE_PARAM_NPLANES:
      *value = screen->info.have_EXT_image_drm_format_modifier && pscreen->get_dmabuf_modifier_planes
                   ? pscreen->get_dmabuf_modifier_planes(pscreen, res->obj->modifier, res->internal_format)
                   : 1;
      return true;
    case PIPE_RESOURCE_PARAM_STRIDE:
      *value = image ? image_layout(screen, res, remaining, layer, level).rowPitch : res->width0;
      return true;
    case PIPE_RESOURCE_PARAM_OFFSET:
      *value = image ? image_layout(screen, res, remaining, layer, level).offset : 0;
      return true;
    case PIPE_RESOURCE_PARAM_LAYER_STRIDE: {
      if (!image) {
        *value = 0;
        return true;
      }
      // Vulkan defines depthPitch only for 3D images and arrayPitch only for array layers, so the
      // target decides which one is meaningful.
      const VkSubresourceLayout layout = image_layout(screen, res, remaining, layer, level);
      *value = res->target == PIPE_TEXTURE_3D ? layout.depthPitch : layout.arrayPitch;
      return true;
    }
    case PIPE_RESOURCE_PARAM_MODIFIER: *value = res->obj->modifier; return true;
    case PIPE_RESOURCE_PARAM_HANDLE_TYPE_SHARED:
    case PIPE_RESOURCE_PARAM_HANDLE_TYPE_KMS:
    case PIPE_RESOURCE_PARAM_HANDLE_TYPE_FD: {
      // Goes through the screen's handle hook, which may itself ask this function for offset and
      // stride; those cases never request a handle, so the recursion ends.
      winsys_handle handle{};
      handle.type = param == PIPE_RESOURCE_PARAM_HANDLE_TYPE_SHARED ? WINSYS_HANDLE_TYPE_SHARED
                    : param == PIPE_RESOURCE_PARAM_HANDLE_TYPE_KMS  ? WINSYS_HANDLE_TYPE_KMS
                                                                    : WINSYS_HANDLE_TYPE_FD;
      if (!pscreen->resource_get_handle || !pscreen->resource_get_handle(pscreen, nullptr, pres, &handle, usage))
        return false;
      *value = handle.handle;
      return true;
    }
    default: return false;
  }
}

// Fills in the handle, modifier, offset and stride for the plane named in `handle`. A resource
// that cannot be exported yet first has its storage replaced.
bool zarn_resource_get_handle(pipe_screen* pscreen, pipe_context* pctx, pipe_resource* pres, winsys_handle* handle,
                              uint32_t usage) {
  zarn_screen* screen = zarn_screen_of(pscreen);
  zarn_resource* res = zarn_resource_of(pres);
  // Done before the type check, so it applies to a buffer whatever handle type is asked for.
  if (res->target == PIPE_BUFFER) {
    zarn_resource_forbid_cpu_storage(res);
  }
  // Other handle types succeed with `handle` left as it came.
  if (handle->type != WINSYS_HANDLE_TYPE_KMS && handle->type != WINSYS_HANDLE_TYPE_FD) return true;
  unsigned remaining = 0;
  res = plane_resource(res, handle->plane, &remaining);
  // Without a DRM descriptor there is no device to make a GEM handle on. The caller gets
  // 0xFFFFFFFF and success, with the layout still filled in and no export made.
  if (handle->type == WINSYS_HANDLE_TYPE_KMS && screen->drm_fd < 0) {
    handle->handle = uint32_t(-1);
  } else {
    // This may swap `res->obj`, so the memory, modifier and layout must be read after it, not
    // cached before.
    if (!res->obj->exportable && !make_exportable(screen, res)) return false;
    const VkMemoryGetFdInfoKHR info{
        .sType = VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR,
        .memory = zarn_bo_memory(res->obj->bo.get()),
        .handleType = handle->type == WINSYS_HANDLE_TYPE_FD ? VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT
                                                            : VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT,
    };
    int fd = -1;
    if (VK_CALL(screen->vk, vkGetMemoryFdKHR)(screen->dev, &info, &fd) != VK_SUCCESS) {
      log_level(log_severity::error, "VORL", "ZARN: vkGetMemoryFdKHR failed");
      return false;
    }
    // Vulkan gives the caller ownership of each exported descriptor. For KMS it is only a step
    // towards the GEM handle, so it is closed whether or not the conversion worked; for FD,
    // ownership passes on through `handle`.
    if (handle->type == WINSYS_HANDLE_TYPE_KMS) {
      uint32_t gem = 0;
      const bool converted = zarn_bo_get_kms_handle(screen, res->obj->bo.get(), fd, &gem);
      close(fd);
      if (!converted) return false;
      handle->handle = gem;
    } else {
      handle->handle = uint32_t(fd);
    }
  }
  handle->modifier = res->obj->modifier;
  // The return values can be ignored because the offset and stride cases return true on every
  // path.
  uint64_t value = 0;
  zarn_resource_get_param(pscreen, pctx, res, 0, 0, 0, PIPE_RESOURCE_PARAM_OFFSET, usage, &value);
  handle->offset = uint32_t(value);
  zarn_resource_get_param(pscreen, pctx, res, 0, 0, 0, PIPE_RESOURCE_PARAM_STRIDE, usage, &value);
  handle->stride = uint32_t(value);
  return true;
}

}  // namespace brelind
