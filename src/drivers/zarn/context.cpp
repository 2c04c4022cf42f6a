// The context's flushes and batch switches, its pending memory barriers and the setters that only store a value.
#include <algorithm>
#include <cstring>

#include "drivers/zarn/context.h"
#include "drivers/zarn/fence.h"
#include "drivers/zarn/screen.h"
#include "drivers/zarn/shader.h"
#include "drivers/zarn/vk_dispatch.h"
#include "pipe/interface/flags.h"

namespace brelind {

namespace {

// Ends a context's command batch, opens the next one and hands out fences that name a batch. A
// flush request first settles which batch its fence must name: the open one when it holds work,
// otherwise the last one ended. It attaches the fence after that, and waits for the submit thread
// where the flags ask for it. While ctx->bs is being changed, flush_fence stays unsignalled.
// Barrier requests gather as bits in the context until a draw or dispatch turns them into pipeline
// barriers, and the setters for drawing state store a value and raise a flag that later code
// tests.
zarn_screen* screen_of(zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

// One flag of the three is enough, so a batch that holds nothing but reordered or unsynchronised
// work is still flushed.
bool batch_has_work(const zarn_batch_state* bs) {
  return bs->has_work || bs->has_reordered_work || bs->has_unsync_work;
}

// A binary semaphore that a sync file can be exported from, or none.
VkSemaphore create_exportable_semaphore(zarn_screen* screen) {
  // Vulkan wants the export handle type named at creation, so it is chained into the create info;
  // it cannot be added to a finished semaphore.
  const VkExportSemaphoreCreateInfo exportable{.sType = VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO,
                                               .handleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT};
  const VkSemaphoreCreateInfo create{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, .pNext = &exportable};
  VkSemaphore semaphore = VK_NULL_HANDLE;
  const VkResult result = VK_CALL(screen->vk, vkCreateSemaphore)(screen->dev, &create, nullptr, &semaphore);
  if (result == VK_SUCCESS) return semaphore;
  // A lost device is reported to the screen before the failure is logged. Each failure ends in a
  // null handle, and callers go on without a semaphore.
  if (result == VK_ERROR_DEVICE_LOST) zarn_screen_handle_device_lost(screen);
  zarn_log_vk_failure("vkCreateSemaphore", result);
  return VK_NULL_HANDLE;
}

}  // namespace

// Switches from the open batch to a new one. ctx->bs must not be null, because the ended batch is
// read after the switch. With sync and a submit thread, the call returns after that thread has
// finished with the batch, so a loss during this submission is seen here.
void zarn_flush_batch(zarn_context* ctx, bool sync) {
  zarn_screen* screen = screen_of(ctx);
  ctx->unsync_fence.wait();
  ctx->flush_fence.reset();
  // Kept because zarn_start_batch replaces ctx->bs, while the wait and the loss test below concern
  // the old batch.
  zarn_batch_state* ended = ctx->bs;
  zarn_end_batch(ctx);
  // A deferred fence named a batch that was left open. That batch has now ended, so nothing
  // remains to be flushed for it.
  ctx->deferred_fence = nullptr;
  if (sync && screen->submit_thread) ended->flush_completed.wait();
  if (ended->device_lost) {
    ctx->is_device_lost = true;  // the submission has called the reset callback
    ctx->bs = nullptr;           // pending now, and no batch follows it
  } else {
    zarn_start_batch(ctx);
    // A fresh Vulkan command buffer inherits no state, so the entry points switch to slot 1 for
    // the next draw or dispatch. A null slot leaves the current entry point alone.
    if (ctx->draw_vbo[1]) ctx->pipe_context::draw_vbo = ctx->draw_vbo[1];
    if (ctx->draw_state[1]) ctx->pipe_context::draw_vertex_state = ctx->draw_state[1];
    if (ctx->launch_grid[1]) ctx->pipe_context::launch_grid = ctx->launch_grid[1];
    ctx->draw_variant = 1;
    ctx->grid_variant = 1;
    // Under memory pressure the context waits for the last batch and then resets its batches. The
    // submit thread is waited for first and the GPU second, as the timeline reaches the batch's
    // value only once the batch has been submitted.
    if (ctx->oom_stall && ctx->last_batch_state) {
      if (screen->submit_thread) ctx->last_batch_state->flush_completed.wait();
      zarn_screen_timeline_wait(screen, uint32_t(ctx->last_batch_state->fence.batch_id), UINT64_MAX);
      zarn_batch_reset_all(ctx);
    }
    ctx->oom_flush = false;
    ctx->oom_stall = false;
    ctx->dirty_state |= ZARN_DIRTY_NEW_BATCH;
  }
  // Signalled on both paths, also after a loss when ctx->bs is null; otherwise a waiter would
  // hang.
  ctx->flush_fence.signal();
}

// Three cases lead to the fence. A request for an exportable fence flushes at once, even when
// deferred is set. An open batch with work is flushed, or stays open if the flush is deferred and
// a fence is wanted. With nothing recorded, the fence falls back on the last batch, which may be
// null.
void zarn_flush(pipe_context* pipe, fence_handle** out, uint32_t flags) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  const bool deferred = flags & PIPE_FLUSH_DEFERRED;
  zarn_batch_state* bs = ctx->bs;
  VkSemaphore semaphore = VK_NULL_HANDLE;
  bool deferred_fence = false;

  // A sync file can be exported only from a semaphore whose signal is already submitted or done,
  // so this case ignores the deferred flag.
  if (bs && (flags & PIPE_FLUSH_FENCE_FD)) {
    semaphore = create_exportable_semaphore(screen);
    if (semaphore) {
      bs->signal_semaphore = semaphore;
      // Makes an otherwise empty batch count as work, so that it is submitted and the semaphore
      // gets signalled.
      bs->has_work = true;
    }
    zarn_flush_batch(ctx, true);
  } else if (bs && batch_has_work(bs)) {
    // Without a fence there would be nothing through which to flush later, so deferral needs out.
    // After the flush bs still points to the ended batch, which is the one the fence must name.
    if (!deferred || !out) {
      zarn_flush_batch(ctx, true);
      if (!out) return;
    } else {
      deferred_fence = true;  // the batch stays open; the fence names it
    }
  } else {
    bs = ctx->last_batch_state;
    if (!deferred && bs) {
      if (screen->submit_thread) bs->flush_completed.wait();
      if (bs->device_lost) zarn_report_device_lost_once(ctx);
    }
    if (!out && deferred) return;
  }

  if (out) {
    zarn_tc_fence* fence = zarn_tc_fence_create();
    if (!fence) {
      if (semaphore) VK_CALL(screen->vk, vkDestroySemaphore)(screen->dev, semaphore, nullptr);
      return;
    }
    // The caller's previous fence gives up its reference before the slot is overwritten.
    zarn_tc_fence* old = zarn_tc_fence_of(*out);
    zarn_fence_reference(screen, &old, nullptr);
    *out = fence;
    fence->semaphore = semaphore;
    if (bs) {
      fence->fence = &bs->fence;
      // The count is copied now, whereas the batch's fence is only pointed at.
      fence->submit_count = bs->usage.submit_count;
      bs->fence.tc_fences.push_back(fence);
      // The batch takes a reference of its own, so the fence that carries the semaphore outlives
      // an early release by the caller.
      if (semaphore) {
        zarn_tc_fence* held = nullptr;
        zarn_fence_reference(screen, &held, fence);
        bs->fences.push_back(held);
      }
      if (deferred_fence) {
        fence->deferred_ctx = ctx;
        ctx->deferred_fence = bs;
      }
    }
  }

  // A deferred batch is still open, and waiting for its submission here would not end; an
  // asynchronous flush asks not to wait.
  if (!(flags & (PIPE_FLUSH_DEFERRED | PIPE_FLUSH_ASYNC)) && bs && screen->submit_thread) bs->flush_completed.wait();
}

// Passing no fence makes zarn_flush submit and return. The waits below run even when nothing was
// open, since an earlier batch may still be executing.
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
  // These two bits get no pipeline barrier here, so they are dropped before they can be left
  // pending.
  flags &= ~uint32_t(PIPE_BARRIER_UPDATE | PIPE_BARRIER_MAPPED_BUFFER);
  ctx->memory_barrier |= flags;
}

namespace {

constexpr VkPipelineStageFlags graphics_shader_stages =
    VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_TESSELLATION_CONTROL_SHADER_BIT |
    VK_PIPELINE_STAGE_TESSELLATION_EVALUATION_SHADER_BIT | VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT |
    VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;

constexpr uint32_t graphics_only_barriers =
    PIPE_BARRIER_VERTEX_BUFFER | PIPE_BARRIER_INDEX_BUFFER | PIPE_BARRIER_FRAMEBUFFER | PIPE_BARRIER_STREAMOUT_BUFFER;

// One row gives at most one barrier, emitted when at least one of its flags is pending.
struct memory_barrier_row {
  uint32_t flags;
  bool graphics_only;
  VkAccessFlags src_access, dst_access;
  VkPipelineStageFlags src_stages, dst_stages;  // 0: the shader stages of the last and the next work
};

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

// Turns the pending bits into barriers before a draw or dispatch. With constant-buffer and
// vertex-buffer bits pending, a dispatch emits the constant-buffer row, skips the vertex row and
// keeps its bit; the next draw then emits the vertex row and clears the mask.
void zarn_flush_memory_barrier(zarn_context* ctx, bool is_compute) {
  zarn_screen* screen = screen_of(ctx);
  const VkPipelineStageFlags src_shaders =
      (ctx->dirty_state & ZARN_DIRTY_LAST_WAS_COMPUTE) ? VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT : graphics_shader_stages;
  const VkPipelineStageFlags dst_shaders = is_compute ? VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT : graphics_shader_stages;
  for (const memory_barrier_row& row : memory_barrier_rows) {
    if (!(ctx->memory_barrier & row.flags) || (is_compute && row.graphics_only)) continue;
    const VkMemoryBarrier barrier{
        .sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER, .srcAccessMask = row.src_access, .dstAccessMask = row.dst_access};
    VK_CALL(screen->vk, vkCmdPipelineBarrier)(ctx->bs->main_cmdbuf, row.src_stages ? row.src_stages : src_shaders,
                                              row.dst_stages ? row.dst_stages : dst_shaders, 0, 1, &barrier, 0, nullptr,
                                              0, nullptr);
    // A barrier alone makes the batch worth submitting.
    ctx->bs->has_work = true;
  }
  // A dispatch leaves the graphics-only bits for the next draw.
  ctx->memory_barrier = is_compute ? ctx->memory_barrier & graphics_only_barriers : 0;
}

void zarn_set_stencil_ref(pipe_context* pipe, pipe_stencil_ref ref) {
  zarn_context* ctx = zarn_context_of(pipe);
  std::copy(std::begin(ref.ref_value), std::end(ref.ref_value), ctx->stencil_ref);
  ctx->dirty_state |= ZARN_DIRTY_STENCIL_REF;
}

// The range from start to start plus the number of states must fit the context's array; nothing is
// clamped here.
void zarn_set_viewport_states(pipe_context* pipe, unsigned start, std::span<const pipe_viewport_state> states) {
  zarn_context* ctx = zarn_context_of(pipe);
  std::ranges::copy(states, ctx->vp_state + start);
  ctx->vp_state_changed = true;
}

void zarn_set_scissor_states(pipe_context* pipe, unsigned start, std::span<const pipe_scissor_state> states) {
  zarn_context* ctx = zarn_context_of(pipe);
  std::ranges::copy(states, ctx->scissor_states + start);
  ctx->scissor_changed = true;
}

void zarn_set_sample_mask(pipe_context* pipe, uint32_t mask) {
  zarn_context* ctx = zarn_context_of(pipe);
  if (ctx->sample_mask == mask) return;
  ctx->sample_mask = mask;
  // With full dynamic state the mask is set on the command buffer, so the pipeline need not be
  // looked up again.
  if (screen_of(ctx)->have_full_ds3)
    ctx->context_flags |= ZARN_CONTEXT_DYNAMIC_SAMPLE_MASK;
  else
    ctx->gfx_pipeline_state.dirty = true;
}

void zarn_set_min_samples(pipe_context* pipe, unsigned min_samples) {
  zarn_context* ctx = zarn_context_of(pipe);
  // Stored as the count minus one: 4 becomes 3, and 64 becomes 63, the most that six bits hold.
  ctx->gfx_pipeline_state.min_samples = min_samples - 1;  // the field keeps the low six bits
  ctx->gfx_pipeline_state.dirty = true;
}

void zarn_set_inlinable_constants(pipe_context* pipe, gl_shader_stage shader, std::span<const uint32_t> values) {
  zarn_context* ctx = zarn_context_of(pipe);
  const auto stage = zarn_stage(shader);
  const bool compute = stage == ZARN_STAGE_COMPUTE;
  zarn_shader_key& key = compute ? ctx->compute_key : ctx->shader_keys[stage];
  const size_t count = std::min(values.size(), std::size(key.inline_uniform_values));
  const uint32_t bit = 1u << stage;
  // The valid bit is tested first, because before the first call the key's values mean nothing,
  // even if they happen to match.
  if ((ctx->inlinable_uniforms_valid_mask & bit) &&
      std::equal(values.begin(), values.begin() + count, key.inline_uniform_values))
    return;
  std::copy_n(values.begin(), count, key.inline_uniform_values);
  key.flags |= ZARN_SHADER_KEY_INLINE_UNIFORMS;
  ctx->inlinable_uniforms_valid_mask |= bit;
  if (compute)
    ctx->compute_key_dirty = true;
  else
    ctx->dirty_gfx_stages |= 1u << stage;
}

void zarn_set_debug_callback(pipe_context* pipe, const debug_callback* callback) {
  zarn_context* ctx = zarn_context_of(pipe);
  // A null callback puts back an empty one.
  ctx->dbg = callback ? *callback : debug_callback{};
}

pipe_reset_status zarn_get_device_reset_status(pipe_context* pipe) {
  zarn_context* ctx = zarn_context_of(pipe);
  if (!ctx->is_device_lost) return PIPE_NO_RESET;
  if (ctx->reset.reset) ctx->reset.reset(ctx->reset.data, PIPE_GUILTY_CONTEXT_RESET);
  return PIPE_GUILTY_CONTEXT_RESET;
}

}  // namespace brelind
