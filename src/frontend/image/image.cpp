// Creating images, anew or from GL objects, and working on their pixels.

#include "frontend/image/image.h"

#include <linux/sync_file.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>

#include "frontend/context.h"
#include "frontend/exported.h"
#include "pipe/interface/fence.h"
#include "util/os/os_time.h"

namespace brelind {
namespace {

// Cursor images of any other width or height are refused.
constexpr int cursor_size = 64;
// The first versions of the client's loaders that say when an image is destroyed.
constexpr int image_loader_destroy_state_version = 4;
constexpr int dri2_loader_destroy_state_version = 5;

// A use without a row here adds no binding.
constexpr std::pair<dri_image_use, pipe_bind_flags> bindings_by_use[] = {
    {DRI_IMAGE_USE_SHARE, PIPE_BIND_SHARED},
    {DRI_IMAGE_USE_SCANOUT, PIPE_BIND_SCANOUT},
    {DRI_IMAGE_USE_CURSOR, PIPE_BIND_CURSOR},
    {DRI_IMAGE_USE_LINEAR, PIPE_BIND_LINEAR},
    {DRI_IMAGE_USE_PROTECTED, PIPE_BIND_PROTECTED},
    {DRI_IMAGE_USE_PRIME_BUFFER, PIPE_BIND_PRIME_BLIT_DST},
    {DRI_IMAGE_USE_FRONT_RENDERING, PIPE_BIND_USE_FRONT_RENDERING},
};

// `error` starts as a failed allocation, so it is already right if an exception ends the body at
// any point; the other outcomes overwrite it. A bad object is reported as a bad parameter, and any
// other export failure as a mismatch.
template <class Export>
dri_image* image_from_gl(dri_context& context, void* loader, unsigned& error, Export export_object) {
  error = DRI_IMAGE_BAD_ALLOC;
  return unless_out_of_memory([&]() -> dri_image* {
    st_egl_image shared;
    if (const st_export_error failure = export_object(shared); failure != st_export_error::none) {
      error = failure == st_export_error::bad_object ? DRI_IMAGE_BAD_PARAMETER : DRI_IMAGE_BAD_MATCH;
      return nullptr;
    }
    // Another context may use the image at once, and knows nothing of what this one has queued.
    context.pipe()->flush_resource(context.pipe(), shared.texture.get());
    st_context_flush(context.state_tracker(), ST_FLUSH_WAIT);
    // The image shares the texture's storage and the lock of its share group, which `storage_lock`
    // takes later.
    auto* image = new dri_image{.screen = context.screen,
                                .loader_private = loader,
                                .resource = shared.texture,
                                .level = shared.level,
                                .layer = shared.layer,
                                .format = shared.texture->format,
                                .internal_format = shared.internal_format,
                                .gl_images_lock = shared.images_lock};
    error = DRI_IMAGE_SUCCESS;
    return image;
  });
}

// The layer goes into the box as its depth position, and the format is the resource's own, not the
// one recorded in the image.
pipe_blit_region region_of(const dri_image& image, int x, int y, int width, int height) {
  return {image.resource, image.level, box_2d(x, y, width, height, image.layer), image.resource->format};
}

// Holds, while it lives, the texture locks of the share groups that made the images: their commands read and change
// the storage under those, and the driver may move it as it exports a handle. Images of no GL object have none.
class storage_lock {
 public:
  explicit storage_lock(const dri_image* image, const dri_image* other = nullptr) {
    simple_mutex* first = image ? image->gl_images_lock.get() : nullptr;
    simple_mutex* second = other ? other->gl_images_lock.get() : nullptr;
    // Two images of one share group have the same mutex, which must be locked only once.
    if (first == second) second = nullptr;
    // Moves a lone mutex to the front, so that the cases below need only look at `first`.
    if (!first) std::swap(first, second);
    // Two threads may blit between the same groups in opposite directions; std::lock takes both
    // mutexes without the deadlock that a fixed first-then-second order would allow.
    if (first && second)
      std::lock(*first, *second);
    else if (first)
      first->lock();
    held_ = {first, second};
  }
  // A copy would unlock the same mutexes a second time.
  storage_lock(const storage_lock&) = delete;
  ~storage_lock() {
    for (simple_mutex* lock : held_)
      if (lock) lock->unlock();
  }

 private:
  std::array<simple_mutex*, 2> held_{};
};

}  // namespace

// Has the work that follows wait for the image's pending sync file. The file is moved out of the
// image, so it is waited for once and closed on return. The wait happens on the GPU if the driver
// can import the file and wait for it, and otherwise, or if the import yields nothing, on the
// calling thread.
void dri_image_take_in_fence(pipe_context* pipe, dri_image& image) {
  const unique_fd sync_file = std::move(image.in_fence);
  if (!sync_file) return;
  pipe_fence fence(pipe->screen);
  if (pipe->create_fence_fd && pipe->fence_server_sync)
    pipe->create_fence_fd(pipe, fence.receive(), sync_file.get(), PIPE_FD_TYPE_NATIVE_SYNC);
  if (fence)
    pipe->fence_server_sync(pipe, fence.get());
  else  // A driver that cannot wait for the file itself must still not touch the image before it signals.
    os_wait_readable(sync_file.get(), os_timeout_infinite);
}

uint32_t bind_flags_for_use(unsigned use) {
  uint32_t bind = 0;
  for (const auto [bit, flag] : bindings_by_use)
    if (use & bit) bind |= flag;
  return bind;
}

// The format comes from the fourcc's row when there is one, since the resource may have been
// created with a plain format that hides the YUV one. The internal format is derived from the row
// only for imported buffers; images made from GL objects keep what was recorded at export.
st_egl_image dri_image::describe_for_gl() const {
  const image_format* row = image_format_by_fourcc(fourcc);
  return {.texture = resource,
          .format = row ? row->format : resource->format,
          .level = level,
          .layer = layer,
          .internal_format = imported_dma_buf && row ? image_internal_format(row->plain_format()) : internal_format,
          .yuv_color_space = yuv_color_space,
          .yuv_range = sample_range,
          .imported_dma_buf = imported_dma_buf,
          .images_lock = gl_images_lock};
}

// Gives null for a format without a row or without any supported binding, for sizes out of range,
// and when memory runs out. The format is looked up as a plain format, so those with several
// planes cannot be created here.
dri_image* dri_create_image(dri_screen* screen, int width, int height, int format, const uint64_t* modifiers,
                            unsigned modifier_count, unsigned use, void* loader) {
  pipe_screen* driver = screen->screen;
  const image_format* row = image_format_by_plain_format(pipe_format(format));
  const uint32_t bind = row ? supported_image_bindings(*screen, row->format) : 0;
  if (!bind || (modifier_count && !driver->resource_create_with_modifiers)) return nullptr;
  // The height is stored in 16 bits: 65536 would turn into 0.
  if (width <= 0 || height <= 0 || height > UINT16_MAX) return nullptr;
  if ((use & DRI_IMAGE_USE_CURSOR) && (width != cursor_size || height != cursor_size)) return nullptr;

  const pipe_resource templ = {.target = PIPE_TEXTURE_2D,
                               .format = row->format,
                               .width0 = uint32_t(width),
                               .height0 = uint16_t(height),
                               .depth0 = 1,
                               .array_size = 1,
                               .bind = bind | bind_flags_for_use(use)};
  return unless_out_of_memory([&]() -> dri_image* {
    // `adopt` takes over the reference that the driver returns. If allocating the image then
    // throws, the resource is released with it.
    const auto resource = ref<pipe_resource>::adopt(
        modifier_count ? driver->resource_create_with_modifiers(driver, templ, {modifiers, modifier_count})
                       : driver->resource_create(driver, templ));
    if (!resource) return nullptr;
    return new dri_image{.screen = *screen,
                         .loader_private = loader,
                         .resource = resource,
                         .format = pipe_format(format),
                         .fourcc = row->fourcc,
                         .use = use};
  });
}

dri_image* dri_create_image_with_modifiers(dri_screen* screen, int width, int height, int format, unsigned use,
                                           const uint64_t* modifiers, unsigned count, void* loader) {
  // A list of nothing but the invalid modifier offers no layout to choose, so it is refused rather
  // than passed on. An empty list is fine and leaves the choice to the driver.
  if (count && std::count(modifiers, modifiers + count, PIPE_MODIFIER_INVALID) == count) return nullptr;
  return dri_create_image(screen, width, height, format, modifiers, count, use, loader);
}

dri_image* dri_create_image_from_renderbuffer(dri_context* context, unsigned name, void* loader, unsigned* error) {
  return image_from_gl(*context, loader, *error, [&](st_egl_image& shared) {
    return st_export_renderbuffer(context->state_tracker(), name, shared);
  });
}

// Note the order: layer comes before level here, but after it in the export call.
dri_image* dri2_create_from_texture(dri_context* context, unsigned target, unsigned name, int layer, int level,
                                    unsigned* error, void* loader) {
  return image_from_gl(*context, loader, *error, [&](st_egl_image& shared) {
    return st_export_texture(context->state_tracker(), target, name, level, layer, shared);
  });
}

// The copy shares the storage and the lock but has its own loader data. The pending fence is
// duplicated because each image closes its own descriptor.
dri_image* dri2_dup_image(dri_image* image, void* loader) {
  return new (std::nothrow)
      dri_image{.screen = image->screen,
                .loader_private = loader,
                .resource = image->resource,
                .level = image->level,
                .layer = image->layer,
                .format = image->format,
                .components = image->components,
                .internal_format = image->internal_format,
                .use = image->use,
                .in_fence = image->in_fence ? os_dupfd_cloexec(image->in_fence.get()) : unique_fd(),
                .gl_images_lock = image->gl_images_lock};
}

// Makes a view of one plane. Plane 0 is accepted without asking the driver; a higher one must be
// below the plane count, so with two planes only 0 and 1 pass, and a driver that cannot tell the
// count allows only 0.
dri_image* dri2_from_planar(dri_image* image, int plane, void* loader) {
  if (plane < 0 || (plane > 0 && plane >= image->parameter(PIPE_RESOURCE_PARAM_NPLANES).value_or(0))) return nullptr;
  // An image with neither components nor a known modifier says nothing about its planes, so no
  // view is made of it.
  if (image->components == DRI_IMAGE_COMPONENTS_NONE &&
      image->parameter(PIPE_RESOURCE_PARAM_MODIFIER).value_or(PIPE_MODIFIER_INVALID) == PIPE_MODIFIER_INVALID)
    return nullptr;
  dri_image* view = dri2_dup_image(image, loader);
  if (!view) return nullptr;
  if (pipe_screen* driver = image->screen.screen; driver->resource_changed)
    driver->resource_changed(driver, view->resource.get());
  // The duplicate took over the components of the whole image, which do not describe a single
  // plane.
  view->components = DRI_IMAGE_COMPONENTS_NONE;
  view->plane = plane;
  return view;
}

// The same resource is not enough: two images of it may show different planes, mip levels or
// layers.
bool dri2_images_share_storage(const dri_image* first, const dri_image* second) {
  return first->resource == second->resource && first->plane == second->plane && first->level == second->level &&
         first->layer == second->layer;
}

// The image is freed on return, after the loader has been told, because its private data is read
// from it. The version is checked before the callback, as the structure of an older loader has no
// such field. An image loader that is recent enough takes precedence, even if its callback is
// null.
void dri2_destroy_image(dri_image* image) {
  const std::unique_ptr<dri_image> destroyed(image);
  const loader_extensions& loader = image->screen.loader;
  if (loader.image && loader.image->base.version >= image_loader_destroy_state_version) {
    if (loader.image->destroy_image_state) loader.image->destroy_image_state(image->loader_private);
  } else if (loader.dri2 && loader.dri2->base.version >= dri2_loader_destroy_state_version &&
             loader.dri2->destroy_image_state) {
    loader.dri2->destroy_image_state(image->loader_private);
  }
}

// Copies with nearest filtering, so differing sizes scale without blending. With flags 0 the blit
// is only queued in the context; any flag flushes it, and DRI_IMAGE_BLIT_FINISH also waits for it
// to complete.
void dri2_blit_image(dri_context* context, dri_image* to, dri_image* from, int to_x, int to_y, int to_width,
                     int to_height, int from_x, int from_y, int from_width, int from_height, int flags) {
  if (!to || !from) return;
  unless_out_of_memory([&] {
    pipe_context* pipe = context->pipe();
    dri_image_take_in_fence(pipe, *to);
    {
      // The inner block ends the lock before the context is flushed.
      const storage_lock storage(to, from);
      pipe->blit(pipe, {.dst = region_of(*to, to_x, to_y, to_width, to_height),
                        .src = region_of(*from, from_x, from_y, from_width, from_height),
                        .mask = PIPE_MASK_RGBA,
                        .filter = PIPE_TEX_FILTER_NEAREST});
      if (flags) pipe->flush_resource(pipe, to->resource.get());
    }
    // The flush may run commands of the context, which take its group's lock themselves.
    if (flags) st_context_flush(context->state_tracker(), flags & DRI_IMAGE_BLIT_FINISH ? ST_FLUSH_WAIT : 0);
  });
}

void* dri2_map_image(dri_context* context, dri_image* image, int x, int y, int width, int height, unsigned flags,
                     int* stride, void** handle) {
  const image_format* row = image ? image_format_by_plain_format(image->format) : nullptr;
  // `*handle` must be null on entry, so that a mapping still in use is not overwritten. A plain
  // RGB format has one plane, so only plane 0 can be mapped.
  if (!row || !handle || *handle || image->plane >= row->plane_count()) return nullptr;
  return unless_out_of_memory([&] {
    pipe_context* pipe = context->pipe();
    dri_image_take_in_fence(pipe, *image);
    const uint32_t usage =
        (flags & DRI_IMAGE_MAP_READ ? PIPE_MAP_READ : 0) | (flags & DRI_IMAGE_MAP_WRITE ? PIPE_MAP_WRITE : 0);
    const pipe_blit_region region = region_of(*image, x, y, width, height);
    pipe_transfer* transfer = nullptr;
    // Held for the map call alone, not for as long as the pixels stay mapped.
    const storage_lock storage(image);
    void* pixels = pipe->texture_map(pipe, region.resource.get(), region.level, usage, region.box, &transfer);
    // The transfer is what `dri2_unmap_image` expects back as its handle. On failure `handle` and
    // `stride` are left as they were.
    if (pixels) {
      *handle = transfer;
      *stride = transfer->stride;
    }
    return pixels;
  });
}

void dri2_unmap_image(dri_context* context, dri_image* image, void* handle) {
  pipe_context* pipe = context->pipe();
  const storage_lock storage(image);
  pipe->texture_unmap(pipe, static_cast<pipe_transfer*>(handle));
}

// Adds a sync file to wait for before the image is next written or mapped. The descriptor is
// duplicated or merged, so the caller keeps its own.
void dri2_set_in_fence_fd(dri_image* image, int fd) {
  if (!image->in_fence) {
    image->in_fence = os_dupfd_cloexec(fd);
    return;
  }
  // The kernel returns a new file that signals once both fences have, so neither wait is lost when
  // a second one is set before the first is used.
  sync_merge_data merge = {.name = "dri", .fd2 = fd};
  int result;
  do result = ioctl(image->in_fence.get(), SYNC_IOC_MERGE, &merge);
  while (result < 0 && (errno == EINTR || errno == EAGAIN));
  // The assignment closes the earlier file, which the merged one has replaced.
  if (result == 0) image->in_fence = unique_fd(merge.fence);
}

}  // namespace brelind
