// Resources in memory that comes from elsewhere: dmabuf descriptors of the window system and memory objects.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/screen/screen.h"
#include "pipe/interface/external.h"
#include "util/debug/log.h"

namespace brelind {

namespace {

// What every imported resource shares: its contents are defined, and a buffer keeps no CPU copy of them.
pipe_resource* finish_import(pipe_resource* pres) {
  if (!pres) return nullptr;
  zarn_resource* res = zarn_resource_of(pres);
  // What was imported holds contents: a buffer's all count as written.
  if (res->target == PIPE_BUFFER) {
    zarn_resource_forbid_cpu_storage(res);
    res->valid_range_start = 0;
    res->valid_range_end = res->width0;
  } else {
    res->valid = true;
  }
  return pres;
}

}  // namespace

pipe_resource* zarn_resource_from_handle(pipe_screen* pscreen, const pipe_resource& templ, const winsys_handle& whandle,
                                         uint32_t) {
  zarn_screen* screen = zarn_screen_of(pscreen);
  pipe_resource working = templ;
  if (working.format == PIPE_FORMAT_NONE) working.format = whandle.format;
  winsys_handle handle = whandle;
  uint64_t modifier = handle.modifier;
  if (modifier == zarn_invalid_modifier) {
    if (!screen->driver_workarounds.invalid_linear_modifier_ok) {
      log_level(log_severity::error, "VORL",
                "zarn: display server doesn't support DRI3 modifiers and driver can't handle INVALID<->LINEAR!");
      return nullptr;
    }
    modifier = handle.modifier = PIPE_MODIFIER_LINEAR;
  } else if (modifier != PIPE_MODIFIER_LINEAR && !screen->info.have_EXT_image_drm_format_modifier) {
    return nullptr;  // the image could not take the memory's tiling
  }
  working.bind |= ZARN_BIND_DMABUF;
  pipe_resource* pres = zarn_resource_create_common(pscreen, working, &handle, {&modifier, 1});
  if (!pres) return nullptr;
  zarn_resource* res = zarn_resource_of(pres);
  zarn_resource_object* obj = res->obj.get();
  if (!obj->auxiliary) {
    obj->modifier = modifier;
    // The image's own layout must be the one the memory was written with.
    uint64_t stride = 0, offset = 0;
    if (res->target != PIPE_BUFFER &&
        (!zarn_resource_get_param(pscreen, nullptr, pres, 0, 0, 0, PIPE_RESOURCE_PARAM_STRIDE, 0, &stride) ||
         !zarn_resource_get_param(pscreen, nullptr, pres, 0, 0, 0, PIPE_RESOURCE_PARAM_OFFSET, 0, &offset) ||
         (handle.stride && stride != handle.stride) || offset != handle.offset)) {
      log_level(log_severity::error, "VORL", "zarn: imported image layout (stride %u, offset %u) is not the device's",
                handle.stride, handle.offset);
      zarn_resource_destroy(pscreen, pres);
      return nullptr;
    }
  }
  res->internal_format = handle.format != PIPE_FORMAT_NONE ? handle.format : working.format;
  return finish_import(pres);
}

pipe_memory_object* zarn_memobj_create_from_handle(pipe_screen*, const winsys_handle& handle, bool) {
  auto memobj = std::unique_ptr<zarn_memory_object>(new (std::nothrow) zarn_memory_object);
  if (!memobj) return nullptr;
  memobj->dedicated = false;
  memobj->handle = handle;
  memobj->handle.type = zarn_memobj_handle_type;
  const int fd = fcntl(int(handle.handle), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  memobj->handle.handle = uint32_t(fd);
  return memobj.release();
}

void zarn_memobj_destroy(pipe_screen*, pipe_memory_object* pmemobj) {
  const std::unique_ptr<zarn_memory_object> memobj(static_cast<zarn_memory_object*>(pmemobj));
  close(int(memobj->handle.handle));
}

pipe_resource* zarn_resource_from_memobj(pipe_screen* pscreen, const pipe_resource& templ, pipe_memory_object* pmemobj,
                                         uint64_t offset) {
  // The whole memory is imported and bound from its start.
  if (offset) return nullptr;
  auto* memobj = static_cast<zarn_memory_object*>(pmemobj);
  return finish_import(zarn_resource_create_common(pscreen, templ, &memobj->handle, {}));
}

}  // namespace brelind
