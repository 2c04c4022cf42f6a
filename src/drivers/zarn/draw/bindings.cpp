// The binding operations of shader resources: constant buffers, storage buffers, sampler views, shader images and
// sampler states. Each keeps the bound slots, the descriptor contents and the resources' binding counts in step,
// issues the barrier and batch use a binding needs, and marks the changed descriptors for the next draw.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/barriers.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/render/clear.h"
#include "drivers/zarn/render/framebuffer.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/views/surface.h"
#include "pipe/auxiliary/upload_manager.h"
#include "pipe/interface/flags.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// Moves resources in and out of shader slots. Each resource setter compares the incoming resource
// with the slot's old one, takes the old one's counts back through an unbind helper, raises the
// new one's and writes the descriptor. Counts are kept per side, graphics or compute, so that an
// access bit can go when its last user on that side does. Sampler views and sampler states each
// fill a mask per stage, and the overlap of the two enters the shader key. The slot may hold the
// last reference to its old resource, so unbinding comes before the slot is overwritten.
zarn_screen* screen_of(const zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

zarn_stage stage_of(gl_shader_stage shader) {
  // Kernels share the compute stage. Every other value is cast directly, so the two enums must
  // number the shared stages alike; zarn_unbind_all relies on the same match in the other
  // direction.
  return shader == VORL_SHADER_KERNEL ? ZARN_STAGE_COMPUTE : zarn_stage(shader);
}

zarn_resource* res_of(pipe_resource* pres) { return pres ? zarn_resource_of(pres) : nullptr; }

void invalidate(zarn_context* ctx, unsigned stage, zarn_descriptor_class type, unsigned start, unsigned count) {
  if (ctx->invalidate_descriptor_state) ctx->invalidate_descriptor_state(ctx, zarn_stage(stage), type, start, count);
}

// Constant buffers and sampler views bound while this flag is set leave the storage's unordered
// flags as they are. Storage buffers clear them regardless.
bool reordered_blit(const zarn_context* ctx) { return ctx->context_flags & ZARN_CONTEXT_UNORDERED_BLIT; }

void buffer_barrier(zarn_context* ctx, zarn_resource* res, VkAccessFlags access, VkPipelineStageFlags stages) {
  zarn_screen_of(ctx->screen)->buffer_barrier(ctx, res, access, stages);
}

// The slots a binding of each kind holds, and the counters it raises.
void bind_common(zarn_resource* res, unsigned stage) {
  // Runs only when a resource enters a slot that did not hold it, so that each raise is matched by
  // one drop in an unbind helper. bound_stages must be set before the barrier for the binding,
  // which takes its stages from it.
  res->bind_count[zarn_side_of(stage)]++;
  res->bound_stages |= zarn_stage_pipeline_bits[stage];
}

void unbind_uniform(zarn_context* ctx, zarn_resource* res, unsigned stage, unsigned slot) {
  const zarn_side side = zarn_side_of(stage);
  res->uniform_slots[stage] &= ~bit(slot);
  zarn_unbind_stage_bits(res, stage);
  // The access bit belongs to the whole side: going from 2 uniform bindings to 1 keeps it, and
  // going from 1 to 0 clears it.
  if (!--res->uniform_count[side]) res->bound_access[side] &= ~VK_ACCESS_UNIFORM_READ_BIT;
  zarn_drop_binding(ctx, res, side);
}

void unbind_storage(zarn_context* ctx, zarn_resource* res, unsigned stage, unsigned slot, bool was_writable) {
  const zarn_side side = zarn_side_of(stage);
  res->storage_slots[stage] &= ~bit(slot);
  res->storage_count[side]--;
  zarn_unbind_stage_bits(res, stage);
  zarn_unbind_read_access(res, side);
  zarn_drop_binding(ctx, res, side);
  // was_writable must describe the slot before the current call changed the stage's writable mask.
  // A wrong value would unbalance writable_count and drop the write bit too early, or never.
  if (was_writable && !--res->writable_count[side]) res->bound_access[side] &= ~VK_ACCESS_SHADER_WRITE_BIT;
}

// No graphics stage samples the attachment any more: its feedback loops end.
void end_feedback_loops(zarn_context* ctx, zarn_resource* res) {
  // Only attachment slots that show this resource and are in a loop now are touched. The result is
  // a copy, so the loop below can shrink feedback_loops while it walks the bits.
  const uint16_t loops = zarn_framebuffer_slots_of(ctx, res) & ctx->targets.feedback_loops;
  for (const unsigned slot : set_bits(loops)) {
    if (slot == zarn_depth_stencil_slot) {
      // Depth and stencil share one framebuffer slot but have two entries behind the color
      // attachments, and both must change layout together.
      for (unsigned aspect : {PIPE_MAX_COLOR_BUFS, PIPE_MAX_COLOR_BUFS + 1})
        ctx->targets.dynamic_attachments[aspect].imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    } else {
      ctx->targets.dynamic_attachments[slot].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    }
    ctx->mark_dirty(zarn_dirty::attachment_layouts);
    zarn_update_feedback_loop_mask(ctx, slot, uint16_t(ctx->targets.feedback_loops & ~bit(slot)));
  }
}

// Without native non-seamless cube filtering, a cube sampled by a non-seamless sampler is read through its 2D-array
// view, and the shader must declare it so: the key names exactly the slots whose descriptor holds that view.
void update_nonseamless_shader_key(zarn_context* ctx, unsigned stage) {
  // Views fill one mask and samplers the other, so both setters call this. With samplers at 0b0110
  // and cube views at 0b0011 the key gets 0b0010. An unchanged mask returns early and keeps the
  // current variant.
  const uint32_t mask = ctx->di_emulate_cube_mask[stage] & ctx->di_cube_mask[stage];
  zarn_shader_key& key = ctx->shaders.key(stage);
  if (key.cube_as_array_mask == mask) return;
  key.cube_as_array_mask = mask;
  ctx->mark_dirty(zarn_key_dirty(stage));  // compute_key for the compute stage
}

// The samplers whose filters GL switches over at a level of detail of 0.5. Graphics variants of optimal keys have no
// room for the mask: there the draw pushes it to the shaders.
void update_half_lod_magnification_mask(zarn_context* ctx, unsigned stage, unsigned start,
                                        std::span<const sampler_handle> states) {
  const bool pushed = screen_of(ctx)->optimal_keys && stage != ZARN_STAGE_COMPUTE;
  // The reference picks where the mask lives, so that the update and the comparison below are the
  // same for both places.
  uint32_t& current =
      pushed ? ctx->shaders.half_lod_magnification_masks[stage] : ctx->shaders.key(stage).half_lod_magnification_mask;
  // Only the slots of this call are recomputed: with start 1 and two states, 0b1111 becomes 0b1001
  // before the new bits are added. A null state leaves its bit clear.
  uint32_t mask = current & ~zarn_slot_range(start, unsigned(states.size()));
  for (unsigned i = 0; i < states.size(); ++i)
    if (const auto* state = driver_cast<zarn_sampler_state>(states[i]); state && state->magnifies_to_half_lod)
      mask |= bit(start + i);
  if (current == mask) return;
  current = mask;
  ctx->mark_dirty(pushed ? zarn_dirty::half_lod_magnification : zarn_key_dirty(stage));
}

// The stage's key of image formats over the units from `first` to `end`: a change makes the stage's variant again.
// Graphics variants of optimal keys have no room for it: optimal keys are chosen only where no format needs it.
void update_image_formats_key(zarn_context* ctx, unsigned stage, unsigned first, unsigned end) {
  static_assert(zarn_image_units == zarn_descriptor_slots);
  zarn_shader_key& key = ctx->shaders.key(stage);
  // The units are updated in a copy so that it can be compared with the current key; the stage is
  // marked dirty only if the bytes differ. The slots must already hold their new views, because
  // the formats are read from there.
  zarn_image_formats_key formats = key.image_formats;
  for (unsigned unit = first; unit < end; ++unit)
    zarn_image_formats_key_set(screen_of(ctx), formats, unit, ctx->di->images[stage][unit].base);
  if (!std::memcmp(&formats, &key.image_formats, sizeof formats)) return;
  key.image_formats = formats;
  ctx->mark_dirty(zarn_key_dirty(stage));
}

// Variants of optimal keys have no room for the mask: there cubes are filtered seamlessly.
bool emulates_nonseamless_cubes(const zarn_context* ctx) {
  const zarn_screen* screen = screen_of(ctx);
  return !screen->info.have_EXT_non_seamless_cube_map && !screen->optimal_keys;
}

void unbind_sampler_view(zarn_context* ctx, zarn_resource* res, unsigned stage, unsigned slot) {
  const zarn_side side = zarn_side_of(stage);
  // Lowered before the tests below, which ask whether this was the side's last sampled binding.
  res->sampled_count[side]--;
  // Other graphics stages or slots may still sample the attachment, so its loops end only when the
  // graphics count reaches zero. Compute bindings have no part in this.
  if (side == ZARN_SIDE_GRAPHICS && !res->sampled_count[side] && res->fb_bind_count) end_feedback_loops(ctx, res);
  zarn_drop_binding(ctx, res, side);
  res->sampled_slots[stage] &= ~bit(slot);
  zarn_unbind_stage_bits(res, stage);
  zarn_unbind_read_access(res, side);
  // Buffers have no image layout. For an image, the layout is checked again once no sampled
  // binding on this side is left to need it.
  if (res->target != PIPE_BUFFER && !res->sampled_count[side]) zarn_layout_barrier_check(ctx, res, side);
  ctx->di->shadow[stage].mask &= ~bit(slot);
}

}  // namespace

void zarn_update_zs_swizzle_key(zarn_context* ctx, unsigned stage, bool shadow_changed) {
  zarn_context_descriptors& di = *ctx->di;
  // With the workaround, any stage can have its depth swizzles applied in the shader, and the flag
  // says whether the stage has a slot that needs it.
  if (screen_of(ctx)->driver_workarounds.zs_shader_swizzle) {
    zarn_shader_key& key = ctx->shaders.key(stage);
    const bool flag = di.shadow[stage].mask != 0;
    const bool changed = bool(key.zs_swizzle_in_shader) != flag;
    key.zs_swizzle_in_shader = flag;
    // A changed swizzle matters only while the flag is set. Then the flag itself stays the same
    // but the values behind it differ, so the key must still be marked dirty.
    if (changed || (shadow_changed && flag)) {
      ctx->mark_dirty(zarn_key_dirty(stage));  // compute_key for the compute stage
    }
    return;
  }
  // Otherwise only the fragment shader's legacy shadow samplers are swizzled, by the fragment key's own bit.
  if (stage != ZARN_STAGE_FRAGMENT) return;
  const zarn_shader* fs = ctx->shaders.gfx_stages[ZARN_STAGE_FRAGMENT];
  // Both sides must agree: the shader uses the slot as a legacy shadow sampler, and the slot holds
  // a view with a depth swizzle. Without a fragment shader the flag is false.
  const bool flag = fs && (fs->spirv_info.legacy_shadow_mask & di.shadow[ZARN_STAGE_FRAGMENT].mask);
  zarn_fs_key& key = zarn_fragment_key(ctx);
  if (bool(key.shadow_swizzle_data) == flag && !(shadow_changed && flag)) return;
  key.shadow_swizzle_data = flag;
  ctx->mark_dirty(zarn_dirty::fragment_key);
}

namespace {

// A sampler view of an image: mutable format, current storage, layout and swizzle bookkeeping. True when the
// descriptor must be written again.
bool bind_image_view(zarn_context* ctx, unsigned stage, unsigned slot, zarn_sampler_view* view,
                     const zarn_sampler_view* old, zarn_resource* res, bool& shadow_changed) {
  zarn_context_descriptors& di = *ctx->di;
  const zarn_side side = zarn_side_of(stage);
  bool update = true;
  // The view may have been made before the resource's storage was replaced. After the move, an
  // occupied slot needs an update only if the VkImageView really changed; an empty slot needs one
  // in any case.
  if (view->image_view && view->image_view->obj != res->obj) {
    const VkImageView before = view->image_view->image_view;
    zarn_rebind_surface(ctx, view->image_view);
    update = !old || view->image_view->image_view != before;
  }
  if (view->cube_array) {
    zarn_rebind_surface(ctx, view->cube_array);
    // The caller has cleared the bits of its whole range beforehand, so only slots that hold a
    // view with a cube array end up set.
    ctx->di_cube_mask[stage] |= bit(slot);
  }
  if (view->zs_view) zarn_rebind_surface(ctx, view->zs_view);
  zarn_layout_barrier_check(ctx, res, side);
  if (!zarn_in_barrier_set(ctx, res) && !reordered_blit(ctx))
    res->obj->unordered_read = res->obj->unordered_write = false;
  zarn_batch_use_resource(ctx, res, false);
  zarn_zs_swizzle_key& shadow = di.shadow[stage];
  if (view->zs_view) {
    shadow.mask |= bit(slot);
    // Compared before the new swizzle is stored, or the difference would be lost. The flag gathers
    // over all slots of the call and is judged once at the end.
    shadow_changed |= std::memcmp(&shadow.swizzle[slot], &view->swizzle, sizeof view->swizzle) != 0;
    shadow.swizzle[slot] = view->swizzle;
  } else {
    // The old swizzle stays in its entry. The mask decides which entries count.
    shadow.mask &= ~bit(slot);
  }
  return update;
}

// A sampler view of a buffer: its buffer view on the buffer's current storage. True when the descriptor changes.
bool bind_buffer_view(zarn_context* ctx, unsigned stage, zarn_sampler_view* view, const zarn_sampler_view* old,
                      zarn_resource* res) {
  bool update;
  // The slot may have held a view of an image, which has no buffer view.
  const zarn_buffer_view* old_view = old ? old->buffer_view.get() : nullptr;
  if (zarn_descriptor_buffer_mode()) {
    update = !old || old->base.texture != view->base.texture || old->base.u.buf.offset != view->base.u.buf.offset;
  } else {
    // Rebinding may put another object into view->buffer_view, so the pointer is taken first. A
    // new object, a slot that held no buffer view, or a different VkBufferView each call for an
    // update.
    const zarn_buffer_view* before = view->buffer_view.get();
    zarn_rebind_buffer_view(ctx, view->buffer_view);
    update = view->buffer_view != before || !old_view || old_view->buffer_view != view->buffer_view->buffer_view;
  }
  // The stages come from bound_stages, so the caller must have counted the binding before it gets
  // here.
  buffer_barrier(ctx, res, VK_ACCESS_SHADER_READ_BIT, res->bound_stages);
  zarn_batch_use_resource(ctx, res, false);
  if (!reordered_blit(ctx)) res->obj->unordered_read = false;
  return update;
}

}  // namespace

void zarn_set_constant_buffer(pipe_context* pctx, gl_shader_stage shader, unsigned index, pipe_constant_buffer cb) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  const unsigned stage = stage_of(shader);
  const zarn_side side = zarn_side_of(stage);
  zarn_buffer_binding& slot = di.ubos[stage][index];
  zarn_resource* old = res_of(slot.buffer.get());
  bool update = false;

  if (cb.buffer || cb.user_buffer) {
    ref<pipe_resource> buffer = std::move(cb.buffer);
    uint32_t offset = cb.buffer_offset;
    // Constants in user memory are copied into an upload buffer at the device's uniform offset
    // alignment. From here on the slot refers to that buffer and offset, and the user pointer is
    // not kept.
    if (cb.user_buffer && ctx->const_uploader) {
      upload_piece piece = ctx->const_uploader->upload(
          cb.user_buffer, cb.buffer_size, uint32_t(screen->info.props.limits.minUniformBufferOffsetAlignment));
      ctx->const_uploader->unmap();
      buffer = std::move(piece.buffer);
      offset = piece.offset;
    }
    zarn_resource* res = res_of(buffer.get());
    // Binding the same buffer again, perhaps at another offset, leaves the counts alone. Raising
    // them again would leave one count that no unbind takes back.
    if (res && res != old) {
      if (old) unbind_uniform(ctx, old, stage, index);
      res->uniform_slots[stage] |= bit(index);
      res->uniform_count[side]++;
      res->bound_access[side] |= VK_ACCESS_UNIFORM_READ_BIT;
      bind_common(res, stage);
    }
    if (res) {
      // Also done when the buffer was already bound, since it may have been written, or the batch
      // may have changed, since the last time.
      buffer_barrier(ctx, res, VK_ACCESS_UNIFORM_READ_BIT, res->bound_stages);
      zarn_batch_use_resource(ctx, res, false);
      if (!reordered_blit(ctx)) res->obj->unordered_read = false;
    }
    // Besides offset and size, this catches a slot that goes from empty to filled and a different
    // VkBuffer. Two resources on the same VkBuffer with equal ranges need no update.
    update = slot.buffer_offset != offset || slot.buffer_size != cb.buffer_size || !old != !res ||
             (old && res && old->obj->buffer != res->obj->buffer);
    // Must follow the unbinding and the comparison above: old is a plain pointer, and this
    // assignment may release the last reference to it.
    slot.buffer = std::move(buffer);
    slot.buffer_offset = offset;
    slot.buffer_size = cb.buffer_size;
    if (index + 1 >= di.num_ubos[stage]) di.num_ubos[stage] = uint8_t(index + 1);
    zarn_write_uniform_descriptor(ctx, stage, index, res);
  } else {
    slot.buffer_offset = slot.buffer_size = 0;
    if (old) {
      update = true;
      unbind_uniform(ctx, old, stage, index);
      zarn_write_uniform_descriptor(ctx, stage, index, nullptr);
    }
    slot.buffer.reset();
    // The count drops by one, and only when the last counted slot is cleared: with 4 counted,
    // clearing slot 3 leaves 3 even if slot 2 is empty. Clearing a lower slot changes nothing.
    if (di.num_ubos[stage] == index + 1) di.num_ubos[stage]--;
  }

  // Values inlined into a variant come from slot 0, so setting that slot makes them stale. The
  // flag leaves the stage's key and the key is marked dirty, so that the next variant does not
  // rely on them.
  if (index == 0 && (ctx->shaders.inlinable_uniforms_valid_mask & bit(stage))) {
    ctx->shaders.inlinable_uniforms_valid_mask &= ~bit(stage);
    if (stage == ZARN_STAGE_COMPUTE) {
      ctx->shaders.compute_key.flags &= ~ZARN_SHADER_KEY_INLINE_UNIFORMS;
      ctx->mark_dirty(zarn_dirty::compute_key);
    } else {
      ctx->shaders.shader_keys[stage].flags &= ~ZARN_SHADER_KEY_INLINE_UNIFORMS;
      ctx->mark_dirty(zarn_key_dirty(stage));
    }
  }
  if (update) invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_UBO, index, 1);
}

void zarn_set_shader_buffers(pipe_context* pctx, gl_shader_stage shader, unsigned start,
                             std::span<const pipe_shader_buffer> buffers, unsigned unbind_trailing,
                             uint32_t writable_bitmask) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_context_descriptors& di = *ctx->di;
  const unsigned stage = stage_of(shader);
  const zarn_side side = zarn_side_of(stage);
  const unsigned count = unsigned(buffers.size()) + unbind_trailing;
  const uint32_t old_writable = di.writable_ssbos[stage];
  // Bit i of the incoming mask belongs to entry i: start 2 with 0b101 makes slots 2 and 4
  // writable. The previous mask is saved first, because the unbinding below needs to know what
  // each slot was before this call.
  di.writable_ssbos[stage] = (old_writable & ~zarn_slot_range(start, count)) | (writable_bitmask << start);
  bool update = false;

  for (unsigned i = 0; i < count; ++i) {
    const unsigned slot = start + i;
    zarn_buffer_binding& bound = di.ssbos[stage][slot];
    zarn_resource* old = res_of(bound.buffer.get());
    const bool was_writable = old_writable & bit(slot);
    const bool writable = di.writable_ssbos[stage] & bit(slot);
    // An entry without a buffer and a slot in the trailing range look the same from here on: both
    // clear the slot.
    const pipe_shader_buffer* entry = i < buffers.size() && buffers[i].buffer ? &buffers[i] : nullptr;
    if (entry) {
      zarn_resource* res = zarn_resource_of(entry->buffer.get());
      if (res != old) {
        if (old) unbind_storage(ctx, old, stage, slot, was_writable);
        res->storage_slots[stage] |= bit(slot);
        res->storage_count[side]++;
        bind_common(res, stage);
        // Only write access is counted separately. The two branches below handle the same buffer
        // changing access: gaining write raises the count, and losing it lowers the count and
        // drops the write bit with the last writer.
        if (writable) res->writable_count[side]++;
      } else if (writable && !was_writable) {
        res->writable_count[side]++;
      } else if (!writable && was_writable && !--res->writable_count[side]) {
        res->bound_access[side] &= ~VK_ACCESS_SHADER_WRITE_BIT;
      }
      const VkAccessFlags access = VK_ACCESS_SHADER_READ_BIT | (writable ? VK_ACCESS_SHADER_WRITE_BIT : 0);
      bound.buffer.reset(entry->buffer.get());
      res->bound_access[side] |= access;
      bound.buffer_offset = entry->buffer_offset;
      // The size is cut to what the buffer holds. With a width of 256, offset 64 and size 1000
      // bind 192 bytes, and offset 300 binds none; testing the offset first keeps the subtraction
      // from wrapping around.
      const uint32_t available = entry->buffer_offset < res->width0 ? res->width0 - entry->buffer_offset : 0;
      bound.buffer_size = std::min(entry->buffer_size, available);
      // A shader may write anywhere in the range, so all of it counts as defined from now on.
      zarn_resource_extend_valid_range(res, bound.buffer_offset, bound.buffer_offset + bound.buffer_size);
      buffer_barrier(ctx, res, access, res->bound_stages);
      zarn_batch_use_resource(ctx, res, writable);
      zarn_write_storage_descriptor(ctx, stage, slot, res);
      res->obj->unordered_read = false;
      if (writable) res->obj->unordered_write = false;
      update = true;
    } else {
      bound.buffer_offset = bound.buffer_size = 0;
      if (old) {
        unbind_storage(ctx, old, stage, slot, was_writable);
        zarn_write_storage_descriptor(ctx, stage, slot, nullptr);
        update = true;
      }
      bound.buffer.reset();
    }
  }

  // The slot count covers every slot still bound, not only this call's.
  if (start + count >= di.num_ssbos[stage]) {
    unsigned highest = 0;
    for (unsigned slot = 0; slot < zarn_descriptor_slots; ++slot)
      if (di.ssbos[stage][slot].buffer) highest = slot + 1;
    di.num_ssbos[stage] = uint8_t(std::max(highest, 1u));
  }
  if (update) invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_SSBO, start, count);
}

void zarn_set_sampler_views(pipe_context* pctx, gl_shader_stage shader, unsigned start,
                            std::span<pipe_sampler_view* const> views, unsigned unbind_trailing) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_context_descriptors& di = *ctx->di;
  const unsigned stage = stage_of(shader);
  const zarn_side side = zarn_side_of(stage);
  const unsigned count = unsigned(views.size());
  // Cleared up front for the whole range. Slots whose view has a cube array set their bit again,
  // either in the skip for an unchanged view or in bind_image_view.
  ctx->di_cube_mask[stage] &= ~zarn_slot_range(start, count);
  const uint32_t old_shadow = di.shadow[stage].mask;
  bool update = false, shadow_changed = false;

  for (unsigned i = 0; i < count; ++i) {
    const unsigned slot = start + i;
    ref<pipe_sampler_view>& bound = di.sampler_views[stage][slot];
    zarn_sampler_view* old = bound ? zarn_sampler_view_of(bound.get()) : nullptr;
    pipe_sampler_view* incoming = views[i];
    zarn_sampler_view* view = incoming ? zarn_sampler_view_of(incoming) : nullptr;
    // A view bound again keeps its descriptor, and with it the cube-array view that the descriptor may hold.
    if (incoming == bound) {
      if (view && view->cube_array) ctx->di_cube_mask[stage] |= bit(slot);
      continue;
    }
    zarn_resource* res = view ? res_of(view->base.texture.get()) : nullptr;
    zarn_resource* old_res = old ? res_of(old->base.texture.get()) : nullptr;
    if (res) {
      // Two views of one texture share its counts, so changing only the view leaves them alone and
      // just the view and descriptor are renewed.
      if (old_res != res) {
        if (old_res) unbind_sampler_view(ctx, old_res, stage, slot);
        res->sampled_count[side]++;
        bind_common(res, stage);
        res->bound_access[side] |= VK_ACCESS_SHADER_READ_BIT;
      }
      if (res->target == PIPE_BUFFER)
        update |= bind_buffer_view(ctx, stage, view, old, res);
      else
        update |= bind_image_view(ctx, stage, slot, view, old, res, shadow_changed);
      // A dispatch reads what the attachment's pending clears would write.
      if (stage == ZARN_STAGE_COMPUTE && res->fb_bind_count && ctx->targets.clears_enabled)
        zarn_fb_clears_apply_resource(ctx, res);
      res->sampled_slots[stage] |= bit(slot);
    } else if (old_res) {
      unbind_sampler_view(ctx, old_res, stage, slot);
      update = true;
    }
    // The old view may hold the last reference to its texture, so it is released only after the
    // unbinding above has finished with old_res.
    bound.reset(incoming);
    zarn_write_sampler_descriptor(ctx, stage, slot, res);
  }
  // Clamped to the slot limit, so a caller can pass the full slot number as the trailing count, as
  // zarn_unbind_all does.
  for (unsigned slot = start + count; slot < std::min(start + count + unbind_trailing, zarn_descriptor_slots); ++slot) {
    ref<pipe_sampler_view>& bound = di.sampler_views[stage][slot];
    if (!bound) continue;
    update = true;
    unbind_sampler_view(ctx, zarn_resource_of(bound->texture.get()), stage, slot);
    bound.reset();
    zarn_write_sampler_descriptor(ctx, stage, slot, nullptr);
  }
  di.num_sampler_views[stage] = uint8_t(start + count);

  // With no slot changed, the shader keys that depend on the views are left as they are.
  if (!update) return;
  invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW, start, count);
  if (emulates_nonseamless_cubes(ctx)) update_nonseamless_shader_key(ctx, stage);
  // Comparing the whole mask also catches depth views that were unbound, for which bind_image_view
  // never ran.
  shadow_changed |= di.shadow[stage].mask != old_shadow;
  zarn_update_zs_swizzle_key(ctx, stage, shadow_changed);
}

void zarn_image_slot_unbind(zarn_context* ctx, unsigned stage, unsigned slot) {
  zarn_context_descriptors& di = *ctx->di;
  zarn_image_view& bound = di.images[stage][slot];
  zarn_resource* res = res_of(bound.base.resource.get());
  if (!res) return;
  const zarn_side side = zarn_side_of(stage);
  res->image_slots[stage] &= ~bit(slot);
  zarn_drop_binding(ctx, res, side);
  // The access is read from the view still stored in the slot, so this must run before the slot
  // receives its new view.
  if (bound.base.access & PIPE_IMAGE_ACCESS_WRITE) res->writable_count[side]--;
  if (!--res->image_count[side] && res->bind_count[side] && res->target != PIPE_BUFFER)
    zarn_refresh_sampled_layouts(ctx, res, side);  // they no longer need the general layout
  // The write bit goes when no writable image or storage buffer is left on this side, since both
  // kinds share writable_count.
  if (!res->writable_count[side]) res->bound_access[side] &= ~VK_ACCESS_SHADER_WRITE_BIT;
  zarn_unbind_stage_bits(res, stage);
  zarn_unbind_read_access(res, side);
  if (res->target != PIPE_BUFFER && !res->image_count[side]) zarn_layout_barrier_check(ctx, res, side);
  // Done last: it releases the slot's reference to the resource and the views made for it. The
  // descriptor is not touched here, so callers write it themselves afterwards.
  bound = {};
}

void zarn_set_shader_images(pipe_context* pctx, gl_shader_stage shader, unsigned start,
                            std::span<const pipe_image_view> images, unsigned unbind_trailing) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  const unsigned stage = stage_of(shader);
  const zarn_side side = zarn_side_of(stage);
  const unsigned count = unsigned(images.size());
  bool update = false;

  for (unsigned i = 0; i < count; ++i) {
    const unsigned slot = start + i;
    zarn_image_view& bound = di.images[stage][slot];
    const pipe_image_view& entry = images[i];
    zarn_resource* res = res_of(entry.resource.get());
    // An image that cannot be given storage usage leaves the slot empty. Buffers always have a storage-texel view.
    if (res && res->target != PIPE_BUFFER && !zarn_resource_ensure_storage_image(ctx, res)) res = nullptr;
    if (!res) {
      // The null descriptor is written in either case, but only a slot that held something counts
      // as a change.
      if (bound.base.resource) {
        zarn_image_slot_unbind(ctx, stage, slot);
        update = true;
      }
      zarn_write_image_descriptor(ctx, stage, slot, nullptr);
      continue;
    }
    const bool buffer = res->target == PIPE_BUFFER;
    const bool writes = entry.access & PIPE_IMAGE_ACCESS_WRITE;
    bool new_view;
    // The slot still holds the previous view here, which the access and range comparisons depend
    // on. Changing access alone adjusts the write count and keeps the existing view or surface.
    if (bound.base.resource == entry.resource) {
      const bool wrote = bound.base.access & PIPE_IMAGE_ACCESS_WRITE;
      if (writes && !wrote) res->writable_count[side]++;
      if (!writes && wrote && !--res->writable_count[side]) res->bound_access[side] &= ~VK_ACCESS_SHADER_WRITE_BIT;
      // A view is bound to its format and to its range, or to its layers and level for an image,
      // so a change in one of them requires a new one.
      new_view = bound.base.format != entry.format ||
                 (buffer ? bound.base.u.buf.offset != entry.u.buf.offset || bound.base.u.buf.size != entry.u.buf.size
                         : bound.base.u.tex.first_layer != entry.u.tex.first_layer ||
                               bound.base.u.tex.last_layer != entry.u.tex.last_layer ||
                               bound.base.u.tex.level != entry.u.tex.level);
    } else {
      zarn_image_slot_unbind(ctx, stage, slot);
      res->image_count[side]++;
      bind_common(res, stage);
      if (writes) res->writable_count[side]++;
      // In descriptor buffer mode no buffer view is made, so the slot takes its own reference to
      // the buffer here.
      if (buffer && zarn_descriptor_buffer_mode()) bound.buffer.reset(entry.resource.get());
      new_view = true;
    }
    if (new_view) {
      if (!buffer)
        bound.surface = zarn_create_image_surface(ctx, entry, true);
      else if (!zarn_descriptor_buffer_mode())
        bound.buffer_view = zarn_image_buffer_view(ctx, entry);
    }
    const VkAccessFlags access = (entry.access & PIPE_IMAGE_ACCESS_READ ? VK_ACCESS_SHADER_READ_BIT : 0) |
                                 (writes ? VK_ACCESS_SHADER_WRITE_BIT : 0);
    res->bound_access[side] |= access;
    // Images go through the side's layout check, because a storage binding may need another layout
    // than the sampled ones. Buffers need only a memory barrier for the access requested.
    if (!buffer) {
      zarn_side_layout_recheck(ctx, res, side);
      zarn_batch_use_resource(ctx, res, writes);
    } else {
      buffer_barrier(ctx, res, access, res->bound_stages);
      zarn_batch_use_resource(ctx, res, writes);
      res->obj->unordered_read = false;
      if (writes) res->obj->unordered_write = false;
    }
    // Stored only now, after the old view has been compared and unbound.
    bound.base = entry;
    if (buffer) {
      const uint32_t texel = std::max(format_block_bits(entry.format) / 8, 1u);
      // The size is cut to whole texels and to the device's texel limit: 1002 bytes of a 4-byte
      // format give 250 texels, so 1000 bytes. The lower bound of 1 keeps the division valid for
      // formats below 8 bits per block.
      bound.base.u.buf.size =
          texel * std::min<uint32_t>(screen->info.props.limits.maxTexelBufferElements, entry.u.buf.size / texel);
    }
    res->image_slots[stage] |= bit(slot);
    zarn_write_image_descriptor(ctx, stage, slot, res);
    update = true;
  }
  const unsigned end = std::min(start + count + unbind_trailing, zarn_descriptor_slots);
  for (unsigned slot = start + count; slot < end; ++slot) {
    if (!di.images[stage][slot].base.resource) continue;
    zarn_image_slot_unbind(ctx, stage, slot);
    zarn_write_image_descriptor(ctx, stage, slot, nullptr);
    update = true;
  }
  di.num_images[stage] = uint8_t(start + count);
  // Runs after the slots are filled and cleared, and as far as the trailing ones, so that units
  // just unbound are brought up to date in the key as well.
  update_image_formats_key(ctx, stage, start, end);
  if (update) invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_IMAGE, start, count);
}

void zarn_bind_sampler_states(pipe_context* pctx, gl_shader_stage shader, unsigned start,
                              std::span<const sampler_handle> states) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_context_descriptors& di = *ctx->di;
  const unsigned stage = stage_of(shader);
  const bool emulate = emulates_nonseamless_cubes(ctx);
  const uint32_t old_emulated = ctx->di_emulate_cube_mask[stage];
  // Cleared for the range and set again state by state. The old mask is kept to tell which slots
  // changed.
  if (emulate) ctx->di_emulate_cube_mask[stage] &= ~zarn_slot_range(start, unsigned(states.size()));
  bool update = false;
  for (unsigned i = 0; i < states.size(); ++i) {
    const unsigned slot = start + i;
    auto* state = driver_cast<zarn_sampler_state>(states[i]);
    if (emulate && state) {
      const uint32_t unit = bit(slot);
      if (state->emulate_nonseamless) ctx->di_emulate_cube_mask[stage] |= unit;
      // Emulated non-seamless filtering reads a cube view as a 2D array.
      if ((ctx->di_emulate_cube_mask[stage] & unit) != (old_emulated & unit) && (ctx->di_cube_mask[stage] & unit) &&
          di.bound[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW][stage][slot]) {
        const VkImageView before = di.textures[stage][slot].imageView;
        // The slot keeps its sampler view, but the writer may now choose the cube's 2D-array view
        // or go back from it. The slot is invalidated only if the VkImageView in the descriptor
        // came out different.
        zarn_write_sampler_descriptor(ctx, stage, slot, di.bound[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW][stage][slot]);
        if (di.textures[stage][slot].imageView != before)
          invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW, slot, 1);
      }
    }
    // Comes after the emulation step, because that bit was cleared for the whole range and has to
    // be set again even for a state already bound.
    if (ctx->sampler_states[stage][slot] == state) continue;
    ctx->sampler_states[stage][slot] = state;
    // An empty slot gets the dummy sampler, so the descriptor still names one. Two states that
    // share a VkSampler cause no update.
    const VkSampler sampler = state ? state->sampler : di.dummy_sampler;
    if (di.textures[stage][slot].sampler != sampler) update = true;
    di.textures[stage][slot].sampler = sampler;
    zarn_resource* res = di.bound[ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW][stage][slot];
    // The clamped border variant follows the view's format.
    if (res && state && state->sampler_clamped) zarn_write_sampler_descriptor(ctx, stage, slot, res);
  }
  // The count only grows here: binding fewer samplers later does not lower it.
  ctx->num_samplers[stage] = std::max<uint32_t>(ctx->num_samplers[stage], start + unsigned(states.size()));
  if (update) invalidate(ctx, stage, ZARN_DESCRIPTOR_TYPE_SAMPLER_VIEW, start, unsigned(states.size()));
  if (emulate) update_nonseamless_shader_key(ctx, stage);
  update_half_lod_magnification_mask(ctx, stage, start, states);
}

}  // namespace brelind

namespace brelind {

// Goes through the regular setters with empty input, so that counts, access bits, descriptors and
// keys are taken back the same way as in single calls.
void zarn_unbind_all(zarn_context* ctx) {
  zarn_context_descriptors& di = *ctx->di;
  for (unsigned stage = 0; stage < ZARN_STAGES; ++stage) {
    const gl_shader_stage shader = gl_shader_stage(stage);
    // Walks every slot and not just num_ubos, since empty slots may lie between bound ones and the
    // count changes as they are cleared. The other setters take the whole range as trailing slots
    // in one call.
    for (unsigned slot = 0; slot < zarn_descriptor_slots; ++slot)
      if (di.ubos[stage][slot].buffer) zarn_set_constant_buffer(ctx, shader, slot, {});
    zarn_set_shader_buffers(ctx, shader, 0, {}, zarn_descriptor_slots, 0);
    zarn_set_sampler_views(ctx, shader, 0, {}, zarn_descriptor_slots);
    zarn_set_shader_images(ctx, shader, 0, {}, zarn_descriptor_slots);
  }
  zarn_set_vertex_buffers(ctx, {});
  zarn_set_stream_output_targets(ctx, {}, {}, vorl_prim{});
  for (ref<pipe_resource>& global : ctx->di_global_bindings) global.reset();
}

}  // namespace brelind
