// Drawables of kopper screens: windows whose back buffer (or front buffer, when single-buffered) is backed by one of
// zarn's swapchains and presented through it. An X pixmap draws into the server's buffer of it where the device can
// import that, and pbuffers and the other pixmaps get ordinary textures.
#include <drm_fourcc.h>

#include <algorithm>
#include <cstring>

#include "frontend/context.h"
#include "frontend/drawable.h"
#include "frontend/dri3/loader.h"
#include "frontend/exported.h"
#include "frontend/image/formats.h"
#include "frontend/image/image.h"
#include "gl/glthread/frontend.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

constexpr size_t rectangle_words = 4;
constexpr size_t max_damage_rectangles = 64;
constexpr st_attachment last_color_buffer = ST_ATTACHMENT_BACK_RIGHT;

// The client's surface structure is Vulkan's, so the driver takes it as it stands.
static_assert(sizeof(dri_kopper_surface_info::surface) == sizeof(kopper_drawable_info::surface_info));
static_assert(offsetof(dri_kopper_xcb_surface, connection) == offsetof(VkXcbSurfaceCreateInfoKHR, connection));
static_assert(offsetof(dri_kopper_xcb_surface, window) == offsetof(VkXcbSurfaceCreateInfoKHR, window));
static_assert(int(DRI_KOPPER_XCB_SURFACE_TYPE) == int(VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR));

pipe_blit_info whole_blit(pipe_resource* to, pipe_resource* from) {
  const auto whole = [](pipe_resource* texture) {
    return pipe_blit_region{ref(texture), 0, box_2d(0, 0, texture->width0, texture->height0), texture->format};
  };
  return {.dst = whole(to), .src = whole(from), .mask = PIPE_MASK_RGBA, .filter = PIPE_TEX_FILTER_NEAREST};
}

// Damage boxes keep the client's coordinates: the swapchain's presentation flips them itself.
std::vector<pipe_box> damage_boxes(std::span<const int> rectangles) {
  std::vector<pipe_box> boxes;
  if (rectangles.size() > max_damage_rectangles * rectangle_words) return boxes;
  for (; rectangles.size() >= rectangle_words; rectangles = rectangles.subspan(rectangle_words))
    boxes.push_back(box_2d(rectangles[0], rectangles[1], rectangles[2], rectangles[3]));
  return boxes;
}

// The fourcc under which an X pixmap's buffer is imported, by the format of the front buffer; 0 for others.
struct pixmap_fourcc {
  pipe_format format;
  uint32_t fourcc;
};
constexpr pixmap_fourcc pixmap_fourccs[] = {
    {PIPE_FORMAT_R8G8B8A8_UNORM, DRM_FORMAT_ABGR8888},
    {PIPE_FORMAT_B8G8R8A8_UNORM, DRM_FORMAT_ARGB8888},
    {PIPE_FORMAT_R8G8B8X8_UNORM, DRM_FORMAT_XBGR8888},
    {PIPE_FORMAT_B8G8R8X8_UNORM, DRM_FORMAT_XRGB8888},
    {PIPE_FORMAT_R10G10B10A2_UNORM, DRM_FORMAT_ABGR2101010},
    {PIPE_FORMAT_B10G10R10A2_UNORM, DRM_FORMAT_ARGB2101010},
    {PIPE_FORMAT_R10G10B10X2_UNORM, DRM_FORMAT_XBGR2101010},
    {PIPE_FORMAT_B10G10R10X2_UNORM, DRM_FORMAT_XRGB2101010},
    {PIPE_FORMAT_B5G5R5A1_UNORM, DRM_FORMAT_ARGB1555},
    {PIPE_FORMAT_R5G5B5A1_UNORM, DRM_FORMAT_ABGR1555},
    {PIPE_FORMAT_B4G4R4A4_UNORM, DRM_FORMAT_ARGB4444},
    {PIPE_FORMAT_R4G4B4A4_UNORM, DRM_FORMAT_ABGR4444},
    {PIPE_FORMAT_B5G6R5_UNORM, DRM_FORMAT_RGB565},
    {PIPE_FORMAT_R16G16B16A16_FLOAT, DRM_FORMAT_ABGR16161616F},
    {PIPE_FORMAT_R16G16B16X16_FLOAT, DRM_FORMAT_XBGR16161616F},
    {PIPE_FORMAT_B8G8R8A8_SRGB, fourcc_srgb_argb8888},
    {PIPE_FORMAT_R8G8B8A8_SRGB, fourcc_srgb_abgr8888},
    {PIPE_FORMAT_B8G8R8X8_SRGB, fourcc_srgb_xrgb8888},
};

uint32_t fourcc_of_pixmap(pipe_format format) {
  const auto* found = std::ranges::find(pixmap_fourccs, format, &pixmap_fourcc::format);
  return found == std::end(pixmap_fourccs) ? 0 : found->fourcc;
}

}  // namespace

bool dri_drawable::is_swapchain_backed(const ref<pipe_resource>& texture) const {
  return texture && owner.kopper_driver && zarn_kopper_swapchain_is_valid(texture.get());
}

void dri_drawable::kopper_set_up(const dri_config* config, bool is_pixmap) {
  kopper_ = std::make_unique<kopper_state>();
  kopper_->is_pixmap = is_pixmap;
  unsigned alpha_bits = 0;
  driGetConfigAttrib(config, DRI_ATTRIB_ALPHA_SIZE, &alpha_bits);
  dri_kopper_surface_info client{};
  client.has_alpha = alpha_bits != 0;
  client.initial_swap_interval = dri_get_initial_swap_interval(&owner);
  if (owner.loader.kopper->set_surface_create_info)
    owner.loader.kopper->set_surface_create_info(loader_private, &client);
  std::memcpy(&kopper_->info.surface_info, &client.surface, sizeof client.surface);
  kopper_->info.alpha_visual = client.has_alpha;
  kopper_->info.start_interval = client.initial_swap_interval;
  kopper_->is_window = !is_pixmap && client.surface.type != 0;
}

pipe_resource* dri_drawable::kopper_presenting_texture() const {
  const ref<pipe_resource>& back = textures_[ST_ATTACHMENT_BACK_LEFT];
  return (back ? back : textures_[ST_ATTACHMENT_FRONT_LEFT]).get();
}

void dri_drawable::kopper_update_size() {
  size_stamp_ = stamp;
  int new_width = width, new_height = height;
  pipe_resource* texture = kopper_presenting_texture();
  if (texture && owner.kopper_driver && kopper_->info.surface_info.base.sType &&
      zarn_kopper_update_drawable_size(owner.kopper_driver, texture, &new_width, &new_height)) {
    width = new_width;
    height = new_height;
  } else if (owner.loader.swrast) {
    const pipe_box geometry = query_geometry();
    width = geometry.width;
    height = geometry.height;
  }
}

// Swapchain textures follow the window: they keep their storage and take the new size, and the driver makes a
// swapchain of that size when it next acquires an image. Every other texture is made again. Only a swapchain texture
// may be resized in place, since an ordinary one's storage has the size it was made with.
void dri_drawable::kopper_resize() {
  for (unsigned attachment = 0; attachment < ST_ATTACHMENT_COUNT; ++attachment) {
    ref<pipe_resource>& texture = textures_[attachment];
    if (attachment <= last_color_buffer && !kopper_->is_pixmap && is_swapchain_backed(texture)) {
      texture->width0 = uint32_t(std::max(width, 1));
      texture->height0 = uint16_t(std::clamp<int>(height, 1, UINT16_MAX));
    } else {
      texture = nullptr;
    }
    multisample_textures_[attachment] = nullptr;
  }
  // A pixmap of the new size has a buffer of its own, which the server hands out again.
  kopper_->pixmap_image = nullptr;
  buffer_age = 0;
  // Other contexts bound to the drawable see its textures change.
  ++stamp;
  size_stamp_ = stamp;
}

// A GPU draws straight into the buffer that the server holds for an X pixmap; the processor's device draws into a
// texture of its own, which reads the pixmap back when it is bound as a texture.
bool dri_drawable::kopper_imports_pixmap() const {
  return kopper_->is_pixmap && kopper_->info.surface_info.base.sType == VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR &&
         !owner.is_cpu_device;
}

// The server's buffer of the pixmap, whose size the drawable takes; null when the server gives none or the driver
// cannot take it.
ref<pipe_resource> dri_drawable::kopper_import_pixmap(pipe_context* pipe, pipe_resource& templ) {
  if (!kopper_->pixmap_image) {
    const VkXcbSurfaceCreateInfoKHR& surface = kopper_->info.surface_info.xcb;
    const dri3_pixmap_image imported = dri3_import_pixmap_image(
        surface.connection, surface.window, &owner, fourcc_of_pixmap(templ.format), owner.can_import_dma_bufs, this);
    if (!imported.image || !imported.image->resource) {
      if (imported.image) dri2_destroy_image(imported.image);
      return nullptr;
    }
    kopper_->pixmap_image.reset(imported.image);
    width = imported.width;
    height = imported.height;
  }
  dri_image& image = *kopper_->pixmap_image;
  dri_image_take_in_fence(pipe, image);
  templ.width0 = image.resource->width0;
  templ.height0 = image.resource->height0;
  return image.resource;
}

void dri_drawable::kopper_allocate(pipe_context* pipe, st_attachment attachment, bool front_only) {
  const bool is_color = attachment < ST_ATTACHMENT_DEPTH_STENCIL;
  const pipe_format format = is_color ? format_to_linear(visual.color_format) : visual.depth_stencil_format;
  if (attachment == ST_ATTACHMENT_ACCUM || format == PIPE_FORMAT_NONE) return;
  const bool presents = attachment == ST_ATTACHMENT_BACK_LEFT || attachment == ST_ATTACHMENT_DEPTH_STENCIL ||
                        (attachment == ST_ATTACHMENT_FRONT_LEFT && front_only);
  const uint32_t bind = (is_color ? PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW : PIPE_BIND_DEPTH_STENCIL) |
                        (presents ? PIPE_BIND_DISPLAY_TARGET : 0);
  pipe_resource templ = {.target = owner.window_target,
                         .format = format,
                         .width0 = uint32_t(std::max(width, 1)),
                         .height0 = uint16_t(std::clamp<int>(height, 1, UINT16_MAX)),
                         .depth0 = 1,
                         .array_size = 1,
                         .bind = bind};

  pipe_screen* driver = owner.screen;
  ref<pipe_resource>& texture = textures_[attachment];
  // A swapchain texture that a resize kept needs only its multisampled buffer again.
  if (!texture && attachment == ST_ATTACHMENT_FRONT_LEFT && kopper_imports_pixmap())
    texture = kopper_import_pixmap(pipe, templ);
  if (!texture) {
    // The buffer that is shown lives in the swapchain. The other colour buffers of a window are ordinary textures, as
    // all are on a device without swapchains: a swapchain may have a single image, which the back buffer holds while
    // a frame is drawn, so a front buffer over it could never take one to draw into.
    if (is_color && kopper_->is_window && presents && driver->resource_create_drawable) {
      texture = ref<pipe_resource>::adopt(driver->resource_create_drawable(driver, templ, &kopper_->info));
      kopper_->window_valid = texture != nullptr;
    }
    if (!texture) {
      texture = ref<pipe_resource>::adopt(driver->resource_create(driver, templ));
      // A front buffer made after the window has shown frames starts out holding the one shown last, which the
      // swapchain gives up for a read of the back buffer's texture; later frames reach it as they are swapped.
      const ref<pipe_resource>& back = textures_[ST_ATTACHMENT_BACK_LEFT];
      if (texture && attachment == ST_ATTACHMENT_FRONT_LEFT && kopper_->is_window && is_swapchain_backed(back))
        pipe->blit(pipe, whole_blit(texture.get(), back.get()));
    }
  }

  if (!texture || !is_multisampled() || multisample_textures_[attachment]) return;
  templ.bind &= ~(PIPE_BIND_DISPLAY_TARGET | PIPE_BIND_SCANOUT | PIPE_BIND_SHARED);
  templ.nr_samples = templ.nr_storage_samples = visual.samples;
  multisample_textures_[attachment] = ref<pipe_resource>::adopt(driver->resource_create(driver, templ));
  if (multisample_textures_[attachment])
    pipe->blit(pipe, whole_blit(multisample_textures_[attachment].get(), texture.get()));
}

bool dri_drawable::kopper_validate(st_context& st, std::span<const st_attachment> attachments,
                                   st_drawable_textures& out) {
  const auto requested = [&](st_attachment wanted) {
    return std::ranges::find(attachments, wanted) != attachments.end();
  };
  if (owner.loader.image) {
    // The client's images set the size, and the depth buffer follows them.
    images_from_loader_ = take_loader_images(st, attachments);
    if (images_from_loader_) keep_depth_stencil(st_pipe_context(st), requested(ST_ATTACHMENT_DEPTH_STENCIL));
  } else {
    if (!owner.loader.use_invalidate) kopper_update_size();
    while (size_stamp_ != stamp) kopper_update_size();
    if (width != kopper_->allocated_width || height != kopper_->allocated_height) kopper_resize();
  }
  kopper_->allocated_width = width;
  kopper_->allocated_height = height;

  const bool front_only = requested(ST_ATTACHMENT_FRONT_LEFT) && !requested(ST_ATTACHMENT_BACK_LEFT);
  for (const st_attachment attachment : attachments) {
    if (!textures_[attachment] || (is_multisampled() && !multisample_textures_[attachment]))
      kopper_allocate(st_pipe_context(st), attachment, front_only);
    out.attachments[attachment] = (is_multisampled() ? multisample_textures_ : textures_)[attachment];
  }
  if (is_multisampled())
    out.resolve = textures_[textures_[ST_ATTACHMENT_FRONT_LEFT] ? ST_ATTACHMENT_FRONT_LEFT : ST_ATTACHMENT_BACK_LEFT];
  return true;
}

bool dri_drawable::kopper_flush_front(st_context& st, st_attachment attachment) {
  dri_context* context = dri_get_current_context();
  if (!context || attachment != ST_ATTACHMENT_FRONT_LEFT) return false;
  if (std::exchange(is_flushing_, true)) return true;
  pipe_context* pipe = st_pipe_context(st);
  if (is_multisampled()) resolve(pipe, ST_ATTACHMENT_FRONT_LEFT);
  pipe_resource* front = textures_[ST_ATTACHMENT_FRONT_LEFT].get();
  if (!front) {
    // Nothing to show; a flag left set would skip every later flush of the drawable.
    is_flushing_ = false;
    return true;
  }
  // A window's front buffer that is an ordinary texture is shown through the back buffer's swapchain; the back's
  // contents wait in a copy meanwhile and go to its next image.
  const ref<pipe_resource>& back = textures_[ST_ATTACHMENT_BACK_LEFT];
  ref<pipe_resource> kept_back;
  if (kopper_->is_window && !is_swapchain_backed(textures_[ST_ATTACHMENT_FRONT_LEFT]) && is_swapchain_backed(back)) {
    const pipe_resource templ = {.target = back->target,
                                 .format = back->format,
                                 .width0 = back->width0,
                                 .height0 = back->height0,
                                 .depth0 = 1,
                                 .array_size = 1,
                                 .bind = PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW};
    kept_back = ref<pipe_resource>::adopt(owner.screen->resource_create(owner.screen, templ));
    if (kept_back) {
      pipe->blit(pipe, whole_blit(kept_back.get(), back.get()));
      pipe->blit(pipe, whole_blit(back.get(), front));
      front = back.get();
    }
  }
  pipe->flush_resource(pipe, front);
  pipe_fence fence(owner.screen);
  st_context_flush(st, ST_FLUSH_FRONT, fence.receive());
  is_flushing_ = false;
  throttle_fence_.finish();
  throttle_fence_ = std::move(fence);

  dri_drawable* shown = context->draw ? context->draw.get() : this;
  owner.screen->flush_frontbuffer(owner.screen, pipe, front, 0, 0, shown, {});
  if (kept_back) pipe->blit(pipe, whole_blit(back.get(), kept_back.get()));
  shown->invalidate();
  return true;
}

int64_t dri_drawable::kopper_swap(dri_context& context, unsigned flags, std::span<const int> rectangles) {
  if (!textures_[ST_ATTACHMENT_BACK_LEFT]) return 0;
  // The GL thread discards depth and stencil where the frame's commands end, before the flush waits for it.
  if (flags & DRI_FLUSH_INVALIDATE_ANCILLARY) st_glthread_invalidate_ancillary(*context.st);
  flush(context, flags | DRI_FLUSH_DRAWABLE | DRI_FLUSH_CONTEXT, DRI_THROTTLE_SWAP_BUFFERS);
  const std::vector<pipe_box> damage = damage_boxes(rectangles);
  pipe_resource* back = textures_[ST_ATTACHMENT_BACK_LEFT].get();
  owner.screen->flush_frontbuffer(owner.screen, context.pipe(), back, 0, 0, this, damage);
  invalidate();
  st_context_invalidate_state(context.state_tracker(), ST_INVALIDATE_FB_STATE);
  if (kopper_->is_window && !is_swapchain_backed(textures_[ST_ATTACHMENT_BACK_LEFT])) return -1;
  // Front-buffer reads then see the presented image, where both buffers are the swapchain's.
  if (is_swapchain_backed(textures_[ST_ATTACHMENT_FRONT_LEFT]))
    textures_[ST_ATTACHMENT_FRONT_LEFT].swap(textures_[ST_ATTACHMENT_BACK_LEFT]);
  return 0;
}

bool dri_drawable::kopper_set_swap_interval(int interval) {
  if (!kopper_->window_valid) return false;
  pipe_resource* texture = kopper_presenting_texture();
  if (!texture) {
    kopper_->info.start_interval = interval;
    return true;
  }
  const bool done = zarn_kopper_set_swap_interval(owner.kopper_driver, texture, interval);
  kopper_->info.start_interval = interval;
  return done;
}

int dri_drawable::kopper_buffer_age(dri_context& context) {
  if (!kopper_->window_valid) return 0;
  pipe_resource* texture = kopper_presenting_texture();
  // Under a debugging wrapper zarn finds its own context beneath it, once the calls recorded for it have run.
  return texture ? zarn_kopper_query_buffer_age(context.pipe(), texture) : 0;
}

int64_t kopperSwapBuffersWithDamage(dri_drawable* drawable, uint32_t flush_flags, int count, const int* rectangles) {
  dri_context* context = dri_get_current_context();
  if (!context || !drawable->owner.is_kopper) return 0;
  return unless_out_of_memory([&]() -> int64_t {
    return drawable->kopper_swap(*context, flush_flags, {rectangles, size_t(std::max(count, 0)) * rectangle_words});
  });
}

int64_t kopperSwapBuffers(dri_drawable* drawable, uint32_t flush_flags) {
  return kopperSwapBuffersWithDamage(drawable, flush_flags, 0, nullptr);
}

bool kopperSetSwapInterval(dri_drawable* drawable, int interval) {
  return drawable->owner.is_kopper && drawable->kopper_set_swap_interval(interval);
}

int kopperQueryBufferAge(dri_drawable* drawable) {
  dri_context* context = dri_get_current_context();
  if (!context || !drawable->owner.is_kopper) return 0;
  return drawable->kopper_buffer_age(*context);
}

void kopperQuerySurfaceSize(dri_drawable* drawable, int* width, int* height) {
  *width = drawable->width;
  *height = drawable->height;
}

}  // namespace brelind
