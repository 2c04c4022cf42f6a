// Sampler views, the buffer views shared per buffer, and the image views of shader-image bindings.
#include "drivers/zarn/views/views.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "drivers/zarn/compiler/nir_to_spirv.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/present/kopper.h"
#include "drivers/zarn/render/clear.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/views/surface.h"
#include "drivers/zarn/vulkan/enum_names.h"
#include "util/debug/log.h"
#include "util/format/queries.h"
#include "util/hash/hash.h"

namespace brelind {
namespace {

// Turns resources into the Vulkan views that shaders read and write through, for sampler views and
// shader-image bindings. Buffer requests become a clamped create info, which is looked up in a
// cache on the resource under its lock, so equal requests share one counted view. Image requests
// settle format, layers and aspect first, then take a surface from zarn_get_surface. Steps that
// may replace a resource's storage run before the create info that is finally used is built. The
// last functions work out which formats a shader must declare for storage access.
zarn_screen* screen_of(zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

// Shared by all contexts of the process, hence atomic.
std::atomic<bool> warned_2d_view_of_3d{false};

// The cast is needed because zarn_resource has a `format` of its own, a VkFormat, which hides the
// pipe format of the base.
pipe_format resource_format(const zarn_resource* res) { return static_cast<const pipe_resource*>(res)->format; }

// Texel buffers of formats that shaders can store to are made on the storage-texel buffer, when there is one.
VkBuffer texel_buffer_of(zarn_screen* screen, const zarn_resource_object* obj, VkFormat format) {
  // The choice depends on the format, so one resource can have views on two different VkBuffers.
  // The buffer handle is part of the cache key, which keeps such views apart, and
  // zarn_rebind_buffer_view repeats this choice to find out whether a view is out of date.
  VkFormatProperties props{};
  VK_CALL(screen->vk_physical, vkGetPhysicalDeviceFormatProperties)(screen->pdev, format, &props);
  return (props.bufferFeatures & VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT) && obj->storage_buffer
             ? obj->storage_buffer
             : obj->buffer;
}

// The buffer-view cache key: the create info from its flags through its range.
constexpr size_t key_begin = offsetof(VkBufferViewCreateInfo, flags);
// The key ends after the last byte of range. sType and pNext lie before flags, so they never take
// part in a comparison.
constexpr size_t key_end = offsetof(VkBufferViewCreateInfo, range) + sizeof(VkDeviceSize);

// Hashes raw bytes, including any padding between the fields, so a create info has to start out
// zero-filled, as zarn_buffer_view_info does it. The same holds for keys_equal.
uint32_t key_hash(const VkBufferViewCreateInfo& bvci) {
  return hash_data(reinterpret_cast<const uint8_t*>(&bvci) + key_begin, key_end - key_begin);
}

// Decides between entries whose hashes collide; an equal hash alone does not make two views the
// same.
bool keys_equal(const VkBufferViewCreateInfo& a, const VkBufferViewCreateInfo& b) {
  return std::memcmp(reinterpret_cast<const uint8_t*>(&a) + key_begin, reinterpret_cast<const uint8_t*>(&b) + key_begin,
                     key_end - key_begin) == 0;
}

// Runs when a release has brought the count to zero. The cache holds plain pointers without a
// reference, so the entry has to be removed before the view is deleted, or a later lookup would
// return freed memory.
void destroy_buffer_view(zarn_buffer_view* view) {
  zarn_resource* res = zarn_resource_of(view->pres.get());
  {
    // The same lock covers the lookup in zarn_buffer_view_get, so the count cannot be raised
    // through the cache between the check below and the removal of the entry.
    std::lock_guard guard(res->view_cache_lock);
    // A lookup may have taken a reference since the count reached zero.
    if (view->reference.count() != 0) return;
    // Several views can share a hash, so the entry is found by its pointer.
    auto [begin, end] = res->bufferview_cache.equal_range(view->hash);
    for (auto it = begin; it != end; ++it)
      if (it->second == view) {
        res->bufferview_cache.erase(it);
        break;
      }
  }
  // The handle is passed to the resource object instead of being destroyed here, since submitted
  // work may still use it.
  zarn_retire_object_view(res->obj.get(), uint64_t(reinterpret_cast<uintptr_t>(view->buffer_view)));
  // Deleting the view also drops its reference on the resource, which may be the last one. It
  // therefore comes after every use of res, and outside the scope of the lock that lives in the
  // resource.
  const std::unique_ptr<zarn_buffer_view> owned(view);
}

// The texel size of a format for buffer views: its block bytes, 1 below 8 bits or without a description.
unsigned texel_bytes(pipe_format format) {
  const format_description& desc = pixel_format_description(format);
  return desc.name ? desc.block_bytes() : 1;
}

// Tells whether a size can be rounded to whole texels. Formats below 8 bits per block have no
// whole-byte texel, so their sizes stay as they are.
bool has_texel_description(pipe_format format) {
  const format_description& desc = pixel_format_description(format);
  return desc.name && desc.block_bits >= 8;
}

// Indexed by the FORMAT_SWIZZLE values, so the order must follow them: the four channels, then
// constant 0 and constant 1. The last two entries leave the component as it is.
constexpr VkComponentSwizzle component_of_swizzle[] = {
    VK_COMPONENT_SWIZZLE_R,    VK_COMPONENT_SWIZZLE_G,   VK_COMPONENT_SWIZZLE_B,        VK_COMPONENT_SWIZZLE_A,
    VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ONE, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};

// Relies on X, Y, Z and W being the lowest swizzle values; the constants 0 and 1 and "none" come
// after them.
bool selects_channel(uint8_t swizzle) { return swizzle <= FORMAT_SWIZZLE_W; }

// The swizzles of a colour view after the adjustments for formats that Vulkan stores in another layout.
swizzle4 color_swizzles(zarn_screen* screen, zarn_resource* res, const pipe_sampler_view& templ) {
  swizzle4 swizzle = {templ.swizzle_r, templ.swizzle_g, templ.swizzle_b, templ.swizzle_a};
  const format_description& view_desc = pixel_format_description(templ.format);
  // Looks only at the channels that the format has. For an RGBX view the template's W is replaced
  // by the format's own swizzle for W, the constant 1, so XYZW becomes XYZ1.
  const bool has_void = std::any_of(view_desc.channel.begin(), view_desc.channel.begin() + view_desc.channel_count,
                                    [](const format_channel& channel) { return channel.type == FORMAT_TYPE_VOID; });
  if (has_void && view_desc.is_color()) {
    // An X channel is stored as alpha with undefined contents: a component of the format that no channel backs
    // reads its constant.
    for (uint8_t& s : swizzle)
      if (selects_channel(s) && !selects_channel(view_desc.swizzle[s])) s = view_desc.swizzle[s];
  } else if (format_is_alpha(templ.format) && res->format != VK_FORMAT_A8_UNORM_KHR) {
    // The alpha value sits in the red channel of the storage, so XYZW becomes 000X. A resource
    // stored as real A8 is excluded by the condition above, as its alpha can be read directly.
    for (uint8_t& s : swizzle)
      if (s == FORMAT_SWIZZLE_W)
        s = FORMAT_SWIZZLE_X;
      else if (selects_channel(s))
        s = FORMAT_SWIZZLE_0;
  } else if (format_is_luminance(resource_format(res)) || format_is_luminance_alpha(resource_format(res))) {
    const bool luminance = format_is_luminance(resource_format(res));
    // Luminance sits in red, and a luminance-alpha format has its alpha in green. XYZW becomes
    // XXX1 for luminance and XXXY for luminance-alpha.
    for (uint8_t& s : swizzle)
      if (s == FORMAT_SWIZZLE_W)
        s = luminance ? FORMAT_SWIZZLE_1 : FORMAT_SWIZZLE_Y;
      else if (selects_channel(s))
        s = FORMAT_SWIZZLE_X;
    // A luminance resource viewed through its red counterpart must not spread the value over green
    // and blue, so XXX1 becomes X001. The comparison uses the linear format, so an sRGB resource
    // is matched as well.
    if (templ.format != resource_format(res)) {
      const pipe_format linear = format_to_linear(resource_format(res));
      const bool latc2 = linear == PIPE_FORMAT_LATC2_UNORM || linear == PIPE_FORMAT_LATC2_SNORM;
      const pipe_format red = latc2 ? linear : format_luminance_to_red(linear);
      if (templ.format == red) swizzle[1] = swizzle[2] = FORMAT_SWIZZLE_0;
    }
  } else if (format_is_red_alpha(resource_format(res))) {
    swizzle[3] = FORMAT_SWIZZLE_Y;
  }
  return swizzle;
}

VkComponentMapping mapping_of(const swizzle4& swizzle) {
  return {component_of_swizzle[swizzle[0]], component_of_swizzle[swizzle[1]], component_of_swizzle[swizzle[2]],
          component_of_swizzle[swizzle[3]]};
}

// An image target: the main view and the cube-array or depth/stencil swizzle view that go with it.
bool init_image_views(zarn_context* ctx, zarn_resource* res, zarn_sampler_view* view) {
  zarn_screen* screen = screen_of(ctx);
  const pipe_sampler_view& templ = view->base;
  pipe_surface surface_templ{};
  // Vulkan requires a depth/stencil view to have the image's own format, so a stencil-only view of
  // a combined resource keeps the combined format and is narrowed by the aspect mask further down.
  surface_templ.format = format_is_depth_and_stencil(resource_format(res)) ? resource_format(res) : templ.format;
  surface_templ.u.tex.level = templ.u.tex.first_level;
  // The slices of a 3D image are not array layers, so both layer fields stay 0 for it.
  if (res->target != PIPE_TEXTURE_3D) {
    surface_templ.u.tex.first_layer = templ.u.tex.first_layer;
    surface_templ.u.tex.last_layer = templ.u.tex.last_layer;
  }
  // A window's image is viewed as the swapchain holds it now, acquired first.
  if (res->obj->dt && !kopper_check_swapchain_image(ctx, res, UINT64_MAX)) return false;
  VkImageViewCreateInfo ivci = zarn_surface_ivci(screen, res, surface_templ, templ.target);
  // A view in a format that the storage cannot show needs format-mutable storage, which replaces the image.
  if (!zarn_resource_views_format(screen, res, ivci.format)) {
    if (!zarn_resource_ensure_mutable(ctx, res)) return false;
    // Built again because the first create info describes the storage that was just replaced.
    ivci = zarn_surface_ivci(screen, res, surface_templ, templ.target);
  }
  // The surface template carries a single level, so the count is set here. Levels 2 to 5 give 4.
  ivci.subresourceRange.levelCount = templ.u.tex.last_level - templ.u.tex.first_level + 1;

  const format_description& desc = pixel_format_description(templ.format);
  // A view that is sampled may name only one of depth and stencil. If the template's format has
  // both, depth is taken.
  if (format_is_depth_or_stencil(templ.format))
    ivci.subresourceRange.aspectMask = desc.has_depth() ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_STENCIL_BIT;
  else
    ivci.subresourceRange.aspectMask = res->aspect;
  const VkImageAspectFlags aspect = ivci.subresourceRange.aspectMask;

  bool shader_swizzle = false;
  if (aspect & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) {
    swizzle4 swizzle = {templ.swizzle_r, templ.swizzle_g, templ.swizzle_b, templ.swizzle_a};
    // Records the constants for the shader and decides whether it needs a view without them. A
    // depth view swizzled X, X, X, 1 stores 0, 0, 0 and the constant 1, and sets shader_swizzle;
    // X, Y, Z, W has no constants and leaves it false.
    if (aspect == VK_IMAGE_ASPECT_DEPTH_BIT || screen->driver_workarounds.zs_shader_swizzle) {
      for (unsigned i = 0; i < 4; ++i) view->swizzle.s[i] = selects_channel(swizzle[i]) ? 0 : swizzle[i];
      for (uint8_t s : swizzle)
        if (s == FORMAT_SWIZZLE_1 || (aspect == VK_IMAGE_ASPECT_DEPTH_BIT && s == FORMAT_SWIZZLE_0))
          shader_swizzle = true;
    }
    // Depth and stencil arrive in the red component only, so each channel selection reads X while
    // the constants stay.
    for (uint8_t& s : swizzle)
      if (selects_channel(s)) s = FORMAT_SWIZZLE_X;
    ivci.components = mapping_of(swizzle);
  } else {
    ivci.components = mapping_of(color_swizzles(screen, res, templ));
  }

  // Only this main view decides success. The views made below are extras, and their slots stay
  // empty when they are not made.
  view->image_view = zarn_get_surface(ctx, res, surface_templ, ivci);
  if (!view->image_view) return false;
  const bool cube = ivci.viewType == VK_IMAGE_VIEW_TYPE_CUBE || ivci.viewType == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
  // A cube takes this branch even when shader_swizzle is set, so a view never has both cube_array
  // and zs_view. The array view keeps the cube's layers and components and changes only the type,
  // so faces can be addressed as layers.
  if (!screen->info.have_EXT_non_seamless_cube_map && cube) {
    VkImageViewCreateInfo array = ivci;
    array.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    view->cube_array = zarn_get_surface(ctx, res, surface_templ, array);
  } else if (shader_swizzle) {
    VkImageViewCreateInfo red = ivci;
    red.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R};
    view->zs_view = zarn_get_surface(ctx, res, surface_templ, red);
  }
  return true;
}

}  // namespace

VkBufferViewCreateInfo zarn_buffer_view_info(zarn_screen* screen, zarn_resource* res, pipe_format format,
                                             uint32_t offset, uint32_t range) {
  VkBufferViewCreateInfo bvci{};
  bvci.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
  bvci.format = zarn_get_format(screen, format);
  bvci.buffer = texel_buffer_of(screen, res->obj.get(), bvci.format);
  bvci.offset = offset;

  // The view ends at the buffer's end, and holds at most the device's number of texels, whole texels only.
  const uint64_t width = res->width0;
  // The limit is widened to 64 bits because its product with the texel size can exceed 32 bits.
  const uint64_t max_texels = screen->info.props.limits.maxTexelBufferElements;
  const uint64_t texel = texel_bytes(format);
  const uint64_t available = offset < width ? width - offset : 0;
  // The smallest of the three bounds wins. With width 1000, offset 100, range 4096 and 16-byte
  // texels, 900 bytes are available, and rounding down to whole texels leaves 896.
  uint64_t size = std::min<uint64_t>({range, available, max_texels * texel});
  if (has_texel_description(format)) size -= size % texel;
  // Requests that cover the whole buffer end up with the same range and so share one cache entry,
  // whether they asked for the exact width or for more. A 1000-byte buffer of 16-byte texels is
  // cut to 992 and keeps that explicit size.
  bvci.range = offset == 0 && size == width ? VK_WHOLE_SIZE : size;
  return bvci;
}

// The lock is held from the lookup to the insertion, so two threads asking for the same view
// cannot both create it. A failure puts nothing in the cache, and the next request tries again.
ref<zarn_buffer_view> zarn_buffer_view_get(zarn_context* ctx, zarn_resource* res, const VkBufferViewCreateInfo& bvci) {
  zarn_screen* screen = screen_of(ctx);
  const uint32_t hash = key_hash(bvci);
  std::lock_guard guard(res->view_cache_lock);
  auto [begin, end] = res->bufferview_cache.equal_range(hash);
  for (auto it = begin; it != end; ++it)
    if (keys_equal(it->second->bvci, bvci)) return ref<zarn_buffer_view>(it->second);
  VkBufferView handle = VK_NULL_HANDLE;
  const VkResult result = VK_CALL(screen->vk, vkCreateBufferView)(screen->dev, &bvci, nullptr, &handle);
  if (result != VK_SUCCESS) {
    log_level(log_severity::error, "VORL", "ZARN: vkCreateBufferView failed (%s)", vk_result_to_str(result));
    return nullptr;
  }
  auto view = std::unique_ptr<zarn_buffer_view>(new (std::nothrow) zarn_buffer_view);
  if (!view) {
    // No view object took the handle over, so it is destroyed here.
    VK_CALL(screen->vk, vkDestroyBufferView)(screen->dev, handle, nullptr);
    return nullptr;
  }
  // The view keeps its buffer alive, while the cache in the buffer holds only a plain pointer
  // back, so the two do not keep each other alive.
  view->pres.reset(res);
  view->bvci = bvci;
  // The chain belongs to the caller and is not part of the key, so no pointer to it is kept.
  view->bvci.pNext = nullptr;
  view->buffer_view = handle;
  view->hash = hash;
  res->bufferview_cache.emplace(hash, view.get());
  // The view's initial reference passes to the caller without being counted again.
  return ref<zarn_buffer_view>::adopt(view.release());
}

void ref_acquire(const zarn_buffer_view* view) { view->reference.acquire(); }

void ref_release(const zarn_buffer_view* view) {
  if (view->reference.release()) destroy_buffer_view(const_cast<zarn_buffer_view*>(view));
}

// The slot must hold a view, since its resource is read without a check. Only the buffer handle
// changes; format, offset and range are carried over. If the new view cannot be made, the slot
// keeps the old one.
void zarn_rebind_buffer_view(zarn_context* ctx, ref<zarn_buffer_view>& view) {
  zarn_resource* res = zarn_resource_of(view->pres.get());
  VkBufferViewCreateInfo bvci = view->bvci;
  const VkBuffer current = texel_buffer_of(screen_of(ctx), res->obj.get(), bvci.format);
  if (bvci.buffer == current) return;
  bvci.buffer = current;
  if (ref<zarn_buffer_view> fresh = zarn_buffer_view_get(ctx, res, bvci)) view = std::move(fresh);
}

ref<zarn_buffer_view> zarn_image_buffer_view(zarn_context* ctx, const pipe_image_view& image) {
  zarn_resource* res = zarn_resource_of(image.resource.get());
  const VkBufferViewCreateInfo bvci =
      zarn_buffer_view_info(screen_of(ctx), res, image.format, image.u.buf.offset, image.u.buf.size);
  ref<zarn_buffer_view> view = zarn_buffer_view_get(ctx, res, bvci);
  if (!view) return nullptr;
  // Shaders may write through the view, so the bytes have to count as valid from now on. The
  // requested range is added, not the clamped one: offset 256 and size 1024 add 256 to 1280. A
  // failed view leaves the range alone.
  zarn_resource_extend_valid_range(res, image.u.buf.offset, image.u.buf.offset + image.u.buf.size);
  return view;
}

pipe_sampler_view* zarn_create_sampler_view(pipe_context* pctx, pipe_resource* pres, const pipe_sampler_view& templ) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_screen* screen = screen_of(ctx);
  zarn_resource* res = zarn_resource_of(pres);
  auto view = std::unique_ptr<zarn_sampler_view>(new (std::nothrow) zarn_sampler_view);
  if (!view) {
    log_level(log_severity::error, "VORL", "ZARN: failed to allocate sampler_view!");
    return nullptr;
  }
  // The template's count and context belong to another object, so the copy gets its own: one
  // reference for the caller, this texture and this context.
  view->base = templ;
  view->base.reference.reset(1);
  view->base.texture.reset(pres);
  view->base.context = pctx;

  bool made;
  if (templ.target == PIPE_BUFFER) {
    // No VkBufferView is made in this mode; only the size is kept. A size of 1000 with 16-byte
    // texels gives 62 whole texels, so 992 bytes, and the device limit applies to the number of
    // texels.
    if (zarn_descriptor_buffer_mode()) {
      const uint64_t texel = texel_bytes(templ.format);
      view->tbo_size = uint32_t(
          texel * std::min<uint64_t>(templ.u.buf.size / texel, screen->info.props.limits.maxTexelBufferElements));
      made = true;
    } else {
      view->buffer_view = zarn_buffer_view_get(
          ctx, res, zarn_buffer_view_info(screen, res, templ.format, templ.u.buf.offset, templ.u.buf.size));
      made = view->buffer_view != nullptr;
    }
  } else {
    made = init_image_views(ctx, res, view.get());
  }
  // On failure the unique_ptr frees the view along with what it already holds. On success the
  // caller gets the address of base, which zarn_sampler_view_of casts back, so base must stay the
  // first member.
  return made ? &view.release()->base : nullptr;
}

// Takes back the ownership that zarn_create_sampler_view gave up. The Vulkan views are let go
// first, and the texture reference in base goes with the object at the end.
void zarn_sampler_view_destroy(pipe_context* pctx, pipe_sampler_view* pview) {
  const std::unique_ptr<zarn_sampler_view> view(zarn_sampler_view_of(pview));
  view->image_view.reset();
  view->cube_array.reset();
  view->zs_view.reset();
  view->buffer_view.reset();
}

zarn_formatless_storage zarn_formatless_storage_of(zarn_screen* screen, pipe_format format, bool buffer, bool linear) {
  const zarn_device_info& info = screen->info;
  if (!info.have_KHR_format_feature_flags2 && !info.have_vulkan13)
    // Without the extended format features the device's features stand for every format that an image unit takes.
    return {.stores = bool(info.feats.features.shaderStorageImageWriteWithoutFormat),
            .loads = bool(info.feats.features.shaderStorageImageReadWithoutFormat)};
  const zarn_format_props* props = zarn_format_props_of(screen, format);
  // An unknown format reports neither ability, so its shaders have to declare it.
  if (!props) return {};
  const uint64_t features = buffer   ? props->buffer_features
                            : linear ? props->linear_tiling_features
                                     : props->optimal_tiling_features;
  return {.stores = bool(features & VK_FORMAT_FEATURE_2_STORAGE_WRITE_WITHOUT_FORMAT_BIT),
          .loads = bool(features & VK_FORMAT_FEATURE_2_STORAGE_READ_WITHOUT_FORMAT_BIT)};
}

bool zarn_formatless_storage_everywhere(zarn_screen* screen) {
  const VkPhysicalDeviceFeatures& features = screen->info.feats.features;
  // Stops at the first format that falls short. Formats that SPIR-V image declarations cannot
  // name, or that have no properties, are skipped.
  for (unsigned i = 0; i < PIPE_FORMAT_COUNT; ++i) {
    const auto format = pipe_format(i);
    if (!nir_to_spirv_declares_image_format(format)) continue;
    const zarn_format_props* props = zarn_format_props_of(screen, format);
    if (!props) continue;
    const auto allows = [&](bool buffer) {
      const uint64_t storage =
          buffer ? VK_FORMAT_FEATURE_2_STORAGE_TEXEL_BUFFER_BIT : VK_FORMAT_FEATURE_2_STORAGE_IMAGE_BIT;
      // A format without storage support for this kind of view can never be bound as one, so it
      // does not count against the result.
      if (!((buffer ? props->buffer_features : props->optimal_tiling_features) & storage)) return true;
      const zarn_formatless_storage formatless = zarn_formatless_storage_of(screen, format, buffer, false);
      // A missing ability matters only if the device feature is on. With the read feature off, a
      // format that cannot be loaded without a declared format still passes.
      return (formatless.stores || !features.shaderStorageImageWriteWithoutFormat) &&
             (formatless.loads || !features.shaderStorageImageReadWithoutFormat);
    };
    if (!allows(false) || !allows(true)) return false;
  }
  return true;
}

void zarn_image_formats_key_set(zarn_screen* screen, zarn_image_formats_key& key, unsigned unit,
                                const pipe_image_view& view) {
  // The unit must be below 32. Its bits and format are cleared first, so nothing from the previous
  // binding stays when the unit is empty or needs no declaration.
  const uint32_t bit = 1u << unit;
  key.stores &= ~bit;
  key.loads &= ~bit;
  key.formats[unit] = PIPE_FORMAT_NONE;
  const zarn_resource* res = zarn_resource_of(view.resource.get());
  if (!res) return;
  const zarn_formatless_storage formatless =
      zarn_formatless_storage_of(screen, view.format, res->target == PIPE_BUFFER, res->linear);
  // The format stays NONE here, so views of different formats that need no declaration give the
  // same key.
  if (formatless.stores && formatless.loads) return;
  if (!formatless.stores) key.stores |= bit;
  if (!formatless.loads) key.loads |= bit;
  // Going through the Vulkan format and back makes pipe formats that share a Vulkan format give
  // the same key.
  key.formats[unit] = uint16_t(zarn_vk_format_to_pipe(zarn_get_format(screen, view.format)));
}

ref<zarn_surface> zarn_create_image_surface(zarn_context* ctx, const pipe_image_view& view, bool apply_clears) {
  zarn_screen* screen = screen_of(ctx);
  zarn_resource* res = zarn_resource_of(view.resource.get());
  pipe_surface templ{};
  templ.format = view.format;
  templ.u.tex.level = view.u.tex.level;
  templ.u.tex.first_layer = view.u.tex.first_layer;
  templ.u.tex.last_layer = view.u.tex.last_layer;
  pipe_texture_target target = res->target;
  // Both layer bounds are inclusive, so layers 2 to 2 make one.
  const unsigned layers = view.u.tex.last_layer - view.u.tex.first_layer + 1;
  if (target == PIPE_TEXTURE_3D) {
    // The depth shrinks with the level but not below 1. A resource 16 deep has 4 slices at level
    // 2: binding slices 0 to 3 keeps the 3D target, while binding slice 2 alone makes a 2D view of
    // it.
    const unsigned depth = std::max<unsigned>(res->depth0 >> view.u.tex.level, 1u);
    if (layers < depth) {
      target = PIPE_TEXTURE_2D;
      if (!screen->info.have_EXT_image_2d_view_of_3d || !screen->info.EXT_image_2d_view_of_3d_feats.image2DViewOf3D)
        zarn_warn_missing_feature(warned_2d_view_of_3d, "image2DViewOf3D");
    } else {
      // A 3D view always shows all slices of its level and has a single array layer, so the slice
      // range must not be passed on as layers.
      templ.u.tex.first_layer = templ.u.tex.last_layer = 0;
    }
  } else if (layers == 1 && res->array_size > 1) {
    // One layer of an array is viewed with the plain type. Other targets, such as cubes, keep
    // theirs.
    if (target == PIPE_TEXTURE_1D_ARRAY) target = PIPE_TEXTURE_1D;
    if (target == PIPE_TEXTURE_2D_ARRAY) target = PIPE_TEXTURE_2D;
  }
  // A shader image needs storage usage, and a view in another format format-mutable storage; the copies that add
  // them give both.
  if (!zarn_resource_ensure_storage_image(ctx, res)) return nullptr;
  if (!zarn_resource_views_format(screen, res, zarn_get_format(screen, view.format)) &&
      !zarn_resource_ensure_mutable(ctx, res))
    return nullptr;
  // The create info is built only now, since both calls above may have given the resource new
  // storage.
  ref<zarn_surface> surface = zarn_get_surface(ctx, res, templ, zarn_surface_ivci(screen, res, templ, target));
  // Runs only once the surface exists, so a failed binding leaves the pending clears as they were.
  if (surface && apply_clears && res->fb_bind_count && ctx->targets.feedback_loops)
    zarn_fb_clears_apply_resource(ctx, res);
  return surface;
}

}  // namespace brelind
