// The context's flushes and batch switches, its pending memory barriers and the setters that only store a value.
#include <algorithm>
#include <bit>
#include <cstring>

#include "drivers/zarn/batch/fence.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/draw/state_objects.h"
#include "drivers/zarn/memory/barriers.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/memory/sparse.h"
#include "drivers/zarn/present/kopper.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/query/query.h"
#include "drivers/zarn/render/blit.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"
#include "pipe/auxiliary/simple_shaders.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/auxiliary/threaded_context/wrapper.h"
#include "pipe/interface/fence.h"
#include "pipe/interface/flags.h"
#include "util/threads/thread_scheduler.h"

namespace brelind {

namespace {

// Drives a context from one command batch to the next and keeps the recorded Vulkan state
// consistent across the switch. A flush records pending clears, readies an image for presentation,
// ends the batch, and marks as dirty what the new command buffer lacks. The fence it returns names
// the ended batch, the still open one if deferred, or the last one if nothing was recorded.
// Barrier requests gather as bits until a draw or dispatch emits them, outside a render pass where
// Vulkan requires it. Setters store state and mark it dirty, so the next draw picks it up.
zarn_screen* screen_of(zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

}  // namespace

// Prepares the next draw and dispatch to emit their state in full, as a new command buffer has
// none. Besides choosing slot 1 of the entry points, it rebuilds the set of dynamic states that
// this device can take.
void zarn_emit_all_state_next(zarn_context* ctx) {
  // The context's own variants; an operation installed in their place stays.
  if (ctx->pipe_context::draw_vbo == ctx->draw_vbo[0] && ctx->draw_vbo[1])
    ctx->pipe_context::draw_vbo = ctx->draw_vbo[1];
  if (ctx->pipe_context::draw_vertex_state == ctx->draw_state[0] && ctx->draw_state[1])
    ctx->pipe_context::draw_vertex_state = ctx->draw_state[1];
  if (ctx->pipe_context::launch_grid == ctx->launch_grid[0] && ctx->launch_grid[1])
    ctx->pipe_context::launch_grid = ctx->launch_grid[1];
  ctx->draw_variant = 1;
  ctx->grid_variant = 1;
  zarn_screen* screen = screen_of(ctx);
  if (screen->optimal_keys) ctx->mark_dirty(zarn_dirty::half_lod_magnification);  // pushed per command buffer
  // Without the extension there are no such dynamic states to mark, and the variant switch above
  // is enough.
  if (!screen->info.have_EXT_extended_dynamic_state3) return;
  const auto& features = screen->info.EXT_extended_dynamic_state3_feats;
  // The set starts from what the screen supports and loses the states whose feature is missing.
  // With full support but no alpha-to-one feature, for example, ds3_states is marked without
  // ds3_alpha_to_one.
  zarn_dirty states = screen->have_full_ds3 ? zarn_dirty::ds3_states : zarn_dirty::ds3_rasterizer_states;
  if (!features.extendedDynamicState3AlphaToOneEnable) states &= ~zarn_dirty::ds3_alpha_to_one;
  if (!features.extendedDynamicState3LineStippleEnable) states &= ~zarn_dirty::ds3_line_stipple_enable;
  if (screen->driver_workarounds.no_linestipple) states &= ~zarn_dirty::ds3_line_stipple;
  // Cleared first, so that a bit left out of the reduced set cannot survive from an earlier mark.
  ctx->clear_dirty(zarn_dirty::ds3_states);
  ctx->mark_dirty(states);
}

namespace {

// Pending clears are recorded before the batch ends, against barriers that make their attachments drawable.
void record_pending_clears(zarn_context* ctx) {
  // Needs an open batch and a framebuffer. The barriers come first, while the attachments are not
  // yet being rendered to; beginning rendering then carries out the clears.
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  const uint16_t fbfetch = ctx->targets.fbfetch_outputs;
  if (fbfetch) {
    ctx->mark_dirty(zarn_dirty::framebuffer_scope);
    ctx->targets.fbfetch_outputs = 0;  // the clears are recorded without framebuffer fetch
  }
  if (fb.zsbuf) zarn_blit_barriers(ctx, nullptr, zarn_resource_of(fb.zsbuf->texture.get()), false);
  for (unsigned i = 0; i < fb.nr_cbufs; i++)
    if (fb.cbufs[i]) zarn_blit_barriers(ctx, nullptr, zarn_resource_of(fb.cbufs[i]->texture.get()), false);
  ctx->context_flags |= ZARN_CONTEXT_FLUSHING_CLEARS;
  zarn_batch_begin_rendering(ctx);
  ctx->context_flags &= ~ZARN_CONTEXT_FLUSHING_CLEARS;
  // The fetch outputs come back for the draws that follow. The scope is marked again, because the
  // one just begun was set up without them.
  ctx->targets.fbfetch_outputs = fbfetch;
  ctx->mark_dirty_if(zarn_dirty::framebuffer_scope, fbfetch != 0);
}

// At the end of a frame the image to present goes to the presentation layout.
void prepare_present(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  // Taking the reference out of the context means that a second end of frame without a new image
  // does nothing.
  const ref<pipe_resource> present = std::exchange(ctx->needs_present, nullptr);
  if (!present) return;
  zarn_resource* res = zarn_resource_of(present.get());
  // An image without a swapchain, or one with no acquired index, has nothing to present.
  if (res->swapchain && res->obj->dt_index != zarn_no_dt_index) {
    // A layout transition of this kind must be recorded outside a render pass.
    zarn_end_render_pass_if_open(ctx);
    kopper_refresh_front_copy(ctx, res);
    // No access mask and the last stage are used, because nothing later in the command buffer
    // reads the image; presentation is ordered by a semaphore instead.
    screen->image_barrier(ctx, res, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  }
}

// The three flags cover separate recordings, so a batch can need a submit although has_work is
// false.
bool batch_has_work(const zarn_batch_state* bs) {
  return bs->has_work || bs->has_reordered_work || bs->has_unsync_work;
}

// A binary semaphore that a sync file can be exported from, or none.
VkSemaphore create_exportable_semaphore(zarn_screen* screen) {
  // The handle type has to be given when the semaphore is created, which is why the export info
  // hangs on pNext.
  const VkExportSemaphoreCreateInfo exportable{.sType = VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO,
                                               .handleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT};
  const VkSemaphoreCreateInfo create{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, .pNext = &exportable};
  VkSemaphore semaphore = VK_NULL_HANDLE;
  const VkResult result = VK_CALL(screen->vk, vkCreateSemaphore)(screen->dev, &create, nullptr, &semaphore);
  if (result == VK_SUCCESS) return semaphore;
  // Loss of the device concerns the whole screen and is passed on there; other errors are just
  // logged. In both cases the caller gets a null handle.
  if (result == VK_ERROR_DEVICE_LOST) zarn_screen_handle_device_lost(screen);
  zarn_log_vk_failure("vkCreateSemaphore", result);
  return VK_NULL_HANDLE;
}

}  // namespace

// Ends the open batch, which must exist, and starts another. Rendering is closed first, then the
// batch is ended, and state is marked dirty only after the new command buffer is there. With sync
// and a submit thread, the call waits until that thread is done with the old batch.
void zarn_flush_batch(zarn_context* ctx, bool sync) {
  zarn_screen* screen = screen_of(ctx);
  // Clears that are still pending take effect when rendering begins, so it is begun here even if
  // no draw follows; otherwise they would miss this batch.
  if (ctx->targets.clears_enabled) zarn_batch_begin_rendering(ctx);
  zarn_end_rendering(ctx);
  ctx->unsync_fence.wait();
  ctx->flush_fence.reset();
  // zarn_start_batch replaces ctx->bs, so the old batch is kept for the wait and the loss test.
  zarn_batch_state* ended = ctx->bs;
  zarn_end_batch(ctx);
  // The batch that a deferred fence was waiting on has ended, so it needs no further flush.
  ctx->deferred_fence = nullptr;
  if (sync && screen->submit_thread) ended->flush_completed.wait();
  if (ended->device_lost) ctx->is_device_lost = true;  // the submission has called the reset callback
  // After a loss the application goes on calling: its work is recorded into batches that are never submitted.
  zarn_start_batch(ctx);
  // Starting may leave no batch. The steps that touch a command buffer are then skipped, but
  // flush_fence is still signalled below.
  if (ctx->bs) {
    ctx->draws_in_batch = 0;
    // A new command buffer has no transform-feedback buffers bound: capture resumes from the counters into the
    // targets bound again.
    if (screen->info.have_EXT_transform_feedback && ctx->di && ctx->di->num_so_targets)
      ctx->mark_dirty(zarn_dirty::stream_output_targets);
    zarn_emit_all_state_next(ctx);
    // After running short of memory, the context lets the submit thread and then the GPU finish
    // the last batch, so that the reset can give back what the batches held.
    if (ctx->oom_stall && ctx->last_batch_state) {
      if (screen->submit_thread) ctx->last_batch_state->flush_completed.wait();
      zarn_screen_timeline_wait(screen, uint32_t(ctx->last_batch_state->fence.batch_id), UINT64_MAX);
      zarn_batch_reset_all(ctx);
    }
    ctx->oom_flush = false;
    ctx->oom_stall = false;
    if (ctx->gfx_pipeline_state.sample_locations_enabled) ctx->mark_dirty(zarn_dirty::sample_locations);
    // Dynamic state does not carry over between command buffers, so both get a value at once. The
    // main one takes the current patch size, the reordered one a fixed 1.
    if (screen->info.EXT_extended_dynamic_state2_feats.extendedDynamicState2PatchControlPoints) {
      VK_CALL(screen->vk, vkCmdSetPatchControlPointsEXT)(ctx->bs->main_cmdbuf, ctx->patch_vertices);
      VK_CALL(screen->vk, vkCmdSetPatchControlPointsEXT)(ctx->bs->reordered_cmdbuf, 1);
    }
    zarn_update_feedback_loop_dynamic_state(ctx);
    if (screen->info.have_EXT_color_write_enable) zarn_set_color_write_enables(ctx);
    ctx->mark_dirty(zarn_dirty::new_batch | zarn_dirty::framebuffer);
    if (ctx->di)
      ctx->mark_dirty(zarn_dirty::bindless_residency);  // a new batch holds the resident handles' resources again
    if (ctx->targets.own_pass_usage) zarn_reset_pass_usage(*ctx->targets.own_pass_usage);
  }
  // Comes last, so that whoever waits on the fence finds ctx->bs already switched.
  ctx->flush_fence.signal();
}

// Submits the open batch or defers it, then fills a fence. With work recorded, a deferred flush
// with out leaves the batch open and links fence and context, while a plain flush without out
// submits and returns. With no work, the last batch stands in. A request for an exportable fence
// overrides deferral.
void zarn_flush(pipe_context* pipe, fence_handle** out, uint32_t flags) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  const bool deferred = flags & PIPE_FLUSH_DEFERRED;
  zarn_batch_state* bs = ctx->bs;
  VkSemaphore semaphore = VK_NULL_HANDLE;
  bool deferred_fence = false;

  // A deferred flush keeps the clears pending, since the batch stays open and later draws can
  // still begin rendering with them.
  if (bs && !deferred && ctx->targets.clears_enabled) record_pending_clears(ctx);
  if (flags & PIPE_FLUSH_END_OF_FRAME) {
    // Relaxed order is enough for a counter that publishes no other data.
    screen->frame_count.fetch_add(1, std::memory_order_relaxed);
    // Must come before the batch ends, because the transition is recorded into it.
    if (bs) prepare_present(ctx);
  }

  // The threaded context hands in the fence that it made for this flush; another is made before any semaphore, so
  // that a semaphore that a batch signals always has a fence to own it.
  const bool recorded = flags & TC_FLUSH_RECORDED;
  ref<zarn_tc_fence> fresh = out && !recorded ? zarn_tc_fence_create(screen) : nullptr;
  if (bs && (flags & PIPE_FLUSH_FENCE_FD)) {
    if (out && (recorded || fresh)) semaphore = create_exportable_semaphore(screen);
    if (semaphore) {
      bs->signal_semaphore = semaphore;
      // Ensures that the semaphore's signal is submitted even if nothing else was recorded; an
      // unsubmitted signal could not be exported.
      bs->has_work = true;
    }
    zarn_flush_batch(ctx, true);
  } else if (bs && batch_has_work(bs)) {
    // Only a caller that receives a fence can ask for the deferred flush later. Otherwise the
    // batch goes out now, and bs keeps pointing to it for the fence below.
    if (!deferred || !out) {
      zarn_flush_batch(ctx, true);
      if (!out) return;
    } else {
      deferred_fence = true;  // the batch stays open; the fence names it
    }
  } else {
    // May be null before the first flush; the fence then gets no batch and is made ready at once.
    bs = ctx->last_batch_state;
    if (!deferred && bs) {
      if (screen->submit_thread) bs->flush_completed.wait();
      if (bs->device_lost) zarn_report_device_lost_once(ctx);
    }
    // No batch is switched on this path, yet a threaded context that is not tracking render passes
    // still has to hear of the flush.
    if (ctx->tc && !ctx->track_renderpasses) tc_notify_driver_flush(ctx->tc);
    if (!out && deferred) return;
  }

  if (out) {
    // A recorded flush already has its fence in out, and that object is filled in place because
    // others may hold it. A fresh fence replaces what out held.
    zarn_tc_fence* fence = zarn_tc_fence_of(*out);
    if (!recorded) {
      // When no fence could be made, out keeps its old value; the flush itself has already been
      // done.
      if (!fresh) return;
      // The plain pointer is taken before the move empties fresh; the reference passed on to out
      // keeps the fence alive.
      fence = fresh.get();
      store_driver_fence(out, std::move(fresh));
    }
    fence->semaphore = semaphore;
    if (bs) {
      zarn_tc_fence_attach(fence, bs);
      // The batch holds a reference too, so the semaphore's owner lasts even if the caller drops
      // the fence early.
      if (semaphore) bs->fences.emplace_back(fence);
      // The link runs both ways: the fence learns which context to flush, and the context which
      // batch is awaited. zarn_flush_batch clears the context's side.
      if (deferred_fence) {
        fence->deferred_ctx = ctx;
        ctx->deferred_fence = bs;
      }
    }
    // Signalled after the fields are set, so that a thread waiting for readiness finds the
    // semaphore, the batch and the deferred context in place.
    if (!bs || recorded) fence->ready.signal();
  }

  // bs is the ended batch or the last one here. A deferred batch must not be waited for, as it has
  // not been handed to the submit thread.
  if (!(flags & (PIPE_FLUSH_DEFERRED | PIPE_FLUSH_ASYNC)) && bs && screen->submit_thread) bs->flush_completed.wait();
}

// The flush passes no fence, so it submits and returns early. Waiting on the last batch comes
// after it, and also applies when the open batch was empty, because older work may still run.
void zarn_flush_and_wait_idle(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  if (ctx->bs && batch_has_work(ctx->bs)) zarn_flush(ctx, nullptr, PIPE_FLUSH_HINT_FINISH);
  if (zarn_batch_state* last = ctx->last_batch_state) {
    if (screen->submit_thread) last->flush_completed.wait();
    zarn_screen_timeline_wait(screen, uint32_t(last->fence.batch_id), UINT64_MAX);
    zarn_batch_reset_all(ctx);
  }
}

// Pending barriers: a later call adds to what earlier ones left, and what a dispatch cannot serve waits for a draw.
void zarn_memory_barrier(pipe_context* pipe, uint32_t flags) {
  zarn_context* ctx = zarn_context_of(pipe);
  // No barrier is recorded for these two bits, so they never become pending.
  flags &= ~uint32_t(PIPE_BARRIER_UPDATE | PIPE_BARRIER_MAPPED_BUFFER);
  ctx->memory_barrier |= flags;
}

namespace {

constexpr VkPipelineStageFlags graphics_shader_stages =
    VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_TESSELLATION_CONTROL_SHADER_BIT |
    VK_PIPELINE_STAGE_TESSELLATION_EVALUATION_SHADER_BIT | VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT |
    VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;

// The bits that a dispatch has no use for. It leaves them set, so that the draw after it still
// gets their barriers.
constexpr uint32_t graphics_only_barriers =
    PIPE_BARRIER_VERTEX_BUFFER | PIPE_BARRIER_INDEX_BUFFER | PIPE_BARRIER_FRAMEBUFFER | PIPE_BARRIER_STREAMOUT_BUFFER;

// A row joins request bits to one barrier. If several of its flags are pending, a single barrier
// covers them.
struct memory_barrier_row {
  uint32_t flags;
  bool graphics_only;
  VkAccessFlags src_access, dst_access;
  VkPipelineStageFlags src_stages, dst_stages;  // 0: the shader stages of the last and the next work
};

// The first row shows the zero stages at work: between a dispatch and a draw it becomes compute
// writes before graphics-shader reads, and between two dispatches compute to compute.
constexpr memory_barrier_row memory_barrier_rows[] = {
    {PIPE_BARRIER_SHADER_BUFFER | PIPE_BARRIER_TEXTURE | PIPE_BARRIER_IMAGE, false, VK_ACCESS_SHADER_WRITE_BIT,
     VK_ACCESS_SHADER_READ_BIT, 0, 0},
    {PIPE_BARRIER_CONSTANT_BUFFER, false, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_UNIFORM_READ_BIT, 0, 0},
    {PIPE_BARRIER_INDIRECT_BUFFER, false, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_INDIRECT_COMMAND_READ_BIT, 0,
     VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT},
    {PIPE_BARRIER_VERTEX_BUFFER, true, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT,
     graphics_shader_stages, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT},
    {PIPE_BARRIER_INDEX_BUFFER, true, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_INDEX_READ_BIT, graphics_shader_stages,
     VK_PIPELINE_STAGE_VERTEX_INPUT_BIT},
    {PIPE_BARRIER_STREAMOUT_BUFFER, true, VK_ACCESS_SHADER_READ_BIT,
     VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT | VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT,
     VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_TESSELLATION_EVALUATION_SHADER_BIT |
         VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT,
     VK_PIPELINE_STAGE_TRANSFORM_FEEDBACK_BIT_EXT},
};

}  // namespace

// Emits the pending barriers ahead of a draw or dispatch and needs an open batch. If index-buffer
// and image bits are pending, a dispatch emits the image row and keeps the index bit, while a draw
// emits both and clears the mask.
void zarn_flush_memory_barrier(zarn_context* ctx, bool is_compute) {
  zarn_screen* screen = screen_of(ctx);
  // The writes to wait for came from whatever ran last, so the source depends on the previous work
  // and not on is_compute.
  const VkPipelineStageFlags src_shaders =
      ctx->is_dirty(zarn_dirty::last_was_compute) ? VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT : graphics_shader_stages;
  const VkPipelineStageFlags dst_shaders = is_compute ? VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT : graphics_shader_stages;
  for (const memory_barrier_row& row : memory_barrier_rows) {
    if (!(ctx->memory_barrier & row.flags) || (is_compute && row.graphics_only)) continue;
    // A pipeline barrier inside rendering must match a self-dependency of the pass, which these are not.
    zarn_end_render_pass_if_open(ctx);
    const VkMemoryBarrier barrier{
        .sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER, .srcAccessMask = row.src_access, .dstAccessMask = row.dst_access};
    VK_CALL(screen->vk, vkCmdPipelineBarrier)(ctx->bs->main_cmdbuf, row.src_stages ? row.src_stages : src_shaders,
                                              row.dst_stages ? row.dst_stages : dst_shaders, 0, 1, &barrier, 0, nullptr,
                                              0, nullptr);
    ctx->bs->has_work = true;
  }
  // Framebuffer writes that later fragment shaders read through fetch or as textures.
  if (!is_compute && (ctx->memory_barrier & PIPE_BARRIER_FRAMEBUFFER))
    zarn_texture_barrier(ctx, PIPE_TEXTURE_BARRIER_FRAMEBUFFER);
  // A dispatch leaves the graphics-only bits for the next draw.
  ctx->memory_barrier = is_compute ? ctx->memory_barrier & graphics_only_barriers : 0;
}

// Makes earlier colour writes visible to later fragment shaders, as input-attachment reads for the
// framebuffer flag and as shader reads otherwise.
void zarn_texture_barrier(pipe_context* pipe, uint32_t flags) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  const bool framebuffer = flags == PIPE_TEXTURE_BARRIER_FRAMEBUFFER;
  const VkAccessFlags dst_access = framebuffer ? VK_ACCESS_INPUT_ATTACHMENT_READ_BIT : VK_ACCESS_SHADER_READ_BIT;
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  // With no attachment bound, nothing has been rendered that a shader could read back.
  if (!fb.zsbuf &&
      !std::any_of(fb.cbufs, fb.cbufs + fb.nr_cbufs, [](const ref<pipe_surface>& s) { return s != nullptr; }))
    return;
  // Pending clears are writes too, so they are begun before the barrier and not after it.
  if (framebuffer && ctx->targets.rp_clears_enabled) zarn_batch_begin_rendering(ctx);
  // With framebuffer fetch the barrier stays inside the scope, as a self-dependency.
  if (!ctx->targets.fbfetch_outputs && ctx->targets.in_rp) zarn_end_rendering_for_tc(ctx);
  // Both branches describe the same dependency; the choice depends only on which command the
  // device offers.
  if (zarn_uses_synchronization2(screen)) {
    const VkMemoryBarrier2 barrier{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2,
                                   .srcStageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                                   .srcAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                                   .dstStageMask = VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                                   .dstAccessMask = dst_access};
    const VkDependencyInfo dependency{.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO,
                                      .dependencyFlags = VK_DEPENDENCY_BY_REGION_BIT,
                                      .memoryBarrierCount = 1,
                                      .pMemoryBarriers = &barrier};
    VK_CALL(screen->vk, vkCmdPipelineBarrier2)(ctx->bs->main_cmdbuf, &dependency);
  } else {
    const VkMemoryBarrier barrier{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
                                  .srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                  .dstAccessMask = dst_access};
    // By region, as the render pass's self-dependency that it must match inside the pass.
    VK_CALL(screen->vk, vkCmdPipelineBarrier)(ctx->bs->main_cmdbuf, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                              VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_DEPENDENCY_BY_REGION_BIT, 1,
                                              &barrier, 0, nullptr, 0, nullptr);
  }
  ctx->bs->has_work = true;
}

// Binds or releases the memory behind one region of a sparse resource. Returns whether that
// worked, and reports a lost device through the context.
bool zarn_resource_commit(pipe_context* pipe, pipe_resource* pres, unsigned level, const pipe_box& box, bool commit) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  zarn_resource* res = zarn_resource_of(pres);
  zarn_bo* bo = res->obj->bo.get();
  // Binding is a queue operation of its own, so commands recorded earlier but not yet submitted
  // would run after it and see the changed memory. They are submitted first.
  if (zarn_bo_usage_unflushed(bo->reads) || zarn_bo_usage_unflushed(bo->writes)) zarn_flush_batch(ctx, true);
  const bool done = zarn_bo_commit(ctx, res, level, &box, commit, &ctx->bs->sparse_semaphore);
  if (done) {
    // ctx->bs is read again here, as the flush above may have replaced it. The batch holds the
    // resource as written and counts as having work, so it is submitted along with its sparse
    // semaphore.
    zarn_batch_use_resource(ctx, res, true);
    ctx->bs->has_work = true;
  } else if (screen->device_lost) {
    zarn_report_device_lost_once(ctx);
  }
  return done;
}

void zarn_set_color_write_enables(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  if (!ctx->bs) return;
  // The arrays have PIPE_MAX_COLOR_BUFS entries, so the smaller of the two limits keeps the
  // command from reading past them.
  const uint32_t count = std::min(screen->info.props.limits.maxColorAttachments, uint32_t(PIPE_MAX_COLOR_BUFS));
  VkBool32 disabled[PIPE_MAX_COLOR_BUFS] = {};
  VkBool32 enabled[PIPE_MAX_COLOR_BUFS];
  std::fill(std::begin(enabled), std::end(enabled), VK_TRUE);
  VK_CALL(screen->vk, vkCmdSetColorWriteEnableEXT)(ctx->bs->main_cmdbuf, count,
                                                   ctx->disable_color_writes ? disabled : enabled);
  // Reordered commands are not subject to the discard emulation, so their colour writes stay on.
  VK_CALL(screen->vk, vkCmdSetColorWriteEnableEXT)(ctx->bs->reordered_cmdbuf, count, enabled);
  // Depth writes are switched off together with colour writes. With no state object bound there is
  // nothing to combine, and the value is left as it is.
  const zarn_depth_stencil_alpha_state* dsa = ctx->fixed.depth_stencil_alpha;
  if (dsa && screen->info.have_EXT_extended_dynamic_state)
    VK_CALL(screen->vk, vkCmdSetDepthWriteEnable)(ctx->bs->main_cmdbuf,
                                                  dsa->vk->hw.depth_write && !ctx->disable_color_writes);
}

void zarn_update_rasterizer_discard(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  // A primitives-generated query counts what is rasterised: under rasterizer discard rasterisation stays on, and
  // the colour writes are switched off instead, dynamically when the fragment shader has no other effect, else by
  // binding an empty fragment shader.
  const bool keep = ctx->fixed.rasterizer && ctx->fixed.rasterizer->base.rasterizer_discard &&
                    (ctx->primitives_generated_active || zarn_primitives_generated_suspended(ctx));
  // Everything below runs only when the answer changes, so the fragment shader is saved once on
  // entry and restored once on exit.
  if (keep == ctx->disable_color_writes) return;
  ctx->disable_color_writes = keep;
  zarn_set_rasterizer_discard(ctx, keep);
  ctx->mark_dirty(zarn_dirty::depth_stencil_alpha);  // the depth and stencil writes follow the colour writes
  zarn_shader* fs = ctx->shaders.gfx_stages[ZARN_STAGE_FRAGMENT];
  if (keep) {
    const zarn_context_queries& queries = *ctx->queries;
    const bool fs_writes_only_colour =
        !fs || (!fs->info.outputs_written && !fs->info.writes_memory && !fs->num_bindings[ZARN_DESCRIPTOR_TYPE_SSBO] &&
                !fs->num_bindings[ZARN_DESCRIPTOR_TYPE_IMAGE]);
    // An active fragment-shader query, or an occlusion query that has been seen, rules out the
    // dynamic route, and the empty shader is used instead.
    if (screen->info.have_EXT_color_write_enable && !queries.fs_query_active && !queries.occlusion_seen &&
        fs_writes_only_colour) {
      ctx->dynamic_color_writes = true;
      zarn_set_color_write_enables(ctx);
      return;
    }
    // Built at first need and then kept by the context for later switches.
    if (!ctx->null_fs) ctx->null_fs = driver_cast<zarn_shader>(simple_fs_empty(*ctx));
    if (!ctx->null_fs) return;  // the application's shader stays; what it writes is written
    // Saved before the bind, which puts the empty shader in the application's place.
    ctx->saved_fs = fs;
    ctx->null_fs_bound = true;
    ctx->bind_fs_state(ctx, fs_handle::of(ctx->null_fs));
  } else if (ctx->dynamic_color_writes) {
    // Two flags record which route was taken on entry, and exit undoes just that one. If the empty
    // shader could not be built, neither is set and nothing needs undoing here.
    ctx->dynamic_color_writes = false;
    zarn_set_color_write_enables(ctx);
  } else if (ctx->null_fs_bound) {
    ctx->null_fs_bound = false;
    // The saved pointer is cleared while it is handed back, so no stale shader stays in the
    // context. It may be null if none was bound.
    ctx->bind_fs_state(ctx, fs_handle::of(std::exchange(ctx->saved_fs, nullptr)));
  }
}

// Ties what the next draw or dispatch uses to the open batch, so that the batch knows which
// objects its commands depend on.
void zarn_update_resource_usage(zarn_context* ctx, bool is_compute) {
  const auto use = [ctx](pipe_resource* resource, bool write) {
    if (!resource) return;
    zarn_resource* res = zarn_resource_of(resource);
    zarn_batch_use_resource(ctx, res, write);
    // An ordinary use fixes the resource's place in the command order. A read clears
    // unordered_read and a write clears both marks, while an unordered blit leaves them as they
    // are.
    if (ctx->context_flags & ZARN_CONTEXT_UNORDERED_BLIT) return;
    res->obj->unordered_read = false;
    if (write) res->obj->unordered_write = false;
  };
  if (is_compute) {
    zarn_update_stage_resource_refs(ctx, ZARN_STAGE_COMPUTE);
    if (ctx->shaders.curr_compute) zarn_batch_reference_program(ctx, ctx->shaders.curr_compute);
  } else {
    for (unsigned stage = 0; stage < ZARN_GFX_STAGES; ++stage) zarn_update_stage_resource_refs(ctx, stage);
    // Every slot up to the highest enabled one, and slot 0 when none is.
    const unsigned slots = std::max(1u, ctx->vertex_input.slot_count());
    // A user buffer is plain application memory with no resource to track. An empty resource
    // pointer is filtered out inside the lambda.
    for (unsigned slot = 0; slot < slots; ++slot)
      if (const pipe_vertex_buffer& vb = ctx->vertex_input.buffers[slot]; !vb.is_user_buffer)
        use(vb.buffer.resource.get(), false);
    if (ctx->shaders.curr_program) zarn_batch_reference_program(ctx, ctx->shaders.curr_program);
  }
  // Resident handles are taken up once per mark, not per draw; zarn_flush_batch sets the mark
  // again for a new batch.
  if (ctx->is_dirty(zarn_dirty::bindless_residency)) {
    ctx->clear_dirty(zarn_dirty::bindless_residency);
    zarn_bindless_use_resident(ctx);
  }
  // Shaders may write through global bindings, so these are tracked as written in both the compute
  // and the graphics case.
  for (const ref<pipe_resource>& resource : ctx->di_global_bindings) use(resource.get(), true);
}

void zarn_set_stencil_ref(pipe_context* pipe, pipe_stencil_ref ref) {
  zarn_context* ctx = zarn_context_of(pipe);
  // The fixed-function state stores the reference values and returns the dirty bits to raise. The
  // viewport and scissor setters work the same way.
  ctx->mark_dirty(ctx->fixed.set_stencil_ref(ref));
}

void zarn_set_viewport_states(pipe_context* pipe, unsigned start, std::span<const pipe_viewport_state> states) {
  zarn_context* ctx = zarn_context_of(pipe);
  ctx->mark_dirty(ctx->fixed.set_viewports(start, states));
}

void zarn_set_scissor_states(pipe_context* pipe, unsigned start, std::span<const pipe_scissor_state> states) {
  zarn_context* ctx = zarn_context_of(pipe);
  ctx->mark_dirty(ctx->fixed.set_scissors(start, states));
}

void zarn_set_sample_mask(pipe_context* pipe, uint32_t mask) {
  zarn_context* ctx = zarn_context_of(pipe);
  if (ctx->gfx_pipeline_state.sample_mask == mask) return;
  // The pipelines, or the dynamic state recorded before a draw, take the mask from the pipeline state.
  ctx->gfx_pipeline_state.sample_mask = mask;
  // With full dynamic state, marking the mask is enough; otherwise it is part of the pipeline,
  // which has to be looked up again.
  if (screen_of(ctx)->have_full_ds3)
    ctx->mark_dirty(zarn_dirty::sample_mask);
  else
    ctx->gfx_pipeline_state.dirty = true;
}

void zarn_set_min_samples(pipe_context* pipe, unsigned min_samples) {
  zarn_context* ctx = zarn_context_of(pipe);
  // A count of 0, which a restored state that was never set gives, asks for no more than one sample a pixel, as 1
  // does; the field keeps the low six bits.
  ctx->gfx_pipeline_state.min_samples = std::max(min_samples, 1u) - 1;
  // The sample count belongs to the pipeline state, so a change reaches a draw only through
  // another pipeline lookup.
  ctx->gfx_pipeline_state.dirty = true;
}

// Stores constants in the stage's shader key, so that a variant can be built with them folded in.
// Values beyond the key's capacity are ignored.
void zarn_set_inlinable_constants(pipe_context* pipe, gl_shader_stage shader, std::span<const uint32_t> values) {
  zarn_context* ctx = zarn_context_of(pipe);
  const auto stage = zarn_stage(shader);
  zarn_shader_key& key = ctx->shaders.key(stage);
  const size_t count = std::min(values.size(), std::size(key.inline_uniform_values));
  const uint32_t bit = 1u << stage;
  // Skips marking the key when nothing changed, which spares a variant lookup. The valid bit has
  // to be checked as well, since a key that was never filled could match by chance.
  if ((ctx->shaders.inlinable_uniforms_valid_mask & bit) &&
      std::equal(values.begin(), values.begin() + count, key.inline_uniform_values))
    return;
  std::copy_n(values.begin(), count, key.inline_uniform_values);
  key.flags |= ZARN_SHADER_KEY_INLINE_UNIFORMS;
  ctx->shaders.inlinable_uniforms_valid_mask |= bit;
  ctx->mark_dirty(zarn_key_dirty(stage));  // compute_key for the compute stage
}

void zarn_set_debug_callback(pipe_context* pipe, const debug_callback* callback) {
  zarn_context* ctx = zarn_context_of(pipe);
  // Passing null removes the callback by storing an empty one.
  ctx->dbg = callback ? *callback : debug_callback{};
}

pipe_reset_status zarn_get_device_reset_status(pipe_context* pipe) {
  zarn_context* ctx = zarn_context_of(pipe);
  // The flag is set in zarn_flush_batch when a submission finds the device lost, and nothing here
  // clears it, so later queries give the same answer.
  if (!ctx->is_device_lost) return PIPE_NO_RESET;
  if (ctx->reset.reset) ctx->reset.reset(ctx->reset.data, PIPE_GUILTY_CONTEXT_RESET);
  return PIPE_GUILTY_CONTEXT_RESET;
}

void zarn_set_context_param(pipe_context* pipe, pipe_context_param param, unsigned value) {
  const zarn_screen* screen = screen_of(zarn_context_of(pipe));
  // Other parameters are ignored, and so is this one when submission has no thread of its own to
  // place.
  if (param != PIPE_CONTEXT_PARAM_UPDATE_THREAD_SCHEDULING || !screen->submit_thread) return;
  thread_scheduler_apply_policy(screen->flush_queue.first_thread(), thread_kind::driver_submit, int(value), nullptr);
}

}  // namespace brelind
