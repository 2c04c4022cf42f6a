// Image views for rendering and sampling. A zarn_surface is shared between contexts through its resource's view
// cache; each context hands out its own zarn_ctx_surface around it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "drivers/zarn/vulkan/vk_declarations.h"
#include "pipe/interface/resource.h"
#include "util/memory/ref.h"

namespace brelind {

struct kopper_swapchain_state;
struct zarn_resource_object;
void ref_acquire(const zarn_resource_object* obj);
void ref_release(const zarn_resource_object* obj);

// What a VkFramebufferAttachmentImageInfo needs of the view.
struct zarn_surface_attachment_info {
  VkImageCreateFlags flags = 0;
  VkImageUsageFlags usage = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t layer_count = 0;
  VkFormat formats[2] = {};  // the view's and its sRGB or linear partner, or 0
};

// Counted through ref<zarn_surface>; its base references the texture.
struct zarn_surface {
  zarn_surface() = default;
  zarn_surface(const zarn_surface&) = delete;

  pipe_surface base{};
  // Zero-filled before it is set: from flags through subresourceRange it is the cache key.
  VkImageViewCreateInfo ivci{};
  VkImageViewUsageCreateInfo usage_info{};  // chained when the view's usage is restricted
  zarn_surface_attachment_info attachment_info;
  VkImageView image_view = VK_NULL_HANDLE;
  std::vector<VkImageView> swapchain_views;  // one view per swapchain image
  // The storage that the view was made on, which destroys the view with its own: it lives as long as the surface,
  // since the resource may take other storage meanwhile and let the old go with the batches that used it.
  ref<zarn_resource_object> obj;
  kopper_swapchain_state* swapchain = nullptr;
  uint32_t hash = 0;  // of the cache key
  bool is_swapchain = false;
};

void ref_acquire(const zarn_surface* surface);
void ref_release(const zarn_surface* surface);

// A context's own surface; its base references the texture.
struct zarn_ctx_surface {
  zarn_ctx_surface() = default;
  zarn_ctx_surface(const zarn_ctx_surface&) = delete;

  pipe_surface base{};
  ref<zarn_surface> surface;
  zarn_ctx_surface* transient = nullptr;  // multisampled rendering into a single-sampled resource
  uint32_t transient_holds = 0;           // the resource's image_writes whose contents the transient holds
  bool needs_mutable = false;             // the view waits until the resource becomes format-mutable
};

}  // namespace brelind

namespace brelind {

struct zarn_context;
struct zarn_resource;
struct zarn_screen;

// Installs create_surface and surface_destroy.
void zarn_context_surface_init(zarn_context* ctx);
pipe_surface* zarn_create_surface(pipe_context* pctx, pipe_resource* pres, const pipe_surface& templ);
void zarn_ctx_surface_destroy(pipe_context* pctx, pipe_surface* psurface);
// Gives a surface that waited for its resource to become format-mutable its view, making the resource so first.
bool zarn_surface_complete_deferred(zarn_context* ctx, zarn_ctx_surface* surface);

// Whether the resource's storage can be viewed in `format`: its own, the sRGB/linear counterpart that its format list
// names, or any when it is format-mutable.
bool zarn_resource_views_format(zarn_screen* screen, const zarn_resource* res, VkFormat format);

// The view create info of the template's level and layers, viewed as `target`.
VkImageViewCreateInfo zarn_surface_ivci(zarn_screen* screen, zarn_resource* res, const pipe_surface& templ,
                                        pipe_texture_target target);
// The resource's cached view of the create info, or a new one; none on failure.
ref<zarn_surface> zarn_get_surface(zarn_context* ctx, zarn_resource* res, const pipe_surface& templ,
                                   const VkImageViewCreateInfo& ivci);
// Points the slot at a view of the resource's current storage; true when it changed.
bool zarn_rebind_surface(zarn_context* ctx, ref<zarn_surface>& slot);
// Makes a swapchain surface's view the one of the image that its resource holds now. Once the resource's swapchain
// was killed the surface becomes an ordinary one, without a view until it is rebound to the replacing storage.
void zarn_surface_swapchain_update(zarn_screen* screen, zarn_surface* surface);
// A surface on a fresh RGBA8 resource (normalised, or of the integer format given), for attachments, images and
// samplers that nothing is bound to.
pipe_surface* zarn_surface_create_null(zarn_context* ctx, pipe_texture_target target, unsigned width, unsigned height,
                                       unsigned samples, pipe_format format = PIPE_FORMAT_R8G8B8A8_UNORM);

}  // namespace brelind
