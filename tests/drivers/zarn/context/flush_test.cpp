/*
 * Drives flushes, memory barriers, the reset query and a few setters on the context of a fake
 * screen, then reads back the context's fields and what the fake Vulkan recorded. The flush tests
 * keep the pointer of the open batch, so comparing it with ctx_->bs afterwards shows whether the
 * flush ended that batch, while the submit list shows what reached the queue. Failures are
 * scripted through fake_vulkan().results, keyed by entry point. A fence that a flush hands out
 * belongs to the test, which gives it up through release(). The setter tests clear the dirty marks
 * between calls, so that a check sees the latest call alone.
 */
#include <gtest/gtest.h>

#include "drivers/zarn/batch/fence.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/fake/fake_screen.h"
#include "pipe/interface/flags.h"

namespace brelind {

namespace {

class zarn_context_flush : public zarn_fake_screen {
 protected:
  void SetUp() override { make_screen(); }
  // Adopts the reference the flush handed out instead of adding one, so it is dropped when the
  // local goes out of scope.
  void release(fence_handle* fence) { const auto released = ref<zarn_tc_fence>::adopt(zarn_tc_fence_of(fence)); }
};

TEST_F(zarn_context_flush, deferred_flush_ends_the_batch_only_without_a_fence) {
  zarn_batch_state* open = ctx_->bs;
  // Marks the batch as worth flushing without recording real commands; an idle batch takes another
  // path, which the next test covers.
  open->has_work = true;
  fence_handle* fence = nullptr;
  zarn_flush(ctx_, &fence, PIPE_FLUSH_DEFERRED);
  ASSERT_NE(fence, nullptr);
  EXPECT_EQ(ctx_->bs, open);  // still open, and the fence names it
  EXPECT_EQ(zarn_tc_fence_of(fence)->fence, &open->fence);
  // The fence remembers the context because its batch is not submitted yet: whoever waits on it
  // first needs that batch flushed.
  EXPECT_EQ(zarn_tc_fence_of(fence)->deferred_ctx, ctx_);
  EXPECT_EQ(ctx_->deferred_fence, open);

  // With no fence to hand out, the same flag ends the batch. This submits the work the first fence
  // names and clears deferred_fence, so the total is one submit for the two flushes.
  zarn_flush(ctx_, nullptr, PIPE_FLUSH_DEFERRED);
  EXPECT_NE(ctx_->bs, open);
  EXPECT_EQ(ctx_->deferred_fence, nullptr);
  EXPECT_EQ(fake_vulkan().submits.size(), 1u);
  release(fence);
}

TEST_F(zarn_context_flush, an_idle_flush_hands_back_the_last_batch_or_none) {
  fence_handle* fence = nullptr;
  // Nothing was ever submitted here, so the fence names no batch. It must already be signalled, or
  // a waiter would wait for work that does not exist.
  zarn_flush(ctx_, &fence, 0);
  ASSERT_NE(fence, nullptr);
  EXPECT_EQ(zarn_tc_fence_of(fence)->fence, nullptr);
  EXPECT_TRUE(zarn_tc_fence_of(fence)->ready.is_signalled());
  EXPECT_TRUE(fake_vulkan().submits.empty());

  zarn_batch_state* first = ctx_->bs;
  first->has_work = true;
  zarn_flush(ctx_, nullptr, 0);
  // The batch open now is idle, so the fence refers to the one submitted just before, and the
  // submit count stays at 1.
  zarn_flush(ctx_, &fence, 0);  // drops the old fence
  EXPECT_EQ(zarn_tc_fence_of(fence)->fence, &first->fence);
  EXPECT_EQ(fake_vulkan().submits.size(), 1u);
  release(fence);
}

TEST_F(zarn_context_flush, a_fence_fd_flush_always_ends_the_batch_with_a_signal) {
  zarn_batch_state* open = ctx_->bs;
  fence_handle* fence = nullptr;
  // The fence fd flag overrides the deferred one: the batch is submitted even though has_work was
  // not set, because an exported fence needs a real signal operation behind it.
  zarn_flush(ctx_, &fence, PIPE_FLUSH_DEFERRED | PIPE_FLUSH_FENCE_FD);
  EXPECT_NE(ctx_->bs, open);
  ASSERT_EQ(fake_vulkan().submits.size(), 1u);
  EXPECT_EQ(fake_vulkan().submits[0].binary_signals, 1u);
  EXPECT_NE(zarn_tc_fence_of(fence)->semaphore, VK_NULL_HANDLE);
  release(fence);
}

TEST_F(zarn_context_flush, a_failed_semaphore_still_flushes) {
  // The second value is how many calls get this result, so one semaphore creation fails and later
  // ones succeed.
  fake_vulkan().results["vkCreateSemaphore"] = {VK_ERROR_OUT_OF_HOST_MEMORY, 1};
  zarn_batch_state* open = ctx_->bs;
  fence_handle* fence = nullptr;
  zarn_flush(ctx_, &fence, PIPE_FLUSH_FENCE_FD);
  EXPECT_NE(ctx_->bs, open);
  // The caller still gets a fence, but one without a semaphore; the failure costs the export and
  // not the flush.
  EXPECT_EQ(zarn_tc_fence_of(fence)->semaphore, VK_NULL_HANDLE);
  release(fence);
}

// Pending barriers accumulate; a dispatch serves what it can and leaves the graphics-only ones for a draw.
TEST_F(zarn_context_flush, memory_barriers_accumulate_until_served) {
  // Of these two flags the vertex one alone stays pending. The update barrier that follows leaves
  // the mask as it was.
  zarn_memory_barrier(ctx_, PIPE_BARRIER_VERTEX_BUFFER | PIPE_BARRIER_MAPPED_BUFFER);
  zarn_memory_barrier(ctx_, PIPE_BARRIER_UPDATE);
  EXPECT_EQ(ctx_->memory_barrier, uint32_t(PIPE_BARRIER_VERTEX_BUFFER));
  zarn_memory_barrier(ctx_, PIPE_BARRIER_SHADER_BUFFER);
  EXPECT_EQ(ctx_->memory_barrier, uint32_t(PIPE_BARRIER_VERTEX_BUFFER | PIPE_BARRIER_SHADER_BUFFER));

  // Empties the record so that index 0 below is the barrier of the dispatch flush.
  fake_vulkan().barriers.clear();
  // True stands for a dispatch: the shader buffer bit is served for the compute stage and cleared,
  // and the vertex bit stays for the draw below.
  zarn_flush_memory_barrier(ctx_, true);
  ASSERT_EQ(fake_vulkan().barriers.size(), 1u);
  EXPECT_EQ(fake_vulkan().barriers[0].dst_stages, VkPipelineStageFlags(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT));
  EXPECT_EQ(fake_vulkan().barriers[0].memory[0].dstAccessMask, VkAccessFlags(VK_ACCESS_SHADER_READ_BIT));
  EXPECT_EQ(ctx_->memory_barrier, uint32_t(PIPE_BARRIER_VERTEX_BUFFER));

  zarn_flush_memory_barrier(ctx_, false);
  ASSERT_EQ(fake_vulkan().barriers.size(), 2u);
  EXPECT_EQ(fake_vulkan().barriers[1].dst_stages, VkPipelineStageFlags(VK_PIPELINE_STAGE_VERTEX_INPUT_BIT));
  EXPECT_EQ(fake_vulkan().barriers[1].memory[0].dstAccessMask, VkAccessFlags(VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT));
  EXPECT_EQ(ctx_->memory_barrier, 0u);
}

// The context hears of a lost device once, at the flush that finds it; the reset status then reports it at each
// question, which the screen lets GL ask, and calls the callback each time. What the application goes on doing is
// recorded and never submitted.
TEST_F(zarn_context_flush, a_lost_device_is_told_once_and_at_each_reset_question) {
  EXPECT_TRUE(screen_->caps.device_reset_status_query);
  unsigned calls = 0;
  // A lambda without captures converts to a plain function pointer, so the counter travels through
  // the data pointer.
  const auto count = [](void* data, pipe_reset_status status) {
    if (status == PIPE_GUILTY_CONTEXT_RESET) ++*static_cast<unsigned*>(data);
  };
  ctx_->reset = {count, &calls};
  EXPECT_EQ(zarn_get_device_reset_status(ctx_), PIPE_NO_RESET);
  EXPECT_EQ(calls, 0u);

  fake_vulkan().results["vkQueueSubmit"] = {VK_ERROR_DEVICE_LOST};
  ctx_->bs->has_work = true;
  zarn_flush(ctx_, nullptr, 0);
  EXPECT_EQ(calls, 1u);
  // Taken after the loss, so the later comparison holds whether or not the failed submit itself
  // was recorded.
  const size_t submits = fake_vulkan().submits.size();
  for (unsigned asked = 1; asked <= 2; ++asked) {
    EXPECT_EQ(zarn_get_device_reset_status(ctx_), PIPE_GUILTY_CONTEXT_RESET);
    EXPECT_EQ(calls, 1u + asked);
  }
  // The application goes on recording, into batches that are never submitted.
  ASSERT_NE(ctx_->bs, nullptr);
  ctx_->bs->has_work = true;
  zarn_flush(ctx_, nullptr, 0);
  ASSERT_NE(ctx_->bs, nullptr);
  EXPECT_EQ(fake_vulkan().submits.size(), submits);
  // One call from the flush that found the loss plus two from the questions makes 3; the second
  // flush adds none.
  EXPECT_EQ(calls, 3u) << "the loss itself is told once";
  fake_vulkan().results.clear();
}

}  // namespace

}  // namespace brelind

namespace brelind {

namespace {

using zarn_context_setters = zarn_context_flush;

TEST_F(zarn_context_setters, unchanged_values_mark_nothing_dirty) {
  ctx_->gfx_pipeline_state.sample_mask = ~0u;
  ctx_->gfx_pipeline_state.dirty = false;
  // Same value as the one stored, so the pipeline state stays clean and the next draw need not
  // look up a pipeline.
  zarn_set_sample_mask(ctx_, ~0u);
  EXPECT_FALSE(ctx_->gfx_pipeline_state.dirty);
  zarn_set_sample_mask(ctx_, 1);
  EXPECT_TRUE(ctx_->gfx_pipeline_state.dirty);
  EXPECT_EQ(ctx_->gfx_pipeline_state.sample_mask, 1u);  // what the next pipeline is made with

  ctx_->gfx_pipeline_state.dirty = false;
  zarn_set_min_samples(ctx_, 1);  // always dirty
  EXPECT_TRUE(ctx_->gfx_pipeline_state.dirty);
  zarn_set_min_samples(ctx_, 4);
  // The field holds the count less one, so 4 is stored as 3.
  EXPECT_EQ(ctx_->gfx_pipeline_state.min_samples, 3u);

  const uint32_t values[] = {7, 8};
  ctx_->clear_dirty(zarn_dirty::gfx_keys);
  zarn_set_inlinable_constants(ctx_, VORL_SHADER_FRAGMENT, values);  // the first call always marks
  // Masked with all graphics keys, the result must equal the fragment bit, which also proves that
  // no other stage was marked.
  EXPECT_EQ(ctx_->dirty & zarn_dirty::gfx_keys, zarn_dirty::fragment_key);
  EXPECT_TRUE(ctx_->shaders.shader_keys[ZARN_STAGE_FRAGMENT].flags & ZARN_SHADER_KEY_INLINE_UNIFORMS);
  ctx_->clear_dirty(zarn_dirty::gfx_keys);
  zarn_set_inlinable_constants(ctx_, VORL_SHADER_FRAGMENT, values);
  EXPECT_FALSE(ctx_->is_dirty(zarn_dirty::gfx_keys));
  // Each stage compares with its own key: the values that were unchanged for the fragment stage
  // are new to compute.
  zarn_set_inlinable_constants(ctx_, VORL_SHADER_COMPUTE, values);
  EXPECT_TRUE(ctx_->is_dirty(zarn_dirty::compute_key));
  EXPECT_EQ(ctx_->shaders.compute_key.inline_uniform_values[1], 8u);
}

}  // namespace

}  // namespace brelind
