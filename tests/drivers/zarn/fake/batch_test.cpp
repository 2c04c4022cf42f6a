#include <gtest/gtest.h>

#include <stdlib.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/zarn.h"
#include "fake_screen.h"
#include "pipe/interface/flags.h"
#include "support/fake_vulkan/fake_vulkan.h"
#include "support/zarn/resource_templates.h"
#include "util/os/os_time.h"

namespace brelind {

namespace {

// A resource with storage of its own, or a slab entry of one.
struct test_resource : owned_resource {
  test_resource(uint32_t unique_id, bool slab = false) {
    bo.unique_id = unique_id;
    bo.memory = slab ? VK_NULL_HANDLE : reinterpret_cast<VkDeviceMemory>(uintptr_t(1));
    obj.size = 256;
    obj.is_buffer = true;
  }
};

// A screen on the fake device, submitting inline, and one context on it; the resources outlive its batches.
class zarn_batches : public zarn_fake_screen {
 protected:
  void SetUp() override {
    make_screen();
    ASSERT_NE(ctx_->bs, nullptr);
  }
  test_resource& resource(uint32_t unique_id, bool slab = false) { return resources_.emplace_back(unique_id, slab); }

  std::deque<test_resource> resources_;
};

TEST_F(zarn_batches, a_batch_without_work_still_signals_its_id) {
  flush();
  ASSERT_EQ(fake_vulkan().submits.size(), 1u);
  const fake_submit& submit = fake_vulkan().submits[0];
  EXPECT_EQ(submit.records, 2u);
  EXPECT_EQ(submit.command_buffers, 0u);
  ASSERT_EQ(submit.timeline_values.size(), 1u);
  EXPECT_EQ(submit.timeline_values[0], uint64_t(ctx_->last_batch_state->fence.batch_id));
  EXPECT_TRUE(ctx_->last_batch_state->fence.submitted);
  EXPECT_FALSE(ctx_->last_batch_state->usage.unflushed);
}

// Records without acquires or sync-file waits are left out from the front; only command buffers with work go.
TEST_F(zarn_batches, submission_records_follow_what_the_batch_waits_on) {
  struct submission_case {
    bool acquire, fd_wait, main, reordered, unsync;
    uint32_t records, command_buffers, waits;
  };
  const submission_case cases[] = {
      {false, false, true, false, false, 2, 1, 0},
      {false, true, true, true, false, 3, 2, 1},
      {true, false, false, false, true, 4, 1, 1},
      {true, true, true, true, true, 4, 3, 2},
  };
  for (const submission_case& c : cases) {
    zarn_batch_state* bs = ctx_->bs;
    if (c.acquire) bs->acquires.push_back(zarn_create_semaphore(screen_));
    if (c.fd_wait) bs->fd_wait_semaphores.push_back(zarn_create_semaphore(screen_));
    bs->has_work = c.main;
    bs->has_reordered_work = c.reordered;
    bs->has_unsync_work = c.unsync;
    flush();
    const fake_submit& submit = fake_vulkan().submits.back();
    EXPECT_EQ(submit.records, c.records);
    EXPECT_EQ(submit.command_buffers, c.command_buffers);
    EXPECT_EQ(submit.waits, c.waits);
  }
}

// Ids wrap past 0xFFFFFFFF to 1, but the timeline is signalled with values that keep rising.
TEST_F(zarn_batches, ids_wrap_and_timeline_values_rise) {
  screen_->batch_counter = 0xFFFFFFFE;
  flush();
  const uint32_t before_wrap = uint32_t(ctx_->last_batch_state->fence.batch_id);
  flush();
  const uint32_t after_wrap = uint32_t(ctx_->last_batch_state->fence.batch_id);
  EXPECT_EQ(before_wrap, 0xFFFFFFFFu);
  EXPECT_EQ(after_wrap, 1u);
  const auto& submits = fake_vulkan().submits;
  ASSERT_EQ(submits.size(), 2u);
  EXPECT_EQ(submits[0].timeline_values[0], 0xFFFFFFFFu);
  EXPECT_EQ(submits[1].timeline_values[0], (uint64_t(1) << 32) + 1);
  EXPECT_TRUE(zarn_screen_timeline_wait(screen_, after_wrap, 0));
  EXPECT_EQ(screen_->last_finished, 1u);
}

TEST_F(zarn_batches, waits_on_the_timeline_use_the_count_behind_a_wrapped_id) {
  screen_->batch_counter = (uint64_t(3) << 32) + 7;
  EXPECT_EQ(zarn_timeline_value(screen_, 7), (uint64_t(3) << 32) + 7);
  EXPECT_EQ(zarn_timeline_value(screen_, 5), (uint64_t(3) << 32) + 5);
  EXPECT_EQ(zarn_timeline_value(screen_, 0xFFFFFFF0), (uint64_t(2) << 32) + 0xFFFFFFF0);
}

TEST_F(zarn_batches, a_lone_pending_state_is_not_reused_even_when_finished) {
  for (int i = 0; i < 4; i++) flush();  // uses up the spares
  zarn_batch_reset_all(ctx_);
  while (zarn_batch_state* spare = ctx_->free_batch_states.pop_front()) zarn_batch_state_destroy(screen_, spare);
  flush();
  ASSERT_EQ(ctx_->batch_states_count, 1u);
  zarn_batch_state* pending = ctx_->batch_states.first();
  EXPECT_TRUE(zarn_screen_timeline_wait(screen_, uint32_t(pending->fence.batch_id), 0));
  zarn_batch_state* fresh = zarn_get_batch_state(ctx_);
  EXPECT_NE(fresh, pending);
  EXPECT_EQ(ctx_->batch_states_count, 1u);
  zarn_batch_state_destroy(screen_, fresh);
  flush();  // the oldest of two may be taken once finished
  EXPECT_EQ(ctx_->bs, pending);
}

TEST_F(zarn_batches, reset_counts_a_life_only_for_a_submitted_state) {
  zarn_batch_state* bs = zarn_create_batch_state(ctx_);
  ASSERT_NE(bs, nullptr);
  const uint32_t before = bs->usage.submit_count;
  zarn_reset_batch_state(ctx_, bs);
  EXPECT_EQ(bs->usage.submit_count, before);
  bs->fence.submitted = true;
  zarn_reset_batch_state(ctx_, bs);
  EXPECT_EQ(bs->usage.submit_count, before + 1);
  zarn_batch_state_destroy(screen_, bs);
}

TEST_F(zarn_batches, reset_moves_the_last_finished_id_forward_in_wrap_order) {
  struct reset_case {
    uint32_t last_finished, batch_id, after;
  };
  const reset_case cases[] = {{0xFFFFFFF0, 5, 5}, {10, 0x80000005, 10}, {10, 12, 12}, {12, 10, 12}};
  zarn_batch_state* bs = zarn_create_batch_state(ctx_);
  for (const reset_case& c : cases) {
    screen_->last_finished = c.last_finished;
    bs->fence.batch_id = c.batch_id;
    zarn_reset_batch_state(ctx_, bs);
    EXPECT_EQ(screen_->last_finished, c.after) << std::hex << c.last_finished << " " << c.batch_id;
  }
  zarn_batch_state_destroy(screen_, bs);
}

TEST_F(zarn_batches, many_pending_states_are_reclaimed_once_finished) {
  fake_vulkan().stalled = true;
  for (int i = 0; i < 26; i++) flush();
  EXPECT_EQ(ctx_->batch_states_count, 26u);
  flush();  // more than 25 pending, but the oldest has not finished
  EXPECT_EQ(ctx_->batch_states_count, 27u);
  EXPECT_FALSE(ctx_->oom_flush);
  fake_vulkan().finish_work();
  flush();
  EXPECT_EQ(ctx_->batch_states_count, 1u);
}

TEST_F(zarn_batches, a_state_that_cannot_be_made_leaves_nothing_behind) {
  for (const char* command : {"vkCreateCommandPool", "vkAllocateCommandBuffers"}) {
    fake_vulkan().results[command] = {VK_ERROR_INITIALIZATION_FAILED, 1};
    const int pools = fake_vulkan().command_pools;
    EXPECT_EQ(zarn_create_batch_state(ctx_), nullptr) << command;
    EXPECT_EQ(fake_vulkan().command_pools, pools) << command;
  }
}

// Out of device memory, a command is tried five times in all, then given up.
TEST_F(zarn_batches, commands_short_of_memory_are_tried_five_times) {
  fake_vulkan().results["vkCreateCommandPool"] = {VK_ERROR_OUT_OF_DEVICE_MEMORY, 4};
  zarn_batch_state* bs = zarn_create_batch_state(ctx_);
  EXPECT_NE(bs, nullptr);
  zarn_batch_state_free(screen_, bs);
  fake_vulkan().results["vkCreateCommandPool"] = {VK_ERROR_OUT_OF_DEVICE_MEMORY, 6};
  EXPECT_EQ(zarn_create_batch_state(ctx_), nullptr);
  EXPECT_EQ(fake_vulkan().results["vkCreateCommandPool"].times, 1);  // five of six used
}

struct reset_record {
  int calls = 0;
  pipe_reset_status status = PIPE_NO_RESET;
};

void record_reset(void* data, pipe_reset_status status) {
  auto* record = static_cast<reset_record*>(data);
  record->calls++;
  record->status = status;
}

// A batch whose command buffers cannot be ended, or whose submission fails, loses the device: the context hears of
// it once, and later batches are kept but not submitted.
class zarn_lost_device : public zarn_batches, public testing::WithParamInterface<const char*> {};

TEST_P(zarn_lost_device, a_failed_submission_loses_the_device) {
  reset_record reset;
  ctx_->reset = {record_reset, &reset};
  ctx_->bs->has_work = true;
  fake_vulkan().results[GetParam()] = {VK_ERROR_DEVICE_LOST};
  flush();
  EXPECT_TRUE(screen_->device_lost);
  EXPECT_EQ(reset.calls, 1);
  EXPECT_EQ(reset.status, PIPE_GUILTY_CONTEXT_RESET);
  EXPECT_TRUE(ctx_->last_batch_state->device_lost);
  EXPECT_FALSE(ctx_->last_batch_state->usage.unflushed);  // waiters are let go
  const size_t submits = fake_vulkan().submits.size();
  ASSERT_NE(ctx_->bs, nullptr);  // what the application goes on doing is recorded
  flush();
  EXPECT_EQ(fake_vulkan().submits.size(), submits);
  EXPECT_TRUE(zarn_check_batch_completion(ctx_, 12345));  // everything counts as finished
  EXPECT_EQ(reset.calls, 1);
  fake_vulkan().results.clear();
}

// ZARN_HANG_ABORT ends the process at a loss that no context can hear of.
TEST_F(zarn_batches, a_lost_device_aborts_only_when_asked_and_nobody_listens) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  screen_->abort_on_hang = true;
  fake_vulkan().results["vkQueueSubmit"] = {VK_ERROR_DEVICE_LOST};
  EXPECT_DEATH(flush(), "vkQueueSubmit failed");
  screen_->robust_ctx_count = 1;
  testing::internal::CaptureStderr();
  flush();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(screen_->device_lost);
  screen_->robust_ctx_count = 0;
  screen_->abort_on_hang = false;
  fake_vulkan().results.clear();
}

INSTANTIATE_TEST_SUITE_P(commands, zarn_lost_device, testing::Values("vkEndCommandBuffer", "vkQueueSubmit"));

TEST_F(zarn_batches, an_object_used_twice_in_a_batch_is_referenced_once) {
  test_resource& a = resource(7);
  const int32_t unused = a.obj.reference.count();
  zarn_batch_use_resource(ctx_, &a.res, false);
  zarn_batch_use_resource(ctx_, &a.res, true);
  EXPECT_EQ(a.obj.reference.count(), unused + 1);
  EXPECT_EQ(ctx_->bs->real_objects.size(), 1u);
  EXPECT_TRUE(zarn_bo_usage_matches(a.bo.reads, *ctx_->bs));
  EXPECT_TRUE(zarn_bo_usage_matches(a.bo.writes, *ctx_->bs));
  flush();  // the batch's reference goes after submission
  EXPECT_EQ(a.obj.reference.count(), unused + 1);
  zarn_batch_reset_all(ctx_);
  zarn_batch_state_clear_resources(screen_, ctx_->free_batch_states.last());
  EXPECT_EQ(a.obj.reference.count(), unused);
  EXPECT_EQ(a.bo.reads.u, nullptr);
  EXPECT_EQ(a.bo.writes.u, nullptr);
}

TEST_F(zarn_batches, objects_that_share_a_hash_slot_are_both_found) {
  test_resource &a = resource(5), &b = resource(5 + zarn_batch_hash_list_size), &c = resource(9);
  const int32_t unused = a.obj.reference.count();
  for (test_resource* r : {&a, &b, &c, &a, &b}) zarn_batch_reference_resource(ctx_, &r->res);
  EXPECT_EQ(ctx_->bs->real_objects.size(), 3u);
  EXPECT_EQ(a.obj.reference.count(), unused + 1);
  EXPECT_EQ(b.obj.reference.count(), unused + 1);
  EXPECT_EQ(ctx_->bs->bo_hash_list[5], 1);  // the backward search left it naming the last found
  EXPECT_EQ(ctx_->bs->hash_list_min, 5u);
  EXPECT_EQ(ctx_->bs->hash_list_max, 9u);
  flush();
  EXPECT_EQ(ctx_->last_batch_state->bo_hash_list[5], -1);  // cleared over the written range after submission
  EXPECT_EQ(ctx_->last_batch_state->hash_list_min, zarn_batch_hash_list_untouched);
}

TEST_F(zarn_batches, slab_entries_and_sparse_objects_have_lists_of_their_own) {
  test_resource &real = resource(1), &slab = resource(2, true), &sparse = resource(3);
  sparse.res.flags = PIPE_RESOURCE_FLAG_SPARSE;
  for (test_resource* r : {&real, &slab, &sparse}) zarn_batch_reference_resource(ctx_, &r->res);
  EXPECT_EQ(ctx_->bs->real_objects.size(), 1u);
  EXPECT_EQ(ctx_->bs->slab_objects.size(), 1u);
  EXPECT_EQ(ctx_->bs->sparse_objects.size(), 1u);
  EXPECT_EQ(ctx_->bs->resource_size, 512u);  // sparse objects do not count
}

TEST_F(zarn_batches, a_recycled_state_takes_a_new_reference) {
  test_resource& a = resource(11);
  zarn_batch_state* first = ctx_->bs;
  zarn_batch_use_resource(ctx_, &a.res, false);
  flush();
  zarn_batch_reset_all(ctx_);
  zarn_batch_state_clear_resources(screen_, first);
  // Use it again from the same, recycled, state: the old usage no longer matches.
  a.bo.reads.u = &first->usage;
  while (ctx_->bs != first) flush();
  const int before = a.obj.reference.count();
  zarn_batch_use_resource(ctx_, &a.res, false);
  EXPECT_EQ(a.obj.reference.count(), before + 1);
}

TEST_F(zarn_batches, usages_complete_only_once_flushed_and_finished) {
  zarn_batch_usage idle;
  EXPECT_TRUE(zarn_screen_usage_check_completion(screen_, nullptr));
  EXPECT_TRUE(zarn_screen_usage_check_completion(screen_, &idle));
  zarn_batch_usage* current = &ctx_->bs->usage;
  EXPECT_FALSE(zarn_screen_usage_check_completion(screen_, current));
  EXPECT_FALSE(zarn_screen_usage_check_completion_fast(screen_, current));
  EXPECT_FALSE(zarn_batch_usage_check_completion(ctx_, current));
  fake_vulkan().stalled = true;
  flush();
  EXPECT_FALSE(zarn_screen_usage_check_completion(screen_, current));
  fake_vulkan().finish_work();
  EXPECT_FALSE(zarn_screen_usage_check_completion_fast(screen_, current));  // the last finished id is behind
  EXPECT_TRUE(zarn_screen_usage_check_completion(screen_, current));
  EXPECT_TRUE(zarn_screen_usage_check_completion_fast(screen_, current));
}

// What the threaded context asks before it maps on the application's thread: a write waits for the reads and writes
// of batches that have not finished, a read for their writes only, and an unsynchronised map also for any ordinary use
// since the last unsynchronised one, and for a window's image.
TEST_F(zarn_batches, the_threaded_busy_test_waits_for_what_a_map_would_conflict_with) {
  enum class use { none, read, write };
  struct busy_case {
    use used;
    bool window;
    uint32_t usage;
    bool busy;
  };
  constexpr uint32_t read = PIPE_MAP_READ, write = PIPE_MAP_WRITE, unsync = PIPE_MAP_UNSYNCHRONIZED;
  const busy_case cases[] = {
      {use::none, false, read, false},           {use::none, false, write, false},
      {use::none, false, unsync | write, false}, {use::none, true, unsync | write, true},
      {use::none, true, write, false},           {use::read, false, read, false},
      {use::read, false, write, true},           {use::read, false, read | write, true},
      {use::read, false, unsync | read, true},   {use::write, false, read, true},
      {use::write, false, write, true},          {use::write, false, 0, false},
  };
  uint32_t id = 100;
  for (const busy_case& c : cases) {
    test_resource& r = resource(id++);
    r.res.swapchain = c.window;
    if (c.used != use::none) zarn_batch_use_resource(ctx_, &r.res, c.used == use::write);
    EXPECT_EQ(zarn_tc_is_resource_busy(screen_, &r.res, c.usage), c.busy)
        << "use " << int(c.used) << ", window " << c.window << ", usage 0x" << std::hex << c.usage;
  }
  flush();
  fake_vulkan().finish_work();
  for (test_resource& r : resources_)
    if (!r.res.swapchain) EXPECT_FALSE(zarn_tc_is_resource_busy(screen_, &r.res, PIPE_MAP_READ | PIPE_MAP_WRITE));
}

TEST_F(zarn_batches, waiting_on_an_unflushed_usage_flushes_its_context) {
  zarn_batch_usage* current = &ctx_->bs->usage;
  const uint32_t submits = uint32_t(fake_vulkan().submits.size());
  zarn_batch_usage_wait(ctx_, current);
  EXPECT_EQ(fake_vulkan().submits.size(), submits + 1);
  EXPECT_TRUE(zarn_screen_usage_check_completion_fast(screen_, current));
}

// Another context's batch: the waiter sleeps until its submission, tested under the lock, so it cannot miss it.
TEST_F(zarn_batches, a_waiter_for_another_contexts_batch_wakes_at_its_submission) {
  zarn_context* other = create_test_context(screen_);
  zarn_batch_usage* usage = &other->bs->usage;
  std::thread waiter([&] { EXPECT_TRUE(zarn_batch_usage_wait_flushed(screen_, usage, std::nullopt)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  zarn_flush_batch(other, true);
  waiter.join();
  EXPECT_FALSE(zarn_batch_usage_wait_flushed(screen_, &other->bs->usage, os_time_get_nano()));
  destroy_test_context(other);
}

TEST_F(zarn_batches, views_of_a_busy_object_are_pruned_after_its_batches) {
  test_resource& a = resource(21);
  for (int i = 0; i < 501; i++) zarn_retire_object_view(&a.obj, 0);  // null handles: destroying them is allowed
  zarn_batch_use_resource(ctx_, &a.res, true);
  zarn_batch_state* first = ctx_->bs;
  flush();
  zarn_batch_use_resource(ctx_, &a.res, false);  // a later reader keeps it busy
  flush();
  const uint32_t reader = uint32_t(ctx_->last_batch_state->fence.batch_id);
  ASSERT_EQ(ctx_->batch_states.first(), first);
  zarn_batch_pop_pending(ctx_);  // the writer's batch is done with, the reader's is not
  zarn_reset_batch_state(ctx_, first);
  EXPECT_EQ(a.obj.view_prune_count, 501u);
  EXPECT_EQ(a.obj.view_prune_point, reader);
  EXPECT_EQ(a.obj.views.size(), 501u);
  zarn_retire_object_view(&a.obj, 0);  // made after the prune was scheduled
  screen_->last_finished = reader;
  zarn_batch_state_clear_resources(screen_, first);
  EXPECT_EQ(a.obj.views.size(), 1u);
  EXPECT_EQ(a.obj.view_prune_point, 0u);
  zarn_batch_state_destroy(screen_, first);
}

// A screen whose textures may be exported as dmabufs, with a context that draws.
class zarn_exports : public zarn_fake_screen {
 protected:
  void make(bool foreign_family) {
    prepare_device_ = [](fake_device& device) {
      constexpr VkFormatFeatureFlags features = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                                VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                                                VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
      device.formats[VK_FORMAT_R8G8B8A8_UNORM] = {features, features, VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT};
      device.image_sample_counts = VK_SAMPLE_COUNT_1_BIT;
    };
    std::vector<std::string> extensions = {"VK_KHR_external_memory_fd", "VK_EXT_external_memory_dma_buf"};
    if (foreign_family) extensions.push_back("VK_EXT_queue_family_foreign");
    make_screen(ZARN_DEBUG_FLUSHSYNC, extensions);
  }
  ref<pipe_resource> exported_image() {
    pipe_resource templ =
        image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 16, 16,
                       PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_RENDER_TARGET | PIPE_BIND_SHARED | PIPE_BIND_LINEAR);
    ref<pipe_resource> res = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
    EXPECT_TRUE(res && zarn_resource_of(res.get())->obj->exportable);
    return res;
  }
};

// An exported image goes back to its users outside the device at the end of the batch that used it: a release to the
// foreign queue family in its layout, and one sync file for each plane, signalled by the submission and put into each
// plane's dmabuf in turn. Its next use takes it back.
TEST_F(zarn_exports, an_exported_image_is_handed_back_with_a_fence_for_each_plane) {
  make(true);
  ref<pipe_resource> first = exported_image(), second = exported_image();
  ASSERT_TRUE(first && second);
  first->next = second;  // as the planes of an import are linked
  zarn_resource* res = zarn_resource_of(first.get());
  screen_->image_barrier(ctx_, res, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, 0);
  zarn_batch_use_resource(ctx_, res, true);
  const size_t before = fake_vulkan().barriers.size();
  flush();

  ASSERT_EQ(fake_vulkan().barriers.size(), before + 1);
  const fake_barrier& release = fake_vulkan().barriers.back();
  EXPECT_EQ(release.command_buffer, ctx_->last_batch_state->main_cmdbuf);
  EXPECT_EQ(release.dst_stages, VkPipelineStageFlags(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT));
  ASSERT_EQ(release.images.size(), 1u);
  EXPECT_EQ(release.images[0].oldLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  EXPECT_EQ(release.images[0].newLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  EXPECT_EQ(release.images[0].srcQueueFamilyIndex, screen_->gfx_family);
  EXPECT_EQ(release.images[0].dstQueueFamilyIndex, VK_QUEUE_FAMILY_FOREIGN_EXT);
  EXPECT_EQ(res->queue_family, VK_QUEUE_FAMILY_FOREIGN_EXT);

  const fake_submit& submit = fake_vulkan().submits.back();
  ASSERT_EQ(submit.signalled.size(), 2u);
  EXPECT_EQ(fake_vulkan().semaphore_exports, submit.signalled);
  const std::vector<VkDeviceMemory> planes = {zarn_bo_memory(res->obj->bo.get()),
                                              zarn_bo_memory(zarn_resource_of(second.get())->obj->bo.get())};
  EXPECT_EQ(fake_vulkan().memory_exports, planes);
  EXPECT_TRUE(ctx_->last_batch_state->dmabuf_exports.empty());

  screen_->image_barrier(ctx_, res, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0, 0);
  ASSERT_EQ(fake_vulkan().barriers.back().images.size(), 1u);
  EXPECT_EQ(fake_vulkan().barriers.back().images[0].srcQueueFamilyIndex, VK_QUEUE_FAMILY_FOREIGN_EXT);
  EXPECT_EQ(fake_vulkan().barriers.back().images[0].dstQueueFamilyIndex, screen_->gfx_family);
  flush();
}

// A device without the foreign queue family keeps the image in its own; the sync files still go to its planes.
TEST_F(zarn_exports, without_the_foreign_family_only_the_fences_go_back) {
  make(false);
  ref<pipe_resource> image = exported_image();
  ASSERT_NE(image, nullptr);
  zarn_resource* res = zarn_resource_of(image.get());
  screen_->image_barrier(ctx_, res, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, 0);
  zarn_batch_use_resource(ctx_, res, true);
  const size_t before = fake_vulkan().barriers.size();
  flush();
  EXPECT_EQ(fake_vulkan().barriers.size(), before);
  EXPECT_EQ(res->queue_family, VK_QUEUE_FAMILY_IGNORED);
  ASSERT_EQ(fake_vulkan().submits.back().signalled.size(), 1u);
  EXPECT_EQ(fake_vulkan().semaphore_exports, fake_vulkan().submits.back().signalled);
}

// flush_resource hands an exported image to another process, whose next use by this device takes it back from the
// foreign queue family; a device without that family never names it, in the resource or in a barrier.
TEST_F(zarn_exports, a_flushed_export_goes_to_the_foreign_family_only_where_the_device_has_it) {
  for (const bool foreign : {true, false}) {
    SCOPED_TRACE(foreign ? "with the foreign family" : "without it");
    if (screen_) destroy_screen();
    make(foreign);
    ref<pipe_resource> image = exported_image();
    ASSERT_NE(image, nullptr);
    zarn_resource* res = zarn_resource_of(image.get());
    ctx_->flush_resource(ctx_, image.get());
    EXPECT_EQ(res->queue_family, foreign ? VK_QUEUE_FAMILY_FOREIGN_EXT : VK_QUEUE_FAMILY_IGNORED);
    screen_->image_barrier(ctx_, res, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, 0);
    ASSERT_EQ(fake_vulkan().barriers.back().images.size(), 1u);
    const VkImageMemoryBarrier& taken = fake_vulkan().barriers.back().images[0];
    EXPECT_EQ(taken.srcQueueFamilyIndex, foreign ? VK_QUEUE_FAMILY_FOREIGN_EXT : VK_QUEUE_FAMILY_IGNORED);
    EXPECT_EQ(taken.dstQueueFamilyIndex, foreign ? screen_->gfx_family : VK_QUEUE_FAMILY_IGNORED);
    zarn_batch_use_resource(ctx_, res, true);
    flush();
  }
}

}  // namespace
}  // namespace brelind
