/*
 * Makes the Vulkan image views that a framebuffer attaches, and renews them when the storage
 * behind a texture changes. zarn_create_surface describes a view, finds or makes a shared surface
 * for it in the texture's cache, and returns a per-context wrapper. Views whose format the image
 * cannot take yet are finished by zarn_surface_complete_deferred, and swapchain surfaces get
 * theirs from zarn_surface_swapchain_update. After a change of storage, zarn_rebind_surface moves
 * a surface to the new image. The cache holds no references and is guarded by the texture's
 * view_cache_lock; releasing the last reference hands the views to the storage object.
 */
#include "drivers/zarn/views/surface.h"

#include "drivers/zarn/present/kopper.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/vulkan/enum_names.h"
#include "util/debug/log.h"
#include "util/format/queries.h"
#include "util/hash/hash.h"

namespace brelind {

namespace {

constexpr unsigned cube_faces = 6;
constexpr VkImageUsageFlags attachment_usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                               VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT |
                                               VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;

// The cache key: the create info from its flags through its subresource range.
constexpr size_t key_begin = offsetof(VkImageViewCreateInfo, flags);
// The structure type and pNext lie before the range, so a chained usage structure does not affect
// lookups. Hash and comparison read raw bytes, padding included, so a key must start from zeroed
// memory, as zarn_surface_ivci provides.
constexpr size_t key_end = offsetof(VkImageViewCreateInfo, subresourceRange) + sizeof(VkImageSubresourceRange);

uint32_t key_hash(const VkImageViewCreateInfo& ivci) {
  return hash_data(reinterpret_cast<const uint8_t*>(&ivci) + key_begin, key_end - key_begin);
}

bool keys_equal(const VkImageViewCreateInfo& a, const VkImageViewCreateInfo& b) {
  return std::memcmp(reinterpret_cast<const uint8_t*>(&a) + key_begin, reinterpret_cast<const uint8_t*>(&b) + key_begin,
                     key_end - key_begin) == 0;
}

// Said once per process: every frame would repeat it.
void warn_srgb_without_mutable_swapchain() {
  static std::once_flag warned;
  std::call_once(warned, [] {
    log_level(log_severity::error, "VORL", "zarn: SRGB framebuffer unsupported without KHR_swapchain_mutable_format");
  });
}

bool is_mutable(const zarn_resource* res) { return res->obj->create_flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT; }

// Looks up the counterpart of `a` alone, so zarn_create_surface asks in both directions.
bool srgb_partners(pipe_format a, pipe_format b) { return a == b || pixel_format_description(a).srgb_counterpart == b; }

// Sizes the surface for its mip level, at least one texel each way. When a block-compressed image
// is viewed in an uncompressed format, one texel of the view covers one block: a 128-texel-wide
// image with 4x4 blocks is 64 wide at level 1, and its view 16.
void fill_base(pipe_surface& base, zarn_resource* res, const pipe_surface& templ) {
  base.format = templ.format;
  const unsigned level = templ.u.tex.level;
  unsigned width = std::max(1u, unsigned(res->width0) >> level);
  unsigned height = std::max(1u, unsigned(res->height0) >> level);
  if (format_is_block_compressed(res->format == VK_FORMAT_UNDEFINED ? templ.format : res->internal_format) &&
      !format_is_block_compressed(templ.format)) {
    width = format_blocks_x(res->internal_format, width);
    height = format_blocks_y(res->internal_format, height);
  }
  base.width = uint16_t(width);
  base.height = uint16_t(height);
  base.u.tex = templ.u.tex;
  base.texture.reset(res);
}

// The features of a view format in the tiling of the resource's image: an image laid out by a DRM format modifier
// has only those of the optimal features that its modifier also gives the format.
VkFormatFeatureFlags view_format_features(zarn_screen* screen, const zarn_resource* res, pipe_format view_format,
                                          VkFormat format) {
  VkFormatProperties props{};
  VK_CALL(screen->vk_physical, vkGetPhysicalDeviceFormatProperties)(screen->pdev, format, &props);
  if (res->linear) return props.linearTilingFeatures;
  VkFormatFeatureFlags features = props.optimalTilingFeatures;
  const uint64_t modifier = res->obj->modifier;
  if (modifier == zarn_invalid_modifier) return features;
  const zarn_format_props* listed = zarn_format_props_of(screen, view_format);
  // Stays zero when the modifier is not listed for the format; the view then counts as having no
  // features, and make_surface drops any attachment usage.
  uint32_t modifier_features = 0;
  if (listed)
    for (const zarn_modifier_props& entry : listed->modifiers)
      if (entry.modifier == modifier) modifier_features = entry.tiling_features;
  return features & modifier_features;
}

constexpr char view_failure[] = "ZARN: vkCreateImageView failed";

// `failure` is what is logged, followed by the result's name, when the view cannot be made.
std::unique_ptr<zarn_surface> make_surface(zarn_screen* screen, zarn_resource* res, const pipe_surface& templ,
                                           const VkImageViewCreateInfo& ivci, bool with_view,
                                           const char* failure = view_failure) {
  // The surface starts with one reference, for the caller to adopt, and is not in the cache. Null
  // means that the memory or the view could not be had.
  auto surface = std::unique_ptr<zarn_surface>(new (std::nothrow) zarn_surface);
  if (!surface) return nullptr;
  zarn_resource_object* obj = res->obj.get();
  surface->ivci = ivci;
  surface->ivci.pNext = nullptr;

  const VkFormatFeatureFlags features = view_format_features(screen, res, templ.format, ivci.format);
  const VkImageUsageFlags usage = VkImageUsageFlags(obj->vk_usage);
  // A view inherits the image's usage, which Vulkan rejects if the view's format does not support
  // it. An image used for sampling and colour output, viewed in a format that cannot be rendered
  // to, therefore gets a view for sampling alone.
  const bool restricted =
      (usage & attachment_usage) &&
      !(features & (VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT));
  surface->usage_info = {.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO, .usage = usage & ~attachment_usage};
  // Points into the surface itself, so copying ivci to another surface needs the pointer set
  // again, as zarn_rebind_surface does.
  if (restricted) surface->ivci.pNext = &surface->usage_info;

  surface->base.reference.reset(1);
  fill_base(surface->base, res, templ);
  surface->obj.reset(obj);

  zarn_surface_attachment_info& info = surface->attachment_info;
  info.flags = VkImageCreateFlags(obj->create_flags);
  info.usage = restricted ? surface->usage_info.usage : usage;
  info.width = surface->base.width;
  info.height = surface->base.height;
  info.layer_count = ivci.subresourceRange.layerCount;
  info.formats[0] = ivci.format;
  const pipe_format partner = pixel_format_description(templ.format).srgb_counterpart;
  if (partner != PIPE_FORMAT_NONE && partner != templ.format)
    if (VkFormat other = zarn_get_format(screen, partner); other != ivci.format) info.formats[1] = other;

  // Without a view the surface still carries its key and sizes: swapchain surfaces get views on
  // use, and zarn_get_surface asks for none when the image cannot take the format.
  if (with_view) {
    const VkResult result =
        VK_CALL(screen->vk, vkCreateImageView)(screen->dev, &surface->ivci, nullptr, &surface->image_view);
    if (result != VK_SUCCESS) {
      log_level(log_severity::error, "VORL", "%s (%s)", failure, vk_result_to_str(result));
      return nullptr;
    }
  }
  return surface;
}

// Takes over the reference in `surface`, which is dropped again if the allocation fails. A null
// `surface` marks a deferred view, whose sizes then come from the template.
zarn_ctx_surface* wrap(zarn_context* ctx, zarn_resource* res, const pipe_surface& templ, ref<zarn_surface> surface) {
  auto wrapper = std::unique_ptr<zarn_ctx_surface>(new (std::nothrow) zarn_ctx_surface);
  if (!wrapper) {
    log_level(log_severity::error, "VORL", "ZARN: failed to allocate csurf!");
    return nullptr;
  }
  if (surface) {
    // Of the same texture. The shared surface's count is another context's to change meanwhile, so it is not copied.
    const pipe_surface& shared = surface->base;
    wrapper->base.format = shared.format;
    wrapper->base.texture = shared.texture;
    wrapper->base.width = shared.width;
    wrapper->base.height = shared.height;
    wrapper->base.u = shared.u;
  } else {
    fill_base(wrapper->base, res, templ);
  }
  wrapper->base.reference.reset(1);
  wrapper->base.context = ctx;
  // The cache key has no sample count, so the shared surface may have been made for another
  // request; the wrapper keeps its own.
  wrapper->base.nr_samples = templ.nr_samples;
  wrapper->surface = std::move(surface);
  return wrapper.release();
}

// The entry takes no reference, so destroy_surface must remove it before the memory goes. The
// callers hold view_cache_lock.
void insert_cached(zarn_resource* res, zarn_surface* surface) { res->surface_cache.emplace(surface->hash, surface); }

void erase_cached(zarn_resource* res, zarn_surface* surface) {
  // Different keys may share a hash, so the entry is found by address. A surface that was never
  // inserted matches none and nothing happens.
  auto [begin, end] = res->surface_cache.equal_range(surface->hash);
  for (auto it = begin; it != end; ++it)
    if (it->second == surface) {
      res->surface_cache.erase(it);
      return;
    }
}

void retire_view(zarn_resource_object* obj, VkImageView view) {
  if (view) zarn_retire_object_view(obj, uint64_t(reinterpret_cast<uintptr_t>(view)));
}

}  // namespace

// Tells whether the image can be viewed in `format` with its present storage. An RGBA8 image
// created with the mutable flag accepts its sRGB counterpart; a view as R32_UINT needs the mutable
// bind.
bool zarn_resource_views_format(zarn_screen* screen, const zarn_resource* res, VkFormat format) {
  if (format == res->format || (res->bind & ZARN_BIND_MUTABLE)) return true;
  // An alpha-only image is viewed in the format that it was made in, A8 or its emulation (zarn_surface_ivci).
  if (res->internal_format == PIPE_FORMAT_A8_UNORM && format == zarn_get_format(screen, PIPE_FORMAT_A8_UNORM))
    return true;
  const pipe_format partner = pixel_format_description(res->internal_format).srgb_counterpart;
  return is_mutable(res) && partner != PIPE_FORMAT_NONE && format == zarn_get_format(screen, partner);
}

VkImageViewCreateInfo zarn_surface_ivci(zarn_screen* screen, zarn_resource* res, const pipe_surface& templ,
                                        pipe_texture_target target) {
  VkImageViewCreateInfo ivci;
  // Brace initialisation need not clear padding, which the cache hashes and compares.
  std::memset(&ivci, 0, sizeof ivci);
  ivci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  ivci.image = res->obj->image;
  // An alpha-only image may be stored in another format, so its own format is used whatever the
  // template names.
  ivci.format = res->internal_format == PIPE_FORMAT_A8_UNORM ? res->format : zarn_get_format(screen, templ.format);
  ivci.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_A};
  const unsigned first = templ.u.tex.first_layer, last = templ.u.tex.last_layer;
  const unsigned layers = last - first + 1;
  ivci.subresourceRange = {res->aspect, templ.u.tex.level, 1, first, layers};
  switch (target) {
    case PIPE_TEXTURE_1D: ivci.viewType = res->need_2D ? VK_IMAGE_VIEW_TYPE_2D : VK_IMAGE_VIEW_TYPE_1D; break;
    case PIPE_TEXTURE_1D_ARRAY:
      ivci.viewType = res->need_2D ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_1D_ARRAY;
      break;
    case PIPE_TEXTURE_3D: ivci.viewType = VK_IMAGE_VIEW_TYPE_3D; break;
    case PIPE_TEXTURE_2D_ARRAY: ivci.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY; break;
    case PIPE_TEXTURE_CUBE:
    case PIPE_TEXTURE_CUBE_ARRAY:
    case PIPE_BUFFER: {
      // For a cube array of 12 layers, layer 3 alone gives a 2-D view, layers 0 to 2 a 2-D array,
      // and layers 0 to 5 or all 12 a cube array.
      const bool whole = first == 0 && layers == std::max<unsigned>(res->array_size, 1);
      if (layers == 1)
        ivci.viewType = VK_IMAGE_VIEW_TYPE_2D;
      else if (layers % cube_faces && !whole)
        ivci.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
      else
        ivci.viewType = target == PIPE_TEXTURE_CUBE ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
      break;
    }
    default: ivci.viewType = VK_IMAGE_VIEW_TYPE_2D; break;
  }
  return ivci;
}

ref<zarn_surface> zarn_get_surface(zarn_context* ctx, zarn_resource* res, const pipe_surface& templ,
                                   const VkImageViewCreateInfo& ivci) {
  zarn_screen* screen = zarn_screen_of(ctx->screen);
  const uint32_t hash = key_hash(ivci);
  // Held from the lookup to the insertion, so two contexts asking for the same view cannot both
  // create it.
  std::lock_guard guard(res->view_cache_lock);
  auto [begin, end] = res->surface_cache.equal_range(hash);
  for (auto it = begin; it != end; ++it)
    if (keys_equal(it->second->ivci, ivci)) return ref<zarn_surface>(it->second);
  const bool with_view = zarn_resource_views_format(screen, res, ivci.format);
  auto surface = ref<zarn_surface>::adopt(make_surface(screen, res, templ, ivci, with_view).release());
  if (!surface) return nullptr;
  surface->base.nr_samples = screen->info.have_EXT_multisampled_render_to_single_sampled ? templ.nr_samples : 0;
  surface->hash = hash;
  insert_cached(res, surface.get());
  return surface;
}

namespace {

// Hands the views to the storage object to destroy, once no lookup has taken the surface again.
void destroy_surface(zarn_screen* screen, zarn_surface* surface) {
  zarn_resource* res = zarn_resource_of(surface->base.texture.get());
  const bool cached = !surface->is_swapchain &&
                      (!surface->base.nr_samples || screen->info.have_EXT_multisampled_render_to_single_sampled);
  // The lock is dropped before the surface is freed: the surface's texture reference may be the
  // last, and the lock lives in that texture.
  if (cached) {
    std::lock_guard guard(res->view_cache_lock);
    // A lookup may have taken a reference since the count reached zero.
    if (surface->base.reference.count() != 0) return;
    erase_cached(res, surface);
  }
  // A swapchain surface's view is one of its per-image views.
  if (!surface->is_swapchain) retire_view(surface->obj.get(), surface->image_view);
  for (VkImageView view : surface->swapchain_views) retire_view(surface->obj.get(), view);
  const std::unique_ptr<zarn_surface> owned(surface);
}

}  // namespace

void ref_acquire(const zarn_surface* surface) { surface->base.reference.acquire(); }

void ref_release(const zarn_surface* surface) {
  if (surface->base.reference.release())
    destroy_surface(zarn_screen_of(surface->base.texture->screen), const_cast<zarn_surface*>(surface));
}

namespace {

// A slice of a 3-D image is viewed as a 2-D image or array.
pipe_texture_target view_target(const zarn_resource* res, const pipe_surface& templ) {
  if (res->target != PIPE_TEXTURE_3D) return res->target;
  return templ.u.tex.first_layer == templ.u.tex.last_layer ? PIPE_TEXTURE_2D : PIPE_TEXTURE_2D_ARRAY;
}

}  // namespace

// Finishes a wrapper that zarn_create_surface left without a view. On failure needs_mutable stays
// set, so a later call tries again.
bool zarn_surface_complete_deferred(zarn_context* ctx, zarn_ctx_surface* surface) {
  if (!surface->needs_mutable) return true;
  zarn_resource* res = zarn_resource_of(surface->base.texture.get());
  // Has to come first: it may replace the storage, and the create info takes its image from the
  // storage then in place.
  if (!zarn_resource_ensure_mutable(ctx, res)) return false;
  const VkImageViewCreateInfo ivci =
      zarn_surface_ivci(zarn_screen_of(ctx->screen), res, surface->base, view_target(res, surface->base));
  surface->surface = zarn_get_surface(ctx, res, surface->base, ivci);
  if (!surface->surface) return false;
  surface->needs_mutable = false;
  return true;
}

// Takes one of three routes: a swapchain surface with views made later, a deferred wrapper, or a
// cached surface, joined by a multisampled companion where needed. Null is returned for a format
// without a Vulkan equivalent, for an unsupported view of compressed layers and for a failed step.
pipe_surface* zarn_create_surface(pipe_context* pctx, pipe_resource* pres, const pipe_surface& templ) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_screen* screen = zarn_screen_of(ctx->screen);
  zarn_resource* res = zarn_resource_of(pres);
  const pipe_texture_target target = view_target(res, templ);

  bool deferred = false;
  if (!res->swapchain && templ.format != res->internal_format && !srgb_partners(templ.format, res->internal_format) &&
      !srgb_partners(res->internal_format, templ.format)) {
    const bool several_layers = templ.u.tex.first_layer != templ.u.tex.last_layer;
    // An uncompressed view of compressed blocks is limited to one layer unless the device reports
    // the maintenance6 property.
    if (format_is_block_compressed(res->internal_format) && several_layers &&
        !(screen->info.have_KHR_maintenance6 &&
          screen->info.KHR_maintenance6_props.blockTexelViewCompatibleMultipleLayers))
      return nullptr;
    // Adding the mutable bind replaces the storage by a copy, which the copy commands do; until then such a view
    // waits, as it does behind the threaded context.
    deferred = !zarn_resource_views_format(screen, res, zarn_get_format(screen, templ.format));
  }
  if (!zarn_get_format(screen, templ.format)) return nullptr;
  const VkImageViewCreateInfo ivci = zarn_surface_ivci(screen, res, templ, target);

  // A swapchain image changes with every acquisition: the surface keeps one view per image, made when it is used.
  if (res->swapchain) {
    VkImageViewCreateInfo swapchain_ivci = ivci;
    // Swapchain images are made mutable only with the extension: without it a view of another format is invalid.
    const VkFormat own = zarn_get_format(screen, res->internal_format);
    if (swapchain_ivci.format != own && !screen->info.have_KHR_swapchain_mutable_format) {
      warn_srgb_without_mutable_swapchain();
      swapchain_ivci.format = own;
    }
    // Made outside the cache and without a view; zarn_surface_swapchain_update creates the views
    // once it knows the current image.
    auto surface = ref<zarn_surface>::adopt(make_surface(screen, res, templ, swapchain_ivci, false).release());
    if (!surface) return nullptr;
    // Set before wrap can fail and drop the last reference, since destroy_surface consults it.
    surface->is_swapchain = true;
    surface->base.nr_samples = screen->info.have_EXT_multisampled_render_to_single_sampled ? templ.nr_samples : 0;
    zarn_ctx_surface* wrapper = wrap(ctx, res, templ, std::move(surface));
    return wrapper ? &wrapper->base : nullptr;
  }
  if (deferred) {
    zarn_ctx_surface* wrapper = wrap(ctx, res, templ, nullptr);
    if (wrapper) wrapper->needs_mutable = true;
    return wrapper ? &wrapper->base : nullptr;
  }
  ref<zarn_surface> surface = zarn_get_surface(ctx, res, templ, ivci);
  if (!surface) {
    log_level(log_severity::error, "VORL", "ZARN: failed to get non-mutable surface!");
    return nullptr;
  }
  zarn_ctx_surface* wrapper = wrap(ctx, res, templ, std::move(surface));
  if (!wrapper) return nullptr;

  // Rendering with, say, 4 samples to a single-sampled texture needs a multisampled image to draw
  // into when the device lacks the extension for it. A transient resource with the texture's
  // description but 4 samples supplies it.
  if (templ.nr_samples > 1 && res->nr_samples < 2 && !screen->info.have_EXT_multisampled_render_to_single_sampled) {
    pipe_resource transient_templ = *res;
    transient_templ.nr_samples = templ.nr_samples;
    transient_templ.nr_storage_samples = templ.nr_samples;
    transient_templ.bind |= ZARN_BIND_TRANSIENT;
    const auto transient = ref<pipe_resource>::adopt(screen->resource_create(screen, transient_templ));
    if (!transient) {
      log_level(log_severity::error, "VORL", "ZARN: failed to create transient resource!");
      zarn_ctx_surface_destroy(ctx, &wrapper->base);
      return nullptr;
    }
    zarn_resource* transient_res = zarn_resource_of(transient.get());
    VkImageViewCreateInfo transient_ivci = ivci;
    transient_ivci.image = transient_res->obj->image;
    auto transient_surface =
        ref<zarn_surface>::adopt(make_surface(screen, transient_res, templ, transient_ivci, true).release());
    // Noted before the move empties the reference, so that the message below can tell which step
    // failed.
    const bool made = bool(transient_surface);
    zarn_ctx_surface* transient_wrapper =
        made ? wrap(ctx, transient_res, templ, std::move(transient_surface)) : nullptr;
    if (!transient_wrapper) {
      log_level(log_severity::error, "VORL",
                made ? "ZARN: failed to wrap transient surface!" : "ZARN: failed to create transient surface!");
      zarn_ctx_surface_destroy(ctx, &wrapper->base);
      return nullptr;
    }
    wrapper->transient = transient_wrapper;
  }
  return &wrapper->base;
}

void zarn_ctx_surface_destroy(pipe_context* pctx, pipe_surface* psurface) {
  // The cast needs `base` to be at the start of the wrapper, as callers hold a pointer to that
  // member.
  const std::unique_ptr<zarn_ctx_surface> wrapper(reinterpret_cast<zarn_ctx_surface*>(psurface));
  wrapper->surface.reset();
  if (wrapper->transient) pctx->surface_destroy(pctx, &wrapper->transient->base);
}

// Points image_view at the view of the current swapchain image, creating that view the first time
// the image comes up.
void zarn_surface_swapchain_update(zarn_screen* screen, zarn_surface* surface) {
  zarn_resource* res = zarn_resource_of(surface->base.texture.get());
  zarn_resource_object* obj = res->obj.get();
  if (!obj->dt) {
    if (!surface->is_swapchain) return;
    // The old storage may be gone before the surface: the new one destroys the views with its own.
    for (VkImageView view : surface->swapchain_views) retire_view(obj, view);
    surface->swapchain_views.clear();
    surface->image_view = VK_NULL_HANDLE;
    surface->swapchain = nullptr;
    // With no storage recorded, zarn_rebind_surface sees a difference from the texture's and makes
    // an ordinary view.
    surface->obj.reset();
    surface->is_swapchain = false;
    return;
  }
  kopper_swapchain_state* swapchain = obj->dt->current_swapchain.get();
  if (surface->swapchain != swapchain) {
    for (VkImageView view : surface->swapchain_views) retire_view(obj, view);
    // One empty slot per image: with 3 images, up to 3 views are made, each when its index first
    // comes up.
    surface->swapchain_views.assign(swapchain->image_count, VK_NULL_HANDLE);
    surface->image_view = VK_NULL_HANDLE;
    surface->base.width = surface->attachment_info.width = res->width0;
    surface->base.height = surface->attachment_info.height = res->height0;
    surface->swapchain = swapchain;
  }
  // An index outside the slots leaves image_view as it is, which is null right after a change of
  // swapchain.
  if (obj->dt_index >= surface->swapchain_views.size()) return;
  VkImageView& view = surface->swapchain_views[obj->dt_index];
  if (!view) {
    surface->ivci.image = obj->image;
    const VkResult result = VK_CALL(screen->vk, vkCreateImageView)(screen->dev, &surface->ivci, nullptr, &view);
    if (result != VK_SUCCESS) {
      log_level(log_severity::error, "VORL", "%s (%s)", view_failure, vk_result_to_str(result));
      view = VK_NULL_HANDLE;
    }
  }
  surface->image_view = view;
}

// True means the slot now refers to the texture's present storage. False means nothing changed,
// either because the surface was already on that storage or because the new view could not be
// made.
bool zarn_rebind_surface(zarn_context* ctx, ref<zarn_surface>& slot) {
  zarn_screen* screen = zarn_screen_of(ctx->screen);
  zarn_surface* surface = slot.get();
  zarn_resource* res = zarn_resource_of(surface->base.texture.get());
  if (surface->obj == res->obj) return false;
  VkImageViewCreateInfo ivci = surface->ivci;
  ivci.pNext = nullptr;
  ivci.image = res->obj->image;
  const uint32_t hash = key_hash(ivci);
  std::unique_lock guard(res->view_cache_lock);
  auto [begin, end] = res->surface_cache.equal_range(hash);
  for (auto it = begin; it != end; ++it)
    if (keys_equal(it->second->ivci, ivci)) {
      ref<zarn_surface> cached(it->second);
      if (cached != surface) {
        // Assigning the slot may drop the last reference to the old surface, and destroy_surface
        // then takes this same lock. Holding it here would deadlock.
        guard.unlock();
        slot = std::move(cached);
      }
      return true;
    }
  // The surface is filed under its old hash, so it has to come out before the key changes; a
  // failed creation puts it back.
  erase_cached(res, surface);
  const pipe_surface templ = surface->base;
  // `fresh` just carries the new view and its data across. Freeing it does not destroy the view,
  // which belongs to `surface` once copied.
  const std::unique_ptr<zarn_surface> fresh(
      make_surface(screen, res, templ, ivci, true, "ZARN: failed to create new imageview"));
  if (!fresh) {
    insert_cached(res, surface);
    return false;
  }
  // The surface keeps its identity and its references; it takes the fresh view, key and storage. The old view goes
  // with the storage that it was made on.
  retire_view(surface->obj.get(), surface->image_view);
  surface->image_view = fresh->image_view;
  surface->ivci = fresh->ivci;
  surface->usage_info = fresh->usage_info;
  // The copied pointer still refers to the usage structure inside `fresh`, which is freed on
  // return, so it is turned to the surface's own copy.
  if (surface->ivci.pNext) surface->ivci.pNext = &surface->usage_info;
  surface->attachment_info = fresh->attachment_info;
  surface->obj = res->obj;
  surface->hash = hash;
  insert_cached(res, surface);
  return true;
}

// Creates a texture of the given size and format and returns a surface on its level 0 and layer 0.
// The surface template leaves nr_samples at zero, so a multisampled texture does not start the
// transient path. Null comes back if either creation fails.
pipe_surface* zarn_surface_create_null(zarn_context* ctx, pipe_texture_target target, unsigned width, unsigned height,
                                       unsigned samples, pipe_format format) {
  pipe_resource templ{};
  templ.target = target;
  templ.format = format;
  templ.width0 = width;
  templ.height0 = uint16_t(height);
  templ.depth0 = templ.array_size = 1;
  templ.nr_samples = templ.nr_storage_samples = uint8_t(samples);
  templ.bind = PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW | (samples < 2 ? PIPE_BIND_SHADER_IMAGE : 0);
  const auto res = ref<pipe_resource>::adopt(ctx->screen->resource_create(ctx->screen, templ));
  if (!res) return nullptr;
  pipe_surface surface_templ{};
  surface_templ.format = format;
  return ctx->create_surface(ctx, res.get(), surface_templ);
}

// Has to run before zarn_surface_create_null, and before a wrapper with a transient is destroyed,
// as both go through these pointers.
void zarn_context_surface_init(zarn_context* ctx) {
  ctx->create_surface = zarn_create_surface;
  ctx->surface_destroy = zarn_ctx_surface_destroy;
}

}  // namespace brelind
