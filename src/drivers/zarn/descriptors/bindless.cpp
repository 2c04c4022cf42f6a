// Bindless texture and image handles: indices into one large descriptor array per kind, written when a handle becomes
// resident. A resident handle's resource counts as bound on both sides.
#include <algorithm>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/render/clear.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/views/surface.h"
#include "drivers/zarn/vulkan/enum_names.h"
#include "pipe/interface/flags.h"
#include "util/debug/log.h"

namespace brelind {

// One handle: the view its descriptor is made of, and for textures the sampler state made for it.
struct zarn_bindless_descriptor {
  // The records destructor has no context at hand, so it reaches the device and its function table
  // through this pointer when it destroys samplers.
  zarn_screen* screen = nullptr;
  ref<zarn_resource> res;
  ref<zarn_surface> surface;
  ref<zarn_buffer_view> buffer_view;  // outside descriptor-buffer mode
  uint32_t offset = 0, size = 0;      // of a buffer, in descriptor-buffer mode
  pipe_format format = PIPE_FORMAT_NONE;
  // A plain pointer that the record's own destruction does not free. Deleting the handle passes it
  // to delete_sampler_state, and the destructor of zarn_bindless_records destroys what is left. It
  // stays null in image handles.
  zarn_sampler_state* sampler = nullptr;  // texture handles
  // The value given to the frontend: the element itself for images, the element plus
  // zarn_bindless_handles for buffers. Zero means no handle was obtained.
  uint32_t handle = 0;
  // Texture handles leave this at 0. For image handles it lets a delete undo the same write counts
  // that making the handle resident raised.
  uint32_t access = 0;  // pipe_image_access of the last make-resident call
  bool is_buffer = false;
};

namespace {

// The values matter: they index ctx->bindless, bindless_count and bindless_releases, and the
// update step derives the descriptor binding from them as 2 * kind, plus one for buffers.
enum bindless_kind : unsigned { BINDLESS_TEXTURES = 0, BINDLESS_IMAGES = 1 };
// A handle is not tied to a shader stage the way a bound slot is, so a resident resource is marked
// as bound for graphics and compute alike.
constexpr VkPipelineStageFlags bindless_stages =
    VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
constexpr VkPipelineStageFlags bindless_barrier_stages =
    VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
// The pool holds this many descriptors of each of the four types, enough for one full array per
// binding of the single set.
constexpr uint32_t bindless_pool_descriptors = zarn_bindless_handles;

zarn_screen* screen_of(const zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

// Both tests are needed, since a device can expose the extension while leaving its nullDescriptor
// feature off.
bool has_null_descriptors(const zarn_screen* screen) {
  return screen->info.have_EXT_robustness2 && screen->info.rb2_feats.nullDescriptor;
}

// The next handle of a table, or 0 when the array has no element left for it.
uint32_t take_handle(zarn_bindless_records& records, bool is_buffer) {
  // Buffers and images number their elements separately, so one id can be in use in both
  // allocators at once.
  util_idalloc& ids = records.ids[is_buffer];
  const uint32_t id = ids.alloc();
  // An id past the end of the array goes straight back to the allocator, and the caller sees 0,
  // the same value it returns for other failures.
  if (id >= zarn_bindless_handles) {
    ids.free(id);
    return 0;
  }
  // The offset tells the two ranges apart without a lookup. If zarn_bindless_handles were 1024,
  // buffer id 5 would become handle 1029: 1029 >= 1024 marks a buffer, and 1029 % 1024 gives
  // element 5 back.
  return id + (is_buffer ? zarn_bindless_handles : 0);
}

uint32_t element_of(uint32_t handle) { return handle % zarn_bindless_handles; }
bool is_buffer_handle(uint32_t handle) { return handle >= zarn_bindless_handles; }

// Returns null for a handle that is not in the table, which the residency calls treat as nothing
// to do. The record stays owned by the table, so the pointer is good until the handle is deleted.
zarn_bindless_descriptor* find(zarn_context* ctx, bindless_kind kind, uint32_t handle) {
  auto& table = ctx->bindless[kind]->handles[is_buffer_handle(handle)];
  auto it = table.find(handle);
  return it == table.end() ? nullptr : it->second.get();
}

// What a handle keeps of a buffer: its view, or its range for descriptor-buffer mode.
bool init_buffer(zarn_context* ctx, zarn_bindless_descriptor* record, pipe_format format, uint32_t offset,
                 uint32_t size, ref<zarn_buffer_view> view) {
  record->format = format;
  record->offset = offset;
  record->size = size;
  // Descriptor-buffer mode describes the range by address, so no view is needed and a null one is
  // no failure. In the other mode a null view makes the creation of the handle fail.
  if (zarn_descriptor_buffer_mode()) return true;
  record->buffer_view = std::move(view);
  return record->buffer_view != nullptr;
}

// Image handles of buffers are storage texel buffers, texture handles uniform ones.
void write_buffer_element(zarn_context* ctx, bindless_kind kind, zarn_bindless_descriptor* record) {
  zarn_screen* screen = screen_of(ctx);
  zarn_bindless_records& records = *ctx->bindless[kind];
  const uint32_t element = element_of(record->handle);
  if (zarn_descriptor_buffer_mode()) {
    // The address is asked for anew at each call, so running this again after the resource's
    // storage changed gives the element its new location.
    zarn_resource* res = record->res.get();
    records.db_buffer_infos[element] = {.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_ADDRESS_INFO_EXT,
                                        .address = (kind == BINDLESS_IMAGES ? zarn_storage_texel_address(screen, res)
                                                                            : zarn_resource_get_address(screen, res)) +
                                                   record->offset,
                                        .range = record->size,
                                        .format = zarn_get_format(screen, record->format)};
    return;
  }
  // The rebind comes first because the next line copies the raw VkBufferView out of the view
  // object, and that copy does not follow later changes.
  zarn_rebind_buffer_view(ctx, record->buffer_view);
  records.buffer_views[element] = record->buffer_view->buffer_view;
}

// Puts a placeholder in the element of a handle that stops being resident, so that the array no
// longer names its view or address. With null descriptors that is a null entry; without them the
// context's dummy surface or dummy buffer view stands in, where there is one.
void clear_element(zarn_context* ctx, zarn_bindless_records& records, uint32_t handle) {
  zarn_screen* screen = screen_of(ctx);
  const bool null = has_null_descriptors(screen);
  const uint32_t element = element_of(handle);
  if (!is_buffer_handle(handle)) {
    zarn_ctx_surface* dummy = null ? nullptr : zarn_dummy_surface(ctx, 0);
    records.img_infos[element] = {VK_NULL_HANDLE, dummy && dummy->surface ? dummy->surface->image_view : VK_NULL_HANDLE,
                                  null ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_GENERAL};
  } else if (zarn_descriptor_buffer_mode()) {
    const zarn_buffer_view* dummy = ctx->dummy_bufferview.get();
    records.db_buffer_infos[element] = {
        .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_ADDRESS_INFO_EXT,
        .address = null || !dummy ? 0 : zarn_resource_get_address(screen, zarn_resource_of(dummy->pres.get())),
        .range = VkDeviceSize(null || !dummy ? 0 : 1)};
  } else {
    records.buffer_views[element] =
        null || !ctx->dummy_bufferview ? VK_NULL_HANDLE : ctx->dummy_bufferview->buffer_view;
  }
}

// The last step of making a handle resident, for both kinds. It expects the info element to be
// filled already and the record not to be in the resident list yet, as it appends without looking.
void make_resident_common(zarn_context* ctx, bindless_kind kind, zarn_bindless_descriptor* record,
                          VkAccessFlags access) {
  zarn_resource* res = record->res.get();
  res->bound_stages |= bindless_stages;
  // One entry per side, graphics and compute. Bits are only added here; release_recheck takes them
  // away once no binding backs them.
  for (VkAccessFlags& bound : res->bound_access) bound |= access;
  zarn_bindless_records& records = *ctx->bindless[kind];
  records.resident.push_back(record);
  // The queue holds handles, not descriptor contents. The update step reads the info arrays when
  // it drains the queue, so a handle queued twice is just written twice with the same current
  // data.
  records.pending_updates.push_back(record->handle);
  ctx->mark_dirty(zarn_bindless_dirty(kind));
  ctx->mark_dirty(zarn_dirty::bindless_residency);
}

// Takes the descriptor side of residency back. The resource's binding counts are left to the
// caller, since images have more of them to undo than textures.
void make_nonresident_common(zarn_context* ctx, bindless_kind kind, zarn_bindless_descriptor* record) {
  zarn_bindless_records& records = *ctx->bindless[kind];
  clear_element(ctx, records, record->handle);
  auto it = std::find(records.resident.begin(), records.resident.end(), record);
  if (it != records.resident.end()) {
    *it = records.resident.back();
    // The last entry has taken the removed one's place, so removal moves no other entries. The
    // order of the resident list therefore changes and nothing may depend on it.
    records.resident.pop_back();
  }
  // The cleared element has to reach the descriptor as well, so leaving residency queues an update
  // just as entering it does.
  records.pending_updates.push_back(record->handle);
  ctx->mark_dirty(zarn_bindless_dirty(kind));
}

// A resident handle counts once on each side, and drop_both_sides is its counterpart.
// rebind_resident relies on this when it adds ZARN_SIDES per handle.
void bind_both_sides(zarn_resource* res) {
  for (uint16_t& count : res->bind_count) count++;
}

void drop_both_sides(zarn_context* ctx, zarn_resource* res) {
  for (unsigned side = 0; side < ZARN_SIDES; ++side) zarn_drop_binding(ctx, res, zarn_side(side));
}

// Read and write access that no binding backs any more leave the resource, and both sides re-check layouts.
void release_recheck(zarn_context* ctx, zarn_resource* res) {
  for (unsigned side = 0; side < ZARN_SIDES; ++side) {
    // Write access stays while a bindless image or a writable binding of this side remains. The
    // bindless count does not tell readers from writers, so a resident read-only image handle also
    // keeps the bit.
    if (!res->bindless_count[BINDLESS_IMAGES] && !res->writable_count[side])
      res->bound_access[side] &= ~VK_ACCESS_SHADER_WRITE_BIT;
    // Either kind of bindless handle may read, so both counts must be zero before read access is
    // reconsidered.
    if (!res->bindless_count[BINDLESS_TEXTURES] && !res->bindless_count[BINDLESS_IMAGES])
      zarn_unbind_read_access(res, zarn_side(side));
    // Buffers have no layout, and a side that still has image bindings is passed over.
    if (res->target != PIPE_BUFFER && !res->image_count[side]) zarn_layout_barrier_check(ctx, res, zarn_side(side));
  }
}

void delete_handle(zarn_context* ctx, bindless_kind kind, uint32_t handle) {
  auto& table = ctx->bindless[kind]->handles[is_buffer_handle(handle)];
  auto it = table.find(handle);
  if (it == table.end()) return;
  // A handle still resident here leaves the resident list, and gives up its bindings, before its record goes.
  if (std::ranges::find(ctx->bindless[kind]->resident, it->second.get()) != ctx->bindless[kind]->resident.end()) {
    // This must run while the record is still in the table, because the residency functions look
    // the handle up again. The image call gets the stored access, so writable_count goes down
    // exactly if it went up.
    if (kind == BINDLESS_TEXTURES)
      zarn_make_texture_handle_resident(ctx, handle, false);
    else
      zarn_make_image_handle_resident(ctx, handle, it->second->access, false);
  }
  // Moving the record out first keeps it alive past the erase, which the sampler test at the end
  // needs. It is freed when the function returns, dropping its references to the resource and
  // views.
  const std::unique_ptr<zarn_bindless_descriptor> record = std::move(it->second);
  table.erase(it);
  // The id returns when the current batch has completed.
  ctx->bs->bindless_releases[kind].push_back(handle);
  if (record->sampler) ctx->delete_sampler_state(ctx, sampler_handle::of(record->sampler));
}

}  // namespace

zarn_bindless_records::zarn_bindless_records() {
  // Id 0 is taken out of circulation in both allocators, which lets handle 0 mean failure. Element
  // 0 of each array is thus never given to a handle.
  for (util_idalloc& id : ids) id.reserve(0);
}

// Allocates the arrays the descriptors are written from, one entry per possible element. On
// failure it returns false and leaves what was already allocated to its owning pointers.
bool zarn_bindless_records::allocate_infos(unsigned index) {
  if (zarn_descriptor_buffer_mode()) {
    db_buffer_infos.reset(new (std::nothrow) VkDescriptorAddressInfoEXT[zarn_bindless_handles]);
    if (!db_buffer_infos) {
      log_level(log_severity::error, "VORL", "ZARN: failed to allocate ctx->di.bindless[%d].db.buffer_infos!", index);
      return false;
    }
    // The array was allocated without initial values, so this gives every element its structure
    // type and zeroes the rest, as the value-initialised arrays of the other mode are zeroed.
    std::fill_n(db_buffer_infos.get(), zarn_bindless_handles,
                VkDescriptorAddressInfoEXT{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_ADDRESS_INFO_EXT});
  } else {
    buffer_views.reset(new (std::nothrow) VkBufferView[zarn_bindless_handles]());
    if (!buffer_views) {
      log_level(log_severity::error, "VORL", "ZARN: failed to allocate ctx->di.bindless[%d].t.buffer_infos!", index);
      return false;
    }
  }
  // Needed in both modes, since image descriptors are built from VkDescriptorImageInfo either way.
  img_infos.reset(new (std::nothrow) VkDescriptorImageInfo[zarn_bindless_handles]());
  if (!img_infos) {
    log_level(log_severity::error, "VORL", "ZARN: failed to allocate ctx->di.bindless[%d].img_infos!", index);
    return false;
  }
  return true;
}

// Handles the frontend never deleted go with their context; their samplers are no batch's any more.
zarn_bindless_records::~zarn_bindless_records() {
  for (auto& table : handles)
    for (auto& [handle, record] : table)
      if (const std::unique_ptr<zarn_sampler_state> sampler{record->sampler}) {
        // The state may hold a second, clamped sampler, and either of the two can be null. The
        // owning pointer in the condition above frees the state object after this loop.
        for (VkSampler vk : {sampler->sampler, sampler->sampler_clamped})
          if (vk) VK_CALL(record->screen->vk, vkDestroySampler)(record->screen->dev, vk, nullptr);
      }
}

// Returns 0 when the record, the sampler state, the buffer view or a free element cannot be had.
// The new handle is not resident: its descriptor is not written until it is made so.
uint64_t zarn_create_texture_handle(pipe_context* pctx, pipe_sampler_view* pview, const pipe_sampler_state& state) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_sampler_view* view = zarn_sampler_view_of(pview);
  zarn_resource* res = zarn_resource_of(pview->texture.get());
  auto record = std::unique_ptr<zarn_bindless_descriptor>(new (std::nothrow) zarn_bindless_descriptor);
  if (!record) return 0;
  record->screen = screen_of(ctx);
  // The handle gets a sampler state of its own, made from the caller's description, so its
  // lifetime ends with the handle and not with a state object the frontend holds.
  record->sampler = driver_cast<zarn_sampler_state>(ctx->create_sampler_state(ctx, state));
  if (!record->sampler) return 0;
  record->is_buffer = res->target == PIPE_BUFFER;
  record->res.reset(res);
  bool made;
  if (record->is_buffer) {
    ref<zarn_buffer_view> buffer_view;
    // The view is shared with the sampler view by reference, so it can outlive the sampler view it
    // came from.
    if (!zarn_descriptor_buffer_mode()) buffer_view = view->buffer_view;
    made = init_buffer(ctx, record.get(), pview->format, pview->u.buf.offset,
                       zarn_descriptor_buffer_mode() ? view->tbo_size : pview->u.buf.size, std::move(buffer_view));
  } else {
    record->surface = view->image_view;
    made = true;
  }
  zarn_bindless_records& records = *ctx->bindless[BINDLESS_TEXTURES];
  // No id is taken when the view could not be made, so the failure path has none to give back.
  record->handle = made ? take_handle(records, record->is_buffer) : 0;
  if (!record->handle) {
    // The record holds the sampler by plain pointer, so letting the record go would leak it. The
    // other members clean up after themselves.
    ctx->delete_sampler_state(ctx, sampler_handle::of(record->sampler));
    return 0;
  }
  const uint32_t handle = record->handle;
  // std::move is only a cast, so record->is_buffer is still readable here; ownership passes to the
  // table in the assignment itself.
  records.handles[record->is_buffer][handle] = std::move(record);
  return handle;
}

void zarn_delete_texture_handle(pipe_context* pctx, uint64_t handle) {
  delete_handle(zarn_context_of(pctx), BINDLESS_TEXTURES, uint32_t(handle));
}

void zarn_make_texture_handle_resident(pipe_context* pctx, uint64_t handle, bool resident) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_screen* screen = screen_of(ctx);
  zarn_bindless_descriptor* record = find(ctx, BINDLESS_TEXTURES, uint32_t(handle));
  if (!record) return;
  zarn_resource* res = record->res.get();
  zarn_bindless_records& records = *ctx->bindless[BINDLESS_TEXTURES];
  // The order matters at the end: both the binding counts and the bindless count are lowered
  // before release_recheck reads them.
  if (!resident) {
    make_nonresident_common(ctx, BINDLESS_TEXTURES, record);
    drop_both_sides(ctx, res);
    res->bindless_count[BINDLESS_TEXTURES]--;
    release_recheck(ctx, res);
    return;
  }
  // Counts are raised before the layout is chosen and checked below, so those steps already see
  // the resource as bound through a bindless handle.
  res->bindless_count[BINDLESS_TEXTURES]++;
  bind_both_sides(res);
  if (record->is_buffer) {
    write_buffer_element(ctx, BINDLESS_TEXTURES, record);
    screen->buffer_barrier(ctx, res, VK_ACCESS_SHADER_READ_BIT, bindless_barrier_stages);
    zarn_batch_use_resource(ctx, res, false);
    res->obj->unordered_read = false;
  } else {
    // Rebinding comes before the element is filled, as the element copies the raw image view and
    // would otherwise keep an outdated one.
    zarn_rebind_surface(ctx, record->surface);
    records.img_infos[element_of(record->handle)] = {record->sampler->sampler, record->surface->image_view,
                                                     zarn_sampled_image_layout(ctx, res, false)};
    // Shaders read what the attachment's pending clears would write.
    if (res->fb_bind_count && ctx->targets.clears_enabled) zarn_fb_clears_apply_resource(ctx, res);
    // Each side checks the layout on its own. If the check returns false on either, the resource's
    // reads and writes both lose their unordered marking.
    for (unsigned side = 0; side < ZARN_SIDES; ++side)
      if (!zarn_layout_barrier_check(ctx, res, zarn_side(side)))
        res->obj->unordered_read = res->obj->unordered_write = false;
    zarn_batch_use_resource(ctx, res, false);
    res->obj->unordered_write = false;
  }
  make_resident_common(ctx, BINDLESS_TEXTURES, record, VK_ACCESS_SHADER_READ_BIT);
}

uint64_t zarn_create_image_handle(pipe_context* pctx, const pipe_image_view& image) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_resource* res = zarn_resource_of(image.resource.get());
  // A buffer must have been created with the shader-image bind flag, while an image gets the
  // chance to be made usable for storage here. If neither holds, no handle is made.
  if (res->target == PIPE_BUFFER ? !(res->bind & PIPE_BIND_SHADER_IMAGE)
                                 : !zarn_resource_ensure_storage_image(ctx, res))
    return 0;
  auto record = std::unique_ptr<zarn_bindless_descriptor>(new (std::nothrow) zarn_bindless_descriptor);
  if (!record) return 0;
  record->screen = screen_of(ctx);
  record->is_buffer = res->target == PIPE_BUFFER;
  record->res.reset(res);
  bool made;
  if (record->is_buffer) {
    // The view is created just for this handle, and not at all in descriptor-buffer mode, where
    // the offset and size suffice.
    made = init_buffer(ctx, record.get(), image.format, image.u.buf.offset, image.u.buf.size,
                       zarn_descriptor_buffer_mode() ? nullptr : zarn_image_buffer_view(ctx, image));
  } else {
    record->surface = zarn_create_image_surface(ctx, image, false);
    made = bool(record->surface);
  }
  zarn_bindless_records& records = *ctx->bindless[BINDLESS_IMAGES];
  record->handle = made ? take_handle(records, record->is_buffer) : 0;
  // Unlike a texture handle there is no sampler to delete, so dropping the record releases
  // everything it holds.
  if (!record->handle) return 0;
  const uint32_t handle = record->handle;
  records.handles[record->is_buffer][handle] = std::move(record);
  return handle;
}

void zarn_delete_image_handle(pipe_context* pctx, uint64_t handle) {
  delete_handle(zarn_context_of(pctx), BINDLESS_IMAGES, uint32_t(handle));
}

// The access given when residency ends must agree with the one given when it began. With read and
// write access, writable_count goes from 0 to 1 on each side and back to 0; ending it with read
// access alone would leave it at 1, and release_recheck would keep the write bit.
void zarn_make_image_handle_resident(pipe_context* pctx, uint64_t handle, uint32_t access, bool resident) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_screen* screen = screen_of(ctx);
  zarn_bindless_descriptor* record = find(ctx, BINDLESS_IMAGES, uint32_t(handle));
  if (!record) return;
  zarn_resource* res = record->res.get();
  zarn_bindless_records& records = *ctx->bindless[BINDLESS_IMAGES];
  record->access = access;
  const bool writes = access & PIPE_IMAGE_ACCESS_WRITE;
  const VkAccessFlags vk_access =
      (access & PIPE_IMAGE_ACCESS_READ ? VK_ACCESS_SHADER_READ_BIT : 0) | (writes ? VK_ACCESS_SHADER_WRITE_BIT : 0);
  // This runs before the branch on residency, so on the way out the write count is already lowered
  // when release_recheck looks at it. The cast is there because the arithmetic is done in int.
  if (writes)
    for (uint16_t& count : res->writable_count) count = uint16_t(resident ? count + 1 : count - 1);
  if (!resident) {
    make_nonresident_common(ctx, BINDLESS_IMAGES, record);
    for (unsigned side = 0; side < ZARN_SIDES; ++side) {
      zarn_drop_binding(ctx, res, zarn_side(side));
      // The decrement stands first in the condition so that it also happens for buffers, whose
      // image_count is raised too. When the last image binding of a side goes but the image is
      // still bound there, its sampled layouts are worked out again.
      if (!--res->image_count[side] && res->target != PIPE_BUFFER && res->bind_count[side])
        zarn_refresh_sampled_layouts(ctx, res, zarn_side(side));
    }
    res->bindless_count[BINDLESS_IMAGES]--;
    release_recheck(ctx, res);
    return;
  }
  res->bindless_count[BINDLESS_IMAGES]++;
  bind_both_sides(res);
  // Both sides are counted before zarn_side_layout_recheck runs, so it finds the image in use as a
  // storage image.
  for (uint16_t& count : res->image_count) count++;
  if (record->is_buffer) {
    write_buffer_element(ctx, BINDLESS_IMAGES, record);
    screen->buffer_barrier(ctx, res, vk_access, bindless_barrier_stages);
    zarn_batch_use_resource(ctx, res, writes);
    res->obj->unordered_read = false;
    if (writes) res->obj->unordered_write = false;
  } else {
    zarn_rebind_surface(ctx, record->surface);
    // Storage images take no sampler, and the shader reads and writes them in the general layout.
    records.img_infos[element_of(record->handle)] = {VK_NULL_HANDLE, record->surface->image_view,
                                                     VK_IMAGE_LAYOUT_GENERAL};
    for (unsigned side = 0; side < ZARN_SIDES; ++side) zarn_side_layout_recheck(ctx, res, zarn_side(side));
    zarn_batch_use_resource(ctx, res, writes);
    res->obj->unordered_write = false;
  }
  make_resident_common(ctx, BINDLESS_IMAGES, record, vk_access);
}

// Residency lasts across batches, while use of a resource is recorded per batch. This records it
// in the current batch for every resident handle, whether or not a shader touches it.
void zarn_bindless_use_resident(zarn_context* ctx) {
  for (unsigned kind = 0; kind < 2; ++kind) {
    if (!ctx->bindless[kind]) continue;
    for (const zarn_bindless_descriptor* record : ctx->bindless[kind]->resident) {
      const bool write = kind == BINDLESS_IMAGES && (record->access & PIPE_IMAGE_ACCESS_WRITE);
      zarn_batch_use_resource(ctx, record->res.get(), write);
      // In a context with this flag the resource is still used by the batch, but its unordered
      // markings are left as they are.
      if (ctx->context_flags & ZARN_CONTEXT_UNORDERED_BLIT) continue;
      record->res->obj->unordered_read = false;
      if (write) record->res->obj->unordered_write = false;
    }
  }
}

namespace {

// Writes the element of every resident handle that `stale` picks again; returns the bindings they count.
template <typename Stale>
unsigned rebind_resident(zarn_context* ctx, Stale&& stale) {
  // Counts bindings, not handles, to match bind_count: three stale handles add three times
  // ZARN_SIDES.
  unsigned rebound = 0;
  for (unsigned kind = 0; kind < 2; ++kind) {
    if (!ctx->bindless[kind]) continue;
    zarn_bindless_records& records = *ctx->bindless[kind];
    for (zarn_bindless_descriptor* record : records.resident) {
      if (!stale(*record)) continue;
      if (record->is_buffer) {
        write_buffer_element(ctx, bindless_kind(kind), record);
      } else {
        zarn_rebind_surface(ctx, record->surface);
        // Only the view is replaced. The sampler and layout stored when the handle became resident
        // stay in the element.
        records.img_infos[element_of(record->handle)].imageView = record->surface->image_view;
      }
      records.pending_updates.push_back(record->handle);
      ctx->mark_dirty(zarn_bindless_dirty(kind));
      rebound += ZARN_SIDES;
    }
  }
  return rebound;
}

}  // namespace

// Handles that are not resident are not visited; they pick up the new storage when they are next
// made resident, since that path rebinds the view too.
unsigned zarn_bindless_rebind_resource(zarn_context* ctx, const zarn_resource* res) {
  return rebind_resident(ctx, [res](const zarn_bindless_descriptor& record) { return record.res.get() == res; });
}

void zarn_bindless_rebind_every_buffer(zarn_context* ctx) {
  rebind_resident(ctx, [](const zarn_bindless_descriptor& record) { return record.is_buffer; });
}

// Selects images whose surface was built on a different backing object than the one the resource
// has now, so up-to-date handles cost no descriptor write.
void zarn_bindless_rebind_every_image(zarn_context* ctx) {
  rebind_resident(ctx, [](const zarn_bindless_descriptor& record) {
    return !record.is_buffer && record.surface->obj != record.res->obj;
  });
}

// Until this runs, a deleted handle's id stays taken, so its element cannot be given to a new
// handle while the batch may still read it. The allocators know plain ids, hence element_of: with
// 1024 handles, buffer handle 1029 frees id 5 of the buffer allocator.
void zarn_bindless_release_handles(zarn_context* ctx, zarn_batch_state* bs) {
  for (unsigned kind = 0; kind < 2; ++kind) {
    if (ctx->bindless[kind])
      for (uint32_t handle : bs->bindless_releases[kind])
        ctx->bindless[kind]->ids[is_buffer_handle(handle)].free(element_of(handle));
    bs->bindless_releases[kind].clear();
  }
}

namespace {

// Descriptor-buffer mode: one host-visible buffer of the bindless layout, mapped for as long as the context lives,
// which the batches bind beside their own.
bool init_bindless_buffer(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  // The number of bindings is taken from the offset array itself, so the copy of the offsets
  // further down has one slot for each binding.
  constexpr unsigned bindless_bindings = std::size(decltype(zarn_context_descriptors::db_bindless_offset){});
  VkDescriptorSetLayoutBinding bindings[bindless_bindings] = {};
  for (uint32_t i = 0; i < bindless_bindings; ++i) bindings[i].binding = i;
  std::vector<uint32_t> offsets;
  pipe_resource templ{};
  templ.target = PIPE_BUFFER;
  templ.format = PIPE_FORMAT_R8_UNORM;
  // The layout helper returns the size of the whole layout, which becomes the buffer's width, and
  // fills in where each binding's array starts.
  templ.width0 = zarn_db_layout_place(screen, screen->bindless_layout, bindings, offsets);
  templ.height0 = templ.depth0 = templ.array_size = 1;
  templ.bind = ZARN_BIND_DESCRIPTOR;
  di.bindless_db = ref<pipe_resource>::adopt(screen->resource_create(screen, templ));
  if (!di.bindless_db) return false;
  const pipe_box box{0, 0, 0, int(templ.width0), 1, 1};
  di.bindless_db_map = static_cast<uint8_t*>(ctx->buffer_map(
      ctx, di.bindless_db.get(), 0, PIPE_MAP_READ_WRITE | PIPE_MAP_PERSISTENT, box, &di.bindless_db_xfer));
  // Without a mapping the buffer is of no use, so it is dropped. bindless_init stays false and a
  // later call can try again.
  if (!di.bindless_db_map) {
    di.bindless_db.reset();
    return false;
  }
  std::copy(offsets.begin(), offsets.end(), di.db_bindless_offset);
  // The current batch binds its buffers again, with this one.
  if (ctx->bs && ctx->bs->descriptors) ctx->bs->descriptors->db_bound = false;
  di.bindless_init = true;
  return true;
}

}  // namespace

// Can be called repeatedly: once the set or buffer exists, it returns at once. Depending on the
// mode it makes either one mapped buffer or one pool with a single set.
bool zarn_descriptors_init_bindless(zarn_context* ctx) {
  zarn_context_descriptors& di = *ctx->di;
  if (di.bindless_init) return true;
  zarn_screen* screen = screen_of(ctx);
  if (zarn_descriptor_buffer_mode()) return init_bindless_buffer(ctx);
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, bindless_pool_descriptors},
                                        {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, bindless_pool_descriptors},
                                        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, bindless_pool_descriptors},
                                        {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, bindless_pool_descriptors}};
  // The update-after-bind flag lets the set be allocated from a layout made for it, so elements
  // can be rewritten after the set was bound in a command buffer.
  const VkDescriptorPoolCreateInfo info{.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
                                        .flags = VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT,
                                        .maxSets = 1,
                                        .poolSizeCount = 4,
                                        .pPoolSizes = sizes};
  const VkResult result = VK_CALL(screen->vk, vkCreateDescriptorPool)(screen->dev, &info, nullptr, &di.bindless_pool);
  if (result != VK_SUCCESS) {
    log_level(log_severity::error, "VORL", "ZARN: vkCreateDescriptorPool failed (%s)", vk_result_to_str(result));
    di.bindless_pool = VK_NULL_HANDLE;
    return false;
  }
  if (!zarn_allocate_sets(screen, screen->bindless_layout, di.bindless_pool, &di.bindless_set, 1)) return false;
  di.bindless_init = true;
  return true;
}

void zarn_descriptors_deinit_bindless(zarn_context* ctx) {
  zarn_context_descriptors& di = *ctx->di;
  zarn_screen* screen = screen_of(ctx);
  // Destroying the pool frees the set with it, so the set's handle is merely reset.
  if (di.bindless_pool) VK_CALL(screen->vk, vkDestroyDescriptorPool)(screen->dev, di.bindless_pool, nullptr);
  di.bindless_pool = VK_NULL_HANDLE;
  di.bindless_set = VK_NULL_HANDLE;
  // The mapping ends before the buffer's reference is dropped. Afterwards every field is back to
  // its initial state, so bindless descriptors can be initialised again.
  if (di.bindless_db_xfer) ctx->buffer_unmap(ctx, di.bindless_db_xfer);
  di.bindless_db.reset();
  di.bindless_db_xfer = nullptr;
  di.bindless_db_map = nullptr;
  di.bindless_init = false;
}

void zarn_descriptors_update_bindless(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  const bool db = zarn_descriptor_buffer_mode();
  // Leaving early keeps the dirty flags and the queues, so changes made before the set or buffer
  // exists are written by the first update after it does.
  if (db ? !di.bindless_db_map : !di.bindless_set) return;
  for (unsigned kind = 0; kind < 2; ++kind) {
    if (!ctx->is_dirty(zarn_bindless_dirty(kind)) || !ctx->bindless[kind]) continue;
    zarn_bindless_records& records = *ctx->bindless[kind];
    // Draining from the back is fine, since each write takes the element's current contents and
    // order does not change the result.
    while (!records.pending_updates.empty()) {
      const uint32_t handle = records.pending_updates.back();
      records.pending_updates.pop_back();
      const bool buffer = is_buffer_handle(handle);
      const uint32_t element = element_of(handle);
      // Textures use bindings 0 for images and 1 for buffers, image handles 2 and 3. A storage
      // texel buffer, for instance, has kind 1 and buffer set, so 2 * 1 + 1 = 3.
      const uint32_t binding = 2 * kind + (buffer ? 1u : 0u);
      VkDescriptorType type;
      if (kind == BINDLESS_TEXTURES)
        type = buffer ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      else
        type = buffer ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
      if (db) {
        const void* source = buffer ? static_cast<const void*>(&records.db_buffer_infos[element])
                                    : static_cast<const void*>(&records.img_infos[element]);
        // Written through the mapping into the binding's own array, which starts at its offset
        // from the layout; no Vulkan descriptor set is involved.
        zarn_write_db_descriptor(screen, type, source, zarn_db_descriptor_size(screen, type), zarn_bindless_handles,
                                 element, di.bindless_db_map + di.db_bindless_offset[binding]);
        continue;
      }
      VkWriteDescriptorSet write{.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
                                 .dstSet = di.bindless_set,
                                 .dstBinding = binding,
                                 .dstArrayElement = element,
                                 .descriptorCount = 1,
                                 .descriptorType = type};
      if (buffer)
        write.pTexelBufferView = &records.buffer_views[element];
      else
        write.pImageInfo = &records.img_infos[element];
      VK_CALL(screen->vk, vkUpdateDescriptorSets)(screen->dev, 1, &write, 0, nullptr);
    }
  }
  // The residency flag raised by make_resident_common is not cleared here.
  ctx->clear_dirty(zarn_dirty::bindless_textures | zarn_dirty::bindless_images);
}

// Installs the functions above as the context's entry points for bindless handles.
void zarn_context_bindless_init(zarn_context* ctx) {
  ctx->create_texture_handle = zarn_create_texture_handle;
  ctx->delete_texture_handle = zarn_delete_texture_handle;
  ctx->make_texture_handle_resident = zarn_make_texture_handle_resident;
  ctx->create_image_handle = zarn_create_image_handle;
  ctx->delete_image_handle = zarn_delete_image_handle;
  ctx->make_image_handle_resident = zarn_make_image_handle_resident;
}

}  // namespace brelind
