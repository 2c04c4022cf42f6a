#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/batch/fence.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/zarn.h"
#include "fake_screen.h"
#include "pipe/auxiliary/threaded_context/wrapper.h"
#include "pipe/interface/fence.h"
#include "pipe/interface/flags.h"
#include "support/allocation/allocation_watch.h"
#include "support/fake_vulkan/fake_vulkan.h"

namespace brelind {
namespace {

class zarn_fences : public zarn_fake_screen {
 protected:
  void SetUp() override { make_screen(); }
  void TearDown() override {
    fake_vulkan().finish_work();
    fences_.clear();
    destroy_screen();
  }

  // A fence for the current batch, as the context's flush attaches one.
  zarn_tc_fence* attach() {
    zarn_tc_fence* fence = fences_.emplace_back(zarn_tc_fence_create(screen_)).get();
    zarn_tc_fence_attach(fence, ctx_->bs);
    return fence;
  }
  bool finish(zarn_tc_fence* fence, uint64_t timeout, pipe_context* pipe = nullptr) {
    return screen_->fence_finish(screen_, pipe, fence, timeout);
  }
  std::vector<ref<zarn_tc_fence>> fences_;
};

// A frontend fence finds its batch state through the state's fence, whatever bases the state has.
TEST_F(zarn_fences, an_attached_fence_leads_back_to_its_batch_state) {
  zarn_batch_state* bs = ctx_->bs;
  zarn_tc_fence* fence = attach();
  ASSERT_EQ(fence->fence, &bs->fence);
  EXPECT_EQ(zarn_batch_of(fence->fence), bs);
}

TEST_F(zarn_fences, a_fence_of_a_flush_with_nothing_to_submit_is_finished) {
  zarn_tc_fence* fence = fences_.emplace_back(zarn_tc_fence_create(screen_)).get();
  EXPECT_TRUE(finish(fence, 0));
}

// Before its batch is submitted a fence's id is still 0, which every timeline test would pass.
TEST_F(zarn_fences, a_fence_of_an_unsubmitted_batch_is_not_finished) {
  zarn_tc_fence* fence = attach();
  EXPECT_FALSE(finish(fence, 0));
  EXPECT_FALSE(finish(fence, 1'000'000));
  fake_vulkan().stalled = true;
  flush();
  EXPECT_FALSE(finish(fence, 0));
  fake_vulkan().finish_work();
  EXPECT_TRUE(finish(fence, 0));
  EXPECT_TRUE(zarn_batch_id_is_finished(screen_->last_finished, uint32_t(fence->fence->batch_id)));
}

TEST_F(zarn_fences, a_fence_two_lives_behind_its_state_is_finished_without_a_wait) {
  fake_vulkan().stalled = true;
  zarn_batch_state* bs = ctx_->bs;
  zarn_tc_fence* fence = attach();
  flush();
  ASSERT_EQ(ctx_->batch_states.first(), bs);
  EXPECT_FALSE(finish(fence, 0));
  zarn_batch_pop_pending(ctx_);
  zarn_reset_batch_state(ctx_, bs);
  EXPECT_EQ(fake_vulkan().results.count("vkWaitSemaphores"), 0u);
  fake_vulkan().results["vkWaitSemaphores"] = {VK_TIMEOUT};  // any wait would fail
  EXPECT_TRUE(finish(fence, 0));
  fake_vulkan().results.clear();
  zarn_batch_append_free(ctx_, bs);  // the context still names it as its last submitted state
}

// A fence may be waited for on any thread while the context's own thread takes the finished batch state back and
// begins its next batch on it: the wait must not mark that batch as done, or the state would be reused in flight.
TEST_F(zarn_fences, a_wait_leaves_the_next_batch_of_its_state_unfinished) {
  fake_vulkan().stalled = true;
  zarn_batch_state* bs = ctx_->bs;
  zarn_tc_fence* fence = attach();
  flush();
  ASSERT_EQ(ctx_->batch_states.first(), bs);
  fake_vulkan().during_wait = [&] {
    fake_vulkan().finish_work();
    zarn_batch_pop_pending(ctx_);
    zarn_reset_batch_state(ctx_, bs);
    zarn_batch_append_free(ctx_, bs);
    for (int flushes = 0; ctx_->bs != bs && flushes < 16; ++flushes) flush();
  };
  EXPECT_TRUE(finish(fence, PIPE_TIMEOUT_INFINITE));
  ASSERT_EQ(ctx_->bs, bs);
  EXPECT_FALSE(bs->fence.completed);
  EXPECT_TRUE(finish(fence, 0));
}

TEST_F(zarn_fences, a_deferred_fence_with_no_time_flushes_and_is_not_finished) {
  zarn_tc_fence* fence = attach();
  fence->deferred_ctx = ctx_;
  ctx_->deferred_fence = ctx_->bs;
  const size_t submits = fake_vulkan().submits.size();
  EXPECT_FALSE(finish(fence, 0, ctx_));
  EXPECT_EQ(fake_vulkan().submits.size(), submits + 1);
  EXPECT_TRUE(fake_vulkan().submits.back().command_buffers == 1);  // marked as having work
  ctx_->deferred_fence = nullptr;
  EXPECT_TRUE(finish(fence, 0, ctx_));
}

TEST_F(zarn_fences, a_fence_on_another_thread_waits_for_the_submission) {
  destroy_screen();
  make_screen(0);
  if (!screen_->submit_thread) GTEST_SKIP() << "one processor: submission is inline";
  zarn_tc_fence* fence = attach();
  std::thread waiter([&] { EXPECT_TRUE(finish(fence, PIPE_TIMEOUT_INFINITE)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  flush();
  waiter.join();
}

// A threaded context's deferred fence may be waited for on another thread (another context's sync wait, a debugging
// watcher) while the context's own thread still records into the fence's batch. Only that thread may send the batch on:
// the waiter only waits. A wait that passes the context flushes it and finishes.
TEST_F(zarn_fences, a_deferred_fence_is_flushed_only_by_its_own_context) {
  screen_->threaded = true;
  pipe_context* pipe = zarn_context_create(screen_, nullptr, ZARN_CONTEXT_PREFER_THREADED);
  pipe_context* other = zarn_context_create(screen_, nullptr, ZARN_CONTEXT_PREFER_THREADED);
  ASSERT_TRUE(pipe && other);
  zarn_context* ctx = zarn_context_of(tc_sync_and_unwrap(pipe));
  tc_context_wrapper* wrapper = ctx->tc;
  ASSERT_NE(wrapper, nullptr);
  ctx->bs->has_work = true;  // the driver thread is idle; a deferred flush with work keeps the batch open
  pipe->set_sample_mask(pipe, 1);
  pipe_fence fence(screen_);
  pipe->flush(pipe, fence.receive(), PIPE_FLUSH_DEFERRED);
  ASSERT_TRUE(fence);
  zarn_tc_fence* deferred = zarn_tc_fence_of(fence.get());
  ASSERT_TRUE(deferred->token);
  const uint32_t batch = wrapper->ring.next;
  const uint16_t recorded = wrapper->current_batch().used_slots;
  const size_t submits = fake_vulkan().submits.size();

  for (pipe_context* waiter : {static_cast<pipe_context*>(nullptr), other})
    for (const uint64_t timeout : {uint64_t(0), uint64_t(1'000'000)})
      std::thread([&] { EXPECT_FALSE(screen_->fence_finish(screen_, waiter, fence.get(), timeout)); }).join();
  EXPECT_EQ(wrapper->ring.next, batch);
  EXPECT_EQ(wrapper->current_batch().used_slots, recorded);
  EXPECT_EQ(deferred->token->owner, wrapper);
  EXPECT_FALSE(deferred->ready.is_signalled());
  EXPECT_EQ(fake_vulkan().submits.size(), submits);

  EXPECT_TRUE(screen_->fence_finish(screen_, pipe, fence.get(), PIPE_TIMEOUT_INFINITE));
  EXPECT_EQ(deferred->token->owner, nullptr);
  EXPECT_GT(fake_vulkan().submits.size(), submits);
  fence.reset();
  other->destroy(other);
  pipe->destroy(pipe);
}

// A frontend fence may be released on any thread while the driver's thread attaches others to the same batch, as a
// debugging wrapper's watcher releases the fences around each call it has seen finish. The batch's list must come out
// naming exactly the fences still alive.
TEST_F(zarn_fences, fences_released_on_another_thread_leave_the_batch_list_whole) {
  constexpr int fence_count = 20000;
  constexpr int kept_every = 64;
  ctx_->bs->has_work = true;  // a deferred flush with work keeps the batch open and names it
  zarn_batch_state* bs = ctx_->bs;

  std::mutex lock;
  std::condition_variable arrived;
  std::deque<ref<zarn_tc_fence>> handed;
  bool done = false;
  std::thread releaser([&] {
    std::unique_lock guard(lock);
    for (;;) {
      arrived.wait(guard, [&] { return done || !handed.empty(); });
      if (handed.empty()) return;
      ref<zarn_tc_fence> fence = std::move(handed.front());
      handed.pop_front();
      guard.unlock();
      fence.reset();
      guard.lock();
    }
  });
  for (int i = 0; i < fence_count; ++i) {
    fence_handle* made = nullptr;
    ctx_->flush(ctx_, &made, PIPE_FLUSH_DEFERRED);
    ASSERT_NE(made, nullptr);
    auto fence = ref<zarn_tc_fence>::adopt(zarn_tc_fence_of(made));
    ASSERT_EQ(fence->fence, &bs->fence);
    if (i % kept_every == 0) {
      fences_.push_back(std::move(fence));
      continue;
    }
    std::lock_guard guard(lock);
    handed.push_back(std::move(fence));
    arrived.notify_one();
  }
  {
    std::lock_guard guard(lock);
    done = true;
    arrived.notify_one();
  }
  releaser.join();

  std::vector<zarn_tc_fence*> listed = bs->fence.tc_fences, alive;
  for (const ref<zarn_tc_fence>& fence : fences_) alive.push_back(fence.get());
  std::ranges::sort(listed);
  std::ranges::sort(alive);
  EXPECT_EQ(listed, alive);
  ctx_->deferred_fence = nullptr;
}

TEST_F(zarn_fences, a_lost_device_finishes_every_fence) {
  zarn_tc_fence* fence = attach();
  screen_->device_lost = true;
  EXPECT_TRUE(finish(fence, 0));
  EXPECT_EQ(screen_->fence_get_fd(screen_, fence), -1);
  screen_->device_lost = false;
}

TEST_F(zarn_fences, sync_files_come_only_from_fences_with_a_semaphore) {
  zarn_tc_fence* plain = attach();
  EXPECT_EQ(screen_->fence_get_fd(screen_, plain), -1);
  fence_handle* imported = nullptr;
  zarn_create_fence_fd(ctx_, &imported, 0, PIPE_FD_TYPE_NATIVE_SYNC);
  ASSERT_NE(imported, nullptr);
  fences_.push_back(ref<zarn_tc_fence>::adopt(zarn_tc_fence_of(imported)));
  const int fd = screen_->fence_get_fd(screen_, imported);
  EXPECT_GE(fd, 0);
  close(fd);
}

TEST_F(zarn_fences, import_keeps_the_callers_descriptor_and_frees_all_on_failure) {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (pipe_fd_type type : {PIPE_FD_TYPE_NATIVE_SYNC, PIPE_FD_TYPE_SYNCOBJ}) {
    fence_handle* fence = nullptr;
    zarn_create_fence_fd(ctx_, &fence, fd, type);
    ASSERT_NE(fence, nullptr);
    EXPECT_NE(zarn_tc_fence_of(fence)->semaphore, VK_NULL_HANDLE);
    fences_.push_back(ref<zarn_tc_fence>::adopt(zarn_tc_fence_of(fence)));
  }
  ASSERT_EQ(fake_vulkan().imported_fds.size(), 2u);
  EXPECT_NE(fake_vulkan().imported_fds[0], fd);  // a duplicate went to the device
  const int semaphores = fake_vulkan().semaphores;
  fake_vulkan().results["vkImportSemaphoreFdKHR"] = {VK_ERROR_INVALID_EXTERNAL_HANDLE, 1};
  testing::internal::CaptureStderr();
  fence_handle* failed = nullptr;
  zarn_create_fence_fd(ctx_, &failed, fd, PIPE_FD_TYPE_NATIVE_SYNC);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ZARN: vkImportSemaphoreFdKHR failed"), std::string::npos);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(fake_vulkan().semaphores, semaphores);
  EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);  // still the caller's
  close(fd);
}

// A flush asked for a sync-file fence, with no memory for the fence, ends its batch without a semaphore: none is left
// for the batch to signal with nothing to own it, or destroyed while the batch still uses it.
TEST_F(zarn_fences, a_sync_file_flush_without_memory_for_its_fence_signals_no_semaphore) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations are not watched under the thread sanitiser";
  // Submitted on the flush queue's thread: the fake device's records of the submission are not this thread's.
  destroy_screen();
  make_screen(0);
  if (!screen_->submit_thread) GTEST_SKIP() << "the screen submits on the calling thread";
  flush();  // the batch states' records are grown here, not under the failing allocations
  ctx_->bs->has_work = true;
  const int semaphores = fake_vulkan().semaphores;
  const size_t submits = fake_vulkan().submits.size();
  fence_handle* fence = nullptr;
  {
    scoped_failing_allocations failing;
    ctx_->flush(ctx_, &fence, PIPE_FLUSH_FENCE_FD);
  }
  EXPECT_EQ(fence, nullptr);
  ASSERT_EQ(fake_vulkan().submits.size(), submits + 1);  // the batch ended all the same
  EXPECT_EQ(fake_vulkan().submits.back().binary_signals, 0u);
  EXPECT_EQ(ctx_->last_batch_state->signal_semaphore, VK_NULL_HANDLE);
  EXPECT_EQ(fake_vulkan().semaphores, semaphores);
}

TEST_F(zarn_fences, the_gpu_waits_once_on_a_fence_and_signals_another) {
  fence_handle* imported = nullptr;
  zarn_create_fence_fd(ctx_, &imported, 0, PIPE_FD_TYPE_NATIVE_SYNC);
  ASSERT_NE(imported, nullptr);
  zarn_tc_fence* fence = zarn_tc_fence_of(imported);
  fences_.push_back(ref<zarn_tc_fence>::adopt(fence));
  zarn_fence_server_sync(ctx_, fence);
  zarn_fence_server_sync(ctx_, fence);
  EXPECT_EQ(ctx_->bs->wait_semaphores.size(), 1u);
  EXPECT_EQ(fence->reference.count(), 2);  // the batch holds one until its reset
  flush();
  EXPECT_EQ(fake_vulkan().submits.back().waits, 1u);
  EXPECT_EQ(fence->deferred_ctx, nullptr);  // cleared at the end of the batch

  zarn_fence_server_signal(ctx_, fence);
  const fake_submit& signalled = fake_vulkan().submits.back();
  EXPECT_EQ(signalled.binary_signals, 1u);
  EXPECT_EQ(signalled.timeline_values.size(), 1u);
  zarn_batch_reset_all(ctx_);
  EXPECT_EQ(fence->reference.count(), 1);
}

}  // namespace
}  // namespace brelind
