// Descriptor contents of single slots, derived from what is bound there, and the bookkeeping shared by every binding
// operation: dropping a binding, image layouts of sampled resources, and the dummy surfaces behind empty slots.
#include <algorithm>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/barriers.h"
#include "drivers/zarn/memory/buffer_template.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/views/surface.h"
#include "pipe/auxiliary/threaded_context/wrapper.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

zarn_screen* screen_of(const zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

bool has_null_descriptors(const zarn_screen* screen) {
  return screen->info.have_EXT_robustness2 && screen->info.rb2_feats.nullDescriptor;
}

bool is_buffer(const zarn_resource* res) { return res->target == PIPE_BUFFER; }

VkBuffer dummy_buffer(const zarn_context* ctx) {
  return ctx->dummy_vertex_buffer ? zarn_resource_of(ctx->dummy_vertex_buffer.get())->obj->buffer : VK_NULL_HANDLE;
}

VkBufferView dummy_buffer_view(const zarn_context* ctx) {
  return ctx->dummy_bufferview ? ctx->dummy_bufferview->buffer_view : VK_NULL_HANDLE;
}

// The view of the one-sample dummy surface, which empty sampler and image slots read without null descriptors.
VkImageView dummy_image_view(zarn_context* ctx) {
  zarn_ctx_surface* surface = zarn_dummy_surface(ctx, 0);
  return surface && surface->surface ? surface->surface->image_view : VK_NULL_HANDLE;
}

// The plain dummies' format, which empty slots read where their shader declares neither an integer type nor another
// format.
constexpr pipe_format plain_dummy_format = PIPE_FORMAT_R8G8B8A8_UNORM;
// The largest texel of an image format, which the image units' dummy buffer holds one of.
constexpr uint32_t storage_dummy_buffer_bytes = 16;
constexpr VkAccessFlags storage_access = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
constexpr VkPipelineStageFlags shader_stages =
    VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;

// The format of the dummy that an empty sampler slot or image unit reads, by the type and the format that its shader
// declares there; the plain format where the plain dummies do. Image units declared without a format read a single
// 32-bit channel, the format that every device takes stores and atomics on.
pipe_format dummy_format_of(const zarn_sampled_types& declared, pipe_format declared_format, unsigned slot,
                            bool image_unit) {
  if (image_unit && declared_format != PIPE_FORMAT_NONE) return declared_format;
  const uint32_t unit = bit(slot);
  if (declared.sint & unit) return image_unit ? PIPE_FORMAT_R32_SINT : PIPE_FORMAT_R8G8B8A8_SINT;
  if (declared.uint & unit) return image_unit ? PIPE_FORMAT_R32_UINT : PIPE_FORMAT_R8G8B8A8_UINT;
  return plain_dummy_format;
}

// The dummy of that format and use, recorded on first asking; what it holds is made on first use.
zarn_format_dummy& format_dummy(zarn_context_descriptors& di, pipe_format format, bool storage) {
  for (zarn_format_dummy& dummy : di.format_dummies)
    if (dummy.format == format && dummy.storage == storage) return dummy;
  return di.format_dummies.emplace_back(zarn_format_dummy{.format = format, .storage = storage});
}

// Dummies are filled with zeros and moved to the general layout, which nothing moves them from, in the command buffer
// that runs before the batch's others: nothing else uses them, and their first use may come in the middle of a pass.
void clear_dummy_image(zarn_context* ctx, zarn_resource* res, VkAccessFlags access) {
  zarn_screen* screen = screen_of(ctx);
  const VkCommandBuffer cmdbuf = ctx->bs->unsync_cmdbuf;
  const bool cleared = res->obj->transfer_dst;
  VkImageMemoryBarrier barrier{.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
                               .dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT,
                               .oldLayout = zarn_image_layout(ctx, res),
                               .newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                               .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
                               .image = res->obj->image,
                               .subresourceRange = {res->aspect, 0, 1, 0, 1}};
  if (cleared) {
    VK_CALL(screen->vk, vkCmdPipelineBarrier)(cmdbuf, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                              0, 0, nullptr, 0, nullptr, 1, &barrier);
    const VkClearColorValue zero{};
    VK_CALL(screen->vk, vkCmdClearColorImage)(cmdbuf, barrier.image, barrier.newLayout, &zero, 1,
                                              &barrier.subresourceRange);
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.oldLayout = barrier.newLayout;
  }
  barrier.dstAccessMask = access;
  barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  VK_CALL(screen->vk, vkCmdPipelineBarrier)(
      cmdbuf, cleared ? VK_PIPELINE_STAGE_TRANSFER_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, shader_stages, 0, 0,
      nullptr, 0, nullptr, 1, &barrier);
  ctx->bs->has_unsync_work = true;
  zarn_image_layout_recorded(ctx, res, VK_IMAGE_LAYOUT_GENERAL);
  res->obj->access = access;
  res->obj->access_stage = shader_stages;
}

// The buffer that the image units' dummy views show, so that stores to an empty unit reach no vertex input.
pipe_resource* storage_dummy_buffer(zarn_context* ctx) {
  ref<pipe_resource>& made = ctx->di->storage_dummy_buffer;
  if (made) return made.get();
  const pipe_resource templ = zarn_buffer_template(storage_dummy_buffer_bytes, PIPE_FORMAT_R8_UNORM, PIPE_USAGE_DEFAULT,
                                                   PIPE_BIND_SHADER_IMAGE);
  made = ref<pipe_resource>::adopt(ctx->screen->resource_create(ctx->screen, templ));
  if (!made) return nullptr;
  zarn_screen* screen = screen_of(ctx);
  const VkCommandBuffer cmdbuf = ctx->bs->unsync_cmdbuf;
  // Through the buffer of the transfer usage; a view may show the same memory through another.
  VK_CALL(screen->vk, vkCmdFillBuffer)(cmdbuf, zarn_resource_of(made.get())->obj->buffer, 0, VK_WHOLE_SIZE, 0);
  const VkMemoryBarrier filled{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
                               .srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT,
                               .dstAccessMask = storage_access};
  VK_CALL(screen->vk, vkCmdPipelineBarrier)(cmdbuf, VK_PIPELINE_STAGE_TRANSFER_BIT, shader_stages, 0, 1, &filled, 0,
                                            nullptr, 0, nullptr);
  ctx->bs->has_unsync_work = true;
  return made.get();
}

VkImageView dummy_image_view_of(zarn_context* ctx, zarn_format_dummy& dummy) {
  if (!dummy.surface) {
    pipe_surface* made = zarn_surface_create_null(ctx, PIPE_TEXTURE_2D, 1, 1, 1, dummy.format);
    if (!made) return VK_NULL_HANDLE;
    dummy.surface = reinterpret_cast<zarn_ctx_surface*>(made);
    clear_dummy_image(ctx, zarn_resource_of(made->texture.get()),
                      dummy.storage ? storage_access : VK_ACCESS_SHADER_READ_BIT);
  }
  return dummy.surface->surface ? dummy.surface->surface->image_view : VK_NULL_HANDLE;
}

VkBufferView dummy_buffer_view_of(zarn_context* ctx, zarn_format_dummy& dummy) {
  if (!dummy.buffer_view) {
    pipe_resource* buffer = dummy.storage ? storage_dummy_buffer(ctx) : ctx->dummy_vertex_buffer.get();
    if (!buffer) return VK_NULL_HANDLE;
    zarn_resource* res = zarn_resource_of(buffer);
    dummy.buffer_view =
        zarn_buffer_view_get(ctx, res, zarn_buffer_view_info(screen_of(ctx), res, dummy.format, 0, res->width0));
  }
  return dummy.buffer_view ? dummy.buffer_view->buffer_view : VK_NULL_HANDLE;
}

// What an empty slot reads without null descriptors: the dummy of that format and use, or the plain one. A dummy that
// could not be made gives way to the plain one.
VkImageView empty_image_view(zarn_context* ctx, pipe_format format, bool storage) {
  if (format == plain_dummy_format) return dummy_image_view(ctx);
  const VkImageView view = dummy_image_view_of(ctx, format_dummy(*ctx->di, format, storage));
  return view ? view : dummy_image_view(ctx);
}
VkBufferView empty_buffer_view(zarn_context* ctx, pipe_format format, bool storage) {
  if (format == plain_dummy_format) return dummy_buffer_view(ctx);
  const VkBufferView view = dummy_buffer_view_of(ctx, format_dummy(*ctx->di, format, storage));
  return view ? view : dummy_buffer_view(ctx);
}

VkDescriptorAddressInfoEXT address_info(VkDeviceAddress address, VkDeviceSize range, VkFormat format) {
  return {.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_ADDRESS_INFO_EXT, .address = address, .range = range, .format = format};
}

VkDescriptorAddressInfoEXT empty_address_info() { return address_info(0, VK_WHOLE_SIZE, VK_FORMAT_UNDEFINED); }

void invalidate(zarn_context* ctx, unsigned stage, zarn_descriptor_class type, unsigned slot) {
  if (ctx->invalidate_descriptor_state) ctx->invalidate_descriptor_state(ctx, zarn_stage(stage), type, slot, 1);
}

// The view that a sampler slot reads of an image view: the cube-array fallback, the shader-swizzled one, or the main.
zarn_surface* sampled_surface(zarn_context* ctx, unsigned stage, unsigned slot, zarn_sampler_view* view) {
  const zarn_context_descriptors& di = *ctx->di;
  const uint32_t bit = 1u << slot;
  if ((ctx->di_emulate_cube_mask[stage] & bit) && (ctx->di_cube_mask[stage] & bit) && view->cube_array)
    return view->cube_array.get();
  const bool shadow = di.shadow[stage].mask & bit;
  if (shadow && screen_of(ctx)->driver_workarounds.zs_shader_swizzle)
    return view->zs_view ? view->zs_view.get() : view->image_view.get();
  if (stage == ZARN_STAGE_FRAGMENT && shadow && ctx->shaders.gfx_stages[ZARN_STAGE_FRAGMENT] &&
      (ctx->shaders.gfx_stages[ZARN_STAGE_FRAGMENT]->spirv_info.legacy_shadow_mask & bit))
    return view->zs_view ? view->zs_view.get() : view->image_view.get();
  return view->image_view.get();
}

// Depth emulated in 32-bit float samples with the border colour clamped as the emulated format would hold it.
void choose_depth_sampler(zarn_context* ctx, unsigned stage, unsigned slot, const zarn_surface* surface,
                          zarn_resource* res) {
  zarn_screen* screen = screen_of(ctx);
  const zarn_sampler_state* state = ctx->sampler_states[stage][slot];
  if (screen->have_D24_UNORM_S8_UINT || !state || !state->sampler_clamped) return;
  const pipe_format format = surface->base.format;
  const bool emulated = (format == PIPE_FORMAT_Z24X8_UNORM && res->format == VK_FORMAT_D32_SFLOAT) ||
                        (format == PIPE_FORMAT_Z24_UNORM_S8_UINT && res->format == VK_FORMAT_D32_SFLOAT_S8_UINT);
  const VkSampler sampler = emulated ? state->sampler_clamped : state->sampler;
  VkSampler& stored = ctx->di->textures[stage][slot].sampler;
  if (stored == sampler) return;
  invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW, slot);
  stored = sampler;
}

// Sampler and image slots whose contents name the view of a dummy surface being replaced take the new one.
void rewrite_empty_image_slots(zarn_context* ctx, VkImageView replaced) {
  if (!ctx->di || !replaced) return;
  zarn_context_descriptors& di = *ctx->di;
  for (unsigned stage = 0; stage < ZARN_STAGES; ++stage)
    for (unsigned slot = 0; slot < zarn_descriptor_slots; ++slot) {
      if (di.textures[stage][slot].imageView == replaced) {
        // Empty, or bound to a view of another numeric type than the shader reads.
        zarn_write_sampler_descriptor(ctx, stage, slot, di.bound[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW][stage][slot]);
        invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW, slot);
      }
      if (di.images_info[stage][slot].imageView == replaced) {
        zarn_write_image_descriptor(ctx, stage, slot, nullptr);
        invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_IMAGE, slot);
      }
    }
}

// The slots that one of the declarations types otherwise than the other.
uint32_t changed_slots(const zarn_sampled_types& a, const zarn_sampled_types& b) {
  return (a.sint ^ b.sint) | (a.uint ^ b.uint);
}

// Whether an image unit reads as empty: nothing is bound there, or a binding whose view could not be made.
bool reads_as_empty_unit(const zarn_context_descriptors& di, unsigned stage, unsigned slot, const zarn_resource* res) {
  if (!res) return true;
  const zarn_image_view& bound = di.images[stage][slot];
  return is_buffer(res) ? !zarn_descriptor_buffer_mode() && !bound.buffer_view : !bound.surface;
}

// Whether a view of the format may be read where the shader declares the sampled types.
bool of_sampled_type(const zarn_sampled_types& declared, unsigned slot, pipe_format format) {
  const uint32_t bit = 1u << slot;
  return bool(declared.sint & bit) == format_is_pure_sint(format) &&
         bool(declared.uint & bit) == format_is_pure_uint(format);
}

// The format of the view through which the bound shader reaches the image unit: the unit's where the shader declares
// it, or declares no format and a sampled type that the unit's format holds. Vulkan wants a storage view in the
// declared format and of the declared sampled type, where GL leaves an image declared in another format than its
// unit's undefined: such an image of the unit's texel size is reached through a view in the declared format, where the
// image allows one without new storage; otherwise, as for every other mismatch, the unit reads as empty (none).
pipe_format shader_view_format(zarn_context* ctx, unsigned stage, unsigned slot, const zarn_resource* res) {
  zarn_screen* screen = screen_of(ctx);
  const zarn_context_descriptors& di = *ctx->di;
  const pipe_format unit = di.images[stage][slot].base.format;
  const pipe_format declared = di.image_formats[stage][slot];
  if (declared == PIPE_FORMAT_NONE) return of_sampled_type(di.image_types[stage], slot, unit) ? unit : PIPE_FORMAT_NONE;
  if (declared == unit) return unit;
  if (is_buffer(res) || format_block_bits(declared) != format_block_bits(unit)) return PIPE_FORMAT_NONE;
  const VkFormat format = zarn_get_format(screen, declared);
  const zarn_format_props* props = zarn_format_props_of(screen, declared);
  const uint64_t features = props ? (res->linear ? props->linear_tiling_features : props->optimal_tiling_features) : 0;
  if (!format || !(features & VK_FORMAT_FEATURE_2_STORAGE_IMAGE_BIT) ||
      !zarn_resource_views_format(screen, res, format))
    return PIPE_FORMAT_NONE;
  return declared;
}

}  // namespace

uint16_t zarn_framebuffer_slots_of(const zarn_context* ctx, const zarn_resource* res) {
  uint16_t slots = 0;
  for (unsigned i = 0; i < ctx->targets.fb_state->nr_cbufs; ++i)
    if (ctx->targets.fb_state->cbufs[i] && ctx->targets.fb_state->cbufs[i]->texture == res) slots |= uint16_t(1u << i);
  if (ctx->targets.fb_state->zsbuf && ctx->targets.fb_state->zsbuf->texture == res)
    slots |= uint16_t(1u << zarn_depth_stencil_slot);
  return slots;
}

zarn_resource* zarn_write_uniform_descriptor(zarn_context* ctx, unsigned stage, unsigned slot, zarn_resource* res) {
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  const zarn_buffer_binding& cb = di.ubos[stage][slot];
  const VkDeviceSize limit = screen->info.props.limits.maxUniformBufferRange;
  di.bound[ZARN_DESCRIPTOR_TYPE_UBO][stage][slot] = res;
  if (zarn_descriptor_buffer_mode()) {
    di.buffers.db.ubos[stage][slot] =
        res ? address_info(zarn_resource_get_address(screen, res) + cb.buffer_offset,
                           std::min<VkDeviceSize>(cb.buffer_size, limit), VK_FORMAT_UNDEFINED)
            : empty_address_info();
  } else if (res) {
    di.buffers.t.ubos[stage][slot] = {res->obj->buffer, cb.buffer_offset,
                                      std::min<VkDeviceSize>(cb.buffer_size, limit)};
  } else {
    const VkBuffer buffer = has_null_descriptors(screen) ? VK_NULL_HANDLE : dummy_buffer(ctx);
    di.buffers.t.ubos[stage][slot] = {buffer, cb.buffer_offset, VK_WHOLE_SIZE};
  }
  return res;
}

void zarn_write_storage_descriptor(zarn_context* ctx, unsigned stage, unsigned slot, zarn_resource* res) {
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  const zarn_buffer_binding& sb = di.ssbos[stage][slot];
  di.bound[ZARN_DESCRIPTOR_TYPE_SSBO][stage][slot] = res;
  if (zarn_descriptor_buffer_mode()) {
    di.buffers.db.ssbos[stage][slot] = res ? address_info(zarn_resource_get_address(screen, res) + sb.buffer_offset,
                                                          sb.buffer_size, VK_FORMAT_UNDEFINED)
                                           : empty_address_info();
  } else if (res) {
    di.buffers.t.ssbos[stage][slot] = {res->obj->buffer, sb.buffer_offset, sb.buffer_size};
  } else {
    const VkBuffer buffer = has_null_descriptors(screen) ? VK_NULL_HANDLE : dummy_buffer(ctx);
    di.buffers.t.ssbos[stage][slot] = {buffer, 0, VK_WHOLE_SIZE};
  }
}

void zarn_write_sampler_descriptor(zarn_context* ctx, unsigned stage, unsigned slot, zarn_resource* res) {
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  di.bound[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW][stage][slot] = res;
  VkDescriptorImageInfo& image = di.textures[stage][slot];
  const bool db = zarn_descriptor_buffer_mode();
  zarn_sampler_view* view = res ? zarn_sampler_view_of(di.sampler_views[stage][slot].get()) : nullptr;
  // A view that the shader reads as another numeric type reads as an empty slot (an incomplete texture's black one
  // under an integer sampler, say); the binding itself stays.
  if (!res || !of_sampled_type(di.sampled_types[stage], slot, view->base.format)) {
    if (has_null_descriptors(screen)) {
      image.imageView = VK_NULL_HANDLE;
      image.imageLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      if (db)
        di.buffers.db.tbos[stage][slot] = empty_address_info();
      else
        di.buffers.t.tbos[stage][slot] = VK_NULL_HANDLE;
    } else {
      // A dummy of the numeric type that the shader reads there.
      const pipe_format format = dummy_format_of(di.sampled_types[stage], PIPE_FORMAT_NONE, slot, false);
      image.imageView = empty_image_view(ctx, format, false);
      image.imageLayout = VK_IMAGE_LAYOUT_GENERAL;  // as empty image slots read the same surface
      if (db)
        di.buffers.db.tbos[stage][slot] = empty_address_info();
      else
        di.buffers.t.tbos[stage][slot] = empty_buffer_view(ctx, format, false);
    }
    return;
  }
  if (is_buffer(res)) {
    if (db)
      di.buffers.db.tbos[stage][slot] = address_info(zarn_resource_get_address(screen, res) + view->base.u.buf.offset,
                                                     view->tbo_size, zarn_get_format(screen, view->base.format));
    else
      di.buffers.t.tbos[stage][slot] = view->buffer_view ? view->buffer_view->buffer_view : VK_NULL_HANDLE;
    return;
  }
  zarn_surface* surface = sampled_surface(ctx, stage, slot, view);
  image.imageLayout = (ctx->context_flags & ZARN_CONTEXT_BLITTING)
                          ? zarn_image_layout(ctx, res)
                          : zarn_sampled_image_layout(ctx, res, stage == ZARN_STAGE_COMPUTE);
  image.imageView = surface->image_view;
  choose_depth_sampler(ctx, stage, slot, surface, res);
}

void zarn_write_image_descriptor(zarn_context* ctx, unsigned stage, unsigned slot, zarn_resource* res) {
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  di.bound[ZARN_DESCRIPTOR_TYPE_IMAGE][stage][slot] = res;
  VkDescriptorImageInfo& image = di.images_info[stage][slot];
  const bool db = zarn_descriptor_buffer_mode();
  zarn_image_view& bound = di.images[stage][slot];
  const pipe_format format =
      reads_as_empty_unit(di, stage, slot, res) ? PIPE_FORMAT_NONE : shader_view_format(ctx, stage, slot, res);
  if (format == PIPE_FORMAT_NONE || format == bound.base.format) {
    bound.declared.reset();
  } else {
    pipe_image_view declared = bound.base;
    declared.format = format;
    bound.declared = zarn_create_image_surface(ctx, declared, false);
  }
  if (format == PIPE_FORMAT_NONE || (format != bound.base.format && !bound.declared)) {
    if (has_null_descriptors(screen)) {
      image = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
      if (!db) di.buffers.t.texel_images[stage][slot] = VK_NULL_HANDLE;
    } else {
      // A dummy of the numeric type and the format that the shader declares there.
      const pipe_format format = dummy_format_of(di.image_types[stage], di.image_formats[stage][slot], slot, true);
      image = {VK_NULL_HANDLE, empty_image_view(ctx, format, true), VK_IMAGE_LAYOUT_GENERAL};
      if (!db) di.buffers.t.texel_images[stage][slot] = empty_buffer_view(ctx, format, true);
    }
    if (db) di.buffers.db.texel_images[stage][slot] = empty_address_info();
    return;
  }
  if (is_buffer(res)) {
    if (db)
      di.buffers.db.texel_images[stage][slot] =
          address_info(zarn_storage_texel_address(screen, res) + bound.base.u.buf.offset, bound.base.u.buf.size,
                       zarn_get_format(screen, bound.base.format));
    else
      di.buffers.t.texel_images[stage][slot] = bound.buffer_view->buffer_view;
    return;
  }
  const zarn_surface* surface = bound.declared ? bound.declared.get() : bound.surface.get();
  image = {VK_NULL_HANDLE, surface->image_view, VK_IMAGE_LAYOUT_GENERAL};
}

VkDeviceAddress zarn_storage_texel_address(zarn_screen* screen, zarn_resource* res) {
  const VkBuffer storage = res->obj->storage_buffer;
  if (!storage) return zarn_resource_get_address(screen, res);
  const VkBufferDeviceAddressInfo info{.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO, .buffer = storage};
  return VK_CALL(screen->vk, vkGetBufferDeviceAddress)(screen->dev, &info);
}

void zarn_write_empty_descriptors(zarn_context* ctx) {
  for (unsigned stage = 0; stage < ZARN_STAGES; ++stage)
    for (unsigned slot = 0; slot < zarn_descriptor_slots; ++slot) {
      zarn_write_uniform_descriptor(ctx, stage, slot, nullptr);
      zarn_write_storage_descriptor(ctx, stage, slot, nullptr);
      zarn_write_sampler_descriptor(ctx, stage, slot, nullptr);
      zarn_write_image_descriptor(ctx, stage, slot, nullptr);
    }
}

void zarn_drop_binding(zarn_context* ctx, zarn_resource* res, zarn_side side) {
  // The set's reference, if it had one, lasts until the batch has taken its own.
  ref<zarn_resource> awaited_barriers;
  if (!--res->bind_count[side] && ctx->current_barriers[side])
    awaited_barriers = ctx->current_barriers[side]->remove(res);
  if (res->bind_count[ZARN_SIDE_GRAPHICS] || res->bind_count[ZARN_SIDE_COMPUTE]) return;
  // Bound nowhere: the current batch keeps the resource alive by itself.
  zarn_batch_state* bs = ctx->bs;
  const zarn_bo* bo = res->obj->bo.get();
  const auto in_use = [bs](const zarn_bo_usage& usage) {
    return zarn_bo_usage_unflushed(usage) || zarn_bo_usage_matches(usage, *bs);
  };
  if (!res->swapchain && bo && (in_use(bo->reads) || in_use(bo->writes)))
    zarn_batch_use_resource(ctx, res, in_use(bo->writes));
  else
    zarn_batch_reference_resource(ctx, res);
}

void zarn_unbind_stage_bits(zarn_resource* res, unsigned stage) {
  uint32_t held = res->sampled_slots[stage] | res->image_slots[stage];
  if (is_buffer(res)) held |= res->uniform_slots[stage] | res->storage_slots[stage];
  if (!held && !res->bindless_count[0] && !res->bindless_count[1])
    res->bound_stages &= ~zarn_stage_pipeline_bits[stage];
}

void zarn_unbind_read_access(zarn_resource* res, zarn_side side) {
  const bool reads = res->sampled_count[side] || res->image_count[side] ||
                     (is_buffer(res) && res->storage_count[side]) || res->bindless_count[0] || res->bindless_count[1];
  if (!reads) res->bound_access[side] &= ~VK_ACCESS_SHADER_READ_BIT;
}

void zarn_refresh_sampled_layouts(zarn_context* ctx, zarn_resource* res, zarn_side side) {
  const VkImageLayout layout =
      is_buffer(res) ? VK_IMAGE_LAYOUT_UNDEFINED : zarn_sampled_image_layout(ctx, res, side == ZARN_SIDE_COMPUTE);
  const unsigned first = side == ZARN_SIDE_COMPUTE ? ZARN_STAGE_COMPUTE : 0;
  const unsigned last = side == ZARN_SIDE_COMPUTE ? ZARN_STAGE_COMPUTE : ZARN_STAGE_FRAGMENT;
  const zarn_context_descriptors& di = *ctx->di;
  for (unsigned stage = first; stage <= last; ++stage)
    for (const unsigned slot : set_bits(res->sampled_slots[stage])) {
      // The resource's masks hold the slots of every context that binds it; this context's slot may be empty or
      // hold another resource's view.
      if (di.bound[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW][stage][slot] != res) continue;
      if (di.textures[stage][slot].imageLayout == layout) continue;
      zarn_write_sampler_descriptor(ctx, stage, slot, res);
      invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW, slot);
    }
}

namespace {

// Puts an image into a barrier set when a side that binds it needs another layout, or another queue family owns it;
// true when it is in a set.
bool queue_layout_barrier(zarn_context* ctx, zarn_resource* res, zarn_side side) {
  zarn_screen* screen = screen_of(ctx);
  const zarn_side other = side == ZARN_SIDE_GRAPHICS ? ZARN_SIDE_COMPUTE : ZARN_SIDE_GRAPHICS;
  const auto layout_for = [&](zarn_side s) {
    return res->bind_count[s] ? zarn_sampled_image_layout(ctx, res, s == ZARN_SIDE_COMPUTE) : VK_IMAGE_LAYOUT_UNDEFINED;
  };
  const VkImageLayout layout = layout_for(side), other_layout = layout_for(other);
  // A set holds only what its side binds: the binding keeps the resource alive, and dropping the last one takes the
  // resource out of the set. An attachment or a foreign image that the side no longer binds needs no barrier there.
  const auto insert = [&](zarn_side s) {
    if (!ctx->current_barriers[s] || !res->bind_count[s]) return false;
    ctx->current_barriers[s]->insert(res);
    return true;
  };
  const uint16_t fb_slots = res->fb_bind_count ? zarn_framebuffer_slots_of(ctx, res) : 0;
  if (side == ZARN_SIDE_GRAPHICS && fb_slots && !(fb_slots & ctx->targets.feedback_loops))
    return insert(ZARN_SIDE_GRAPHICS);
  if (res->queue_family != screen->gfx_family && res->queue_family != VK_QUEUE_FAMILY_IGNORED)
    return insert(ZARN_SIDE_GRAPHICS);
  bool queued = false;
  const VkImageLayout current = zarn_image_layout(ctx, res);
  if (res->bind_count[side] && layout && layout != current) queued |= insert(side);
  if (res->bind_count[other] && other_layout && (other_layout != layout || other_layout != current))
    queued |= insert(other);
  return queued;
}

}  // namespace

bool zarn_in_barrier_set(const zarn_context* ctx, const zarn_resource* res) {
  for (const zarn_barrier_set* set : ctx->current_barriers)
    if (set && set->contains(res)) return true;
  return false;
}

void zarn_side_layout_recheck(zarn_context* ctx, zarn_resource* res, zarn_side side) {
  // The first storage binding moves the sampled descriptors to the general layout.
  if (res->image_count[side] == 1 && res->bind_count[side] > 1) zarn_refresh_sampled_layouts(ctx, res, side);
  queue_layout_barrier(ctx, res, side);
  if (!zarn_in_barrier_set(ctx, res)) res->obj->unordered_read = res->obj->unordered_write = false;
}

bool zarn_layout_barrier_check(zarn_context* ctx, zarn_resource* res, zarn_side side) {
  return queue_layout_barrier(ctx, res, side);
}

void zarn_refresh_fragment_sampler_slots(zarn_context* ctx, uint32_t mask) {
  for (const unsigned slot : set_bits(mask))
    zarn_write_sampler_descriptor(ctx, ZARN_STAGE_FRAGMENT, slot,
                                  ctx->di->bound[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW][ZARN_STAGE_FRAGMENT][slot]);
}

void zarn_match_sampled_types(zarn_context* ctx, unsigned stage, const zarn_shader* shader) {
  zarn_context_descriptors& di = *ctx->di;
  if (!shader) return;
  const bool null = has_null_descriptors(screen_of(ctx));
  if (const uint32_t changed = changed_slots(shader->sampled_types, di.sampled_types[stage])) {
    di.sampled_types[stage] = shader->sampled_types;
    // Empty slots too, which read a dummy of the declared type without null descriptors.
    for (const unsigned slot : set_bits(changed)) {
      zarn_resource* res = di.bound[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW][stage][slot];
      if (!res && null) continue;
      zarn_write_sampler_descriptor(ctx, stage, slot, res);
      invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW, slot);
    }
  }
  // A bound image is reached through a view that the shader's declaration allows (shader_view_format).
  uint32_t formats_changed = 0;
  for (unsigned slot = 0; slot < zarn_descriptor_slots; ++slot)
    if (shader->image_formats[slot] != di.image_formats[stage][slot]) formats_changed |= bit(slot);
  if (const uint32_t changed = changed_slots(shader->image_types, di.image_types[stage]) | formats_changed) {
    di.image_types[stage] = shader->image_types;
    di.image_formats[stage] = shader->image_formats;
    for (const unsigned slot : set_bits(changed)) {
      zarn_resource* res = di.bound[ZARN_DESCRIPTOR_TYPE_IMAGE][stage][slot];
      if (!res && null) continue;
      zarn_write_image_descriptor(ctx, stage, slot, res);
      invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_IMAGE, slot);
    }
  }
}

VkImageLayout zarn_sampled_image_layout(zarn_context* ctx, zarn_resource* res, bool is_compute) {
  const bool storage_anywhere = res->image_count[ZARN_SIDE_GRAPHICS] || res->image_count[ZARN_SIDE_COMPUTE];
  if (res->bindless_count[0] || res->bindless_count[1])
    return storage_anywhere ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  if (res->image_count[is_compute]) return VK_IMAGE_LAYOUT_GENERAL;
  const bool zs = res->obj->vk_usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if (!is_compute && res->fb_bind_count && res->sampled_count[ZARN_SIDE_GRAPHICS]) {
    // A feedback loop; a depth/stencil attachment loops only while the pass writes it.
    const VkImageLayout loop = zarn_feedback_loop_layout(screen_of(ctx));
    if (!zs) return loop;
    const tc_pass_usage* usage = ctx->targets.pass_usage;
    if (!usage) return loop;
    const bool written = zarn_zs_attachment_written(ctx);
    const bool used =
        (ctx->context_flags & ZARN_CONTEXT_BLITTING) || written || usage->zsbuf_read_dsa || usage->zsbuf_fbfetch;
    return used && written ? loop : VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
  }
  return zs ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
}

zarn_ctx_surface* zarn_dummy_surface(zarn_context* ctx, unsigned index) {
  zarn_screen* screen = screen_of(ctx);
  constexpr unsigned default_size = 256;
  unsigned size = std::max(ctx->targets.fb_state->width, ctx->targets.fb_state->height);
  if (!size) size = std::min(default_size, screen->info.props.limits.maxImageDimension2D);
  zarn_ctx_surface*& slot = ctx->dummy_surface[index];
  if (slot && slot->base.texture->width0 >= size && slot->base.texture->height0 >= size) return slot;
  pipe_surface* made = zarn_surface_create_null(ctx, PIPE_TEXTURE_2D, size, size, 1u << index);
  if (!made) return nullptr;
  zarn_ctx_surface* const old = slot;
  const VkImageView replaced = old && old->surface ? old->surface->image_view : VK_NULL_HANDLE;
  slot = reinterpret_cast<zarn_ctx_surface*>(made);
  if (index == 0) {
    // Image loads from an empty slot read zero.
    if (ctx->clear_texture) {
      const pipe_box box{0, 0, 0, int(size), int(size), 1};
      const uint8_t zero[16] = {};
      ctx->clear_texture(ctx, made->texture.get(), 0, box, zero);
    }
    // Empty sampler and image slots read it in the one layout that both allow; nothing moves it from there.
    screen->image_barrier(ctx, zarn_resource_of(made->texture.get()), VK_IMAGE_LAYOUT_GENERAL,
                          VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                          VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  }
  if (old) {
    // The empty slots that read the smaller surface read this one from now on.
    if (index == 0) rewrite_empty_image_slots(ctx, replaced);
    ctx->surface_destroy(ctx, &old->base);
  }
  return slot;
}

}  // namespace brelind
