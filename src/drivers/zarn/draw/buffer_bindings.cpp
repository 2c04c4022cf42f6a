// Bindings without descriptors: vertex buffers, stream-output targets and compute's global buffers, with the small
// setters that store a value for the next draw.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/memory/transfer.h"
#include "drivers/zarn/render/framebuffer.h"
#include "drivers/zarn/screen/screen.h"
#include "pipe/interface/flags.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

zarn_screen* screen_of(const zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

// Extra entries that set_global_binding keeps past the highest slot asked for.
constexpr size_t global_binding_headroom = 8;

// A buffer can sit in several vertex slots at once: vb_bind_mask has one bit per slot and
// vertex_count counts them. With slots 0 and 2 bound (mask 0b101, count 2), unbinding slot 0
// leaves 0b100 and count 1, so the vertex stage and access bits stay. Only unbinding slot 2 as
// well takes the count to zero and clears them.
void unbind_vertex_buffer(zarn_context* ctx, zarn_resource* res, unsigned slot) {
  res->vb_bind_mask &= ~bit(slot);
  if (!--res->vertex_count) {
    res->bound_stages &= ~VK_PIPELINE_STAGE_VERTEX_INPUT_BIT;
    res->bound_access[ZARN_SIDE_GRAPHICS] &= ~VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT;
  }
  zarn_drop_binding(ctx, res, ZARN_SIDE_GRAPHICS);
}

// The counters are settled before clear_slot because `bound` refers into the slot itself, and the
// resource has to be read while the slot still holds it. Empty slots and user buffers skip the
// counters, since neither was counted when it was set.
void clear_vertex_slot(zarn_context* ctx, unsigned slot) {
  const pipe_vertex_buffer& bound = ctx->vertex_input.buffers[slot];
  if (!bound.is_user_buffer && bound.buffer.resource)
    unbind_vertex_buffer(ctx, zarn_resource_of(bound.buffer.resource.get()), slot);
  ctx->vertex_input.clear_slot(slot);
}

// Settles the buffer's counters but leaves the slot alone. Callers reset the slot afterwards, in
// that order, because the slot's reference may be the last one keeping the target alive.
void unbind_stream_output(zarn_context* ctx, zarn_so_target* target) {
  if (!target || !target->base.buffer) return;
  zarn_resource* res = zarn_resource_of(target->base.buffer.get());
  res->so_bind_count--;
  zarn_drop_binding(ctx, res, ZARN_SIDE_GRAPHICS);
}

}  // namespace

// Replaces the whole set: entries beyond zarn_max_vertex_buffers are ignored, and old slots at or
// past the new count are cleared. For example, with four slots in use and two entries passed, the
// second null, mask goes from 0b11 to 0b01 and slots 2 and 3 are emptied. A buffer offset beyond
// the end is clamped to width0, which gives an empty valid range.
void zarn_set_vertex_buffers(pipe_context* pctx, std::span<const pipe_vertex_buffer> buffers) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_screen* screen = screen_of(ctx);
  zarn_vertex_input_record& input = ctx->vertex_input;
  const unsigned count = unsigned(std::min<size_t>(buffers.size(), zarn_max_vertex_buffers));
  uint32_t mask = zarn_slot_range(0, count);
  // Taken before any slot is touched, so the clearing loop at the end covers the previous set
  // whatever the first loop does to the record.
  const unsigned old_end = input.slot_count();

  for (unsigned slot = 0; slot < count; ++slot) {
    // The old binding goes first even when the same buffer comes back. Its vertex_count may then
    // pass through zero and lose the stage and access bits, which is why they are set again below
    // for each buffer bound.
    clear_vertex_slot(ctx, slot);
    const pipe_vertex_buffer& entry = buffers[slot];
    zarn_resource* res =
        !entry.is_user_buffer && entry.buffer.resource ? zarn_resource_of(entry.buffer.resource.get()) : nullptr;
    if (!res) {
      mask &= ~bit(slot);
      continue;
    }
    input.fill_slot(slot, entry);
    // Draws may read any vertex from the offset on: a later write there waits for them, as for a copy's source.
    zarn_resource_extend_valid_range(res, std::min(entry.buffer_offset, res->width0), res->width0);
    res->vb_bind_mask |= bit(slot);
    res->vertex_count++;
    res->bind_count[ZARN_SIDE_GRAPHICS]++;
    res->bound_stages |= VK_PIPELINE_STAGE_VERTEX_INPUT_BIT;
    res->bound_access[ZARN_SIDE_GRAPHICS] |= VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT;
    screen->buffer_barrier(ctx, res, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT);
    zarn_batch_use_resource(ctx, res, false);
    res->obj->unordered_read = false;
  }
  for (unsigned slot = count; slot < old_end; ++slot) clear_vertex_slot(ctx, slot);

  const bool eds = screen->info.have_EXT_extended_dynamic_state;
  const bool vertex_input = screen->info.have_EXT_vertex_input_dynamic_state;
  const zarn_dirty slots_changed = input.set_enabled_slots(mask);
  // With dynamic vertex input no slot change is marked here. With extended dynamic state only what
  // set_enabled_slots reports is marked. With neither, Vulkan bakes the strides into the pipeline,
  // so a rebind of the same slots can still need a different one and the slots are marked every
  // time.
  if (!vertex_input) ctx->mark_dirty(eds ? slots_changed : zarn_dirty::vertex_buffer_slots);
  // Follows count rather than mask, so a set made up only of null entries still passes true.
  ctx->set_dirty(zarn_dirty::vertex_buffer_contents, count != 0);
  ctx->gfx_pipeline_state.vertex_buffers_enabled_mask = mask;  // the pipeline key's copy
}

// Returns null if either allocation fails; the unique_ptr frees the half-built target in the
// second case. On success the caller receives the single reference set up here.
stream_output_target* zarn_create_stream_output_target(pipe_context* pctx, pipe_resource* pres, uint32_t offset,
                                                       uint32_t size) {
  auto target = std::unique_ptr<zarn_so_target>(new (std::nothrow) zarn_so_target);
  if (!target) return nullptr;
  target->counter_buffer = zarn_create_buffer(pctx->screen, sizeof(uint32_t), PIPE_BIND_STREAM_OUTPUT);
  if (!target->counter_buffer) return nullptr;
  target->base.reference.reset(1);
  target->base.buffer = ref(pres);
  target->base.context = pctx;
  target->base.buffer_offset = offset;
  target->base.buffer_size = size;
  target->base.vertex_stride = 0;
  zarn_resource_of(pres)->so_valid = true;
  return &target.release()->base;
}

// Gives 0 without mapping when the counter is not valid, and also when the map fails, so callers
// cannot tell these from a count of zero. The value is copied out before the unmap, which ends the
// pointer's life.
uint32_t zarn_stream_output_target_offset(pipe_context* pctx, stream_output_target* ptarget) {
  zarn_so_target* target = zarn_so_target_of(ptarget);
  if (!target->counter_buffer_valid) return 0;
  uint32_t written = 0;
  pipe_transfer* transfer = nullptr;
  const void* counter =
      zarn_buffer_map(pctx, target->counter_buffer.get(), 0, PIPE_MAP_READ, box_1d(0, sizeof written), &transfer);
  if (!counter) return 0;
  std::memcpy(&written, counter, sizeof written);
  zarn_buffer_unmap(pctx, transfer);
  return written;
}

void zarn_stream_output_target_destroy(pipe_context*, stream_output_target* ptarget) {
  std::unique_ptr<zarn_so_target>(zarn_so_target_of(ptarget)).reset();
}

void zarn_set_stream_output_targets(pipe_context* pctx, std::span<stream_output_target* const> targets,
                                    std::span<const uint32_t> offsets, vorl_prim) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_context_descriptors& di = *ctx->di;
  const unsigned count = unsigned(std::min<size_t>(targets.size(), zarn_max_stream_outputs));
  if (!count) {
    for (unsigned i = 0; i < di.num_so_targets; ++i) {
      unbind_stream_output(ctx, di.so_targets[i].get());
      di.so_targets[i].reset();
    }
    di.num_so_targets = 0;
    return;
  }
  // Only the first offset is looked at, and it decides for every target in the call. When it is
  // not the append value, each target's counter is invalidated, so
  // zarn_stream_output_target_offset reports 0 for it.
  const bool resume = !offsets.empty() && offsets[0] == PIPE_STREAM_OUTPUT_APPEND;
  for (unsigned i = 0; i < count; ++i) {
    zarn_so_target* target = targets[i] ? zarn_so_target_of(targets[i]) : nullptr;
    // The target this slot held gives up its binding, whether or not it comes back.
    unbind_stream_output(ctx, di.so_targets[i].get());
    di.so_targets[i].reset(target);
    if (!target) continue;
    if (!resume) target->counter_buffer_valid = false;
    zarn_resource* res = zarn_resource_of(target->base.buffer.get());
    res->so_bind_count++;
    res->bind_count[ZARN_SIDE_GRAPHICS]++;
  }
  for (unsigned i = count; i < di.num_so_targets; ++i) {
    unbind_stream_output(ctx, di.so_targets[i].get());
    di.so_targets[i].reset();
  }
  di.num_so_targets = count;
  ctx->mark_dirty(zarn_dirty::stream_output_targets);
}

// Binds a slot only where both spans have an entry and the resource is not null; other slots in
// the range are emptied. Passing three resources and no handles therefore unbinds three slots.
void zarn_set_global_binding(pipe_context* pctx, unsigned first, std::span<pipe_resource* const> resources,
                             std::span<uint32_t* const> handles) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_screen* screen = screen_of(ctx);
  std::vector<ref<pipe_resource>>& globals = ctx->di_global_bindings;
  const size_t count = std::max(resources.size(), handles.size());
  // With first 4 and two resources this asks for 4 + 2 + 8 = 14 entries. The vector only grows
  // here, and it does so before the loop takes references into it.
  const size_t wanted = first + count + global_binding_headroom;
  if (globals.size() < wanted) globals.resize(wanted);
  for (size_t i = 0; i < count; ++i) {
    ref<pipe_resource>& slot = globals[first + i];
    pipe_resource* pres = i < resources.size() && i < handles.size() ? resources[i] : nullptr;
    if (!pres) {
      if (slot) {
        // The batch takes its reference before the slot gives up its own, so emptying the slot
        // cannot free a buffer that recorded work still uses.
        zarn_batch_reference_resource(ctx, zarn_resource_of(slot.get()));
        slot.reset();
      }
      continue;
    }
    zarn_resource* res = zarn_resource_of(pres);
    // A shader holding an address can reach any byte of the buffer, so the whole of it counts as
    // valid.
    zarn_resource_extend_valid_range(res, 0, res->width0);
    slot.reset(pres);
    // The handle holds an offset into the buffer and leaves as the address of that byte.
    const uint64_t address = zarn_resource_get_address(screen, res) + *handles[i];
    // Eight bytes are written through a uint32_t pointer, so each handle must point at 64 bits of
    // storage. A buffer at 0x10000 with offset 16 comes back as 0x10010.
    std::memcpy(handles[i], &address, sizeof address);
    zarn_batch_use_resource(ctx, res, true);
    res->obj->unordered_read = res->obj->unordered_write = res->obj->unsync_access = false;
    screen->buffer_barrier(ctx, res, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                           VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
  }
}

void zarn_set_blend_color(pipe_context* pctx, const pipe_blend_color& color) {
  zarn_context* ctx = zarn_context_of(pctx);
  ctx->mark_dirty(ctx->fixed.set_blend_color(color));
}

void zarn_set_tess_state(pipe_context* pctx, std::span<const float, 4> outer, std::span<const float, 2> inner) {
  zarn_context* ctx = zarn_context_of(pctx);
  std::copy(outer.begin(), outer.end(), ctx->default_outer_level);
  std::copy(inner.begin(), inner.end(), ctx->default_inner_level);
}

// An empty span or a null pointer turns custom locations off; the stored ones stay as they were.
// The enabled state is updated last, once the flag and the locations are both in place.
void zarn_set_sample_locations(pipe_context* pctx, std::span<const uint8_t> locations) {
  zarn_context* ctx = zarn_context_of(pctx);
  const bool given = !locations.empty() && locations.data();
  ctx->fixed.sample_locations_given = given;
  if (given) ctx->fixed.set_sample_locations(locations);
  zarn_update_sample_locations_enabled(ctx);
}

// robust_ctx_count is the number of the screen's contexts that have a reset callback, so it moves
// only when one appears or goes away. Swapping one callback for another leaves it alone, and a
// struct with a null reset function counts as none.
void zarn_set_device_reset_callback(pipe_context* pctx, const pipe_device_reset_callback* callback) {
  zarn_context* ctx = zarn_context_of(pctx);
  zarn_screen* screen = screen_of(ctx);
  const bool had = ctx->reset.reset != nullptr;
  ctx->reset = callback ? *callback : pipe_device_reset_callback{};
  const bool has = ctx->reset.reset != nullptr;
  if (has && !had) screen->robust_ctx_count.fetch_add(1);
  if (had && !has) screen->robust_ctx_count.fetch_sub(1);
}

// Needs ctx->screen set and its device info filled in, since the support check below reads them.
void zarn_context_bindings_init(zarn_context* ctx) {
  ctx->create_sampler_view = zarn_create_sampler_view;
  ctx->sampler_view_destroy = zarn_sampler_view_destroy;
  ctx->create_sampler_state = zarn_create_sampler_state;
  ctx->bind_sampler_states = zarn_bind_sampler_states;
  ctx->delete_sampler_state = zarn_delete_sampler_state;
  ctx->set_constant_buffer = zarn_set_constant_buffer;
  ctx->set_shader_buffers = zarn_set_shader_buffers;
  ctx->set_sampler_views = zarn_set_sampler_views;
  ctx->set_shader_images = zarn_set_shader_images;
  ctx->set_vertex_buffers = zarn_set_vertex_buffers;
  ctx->create_stream_output_target = zarn_create_stream_output_target;
  ctx->stream_output_target_destroy = zarn_stream_output_target_destroy;
  ctx->stream_output_target_offset = zarn_stream_output_target_offset;
  ctx->set_stream_output_targets = zarn_set_stream_output_targets;
  // Global bindings reach shaders as buffer addresses.
  if (screen_of(ctx)->info.have_KHR_buffer_device_address) ctx->set_global_binding = zarn_set_global_binding;
  ctx->set_blend_color = zarn_set_blend_color;
  ctx->set_tess_state = zarn_set_tess_state;
  ctx->set_sample_locations = zarn_set_sample_locations;
  ctx->set_device_reset_callback = zarn_set_device_reset_callback;
}

}  // namespace brelind
