// Deferred clears. Each attachment slot keeps its clears in order; the first one becomes the load operation when it
// clears the whole attachment unconditionally, the others are recorded with vkCmdClearAttachments once the scope is
// open. Records merge only when they cover the same region, and a clear made under conditional rendering keeps a
// record of its own, so that it is never done by a load operation.
#include <algorithm>
#include <cstring>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/memory/barriers.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/query/query.h"
#include "drivers/zarn/render/blit.h"
#include "drivers/zarn/render/clear.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/views/surface.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"
#include "pipe/auxiliary/state_records.h"
#include "pipe/auxiliary/threaded_context/wrapper.h"
#include "pipe/interface/flags.h"
#include "util/format/queries.h"
#include "util/format/rect.h"

namespace brelind {

namespace {

zarn_screen* screen_of(zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

bool under_condition(const zarn_context* ctx) { return ctx->queries && ctx->queries->render_condition; }

// The clip of a scissor to the framebuffer; empty when it lies outside.
pipe_scissor_state clip_scissor(const pipe_scissor_state& scissor, const pipe_framebuffer_state& fb) {
  pipe_scissor_state clipped = scissor;
  clipped.maxx = std::min<uint16_t>(clipped.maxx, fb.width);
  clipped.maxy = std::min<uint16_t>(clipped.maxy, fb.height);
  // The minimum is cut by the maximum already clipped, so `minx <= maxx` holds afterwards and the
  // widths computed from it cannot go negative. On an 800 wide framebuffer a scissor of 900..1000
  // becomes 800..800, which callers see as empty.
  clipped.minx = std::min(clipped.minx, clipped.maxx);
  clipped.miny = std::min(clipped.miny, clipped.maxy);
  return clipped;
}

// Adds a clear to a slot's list: an unconditional clear of the whole attachment replaces every record that it
// covers; otherwise it merges into the last record when that covers the same region under the same condition.
zarn_clear_record& add_record(zarn_context* ctx, unsigned slot, const zarn_clear_record& incoming) {
  std::vector<zarn_clear_record>& list = ctx->targets.fb_clears[slot];
  if (!incoming.has_scissor && !incoming.conditional) {
    // One conditional record is enough to keep the list, and so is a depth-stencil record that
    // clears an aspect the new clear does not. If depth and stencil are pending and only depth is
    // cleared now, dropping the old record would lose the stencil value.
    const bool covers_all = std::ranges::all_of(list, [&](const zarn_clear_record& record) {
      return !record.conditional && (slot != zarn_depth_stencil_slot || !(record.aspects & ~incoming.aspects));
    });
    if (covers_all) list.clear();
  }
  // Only the last record is a candidate, because order matters. After clears of region A, then B,
  // then A again, merging the third into the first would let B overwrite it where the two overlap.
  if (!list.empty()) {
    zarn_clear_record& last = list.back();
    if (last.same_region(incoming) && last.conditional == incoming.conditional) return last;
  }
  // The new record carries only its region and condition. The caller must fill in the colour, or
  // the depth, stencil and aspects, through the returned reference, and must do so before the
  // slot's list changes again.
  list.push_back(
      {.scissor = incoming.scissor, .has_scissor = incoming.has_scissor, .conditional = incoming.conditional});
  return list.back();
}

// Turns a record into the rectangle for vkCmdClearAttachments. The scissor is clipped again here
// against the framebuffer bound now, and the layer count is at least 1 because Vulkan does not
// accept a clear of zero layers.
VkClearRect clear_rect(const zarn_context* ctx, const zarn_clear_record& record) {
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  VkRect2D rect{{0, 0}, {fb.width, fb.height}};
  if (record.has_scissor) {
    const pipe_scissor_state clipped = clip_scissor(record.scissor, fb);
    rect = {{clipped.minx, clipped.miny},
            {uint32_t(clipped.maxx - clipped.minx), uint32_t(clipped.maxy - clipped.miny)}};
  }
  return {rect, 0, std::max(ctx->targets.dynamic_render.layerCount, 1u)};
}

// Records one record of a slot into the open scope.
void record_explicit(zarn_context* ctx, unsigned slot, const zarn_clear_record& record) {
  zarn_screen* screen = screen_of(ctx);
  const VkClearRect rect = clear_rect(ctx, record);
  // Vulkan requires a non-zero extent, and clipping may have left nothing of the rectangle.
  if (!rect.rect.extent.width || !rect.rect.extent.height) return;
  VkClearAttachment attachment{};
  if (slot == zarn_depth_stencil_slot) {
    const pipe_format format = ctx->targets.fb_state->zsbuf->format;
    // An aspect goes in only when it was asked for and the bound format has it. A stencil clear on
    // a depth-only surface therefore ends with an empty mask, and nothing is recorded.
    if ((record.aspects & ZARN_CLEAR_ASPECT_DEPTH) && format_has_depth(format))
      attachment.aspectMask |= VK_IMAGE_ASPECT_DEPTH_BIT;
    if ((record.aspects & ZARN_CLEAR_ASPECT_STENCIL) && format_has_stencil(format))
      attachment.aspectMask |= VK_IMAGE_ASPECT_STENCIL_BIT;
    attachment.clearValue.depthStencil = {record.depth, record.stencil};
  } else {
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    attachment.colorAttachment = slot;
    // The colour is copied as raw bits, which suits float and integer formats alike. It must
    // already have been converted for the attachment's format.
    std::copy_n(record.color.ui, 4, attachment.clearValue.color.uint32);
  }
  if (!attachment.aspectMask) return;
  VK_CALL(screen->vk, vkCmdClearAttachments)(ctx->bs->main_cmdbuf, 1, &attachment, 1, &rect);
  ctx->bs->has_work = true;
}

// Clears recorded at once while rendering is open.
void clear_in_scope(zarn_context* ctx, uint32_t buffers, const zarn_clear_record& colour, const zarn_clear_record& zs) {
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  for (unsigned i = 0; i < fb.nr_cbufs; i++)
    if ((buffers & (PIPE_CLEAR_COLOR0 << i)) && fb.cbufs[i]) {
      // Each attachment converts from the caller's colour into a copy of its own, since two
      // attachments with different formats may need different stored values for the same clear.
      zarn_clear_record converted = colour;
      zarn_convert_color_for_format(screen_of(ctx), fb.cbufs[i]->format, &converted.color, colour.color);
      record_explicit(ctx, i, converted);
    }
  if ((buffers & PIPE_CLEAR_DEPTHSTENCIL) && fb.zsbuf) record_explicit(ctx, zarn_depth_stencil_slot, zs);
  // These clears write the attachments inside the open scope, so framebuffer reads later in the
  // same scope need a barrier to see the new values.
  if (ctx->targets.fbfetch_outputs) zarn_texture_barrier(ctx, PIPE_TEXTURE_BARRIER_FRAMEBUFFER);
}

// Whether a scissored record touches a region, and so must be done before the region is read or written.
bool record_touches(const zarn_clear_record& record, const pipe_scissor_state& region) {
  if (!record.has_scissor) return true;
  // Maxima are exclusive, so regions that share only an edge do not touch: a record of 0..16 and a
  // region of 16..32 fail `16 < 16`.
  return record.scissor.minx < region.maxx && region.minx < record.scissor.maxx && record.scissor.miny < region.maxy &&
         region.miny < record.scissor.maxy;
}

// The framebuffer slots that a resource occupies.
template <class Visit>
void for_each_bound_slot(zarn_context* ctx, zarn_resource* res, Visit visit) {
  // A resource may be bound in several slots, for instance with different layers, so the visitor
  // can run more than once for it.
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  for (unsigned i = 0; i < fb.nr_cbufs; i++)
    if (fb.cbufs[i] && fb.cbufs[i]->texture == res) visit(i);
  if (fb.zsbuf && fb.zsbuf->texture == res) visit(zarn_depth_stencil_slot);
}

// The slots of the resource whose surfaces render to the level and to some of the layers.
template <class Visit>
void for_each_slot_at(zarn_context* ctx, zarn_resource* res, const zarn_image_layers& layers, Visit visit) {
  for_each_bound_slot(ctx, res, [&](unsigned slot) {
    const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
    const auto& rendered = (slot == zarn_depth_stencil_slot ? fb.zsbuf : fb.cbufs[slot])->u.tex;
    // Both layer ranges are inclusive. A surface rendering to layers 2..3 meets an operation on
    // layers 3..5 at layer 3, while an operation on 4..5, or on another level, leaves its slot
    // alone.
    if (rendered.level == layers.level && rendered.first_layer <= layers.last_layer &&
        layers.first_layer <= rendered.last_layer)
      visit(slot);
  });
}

// Settles one slot's pending clears before its image is read or written over `region`. A read of
// the whole framebuffer area performs them, and a write of all of it drops them, since every texel
// they would set is replaced. With a smaller region they are performed if one of them touches it,
// unless `discard_only` is set, in which case they stay pending.
void apply_or_discard_slot(zarn_context* ctx, const pipe_scissor_state& region, bool discard_only, bool for_read,
                           unsigned slot) {
  if (ctx->targets.fb_clears[slot].empty()) return;
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  const bool whole = zarn_blit_region_fills(region.minx, region.maxx, region.miny, region.maxy, fb.width, fb.height);
  if (whole) {
    if (for_read)
      zarn_fb_clears_apply(ctx, nullptr, slot);
    else
      ctx->mark_dirty(ctx->targets.forget_slot_clears(slot));
    return;
  }
  const bool matters = std::ranges::any_of(
      ctx->targets.fb_clears[slot], [&](const zarn_clear_record& record) { return record_touches(record, region); });
  // Clears that miss the region stay pending, for a read and a write alike.
  if (!matters || discard_only) return;
  zarn_fb_clears_apply(ctx, nullptr, slot);
}

color_union unpack_color(pipe_format format, const void* data) {
  color_union value{};
  // Pure integer formats unpack into the integer member and the rest into floats.
  // zarn_fb_clears_convert_format makes the same choice when it packs a colour, so the two must
  // stay in step.
  format_unpack_rgba(format, format_is_pure_integer(format) ? static_cast<void*>(value.ui) : value.f, data, 1);
  return value;
}

}  // namespace

// Looks only at the first record, because that is the one a load operation can perform. Later
// records do not change the answer.
bool zarn_fb_clear_is_full(const zarn_context* ctx, unsigned slot) {
  const std::vector<zarn_clear_record>& list = ctx->targets.fb_clears[slot];
  return !list.empty() && !list.front().has_scissor && !list.front().conditional;
}

// Tells whether commands must be recorded beyond the load operation. A lone full clear needs none;
// a full clear followed by a scissored one does, and so does a lone scissored or conditional one.
bool zarn_fb_clear_needs_explicit(const zarn_context* ctx, unsigned slot) {
  const std::vector<zarn_clear_record>& list = ctx->targets.fb_clears[slot];
  return list.size() > 1 || (!list.empty() && !zarn_fb_clear_is_full(ctx, slot));
}

// Takes a clear by one of two routes. If a scope is open and allows it, the clear is recorded
// there at once; otherwise it joins the slots' lists, to be done when a scope next opens. Both
// routes convert the colour separately for each attachment.
void zarn_clear(pipe_context* pipe, uint32_t buffers, const pipe_scissor_state* scissor, const color_union& color,
                double depth, unsigned stencil) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  // Without the extension the GPU cannot skip the commands itself, so the condition is settled
  // here and a failed one drops the clear.
  if (under_condition(ctx) && !screen->info.have_EXT_conditional_rendering && !zarn_render_condition_passes(ctx))
    return;

  zarn_clear_record incoming{
      .color = color, .depth = float(depth), .stencil = stencil, .conditional = under_condition(ctx)};
  // A scissor that covers the whole framebuffer is treated as none, which keeps the clear eligible
  // for the load operation. On an 800x600 framebuffer, 0..1024 by 0..600 counts as full.
  if (scissor &&
      !zarn_blit_region_fills(scissor->minx, scissor->maxx, scissor->miny, scissor->maxy, fb.width, fb.height)) {
    const pipe_scissor_state clipped = clip_scissor(*scissor, fb);
    if (clipped.minx >= clipped.maxx || clipped.miny >= clipped.maxy) return;  // nothing of the framebuffer
    incoming.has_scissor = true;
    incoming.scissor = clipped;
  }
  if (buffers & PIPE_CLEAR_DEPTH) incoming.aspects |= ZARN_CLEAR_ASPECT_DEPTH;
  if (buffers & PIPE_CLEAR_STENCIL) incoming.aspects |= ZARN_CLEAR_ASPECT_STENCIL;

  // Attachments with more layers than the framebuffer are cleared whole at once.
  if (ctx->targets.fb_layer_mismatch) {
    const unsigned x = incoming.has_scissor ? incoming.scissor.minx : 0;
    const unsigned y = incoming.has_scissor ? incoming.scissor.miny : 0;
    const unsigned width = incoming.has_scissor ? incoming.scissor.maxx - x : fb.width;
    const unsigned height = incoming.has_scissor ? incoming.scissor.maxy - y : fb.height;
    // The surface is cleared through a framebuffer of its own, whose layer count comes from the
    // surface, so layers beyond those of the bound framebuffer are reached too.
    for (unsigned i = 0; i < fb.nr_cbufs; i++)
      if ((ctx->targets.fb_layer_mismatch & (1u << i)) && (buffers & (PIPE_CLEAR_COLOR0 << i)) && fb.cbufs[i])
        zarn_clear_render_target(ctx, fb.cbufs[i].get(), color, x, y, width, height, true);
    if ((ctx->targets.fb_layer_mismatch & (1u << zarn_depth_stencil_slot)) && (buffers & PIPE_CLEAR_DEPTHSTENCIL) &&
        fb.zsbuf)
      zarn_clear_depth_stencil(ctx, fb.zsbuf.get(), buffers & PIPE_CLEAR_DEPTHSTENCIL, depth, stencil, x, y, width,
                               height, true);
  }

  if (ctx->targets.in_rp) {
    // When the open scope cannot take the clear, it is ended and control falls through to the
    // deferred lists below.
    if (!ctx->targets.zsbuf_readonly && !ctx->track_renderpasses) {
      clear_in_scope(ctx, buffers, incoming, incoming);
      return;
    }
    zarn_end_rendering_for_tc(ctx);
  }

  // Kept to compare at the end: the scope state is marked dirty only if the set of load-operation
  // clears has changed, not when a new value merely lands in an existing record.
  const uint16_t before = ctx->targets.rp_clears_enabled;
  const color_union opaque_black{.f = {0.0f, 0.0f, 0.0f, 1.0f}};
  for (unsigned i = 0; i < fb.nr_cbufs; i++) {
    if (!(buffers & (PIPE_CLEAR_COLOR0 << i)) || !fb.cbufs[i]) continue;
    // A partial clear of an image whose alpha the format leaves out first makes the rest opaque.
    if (ctx->targets.void_clears & (1u << i)) {
      // The bit is consumed by the first clear of either kind. A full unconditional clear needs no
      // black underneath, as it writes every texel itself. For the others the black record goes to
      // the front of the list, where it can be the load operation and the new clear follows it.
      ctx->targets.void_clears &= ~(1u << i);
      if (incoming.has_scissor || incoming.conditional)
        ctx->targets.fb_clears[i].insert(ctx->targets.fb_clears[i].begin(), zarn_clear_record{.color = opaque_black});
    }
    zarn_clear_record& record = add_record(ctx, i, incoming);
    // Written whether the record is new or merged, so the latest colour for a region wins.
    zarn_convert_color_for_format(screen, fb.cbufs[i]->format, &record.color, color);
    ctx->targets.update_clear_masks(i);
  }
  if ((buffers & PIPE_CLEAR_DEPTHSTENCIL) && fb.zsbuf) {
    zarn_clear_record& record = add_record(ctx, zarn_depth_stencil_slot, incoming);
    // Only the aspects named by this clear are written. A depth clear to 1.0 followed by a stencil
    // clear to 0 of the same region ends as one record with both aspects, its depth still 1.0.
    if (incoming.aspects & ZARN_CLEAR_ASPECT_DEPTH) record.depth = incoming.depth;
    if (incoming.aspects & ZARN_CLEAR_ASPECT_STENCIL) record.stencil = incoming.stencil;
    record.aspects |= incoming.aspects;
    ctx->targets.update_clear_masks(zarn_depth_stencil_slot);
    if (!ctx->track_renderpasses) {
      ctx->targets.own_pass_usage->zsbuf_clear = (ctx->targets.rp_clears_enabled & zarn_clear_depth_stencil_bits) != 0;
      ctx->targets.own_pass_usage->zsbuf_clear_partial = true;
    }
  }
  if (before != ctx->targets.rp_clears_enabled) ctx->mark_dirty(zarn_dirty::framebuffer_scope);
}

// Must be called with rendering open, since vkCmdClearAttachments is valid only inside a render
// pass or dynamic rendering scope.
void zarn_clear_framebuffer(zarn_context* ctx, uint16_t mask) {
  for (unsigned slot = 0; slot <= zarn_depth_stencil_slot; slot++) {
    if (!(mask & zarn_clear_slot_bits(slot))) continue;
    const std::vector<zarn_clear_record>& list = ctx->targets.fb_clears[slot];
    // The load operation did the first record when it could.
    const size_t first = (ctx->targets.rp_clears_enabled & zarn_clear_slot_bits(slot)) ? 1 : 0;
    for (size_t i = first; i < list.size(); i++) record_explicit(ctx, slot, list[i]);
  }
  // Every pending clear is done now: those of the mask here, the others by the load operations.
  ctx->mark_dirty(ctx->targets.forget_clears());
}

// Performs the slot's pending clears now. Inside a scope they are recorded directly; outside, a
// scope is opened just so that its start performs them, and is closed again. The flag is raised
// only while that scope is being opened.
void zarn_fb_clears_apply(zarn_context* ctx, zarn_resource* res, unsigned slot) {
  if (ctx->targets.fb_clears[slot].empty()) return;
  if (ctx->targets.in_rp) {
    zarn_clear_framebuffer(ctx, zarn_clear_slot_bits(slot));
    return;
  }
  ctx->context_flags |= ZARN_CONTEXT_FLUSHING_CLEARS;
  zarn_batch_begin_rendering(ctx);
  ctx->context_flags &= ~ZARN_CONTEXT_FLUSHING_CLEARS;
  zarn_end_rendering_for_tc(ctx);
  // A scope that could not open leaves nothing to do them later.
  ctx->mark_dirty(ctx->targets.forget_slot_clears(slot));
}

void zarn_fb_clears_apply_resource(zarn_context* ctx, zarn_resource* res) {
  // A slot whose list was already emptied by an earlier visit returns at once, so a resource bound
  // in two slots is not cleared twice.
  for_each_bound_slot(ctx, res, [&](unsigned slot) { zarn_fb_clears_apply(ctx, res, slot); });
}

// Forgets the clears without doing them, whatever their region. The caller must be about to
// replace the resource's contents, or must not need them.
void zarn_fb_clears_discard(zarn_context* ctx, zarn_resource* res) {
  for_each_bound_slot(ctx, res, [&](unsigned slot) { ctx->mark_dirty(ctx->targets.forget_slot_clears(slot)); });
}

zarn_image_layers zarn_image_layers_of(const zarn_resource* res, unsigned level, const pipe_box& box) {
  // A 1D array keeps its layers in the box's rows.
  const bool rows = res->target == PIPE_TEXTURE_1D_ARRAY;
  // The result is an inclusive range: a first layer of 2 and a count of 3 give layers 2 to 4.
  const int first = rows ? box.y : box.z, count = rows ? box.height : box.depth;
  return {level, std::min(first, first + count - 1), std::max(first, first + count - 1)};
}

// For an operation that writes `region`: clears it fully replaces are dropped.
// zarn_fb_clears_apply_region is the counterpart for reads, which must perform them instead.
void zarn_fb_clears_apply_or_discard(zarn_context* ctx, zarn_resource* res, const zarn_image_layers& layers,
                                     const pipe_scissor_state& region, bool discard_only) {
  for_each_slot_at(ctx, res, layers,
                   [&](unsigned slot) { apply_or_discard_slot(ctx, region, discard_only, false, slot); });
}

void zarn_fb_clears_apply_region(zarn_context* ctx, zarn_resource* res, const zarn_image_layers& layers,
                                 const pipe_scissor_state& region) {
  for_each_slot_at(ctx, res, layers, [&](unsigned slot) { apply_or_discard_slot(ctx, region, false, true, slot); });
}

void zarn_fb_clears_apply_conditional(zarn_context* ctx) {
  // Whatever is pending was made under the condition that is about to change: it is done now, under it.
  if (!ctx->targets.clears_enabled) return;
  // With no depth-stencil surface bound, recording such a clear would read the format of a null
  // surface, so the slot is emptied before the loop.
  if (!ctx->targets.fb_state->zsbuf) ctx->mark_dirty(ctx->targets.forget_slot_clears(zarn_depth_stencil_slot));
  for (unsigned slot = 0; slot <= zarn_depth_stencil_slot; slot++)
    if (!ctx->targets.fb_clears[slot].empty()) {
      zarn_fb_clears_apply(ctx, nullptr, slot);
      break;  // opening the scope did them all
    }
}

// Keeps pending clears correct when a slot's surface is viewed in another format. Each colour is
// packed to a texel in the old format and unpacked in the new one. A red value of 1.0 in a 32-bit
// float format is stored as 0x3f800000, so a 32-bit unsigned view must clear to 1065353216.
void zarn_fb_clears_convert_format(zarn_context* ctx, unsigned slot, pipe_format old_format, pipe_format new_format) {
  if (old_format == new_format) return;
  // The bits the old format would have stored are what the new format reads.
  for (zarn_clear_record& record : ctx->targets.fb_clears[slot]) {
    uint8_t texel[16] = {};
    const void* source =
        format_is_pure_integer(old_format) ? static_cast<const void*>(record.color.ui) : record.color.f;
    format_pack_rgba(old_format, texel, source, 1);
    record.color = unpack_color(new_format, texel);
  }
}

// Binds `surface` alone, clears it through the deferred path, and restores the framebuffer.
namespace {

void clear_single_surface(zarn_context* ctx, pipe_surface* surface, bool zs, uint32_t buffers, const color_union& color,
                          double depth, unsigned stencil, unsigned x, unsigned y, unsigned width, unsigned height,
                          bool render_condition_enabled) {
  zarn_context_queries& queries = *ctx->queries;
  zarn_query* condition = queries.render_condition;
  if (!render_condition_enabled && condition) {
    // Order matters: pending clears belong to the condition and are performed while it still
    // holds. Only then is it stopped and its pointer cleared, so that zarn_clear below records an
    // unconditional clear.
    zarn_fb_clears_apply_conditional(ctx);
    zarn_stop_conditional_render(ctx);
    queries.render_condition = nullptr;
  }
  // Holds the current framebuffer state across the switch, so that it can be bound again at the
  // end.
  held_framebuffer saved(ctx->targets.fb_state);
  pipe_framebuffer_state single{};
  single.width = surface->width;
  single.height = surface->height;
  // The layer range is inclusive, hence the added one; a surface of layers 2..5 gives four layers.
  single.layers = surface->u.tex.last_layer - surface->u.tex.first_layer + 1;
  if (zs) {
    single.zsbuf = ref(surface);
  } else {
    single.nr_cbufs = 1;
    single.cbufs[0] = ref(surface);
  }
  zarn_set_framebuffer_state(ctx, single);
  // The far edges are capped at 0xffff because scissor fields are 16 bits wide; a larger sum would
  // wrap to a small value and shrink the clear.
  const pipe_scissor_state scissor{uint16_t(x), uint16_t(y), uint16_t(std::min(x + width, 0xffffu)),
                                   uint16_t(std::min(y + height, 0xffffu))};
  zarn_clear(ctx, buffers, &scissor, color, depth, stencil);
  // The clear is forced out before the old framebuffer returns. Pending clears are kept per slot,
  // so one left waiting would otherwise be applied to whatever surface then occupies the slot.
  ctx->context_flags |= ZARN_CONTEXT_FLUSHING_CLEARS;
  zarn_batch_begin_rendering(ctx);
  ctx->context_flags &= ~ZARN_CONTEXT_FLUSHING_CLEARS;
  zarn_end_rendering_for_tc(ctx);
  zarn_set_framebuffer_state(ctx, *saved);
  if (!render_condition_enabled && condition) queries.render_condition = condition;
}

}  // namespace

void zarn_clear_render_target(pipe_context* pipe, pipe_surface* dst, const color_union& color, unsigned dstx,
                              unsigned dsty, unsigned width, unsigned height, bool render_condition_enabled) {
  zarn_context* ctx = zarn_context_of(pipe);
  clear_single_surface(ctx, dst, false, PIPE_CLEAR_COLOR0, color, 0.0, 0, dstx, dsty, width, height,
                       render_condition_enabled);
}

void zarn_clear_depth_stencil(pipe_context* pipe, pipe_surface* dst, uint32_t clear_flags, double depth,
                              unsigned stencil, unsigned dstx, unsigned dsty, unsigned width, unsigned height,
                              bool render_condition_enabled) {
  zarn_context* ctx = zarn_context_of(pipe);
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  if (dst == fb.zsbuf && dstx + width <= fb.width && dsty + height <= fb.height && render_condition_enabled) {
    const pipe_scissor_state scissor{uint16_t(dstx), uint16_t(dsty), uint16_t(dstx + width), uint16_t(dsty + height)};
    zarn_clear(ctx, clear_flags & PIPE_CLEAR_DEPTHSTENCIL, &scissor, {}, depth, stencil);
    return;
  }
  clear_single_surface(ctx, dst, true, clear_flags & PIPE_CLEAR_DEPTHSTENCIL, {}, depth, stencil, dstx, dsty, width,
                       height, render_condition_enabled);
}

void zarn_clear_texture(pipe_context* pipe, pipe_resource* pres, unsigned level, const pipe_box& box,
                        const void* data) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_resource* res = zarn_resource_of(pres);
  pipe_surface templ{};
  templ.format = pres->format;
  templ.u.tex.level = level;
  templ.u.tex.first_layer = uint16_t(box.z);
  templ.u.tex.last_layer = uint16_t(box.z + std::max(box.depth, 1) - 1);
  // The new surface's reference is adopted, so it is released on every return path.
  const auto surface = ref<pipe_surface>::adopt(ctx->create_surface(ctx, pres, templ));
  if (!surface) return;
  const bool zs = format_is_depth_or_stencil(pres->format);
  color_union color{};
  float depth = 0.0f;
  uint8_t stencil = 0;
  uint32_t buffers = PIPE_CLEAR_COLOR0;
  if (zs) {
    buffers = 0;
    if (format_has_depth(pres->format)) {
      format_unpack_z_float(pres->format, &depth, data, 1);
      buffers |= PIPE_CLEAR_DEPTH;
    }
    if (format_has_stencil(pres->format)) {
      format_unpack_s_8uint(pres->format, &stencil, data, 1);
      buffers |= PIPE_CLEAR_STENCIL;
    }
  } else {
    color = unpack_color(pres->format, data);
  }
  // Outside the level nothing is cleared.
  const int level_width = std::max<int>(pres->width0 >> level, 1);
  const int level_height = pres->target == PIPE_TEXTURE_1D_ARRAY ? 1 : std::max<int>(pres->height0 >> level, 1);
  // Clamping the near edge first and the far edge against it keeps the rectangle ordered and
  // inside the level. On a level 64 wide, x = -8 with width 24 gives 0..16, and a box wholly to
  // the right gives 64..64, which is skipped.
  const int x0 = std::clamp(box.x, 0, level_width), y0 = std::clamp(box.y, 0, level_height);
  const int x1 = std::clamp(box.x + box.width, x0, level_width), y1 = std::clamp(box.y + box.height, y0, level_height);
  if (x1 > x0 && y1 > y0)
    clear_single_surface(ctx, surface.get(), zs, buffers, color, depth, stencil, unsigned(x0), unsigned(y0),
                         unsigned(x1 - x0), unsigned(y1 - y0), true);
  zarn_batch_use_resource(ctx, res, true);
}

void zarn_clear_buffer(pipe_context* pipe, pipe_resource* pres, uint32_t offset, uint32_t size, const void* clear_value,
                       unsigned clear_value_size) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  zarn_resource* res = zarn_resource_of(pres);
  const auto* pattern = static_cast<const uint8_t*>(clear_value);
  // A pattern that repeats a shorter one is that shorter one.
  unsigned unit = clear_value_size;
  // Candidates are powers of two below the full size, tried shortest first, and must divide it. A
  // 12-byte value made of three equal words shrinks to 4, and to 1 if all its bytes are equal.
  for (unsigned candidate = 1; candidate < clear_value_size; candidate *= 2)
    if (clear_value_size % candidate == 0) {
      bool repeats = true;
      for (unsigned i = candidate; i < clear_value_size && repeats; i++) repeats = pattern[i] == pattern[i % candidate];
      if (repeats) {
        unit = candidate;
        break;
      }
    }
  // vkCmdFillBuffer repeats a 32-bit word and needs an offset and size that are multiples of 4.
  // The unit must therefore divide 4; 1, 2 and 4 pass, while 3 goes to the mapped path.
  if (offset % 4 == 0 && size % 4 == 0 && unit <= 4 && 4 % unit == 0) {
    uint32_t word = 0;
    // The word is built byte by byte in memory order, so the result does not depend on endianness:
    // a pattern of AB CD becomes AB CD AB CD.
    for (unsigned i = 0; i < 4; i++) reinterpret_cast<uint8_t*>(&word)[i] = pattern[i % unit];
    // Fill commands are not allowed inside a render pass, so any open one ends first, and the
    // barrier comes before the write.
    zarn_end_render_pass_if_open(ctx);
    zarn_buffer_transfer_dst_barrier(ctx, res, offset, size);
    VkCommandBuffer cmdbuf = zarn_pick_barrier_cmdbuf(ctx, nullptr, res);
    zarn_batch_use_resource(ctx, res, true);
    VK_CALL(screen->vk, vkCmdFillBuffer)(cmdbuf, res->obj->buffer, offset, size, word);
    return;
  }
  pipe_transfer* transfer = nullptr;
  const pipe_box box{int32_t(offset), 0, 0, int32_t(size), 1, 1};
  // The range can be mapped with its old contents discarded because the copies below overwrite
  // every byte of it.
  auto* map =
      static_cast<uint8_t*>(ctx->buffer_map(ctx, pres, 0, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE, box, &transfer));
  if (!map) return;
  uint32_t written = 0;
  for (; written + clear_value_size <= size; written += clear_value_size)
    std::memcpy(map + written, pattern, clear_value_size);
  // Writes the tail when the size is not a multiple of the pattern. For 20 bytes and an 8-byte
  // pattern, the loop writes 16 and this copies the first 4 bytes of the pattern.
  std::memcpy(map + written, pattern, size - written);
  ctx->buffer_unmap(ctx, transfer);
}

}  // namespace brelind
