// Rebinding after a resource's storage changed: every descriptor, view and attachment that names the old VkBuffer,
// VkImage or device address is written again. The replacing context rebinds what it finds; other contexts learn of
// the change through the screen's counters and rebind everything at their next draw or dispatch.
#include <algorithm>
#include <bit>
#include <mutex>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/barriers.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/render/framebuffer.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/views/surface.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/interface/flags.h"

namespace brelind {
namespace {

// Finds the bindings that name a resource by two routes that share one set of per-class writers.
// The targeted route starts from one resource: buffer_search takes the classes in a fixed order
// and stops once the expected number is found, while images are looked up slot by slot. The full
// route walks what each stage of a context has bound. zarn_replace_buffer_storage swaps the
// storage, tries the targeted route, and raises the screen's buffer counter when fewer bindings
// turn up than expected. The resource must already hold its new storage object when the writers
// run.
constexpr uint32_t stage_bits = (1u << ZARN_STAGES) - 1;
constexpr uint32_t graphics_stage_bits = (1u << ZARN_GFX_STAGES) - 1;
constexpr uint32_t rebind_bit(tc_binding_group group) { return 1u << group; }
// A class bound per stage owns ZARN_STAGES adjacent bits of the rebind mask, starting at the given
// group. Shifting the mask down by that group turns it back into a mask of stages.
constexpr uint32_t rebind_stages(tc_binding_group first) { return stage_bits << first; }

zarn_screen* screen_of(const zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

void invalidate(zarn_context* ctx, unsigned stage, zarn_descriptor_class type, unsigned slot) {
  // The hook may be unset. The descriptor has then still been written, and only the marking is
  // left out.
  if (ctx->invalidate_descriptor_state) ctx->invalidate_descriptor_state(ctx, zarn_stage(stage), type, slot, 1);
}

// Visits the set bits from the lowest up: mask & (mask - 1) drops the lowest, so 0b1010 visits 1
// and then 3, and zero visits nothing. The mask is a copy, so a visitor may change the field it
// came from.
template <typename Visit>
void for_each_bit(uint32_t mask, Visit&& visit) {
  for (; mask; mask &= mask - 1) visit(unsigned(std::countr_zero(mask)));
}

// The flags live on the storage object and not on the resource, so an object that has just been
// swapped in needs them set again for each binding that reads it.
void note_read(zarn_resource* res) {
  res->obj->access |= VK_ACCESS_SHADER_READ_BIT;
  res->obj->unordered_read = false;
}

void note_write(zarn_resource* res) {
  res->obj->access |= VK_ACCESS_SHADER_WRITE_BIT;
  res->obj->unordered_write = false;
}

// The descriptor writers of the four classes, and the per-class steps around them; one function per class step
// keeps the targeted and the full rebinding the same.
void rebind_uniform(zarn_context* ctx, zarn_resource* res, unsigned stage, unsigned slot) {
  // A null resource is allowed: the full rebinding passes on whatever the slot holds, and an empty
  // slot gets its descriptor written with no read noted.
  zarn_write_uniform_descriptor(ctx, stage, slot, res);
  if (res) note_read(res);
  invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_UBO, slot);
}

// Returns whether the slot is writable, which becomes the write flag of the batch use.
bool rebind_storage(zarn_context* ctx, zarn_resource* res, unsigned stage, unsigned slot) {
  const zarn_buffer_binding& bound = ctx->di->ssbos[stage][slot];
  const bool writable = ctx->di->writable_ssbos[stage] & (1u << slot);
  // New storage may have a valid range that does not cover this binding yet. The whole bound range
  // is added: offset 256 with size 64 adds 256 to 320.
  zarn_resource_extend_valid_range(res, bound.buffer_offset, bound.buffer_offset + bound.buffer_size);
  zarn_write_storage_descriptor(ctx, stage, slot, res);
  note_read(res);
  if (writable) note_write(res);
  invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_SSBO, slot);
  return writable;
}

void rebind_texel_buffer(zarn_context* ctx, zarn_resource* res, unsigned stage, unsigned slot) {
  zarn_sampler_view* view = zarn_sampler_view_of(ctx->di->sampler_views[stage][slot].get());
  // A descriptor buffer describes a texel buffer by its device address. Only the other mode has a
  // VkBufferView, which must move to the current storage before the descriptor is written.
  if (!zarn_descriptor_buffer_mode()) zarn_rebind_buffer_view(ctx, view->buffer_view);
  zarn_write_sampler_descriptor(ctx, stage, slot, res);
  note_read(res);
  invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW, slot);
}

bool rebind_image_buffer(zarn_context* ctx, zarn_resource* res, unsigned stage, unsigned slot) {
  zarn_image_view& bound = ctx->di->images[stage][slot];
  const bool writes = bound.base.access & PIPE_IMAGE_ACCESS_WRITE;
  // Without descriptor buffers the slot gets a new buffer view on the current storage. With them
  // there is no view to make, and the bound range is added to the valid range here.
  if (!zarn_descriptor_buffer_mode()) {
    bound.buffer_view = zarn_image_buffer_view(ctx, bound.base);
  } else {
    zarn_resource_extend_valid_range(res, bound.base.u.buf.offset, bound.base.u.buf.offset + bound.base.u.buf.size);
  }
  note_read(res);
  if (writes) note_write(res);
  zarn_write_image_descriptor(ctx, stage, slot, res);
  invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_IMAGE, slot);
  return writes;
}

void rebind_sampled_image(zarn_context* ctx, zarn_resource* res, unsigned stage, unsigned slot) {
  zarn_sampler_view* view = zarn_sampler_view_of(ctx->di->sampler_views[stage][slot].get());
  // A view can own up to three surfaces, and any of them may be absent. All that exist move to the
  // current storage before the descriptor is written, so that it cannot be left with an old
  // VkImageView.
  for (ref<zarn_surface>* surface : {&view->image_view, &view->cube_array, &view->zs_view})
    if (*surface) zarn_rebind_surface(ctx, *surface);
  invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW, slot);
  zarn_write_sampler_descriptor(ctx, stage, slot, res);
}

void rebind_storage_image(zarn_context* ctx, zarn_resource* res, unsigned stage, unsigned slot) {
  zarn_image_view& bound = ctx->di->images[stage][slot];
  bound.surface = zarn_create_image_surface(ctx, bound.base, true);
  invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_IMAGE, slot);
  zarn_write_image_descriptor(ctx, stage, slot, res);
  const zarn_side side = zarn_side_of(stage);
  if (ctx->current_barriers[side]) ctx->current_barriers[side]->insert(res);
}

// The targeted search of one buffer; see zarn_rebind_buffer_bindings.
struct buffer_search {
  zarn_context* ctx;
  zarn_resource* res;
  // The classes still to be searched. Each step clears its own bits when it runs, and a mask of
  // zero, whether passed in or reached that way, names no class, so the steps still to come look
  // everywhere.
  uint32_t mask;
  // Zero means that no count is known: done() then stays false and no class is skipped for having
  // found enough.
  unsigned expected;
  unsigned found = 0;
  bool has_write = false;

  zarn_context_descriptors& di() { return *ctx->di; }
  // The search is over when the count is reached and the mask names no class still to come.
  bool done(uint32_t later_classes) const { return expected && found >= expected && !(mask & later_classes); }
  // Must be read before the class clears its own bits: if they were the last ones, the mask would
  // be zero and would stand for all stages.
  uint32_t stages(tc_binding_group group) const { return mask ? (mask >> group) & stage_bits : stage_bits; }

  // False when a slot that the resource names holds another resource: those bindings are another context's.
  bool stream_outputs() {
    if (!res->so_bind_count || (mask && !(mask & rebind_bit(TC_BINDING_STREAMOUT_BUFFER)))) return true;
    for (unsigned i = 0; i < di().num_so_targets; ++i)
      if (di().so_targets[i] && di().so_targets[i]->base.buffer == res) {
        // Marking the targets dirty is the whole rebind here, and each matching target counts as
        // one binding.
        ctx->mark_dirty(zarn_dirty::stream_output_targets);
        found++;
      }
    mask &= ~rebind_bit(TC_BINDING_STREAMOUT_BUFFER);
    return true;
  }
  bool vertex_buffers() {
    // Skipped when the mask names only other classes, or when it names none and the resource is in
    // no vertex slot.
    if (!(mask & rebind_bit(TC_BINDING_VERTEX_BUFFER)) && (mask || !res->vb_bind_mask)) return true;
    bool ours = true;
    for_each_bit(res->vb_bind_mask, [&](unsigned slot) {
      // vb_bind_mask belongs to the resource and not to a context, so each slot is checked against
      // this context's own buffers. After the first mismatch the remaining bits are passed over.
      if (!ours || ctx->vertex_input.buffers[slot].buffer.resource != res) {
        ours = false;
        return;
      }
      // New storage starts with nothing defined; the draws read it from the slot's offset on.
      const uint32_t offset = ctx->vertex_input.buffers[slot].buffer_offset;
      // The minimum keeps the range from being reversed: offset 300 in a buffer of 256 bytes gives
      // 256 to 256.
      zarn_resource_extend_valid_range(res, std::min(offset, res->width0), res->width0);
      res->obj->access |= VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT;
      res->obj->access_stage |= VK_PIPELINE_STAGE_VERTEX_INPUT_BIT;
      res->obj->unordered_read = false;
      found++;
    });
    ctx->mark_dirty(zarn_dirty::vertex_buffer_contents);
    mask &= ~rebind_bit(TC_BINDING_VERTEX_BUFFER);
    return ours;
  }
  // Walks the slots that the resource records for each chosen stage and asks holds before
  // rebinding one. The first mismatch stops the walk; slots rebound before it stay rebound and
  // counted.
  template <typename Holds, typename Rebind>
  bool slots(uint32_t stage_mask, const uint32_t* slot_masks, Holds&& holds, Rebind&& rebind) {
    bool ours = true;
    for_each_bit(stage_mask, [&](unsigned stage) {
      for_each_bit(slot_masks[stage], [&](unsigned slot) {
        if (!ours) return;
        if (!holds(stage, slot)) {
          ours = false;
          return;
        }
        rebind(stage, slot);
        found++;
      });
    });
    return ours;
  }
  bool uniforms() {
    // Without a mask the counts per side narrow the stages: a buffer that is a uniform buffer only
    // for compute yields just the compute bit.
    const uint32_t stage_mask = mask ? (mask >> TC_BINDING_CONSTANT_BUFFER_VS) & stage_bits
                                     : (res->uniform_count[ZARN_SIDE_GRAPHICS] ? graphics_stage_bits : 0) |
                                           (res->uniform_count[ZARN_SIDE_COMPUTE] ? 1u << ZARN_STAGE_COMPUTE : 0);
    mask &= ~rebind_stages(TC_BINDING_CONSTANT_BUFFER_VS);
    return slots(
        stage_mask, res->uniform_slots,
        [&](unsigned stage, unsigned slot) { return di().ubos[stage][slot].buffer == res; },
        [&](unsigned stage, unsigned slot) { rebind_uniform(ctx, res, stage, slot); });
  }
  bool storage() {
    const uint32_t stage_mask = stages(TC_BINDING_SHADER_BUFFER_VS);
    mask &= ~rebind_stages(TC_BINDING_SHADER_BUFFER_VS);
    return slots(
        stage_mask, res->storage_slots,
        [&](unsigned stage, unsigned slot) { return di().ssbos[stage][slot].buffer == res; },
        [&](unsigned stage, unsigned slot) { has_write |= rebind_storage(ctx, res, stage, slot); });
  }
  bool texel_buffers() {
    const uint32_t stage_mask = stages(TC_BINDING_SAMPLERVIEW_VS);
    mask &= ~rebind_stages(TC_BINDING_SAMPLERVIEW_VS);
    return slots(
        stage_mask, res->sampled_slots,
        [&](unsigned stage, unsigned slot) {
          const pipe_sampler_view* view = di().sampler_views[stage][slot].get();
          return view && view->texture == res;
        },
        [&](unsigned stage, unsigned slot) { rebind_texel_buffer(ctx, res, stage, slot); });
  }
  void images() {
    const uint32_t stage_mask = stages(TC_BINDING_SHADER_IMAGE_VS);
    // Images are found by comparing every bound slot, so this budget is what ends the scan early.
    // With a mask it is the shortfall, so 5 expected and 3 found leave 2; without one it is the
    // resource's image count over both sides.
    unsigned remaining = mask ? (expected > found ? expected - found : 0)
                              : res->image_count[ZARN_SIDE_GRAPHICS] + res->image_count[ZARN_SIDE_COMPUTE];
    for_each_bit(stage_mask, [&](unsigned stage) {
      for (unsigned slot = 0; slot < di().num_images[stage] && remaining; ++slot) {
        if (di().images[stage][slot].base.resource != res) continue;
        has_write |= rebind_image_buffer(ctx, res, stage, slot);
        remaining--;
        found++;
      }
    });
  }

  unsigned run() {
    // Each of these masks leaves out one more class, and what remains are the classes still to
    // come when done() is asked. Their order must match the order of the calls below.
    constexpr uint32_t after_stream_outputs = ~rebind_bit(TC_BINDING_STREAMOUT_BUFFER);
    const uint32_t after_vertex = after_stream_outputs & ~rebind_bit(TC_BINDING_VERTEX_BUFFER);
    const uint32_t after_uniforms = after_vertex & ~rebind_stages(TC_BINDING_CONSTANT_BUFFER_VS);
    const uint32_t after_storage = after_uniforms & ~rebind_stages(TC_BINDING_SHADER_BUFFER_VS);
    const uint32_t after_texels = after_storage & ~rebind_stages(TC_BINDING_SAMPLERVIEW_VS);
    // Resident bindless handles count in the resource's bindings, though the threaded context's count leaves them
    // out.
    if (res->bindless_count[0] || res->bindless_count[1]) {
      const unsigned handles = zarn_bindless_rebind_resource(ctx, res);
      if (!mask) found += handles;
    }
    // The chain stops at the first class that meets a foreign slot or completes the count. Images
    // are searched only if neither has happened.
    const bool complete = stream_outputs() && !done(after_stream_outputs) && vertex_buffers() && !done(after_vertex) &&
                          uniforms() && !done(after_uniforms) && storage() && !done(after_storage) && texel_buffers() &&
                          !done(after_texels);
    if (complete) images();
    // One batch use covers all the slots found, as a write if at least one storage buffer or image
    // slot is writable.
    if (found) zarn_batch_use_resource(ctx, res, has_write);
    return found;
  }
};

// Attachments took new views: an open pass ends, and the next one is made for them.
void refresh_framebuffer(zarn_context* ctx) {
  if (ctx->targets.in_rp) zarn_end_rendering_for_tc(ctx);
  ctx->mark_dirty(zarn_dirty::framebuffer_scope);
}

bool surface_is_stale(const zarn_ctx_surface* surface, const zarn_resource* res) {
  // With a resource given, its own surfaces are chosen. The second test finds surfaces made on a
  // storage object other than the one their texture has now, which is how a null resource selects
  // them. Empty attachment slots are never stale.
  return surface && surface->surface &&
         (surface->base.texture == res || surface->surface->obj != zarn_resource_of(surface->base.texture.get())->obj);
}

}  // namespace

// Returns how many bindings were written again, for the caller to compare with its count. Passing
// zero for both mask and count searches without a class filter or an early end.
unsigned zarn_rebind_buffer_bindings(zarn_context* ctx, zarn_resource* res, uint32_t rebind_mask, unsigned expected) {
  return buffer_search{ctx, res, rebind_mask, expected}.run();
}

void zarn_replace_buffer_storage(pipe_context* pctx, pipe_resource* pdst, pipe_resource* psrc, unsigned num_rebinds,
                                 uint32_t rebind_mask, uint32_t delete_buffer_id) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_screen* screen = screen_of(ctx);
  zarn_resource* dst = zarn_resource_of(pdst);
  zarn_resource* src = zarn_resource_of(psrc);
  if (delete_buffer_id && screen->resource_ids) screen->resource_ids->free(delete_buffer_id);
  // The batch keeps the old storage for what it has recorded.
  zarn_batch_reference_resource(ctx, dst);
  // Only the storage moves over. The resource keeps its identity, so slots and counts that name it
  // stay right and only handles and addresses must be written again. The old object is referenced
  // by the batch first, because dst lets go of it here.
  dst->obj = src->obj;
  dst->valid_range_start = src->valid_range_start;
  dst->valid_range_end = src->valid_range_end;
  src->tc_valid_range = dst->tc_valid_range;
  zarn_copies_reset(dst);
  dst->so_valid = false;

  unsigned expected = num_rebinds;
  // Without a count from the caller, the resource's own counts of both sides serve, and the mask
  // is dropped so that all classes are searched. A buffer bound nowhere needs nothing beyond the
  // swap.
  if (!expected) {
    expected = dst->bind_count[ZARN_SIDE_GRAPHICS] + dst->bind_count[ZARN_SIDE_COMPUTE];
    rebind_mask = 0;
    if (!expected) return;
  }
  const bool bound_here = dst->bind_count[ZARN_SIDE_GRAPHICS] || dst->bind_count[ZARN_SIDE_COMPUTE];
  // With 3 bindings expected, finding 3 ends the work here, while finding 2 goes on to raise the
  // counter.
  if (bound_here && zarn_rebind_buffer_bindings(ctx, dst, rebind_mask, expected) >= expected) return;
  // Some bindings are another context's: every context rebinds its buffers at its next draw.
  zarn_announce_buffer_rebind(ctx);
}

namespace {

// With the counter and seen both at 5, both become 6 and this context stays level. With seen at 4
// and the counter at 5, the counter becomes 6 and seen stays at 4.
void announce(std::atomic<uint32_t>& counter, uint32_t& seen) {
  const uint32_t before = counter.fetch_add(1);
  // A change of another context that this one has not yet caught up with still awaits its full rebind.
  if (seen == before) seen = before + 1;
}

}  // namespace

void zarn_announce_buffer_rebind(zarn_context* ctx) {
  announce(screen_of(ctx)->buffer_rebind_counter, ctx->di->buffer_rebind_counter);
}

void zarn_announce_image_rebind(zarn_context* ctx) {
  announce(screen_of(ctx)->image_rebind_counter, ctx->di->image_rebind_counter);
}

// Passing null refreshes the attachments whose storage has changed, whichever resource they show.
// The result is true only if at least one surface reported a change, so callers can leave an open
// pass alone otherwise.
bool zarn_rebind_fb_surfaces(zarn_context* ctx, zarn_resource* res) {
  bool changed = false;
  const auto refresh = [&](pipe_surface* psurface) {
    auto* surface = reinterpret_cast<zarn_ctx_surface*>(psurface);
    if (surface_is_stale(surface, res)) changed |= zarn_rebind_surface(ctx, surface->surface);
  };
  for (unsigned i = 0; i < ctx->targets.fb_state->nr_cbufs; ++i) refresh(ctx->targets.fb_state->cbufs[i].get());
  refresh(ctx->targets.fb_state->zsbuf.get());
  return changed;
}

bool zarn_rebind_resource(zarn_context* ctx, zarn_resource* res) {
  zarn_context_descriptors& di = *ctx->di;
  const unsigned total = res->bind_count[ZARN_SIDE_GRAPHICS] + res->bind_count[ZARN_SIDE_COMPUTE];
  if (res->target == PIPE_BUFFER) {
    res->so_valid = false;
    const unsigned found = total ? zarn_rebind_buffer_bindings(ctx, res, 0, 0) : 0;
    // An unbound buffer compares 0 with 0 and reports true. False means that some of its bindings
    // were not found in this context.
    return found == total;
  }
  // Handled before the test of total, so that an image bound only as an attachment still gets its
  // new view.
  if (res->fb_bind_count && zarn_rebind_fb_surfaces(ctx, res)) refresh_framebuffer(ctx);
  if (!total) return false;
  if (res->bindless_count[0] || res->bindless_count[1]) zarn_bindless_rebind_resource(ctx, res);
  for (unsigned stage = 0; stage < ZARN_STAGES; ++stage) {
    if (res->sampled_slots[stage])
      for (unsigned slot = 0; slot < di.num_sampler_views[stage]; ++slot) {
        const pipe_sampler_view* view = di.sampler_views[stage][slot].get();
        if (view && view->texture == res) rebind_sampled_image(ctx, res, stage, slot);
      }
    // Image counts are kept per side, so an image in one graphics stage causes all graphics stages
    // to be scanned, and the comparison picks the real slots.
    if (res->image_count[zarn_side_of(stage)])
      for (unsigned slot = 0; slot < di.num_images[stage]; ++slot)
        if (di.images[stage][slot].base.resource == res) rebind_storage_image(ctx, res, stage, slot);
  }
  return false;
}

void zarn_rebind_every_buffer(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  ctx->set_dirty(zarn_dirty::vertex_buffer_contents, ctx->vertex_input.enabled_mask != 0);
  ctx->set_dirty(zarn_dirty::stream_output_targets, di.num_so_targets != 0);
  if (ctx->is_dirty(zarn_dirty::stream_output_targets) && ctx->dummy_xfb_buffer)
    screen->buffer_barrier(ctx, zarn_resource_of(ctx->dummy_xfb_buffer.get()),
                           VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT, VK_PIPELINE_STAGE_TRANSFORM_FEEDBACK_BIT_EXT);
  for (unsigned stage = 0; stage < ZARN_STAGES; ++stage) {
    for (unsigned slot = 0; slot < di.num_ubos[stage]; ++slot) {
      // This goes by the context's table of bound resources. The resource's own counts and slot
      // masks may include bindings of other contexts.
      zarn_resource* res = di.bound[ZARN_DESCRIPTOR_TYPE_UBO][stage][slot];
      rebind_uniform(ctx, res, stage, slot);
      if (res) zarn_batch_use_resource(ctx, res, false);
    }
    for (unsigned slot = 0; slot < di.num_sampler_views[stage]; ++slot) {
      zarn_resource* res = di.bound[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW][stage][slot];
      if (!res || res->target != PIPE_BUFFER) continue;
      rebind_texel_buffer(ctx, res, stage, slot);
      zarn_batch_use_resource(ctx, res, false);
    }
    for (unsigned slot = 0; slot < di.num_ssbos[stage]; ++slot) {
      zarn_resource* res = di.bound[ZARN_DESCRIPTOR_TYPE_SSBO][stage][slot];
      // The rebind runs first, as an argument, and its result says whether the batch records a
      // write.
      if (res) zarn_batch_use_resource(ctx, res, rebind_storage(ctx, res, stage, slot));
    }
    for (unsigned slot = 0; slot < di.num_images[stage]; ++slot) {
      zarn_resource* res = di.bound[ZARN_DESCRIPTOR_TYPE_IMAGE][stage][slot];
      if (res && res->target == PIPE_BUFFER)
        zarn_batch_use_resource(ctx, res, rebind_image_buffer(ctx, res, stage, slot));
    }
  }
  zarn_bindless_rebind_every_buffer(ctx);
}

void zarn_rebind_every_image(zarn_context* ctx) {
  zarn_context_descriptors& di = *ctx->di;
  if (zarn_rebind_fb_surfaces(ctx, nullptr)) refresh_framebuffer(ctx);
  zarn_bindless_rebind_every_image(ctx);
  for (unsigned stage = 0; stage < ZARN_STAGES; ++stage) {
    for (unsigned slot = 0; slot < di.num_sampler_views[stage]; ++slot) {
      zarn_resource* res = di.bound[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW][stage][slot];
      if (!res || res->target == PIPE_BUFFER) continue;
      const zarn_sampler_view* view = zarn_sampler_view_of(di.sampler_views[stage][slot].get());
      // An image whose view already sits on the current storage keeps its descriptor, so only
      // images that really changed are written again.
      if (view->image_view && view->image_view->obj != res->obj) rebind_sampled_image(ctx, res, stage, slot);
    }
    for (unsigned slot = 0; slot < di.num_images[stage]; ++slot) {
      zarn_resource* res = di.bound[ZARN_DESCRIPTOR_TYPE_IMAGE][stage][slot];
      if (!res || res->target == PIPE_BUFFER) continue;
      const zarn_surface* surface = di.images[stage][slot].surface.get();
      if (surface && surface->obj != res->obj) rebind_storage_image(ctx, res, stage, slot);
    }
  }
}

}  // namespace brelind
