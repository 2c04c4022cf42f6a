/*
 * Drives the zarn driver end to end on a CPU Vulkan device: batches, memory, barriers, maps,
 * queries, views, the pipeline cache and presentation to an X window. The fixtures build on one
 * another: the first prepares the environment and a validation log, the second adds a screen and a
 * context, the third a window on an X server. Many tests write bytes computed from their position,
 * move them through the device and count those that come back wrong. Where a test records raw
 * Vulkan copies, it flushes and waits for the queue before it reads the result. Teardown destroys
 * the context and the screen before it reads the log, and text found there fails a test whose body
 * passed.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/batch/fence.h"
#include "drivers/zarn/memory/barriers.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/memory/transfer.h"
#include "drivers/zarn/pipeline/pipeline_cache.h"
#include "drivers/zarn/present/kopper.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/query/query.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/views/surface.h"
#include "drivers/zarn/zarn.h"
#include "gl/manager/manager.h"
#include "pipe/interface/fence.h"
#include "support/vulkan/vulkan_device.h"
#include "support/x11/xvfb.h"
#include "support/zarn/resource_templates.h"
#include "support/zarn/test_context.h"
#include "util/format/access.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

// Set-up and teardown must use the same name, or the log that is read would not be the one that
// the layer was told to write.
constexpr char validation_log[] = "zarn_screen_validation.log";

// The CPU device, with the validation layer writing whatever it finds to a log of its own.
class zarn_cpu_device : public testing::Test {
 protected:
  // The requirement can skip the test, which ends only this function, so a derived fixture has to
  // ask IsSkipped() before it goes on. The environment is set here because the tests create their
  // screens afterwards; the last argument of setenv replaces a value inherited from the shell.
  void SetUp() override {
    REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    log_validation_to(validation_log);
  }
  // GoogleTest calls this after a skipped set-up too, and then no log was prepared for the test,
  // hence the condition. The expected text is empty, so a mere warning in the log fails the test
  // as well.
  void TearDown() override {
    if (!IsSkipped()) EXPECT_EQ(validation_log_text(validation_log), "");
  }
};

// A screen on the CPU device with one test context, gone before the log is read.
class zarn_cpu_context : public zarn_cpu_device {
 protected:
  // The skip and the assertions of the base set-up return from that function alone, so the state
  // is checked again before a screen is created. An assertion that fails here leaves the later
  // members null, and TearDown copes with that.
  void SetUp() override {
    zarn_cpu_device::SetUp();
    if (IsSkipped()) return;
    screen_ = zarn_screen_of(zarn_create_screen(nullptr, nullptr));
    ASSERT_NE(screen_, nullptr);
    ctx_ = create_test_context(screen_);
    ASSERT_NE(ctx_->bs, nullptr);
  }
  // The order matters: the context uses the screen's device and goes first, then the screen, and
  // the base class reads the log last, so that it also holds what the layer reports while objects
  // are destroyed. The null checks cover a set-up that was skipped or broke off half-way.
  void TearDown() override {
    if (ctx_) destroy_test_context(ctx_);
    if (screen_) screen_->destroy(screen_);
    zarn_cpu_device::TearDown();
  }

  // Both start as null so that TearDown can tell what was created. The tests borrow these pointers
  // and must not destroy them.
  zarn_screen* screen_ = nullptr;
  zarn_context* ctx_ = nullptr;
};

TEST_F(zarn_cpu_device, screen_comes_up_and_goes) {
  pipe_screen* created = zarn_create_screen(nullptr, nullptr);
  ASSERT_NE(created, nullptr);
  zarn_screen* screen = zarn_screen_of(created);
  EXPECT_TRUE(screen->is_cpu);
  EXPECT_NE(screen->dev, VK_NULL_HANDLE);
  EXPECT_NE(screen->timeline, VK_NULL_HANDLE);
  EXPECT_TRUE(screen->renderer.starts_with("zarn Vulkan 1.")) << screen->renderer;
  // The renderer string has to carry the device name in parentheses of its own, followed by a
  // space and another opening parenthesis, so the search text includes both neighbours of the name
  // and not just the name.
  EXPECT_NE(screen->renderer.find(std::string("(") + screen->info.props.deviceName + " ("), std::string::npos)
      << screen->renderer;
  EXPECT_TRUE(screen->info.have_KHR_maintenance1);
  // Timeline semaphores come either from the extension or as a core feature of Vulkan 1.2, and a
  // device may report just one of the two. Either will do, as the screen's timeline checked above
  // needs only one source.
  EXPECT_TRUE(screen->info.have_KHR_timeline_semaphore || screen->info.feats12.timelineSemaphore);
  EXPECT_TRUE(screen->driconf.inline_uniforms);  // the default on a CPU device
  EXPECT_FALSE(screen->optimal_keys);
  created->destroy(created);
}

// Batches with and without work, across the wrap of their ids: the timeline must only rise, which the validation
// layer checks at every submission.
TEST_F(zarn_cpu_context, batches_submit_across_the_id_wrap) {
  zarn_screen* screen = screen_;
  zarn_context* ctx = ctx_;
  // The counter starts 16 below the end of the 32-bit range (0x100000000 - 0xFFFFFFF0 = 16), so
  // forty batches that take one id each run well past the wrap. The last finished id is moved
  // along with it; otherwise a huge span of batches that never existed would seem to be
  // outstanding.
  screen->batch_counter = screen->last_finished = 0xFFFFFFF0;
  for (int i = 0; i < 40; i++) {
    zarn_batch_state* bs = ctx->bs;
    // Rounds 0, 3, 6 and so on up to 39 record a barrier, which makes 14 batches with work among
    // 26 without. Both kinds therefore occur on each side of the wrap.
    if (i % 3 == 0) {
      const VkMemoryBarrier barrier{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
                                    .srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT,
                                    .dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT};
      VK_CALL(screen->vk, vkCmdPipelineBarrier)(bs->main_cmdbuf, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
      // The barrier goes straight into the command buffer, past the driver's own recording
      // functions, so the test itself has to mark the batch as one with work.
      bs->has_work = true;
    }
    // The fence is attached while this batch is still the context's current one; the flush then
    // moves the context on, which is why the loop reads ctx->bs afresh each round. Waiting in
    // every round keeps the batches of this loop from piling up, and with an infinite timeout a
    // false result cannot mean that time ran out.
    const ref<zarn_tc_fence> fence = zarn_tc_fence_create(screen);
    zarn_tc_fence_attach(fence.get(), bs);
    zarn_flush_batch(ctx, true);
    EXPECT_TRUE(screen->fence_finish(screen, nullptr, fence.get(), PIPE_TIMEOUT_INFINITE));
  }
  // Without a wrap the id would still be 0xFFFFFFF0 or more. After about 24 steps past zero it is
  // small, and 0x100 leaves ample room above that.
  EXPECT_LT(uint32_t(ctx->last_batch_state->fence.batch_id), 0x100u);  // wrapped
  // This batch was already waited for through its fence, so the second wait, by id, has to
  // recognise a finished batch on the far side of the wrap and return.
  zarn_wait_on_batch(ctx, uint32_t(ctx->last_batch_state->fence.batch_id));
  EXPECT_FALSE(screen->device_lost);
}

// Slab entries, three-quarter entries and dedicated blocks of every heap that has memory types, written through
// their mappings and read back.
TEST_F(zarn_cpu_context, buffer_objects_map_and_keep_their_bytes) {
  zarn_screen* screen = screen_;
  std::vector<ref<zarn_bo>> bos;
  for (unsigned heap :
       {ZARN_HEAP_DEVICE_LOCAL_VISIBLE, ZARN_HEAP_HOST_VISIBLE_COHERENT, ZARN_HEAP_HOST_VISIBLE_CACHED}) {
    // The first memory type of the heap is used below as heap_map[heap][0], an entry that means
    // something only if the heap has at least one type.
    ASSERT_GT(screen->heap_count[heap], 0u);
    // Four sizes in three heaps give twelve objects, all alive at once, so two allocations that
    // overlapped would spoil each other's bytes. The 3000 bytes fit three quarters of 4096, which
    // is 3072, and the last size is 3 MiB.
    for (uint64_t size : {uint64_t(100), uint64_t(3000), uint64_t(200'000), uint64_t(3) << 20}) {
      ref<zarn_bo> bo = zarn_bo_create(screen, size, 0, heap, 0, screen->heap_map[heap][0], nullptr);
      ASSERT_NE(bo, nullptr) << heap << " " << size;
      auto* bytes = static_cast<uint8_t*>(zarn_bo_map(screen, bo.get()));
      ASSERT_NE(bytes, nullptr);
      // The number of objects stored so far is the index that this one is about to get, so each
      // object has its own pattern. Byte 10 of the third object is 10 * 7 + 2 = 72; larger sums
      // wrap at 256, as for byte 40 of the first, where 280 becomes 24. The check below computes
      // the same value with n.
      for (uint64_t i = 0; i < size; i++) bytes[i] = uint8_t(i * 7 + bos.size());
      bos.push_back(std::move(bo));
    }
  }
  for (size_t n = 0; n < bos.size(); n++) {
    const auto* bytes = static_cast<const uint8_t*>(zarn_bo_map(screen, bos[n].get()));
    // At most the first 4096 bytes of an object are compared, which keeps the check of the large
    // ones short.
    for (uint64_t i = 0; i < bos[n]->size && i < 4096; i++) ASSERT_EQ(bytes[i], uint8_t(i * 7 + n)) << n;
    // Each object was mapped twice, once in the loop that wrote it and once just above, so two
    // calls to unmap balance the count before the object is released.
    zarn_bo_unmap(screen, bos[n].get());
    zarn_bo_unmap(screen, bos[n].get());
    // Objects are released one by one as the loop goes, so the later ones are checked after the
    // earlier ones have given their memory back.
    bos[n].reset();
  }
}

// Time queries across batches: their slots are reset, written and copied in the order Vulkan asks.
TEST_F(zarn_cpu_context, time_queries_span_batches) {
  zarn_screen* screen = screen_;
  zarn_context* ctx = ctx_;
  query_object* elapsed = ctx->create_query(ctx, PIPE_QUERY_TIME_ELAPSED, 0);
  query_object* before = ctx->create_query(ctx, PIPE_QUERY_TIMESTAMP, 0);
  query_object* after = ctx->create_query(ctx, PIPE_QUERY_TIMESTAMP, 0);
  ASSERT_TRUE(elapsed && before && after);
  // A timestamp query is only ended, never begun. One is taken before the elapsed query starts and
  // one after it stops, so the elapsed interval lies inside the two stamps and may not exceed
  // their difference.
  ctx->end_query(ctx, before);
  ctx->begin_query(ctx, elapsed);
  // The flushes put the begin and the end of the elapsed query into different batches, with
  // several batches in between that have nothing to do with it.
  for (int i = 0; i < 5; i++) zarn_flush_batch(ctx, true);
  ctx->end_query(ctx, elapsed);
  ctx->end_query(ctx, after);
  query_result time{}, first{}, last{};
  // The third argument asks the call to wait, so a false result is a failure and not a result that
  // is still to come.
  EXPECT_TRUE(ctx->get_query_result(ctx, elapsed, true, &time));
  EXPECT_TRUE(ctx->get_query_result(ctx, before, true, &first));
  EXPECT_TRUE(ctx->get_query_result(ctx, after, true, &last));
  EXPECT_GT(last.u64, first.u64);
  EXPECT_LE(time.u64, last.u64 - first.u64);
  const uint64_t now = screen->get_timestamp(screen);
  // The screen's clock and the query results are compared only where the device has calibrated
  // timestamps; elsewhere the two need not share a time base.
  if (screen->info.have_EXT_calibrated_timestamps) EXPECT_GE(now, last.u64);
  for (query_object* query : {elapsed, before, after}) ctx->destroy_query(ctx, query);
}

}  // namespace
}  // namespace brelind

namespace brelind {

// Creates one image for each combination of target, format and binding, and looks at what the
// driver derived from it: the usage, the creation flags and the memory behind the image. Nothing
// is drawn or copied, so the Vulkan objects and the validation log are the whole evidence.
TEST_F(zarn_cpu_context, images_of_several_formats_and_targets_are_created_and_bound) {
  struct image_case {
    pipe_texture_target target;
    pipe_format format;
    uint32_t bind;
    uint16_t size, layers;
    uint8_t levels;
  };
  const image_case cases[] = {
      {PIPE_TEXTURE_2D, PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_RENDER_TARGET, 64, 1, 7},
      {PIPE_TEXTURE_2D, PIPE_FORMAT_R8G8B8A8_SRGB, PIPE_BIND_SAMPLER_VIEW, 16, 1, 1},
      {PIPE_TEXTURE_2D, PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, PIPE_BIND_DEPTH_STENCIL, 32, 1, 1},
      {PIPE_TEXTURE_2D, PIPE_FORMAT_Z32_FLOAT, PIPE_BIND_DEPTH_STENCIL | PIPE_BIND_SAMPLER_VIEW, 32, 1, 1},
      {PIPE_TEXTURE_CUBE, PIPE_FORMAT_B8G8R8A8_UNORM, PIPE_BIND_SAMPLER_VIEW, 16, 6, 1},
      {PIPE_TEXTURE_2D_ARRAY, PIPE_FORMAT_R32_FLOAT, PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_SHADER_IMAGE, 8, 6, 1},
      {PIPE_TEXTURE_3D, PIPE_FORMAT_R16G16B16A16_FLOAT, PIPE_BIND_SAMPLER_VIEW, 8, 1, 1},
      {PIPE_TEXTURE_1D, PIPE_FORMAT_R8_UNORM, PIPE_BIND_SAMPLER_VIEW, 64, 1, 1},
      {PIPE_TEXTURE_2D, PIPE_FORMAT_DXT1_RGBA, PIPE_BIND_SAMPLER_VIEW, 16, 1, 1},
  };
  for (const image_case& c : cases) {
    pipe_resource templ{};
    templ.target = c.target;
    templ.format = c.format;
    templ.width0 = c.size;
    // The sizes follow the target: a 1D image has a height of 1, and only a 3D image has a depth,
    // while the layers of arrays and cubes are counted in array_size. The cube case therefore
    // comes with 6 layers and a depth of 1.
    templ.height0 = c.target == PIPE_TEXTURE_1D ? 1 : c.size;
    templ.depth0 = c.target == PIPE_TEXTURE_3D ? c.size : 1;
    templ.array_size = c.layers;
    // The table counts levels, while the template holds the index of the last one. The 64 x 64
    // image with 7 levels gets 6, the full chain from 64 down to 1.
    templ.last_level = uint8_t(c.levels - 1);
    templ.bind = c.bind;
    const ref<pipe_resource> created = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
    ASSERT_NE(created.get(), nullptr) << format_name(c.format);
    const zarn_resource* res = zarn_resource_of(created.get());
    EXPECT_NE(res->obj->image, VK_NULL_HANDLE);
    EXPECT_NE(res->obj->bo, nullptr);
    // Nothing has used the image yet, and a new optimally tiled image has no contents to keep.
    // Later barriers start from this tracked layout, so a wrong value here would give them a false
    // old layout.
    EXPECT_EQ(res->layout, VK_IMAGE_LAYOUT_UNDEFINED);
    if (c.bind & PIPE_BIND_RENDER_TARGET) EXPECT_TRUE(res->obj->render_target);
    if (c.bind & PIPE_BIND_DEPTH_STENCIL) EXPECT_TRUE(res->obj->vk_usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    // An sRGB image must also be viewable in its linear partner format, and Vulkan allows a view
    // of another format only on an image created with this flag.
    if (c.format == PIPE_FORMAT_R8G8B8A8_SRGB) EXPECT_TRUE(res->obj->create_flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT);
    // Vulkan accepts the flag only for square 2D images of at least six layers. Both cases meet
    // that, the cube with 16 x 16 and the array with 8 x 8, each with six layers, so the array
    // could be viewed as a cube too.
    if (c.target == PIPE_TEXTURE_CUBE || c.target == PIPE_TEXTURE_2D_ARRAY)
      EXPECT_TRUE(res->obj->create_flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) << c.format;
  }
}

// The buffer is unmapped and mapped again between writing and reading, so the bytes must live in
// the memory of the buffer object and not in something that belongs to one mapping.
TEST_F(zarn_cpu_context, a_staging_buffer_keeps_what_is_written_through_its_map) {
  const pipe_resource templ = buffer_template(10000, PIPE_USAGE_STAGING);
  const ref<pipe_resource> created = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
  ASSERT_NE(created.get(), nullptr);
  zarn_resource_object* obj = zarn_resource_of(created.get())->obj.get();
  ASSERT_TRUE(obj->host_visible);
  auto* bytes = static_cast<uint8_t*>(zarn_bo_map(screen_, obj->bo.get()));
  ASSERT_NE(bytes, nullptr);
  for (uint32_t i = 0; i < templ.width0; i++) bytes[i] = uint8_t(i * 7);
  zarn_bo_unmap(screen_, obj->bo.get());
  // The pointer is fetched again because the old one is not to be used after the unmap; the new
  // mapping may lie elsewhere.
  bytes = static_cast<uint8_t*>(zarn_bo_map(screen_, obj->bo.get()));
  // A step of 997 samples eleven places, from byte 0 to byte 9970, and as it is no multiple of 256
  // the expected values differ from place to place: 0 at the start, then 6979 modulo 256, which is
  // 67.
  for (uint32_t i = 0; i < templ.width0; i += 997) EXPECT_EQ(bytes[i], uint8_t(i * 7));
  zarn_bo_unmap(screen_, obj->bo.get());
}

}  // namespace brelind

namespace brelind {

// Buffer to image, image to image and image to buffer, each ordered by the barriers alone: the bytes come back, and
// the validation layer's synchronisation checks find nothing.
TEST_F(zarn_cpu_context, copies_between_buffers_and_images_are_ordered_by_their_barriers) {
  constexpr uint32_t side = 16;
  for (pipe_format format : {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_R32_FLOAT, PIPE_FORMAT_R16G16B16A16_FLOAT}) {
    // The 16-bit float format has four channels of two bytes, the other two formats have four
    // bytes per texel. The images hold 256 texels, so the buffers take 2048 or 1024 bytes.
    const uint32_t texel = format == PIPE_FORMAT_R16G16B16A16_FLOAT ? 8 : 4;
    const uint32_t bytes = side * side * texel;
    const ref<zarn_resource> src = ref<zarn_resource>::adopt(
        zarn_resource_of(screen_->resource_create(screen_, buffer_template(bytes, PIPE_USAGE_STAGING))));
    const ref<zarn_resource> dst = ref<zarn_resource>::adopt(
        zarn_resource_of(screen_->resource_create(screen_, buffer_template(bytes, PIPE_USAGE_STAGING))));
    pipe_resource image_templ = image_template(format, side, side, PIPE_BIND_SAMPLER_VIEW);
    const ref<zarn_resource> first =
        ref<zarn_resource>::adopt(zarn_resource_of(screen_->resource_create(screen_, image_templ)));
    const ref<zarn_resource> second =
        ref<zarn_resource>::adopt(zarn_resource_of(screen_->resource_create(screen_, image_templ)));
    ASSERT_TRUE(src.get() && dst.get() && first.get() && second.get());

    auto* in = static_cast<uint8_t*>(zarn_bo_map(screen_, src->obj->bo.get()));
    for (uint32_t i = 0; i < bytes; i++) in[i] = uint8_t(i * 13 + 1);
    zarn_bo_unmap(screen_, src->obj->bo.get());

    // Buffer row length and image height stay zero, which Vulkan reads as tightly packed rows. The
    // region covers the whole image for the copy back at the end and serves as the pattern for the
    // two halves of the upload.
    const VkBufferImageCopy region{
        .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
        .imageExtent = {side, side, 1},
    };
    // Two halves into the first image: disjoint boxes need no barrier between them.
    screen_->buffer_barrier(ctx_, src.get(), VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    // The first half fills rows 0 to 7 from buffer offset 0, the second rows 8 to 15 from the
    // middle of the buffer, which is offset 512 when the buffer has 1024 bytes. Box, image offset
    // and buffer offset must describe the same half, since the barrier sees only the box and the
    // copy only the other two.
    for (uint32_t half = 0; half < 2; half++) {
      const pipe_box box = box_2d(0, int(half * side / 2), side, side / 2);
      zarn_image_transfer_dst_barrier(ctx_, first.get(), 0, box, false);
      // The command buffer is chosen after the barriers and again for each copy, because the
      // choice depends on the resources that the copy uses. The two calls below enter these in the
      // batch, with the flag telling whether the copy writes the resource.
      VkCommandBuffer cmdbuf = zarn_pick_barrier_cmdbuf(ctx_, src.get(), first.get());
      zarn_batch_use_resource(ctx_, src.get(), false);
      zarn_batch_use_resource(ctx_, first.get(), true);
      VkBufferImageCopy part = region;
      part.bufferOffset = half * bytes / 2;
      part.imageOffset = {0, int32_t(half * side / 2), 0};
      part.imageExtent.height = side / 2;
      VK_CALL(screen_->vk, vkCmdCopyBufferToImage)(cmdbuf, src->obj->buffer, first->obj->image,
                                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &part);
    }
    // The copies above named this layout themselves, so the tracked one has to agree: it is the
    // old layout of the next transition.
    EXPECT_EQ(first->layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);

    // Prepares both images in one call. The first has to leave the destination layout for the
    // source layout and wait for the two uploads, and the second gets ready to be written;
    // vkCmdCopyImage below names exactly these layouts, which must match the real ones when it
    // runs.
    zarn_copy_barriers(ctx_, first.get(), second.get());
    {
      VkCommandBuffer cmdbuf = zarn_pick_barrier_cmdbuf(ctx_, first.get(), second.get());
      zarn_batch_use_resource(ctx_, first.get(), false);
      zarn_batch_use_resource(ctx_, second.get(), true);
      const VkImageCopy copy{.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                             .dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                             .extent = {side, side, 1}};
      VK_CALL(screen_->vk, vkCmdCopyImage)(cmdbuf, first->obj->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                           second->obj->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    }

    // The second image was the destination a moment ago and is now read, so this transition also
    // makes the copy into it finish first.
    screen_->image_barrier(ctx_, second.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT);
    zarn_buffer_transfer_dst_barrier(ctx_, dst.get(), 0, bytes);
    {
      VkCommandBuffer cmdbuf = zarn_pick_barrier_cmdbuf(ctx_, second.get(), dst.get());
      zarn_batch_use_resource(ctx_, second.get(), false);
      zarn_batch_use_resource(ctx_, dst.get(), true);
      VK_CALL(screen_->vk, vkCmdCopyImageToBuffer)(cmdbuf, second->obj->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                   dst->obj->buffer, 1, &region);
    }
    // Waiting for the queue orders the work but does not by itself make device writes available to
    // the CPU; the barrier to the host stage does that. It has to be recorded before the flush to
    // belong to the same batch as the copy.
    screen_->buffer_barrier(ctx_, dst.get(), VK_ACCESS_HOST_READ_BIT, VK_PIPELINE_STAGE_HOST_BIT);
    ctx_->flush(ctx_, nullptr, 0);
    {
      // Vulkan requires that a queue is used by one thread at a time, and the driver guards its
      // own use with this lock. The inner scope releases it before the buffer is mapped.
      std::lock_guard guard(screen_->queue_lock);
      VK_CALL(screen_->vk, vkQueueWaitIdle)(screen_->queue);
    }

    const auto* out = static_cast<const uint8_t*>(zarn_bo_map(screen_, dst->obj->bo.get()));
    uint32_t wrong = 0;
    // Wrong bytes are counted and reported once for each format, as a check for every byte could
    // print up to 2048 failures for a single mistake.
    for (uint32_t i = 0; i < bytes; i++) wrong += out[i] != uint8_t(i * 13 + 1);
    zarn_bo_unmap(screen_, dst->obj->bo.get());
    EXPECT_EQ(wrong, 0u) << format_name(format);
  }
}

// A copy into a buffer orders itself after every earlier copy that read the range, whether the range held data or
// not: the validation layer finds no write-after-read.
TEST_F(zarn_cpu_context, a_copy_into_a_buffer_waits_for_the_copies_that_read_it) {
  constexpr uint32_t bytes = 256;
  for (const bool written : {false, true}) {
    SCOPED_TRACE(written ? "holding data" : "never written");
    auto make = [&] {
      return ref<zarn_resource>::adopt(
          zarn_resource_of(screen_->resource_create(screen_, buffer_template(bytes, PIPE_USAGE_STAGING))));
    };
    // The first copy reads this buffer and the second writes it from another source, with no
    // explicit barrier in the test. The contents are not compared: what counts is that the
    // validation log stays empty at teardown.
    const ref<zarn_resource> read = make(), copy = make(), source = make();
    ASSERT_TRUE(read.get() && copy.get() && source.get());
    // A buffer whose valid range is empty holds nothing worth keeping, which could tempt a driver
    // to write it without a barrier. The earlier read of the range is still in flight all the
    // same, so both cases must be ordered.
    if (written) zarn_resource_extend_valid_range(read.get(), 0, bytes);
    zarn_resource_extend_valid_range(source.get(), 0, bytes);
    zarn_copy_buffer(ctx_, copy.get(), read.get(), 0, 0, bytes);
    zarn_copy_buffer(ctx_, read.get(), source.get(), 0, 0, bytes);
    ctx_->flush(ctx_, nullptr, 0);
    std::lock_guard guard(screen_->queue_lock);
    VK_CALL(screen_->vk, vkQueueWaitIdle)(screen_->queue);
  }
}

// GL's pinned memory is offered only where the device imports host memory into buffers (this device lists the
// extension but not the import), and such a buffer is that memory: the device reads what the application wrote
// there, and what the device writes into it is there once the work has finished.
TEST_F(zarn_cpu_context, a_buffer_from_host_memory_is_the_applications_memory) {
  ASSERT_TRUE(screen_->info.have_EXT_external_memory_host);
  // The capability and the function pointer have to agree: the frontend decides by the one and
  // calls through the other.
  EXPECT_EQ(screen_->caps.pinned_memory, screen_->resource_from_user_memory != nullptr);
  // A device without the import is a proper outcome here and the agreement was checked above, so
  // the test passes at this point and is not marked as skipped.
  if (!screen_->resource_from_user_memory) return;
  constexpr uint32_t bytes = 8192;
  // Vulkan wants an imported host pointer, and the size of the import, to be multiples of the
  // device's minimum alignment. With 4096 the 8192 bytes are exactly two units, which also suits
  // aligned_alloc.
  const size_t alignment =
      std::max<size_t>(screen_->info.EXT_external_memory_host_props.minImportedHostPointerAlignment, 4096);
  // The memory has to outlive the buffer made from it. It is declared first, so on return it is
  // freed after the references below have been dropped.
  const std::unique_ptr<uint8_t, decltype(&std::free)> memory(
      static_cast<uint8_t*>(std::aligned_alloc(alignment, bytes)), &std::free);
  for (uint32_t i = 0; i < bytes; i++) memory.get()[i] = uint8_t(i * 5 + 3);
  const ref<pipe_resource> pinned = ref<pipe_resource>::adopt(
      screen_->resource_from_user_memory(screen_, buffer_template(bytes, PIPE_USAGE_STAGING), memory.get()));
  ASSERT_NE(pinned.get(), nullptr);
  const ref<zarn_resource> read_back = ref<zarn_resource>::adopt(
      zarn_resource_of(screen_->resource_create(screen_, buffer_template(bytes, PIPE_USAGE_STAGING))));
  const ref<zarn_resource> source = ref<zarn_resource>::adopt(
      zarn_resource_of(screen_->resource_create(screen_, buffer_template(bytes, PIPE_USAGE_STAGING))));
  ASSERT_TRUE(read_back.get() && source.get());
  auto* in = static_cast<uint8_t*>(zarn_bo_map(screen_, source->obj->bo.get()));
  for (uint32_t i = 0; i < bytes; i++) in[i] = uint8_t(i * 11 + 1);
  zarn_bo_unmap(screen_, source->obj->bo.get());

  const pipe_box whole = box_1d(0, int(bytes));
  // The order of the two copies is the point: the first saves what the application wrote, the
  // second then overwrites the same memory. Swapped, read_back would hold the bytes of source.
  // Both touch the pinned buffer in one batch, so the driver has to put a barrier between them.
  ctx_->resource_copy_region(ctx_, read_back.get(), 0, 0, 0, 0, pinned.get(), 0, whole);
  ctx_->resource_copy_region(ctx_, pinned.get(), 0, 0, 0, 0, source.get(), 0, whole);
  // The CPU reads both buffers, the pinned one straight through the application's pointer without
  // a map call, so each needs its own barrier to the host.
  screen_->buffer_barrier(ctx_, zarn_resource_of(pinned.get()), VK_ACCESS_HOST_READ_BIT, VK_PIPELINE_STAGE_HOST_BIT);
  screen_->buffer_barrier(ctx_, read_back.get(), VK_ACCESS_HOST_READ_BIT, VK_PIPELINE_STAGE_HOST_BIT);
  ctx_->flush(ctx_, nullptr, 0);
  {
    std::lock_guard guard(screen_->queue_lock);
    VK_CALL(screen_->vk, vkQueueWaitIdle)(screen_->queue);
  }
  const auto* out = static_cast<const uint8_t*>(zarn_bo_map(screen_, read_back->obj->bo.get()));
  uint32_t read_wrong = 0, written_wrong = 0;
  // One pass checks both directions. Byte 10 of the application's memory was 10 * 5 + 3 = 53 at
  // the start, which is what read_back must hold, and is 10 * 11 + 1 = 111 after the second copy.
  for (uint32_t i = 0; i < bytes; i++) {
    read_wrong += out[i] != uint8_t(i * 5 + 3);
    written_wrong += memory.get()[i] != uint8_t(i * 11 + 1);
  }
  zarn_bo_unmap(screen_, read_back->obj->bo.get());
  EXPECT_EQ(read_wrong, 0u);
  EXPECT_EQ(written_wrong, 0u);
}

}  // namespace brelind

namespace brelind {

// Writes through maps and subdata, then reads back through maps: buffers, optimally tiled images through staging
// copies, and linear images mapped directly.
TEST_F(zarn_cpu_context, maps_write_and_read_back_buffers_and_images) {
  pipe_context* pipe = ctx_;
  pipe_resource templ = buffer_template(4096, PIPE_USAGE_STAGING);
  // The template is made for a staging buffer and then given default usage, so the upload and the
  // map go through a buffer that was not asked for as CPU-side memory.
  templ.usage = PIPE_USAGE_DEFAULT;
  ref<pipe_resource> buffer = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
  ASSERT_NE(buffer.get(), nullptr);
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 3 + 7);
  pipe->buffer_subdata(pipe, buffer.get(), 0, 100, uint32_t(bytes.size()), bytes.data());
  pipe_transfer* transfer = nullptr;
  const auto* read = static_cast<const uint8_t*>(
      pipe->buffer_map(pipe, buffer.get(), 0, PIPE_MAP_READ, box_1d(100, int(bytes.size())), &transfer));
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), read));
  pipe->buffer_unmap(pipe, transfer);
  // The 1000 bytes written at offset 100 give the valid range 100 to 1100, with the end not
  // included. It is checked after the map for reading, which must not have widened it.
  EXPECT_EQ(zarn_resource_of(buffer.get())->valid_range_start, 100u);
  EXPECT_EQ(zarn_resource_of(buffer.get())->valid_range_end, 1100u);
  buffer = nullptr;

  struct image_case {
    pipe_texture_target target;
    pipe_format format;
    uint32_t bind;
    uint16_t layers;
  };
  for (const image_case& c : {image_case{PIPE_TEXTURE_2D, PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_BIND_SAMPLER_VIEW, 1},
                              image_case{PIPE_TEXTURE_2D_ARRAY, PIPE_FORMAT_R32_FLOAT, PIPE_BIND_SAMPLER_VIEW, 3},
                              image_case{PIPE_TEXTURE_2D, PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_BIND_LINEAR, 1}}) {
    constexpr int side = 8;
    pipe_resource image_templ{};
    image_templ.target = c.target;
    image_templ.format = c.format;
    image_templ.width0 = image_templ.height0 = side;
    image_templ.depth0 = 1;
    image_templ.array_size = c.layers;
    image_templ.bind = c.bind;
    // The linear image also asks for staging usage, since it is meant to be mapped directly. The
    // check of res->linear below makes sure that each case takes the path that it was written for.
    image_templ.usage = c.bind & PIPE_BIND_LINEAR ? PIPE_USAGE_STAGING : PIPE_USAGE_DEFAULT;
    const ref<pipe_resource> image = ref<pipe_resource>::adopt(screen_->resource_create(screen_, image_templ));
    ASSERT_NE(image.get(), nullptr) << format_name(c.format);
    const bool direct = zarn_resource_of(image.get())->linear;
    EXPECT_EQ(direct, bool(c.bind & PIPE_BIND_LINEAR));

    // Each layer gets its own pattern, written one layer at a time.
    auto value = [](int layer, int row, int byte) { return uint8_t(layer * 101 + row * 17 + byte + 1); };
    // Both formats in the table have four bytes per texel, so a row of eight texels holds 32
    // bytes. The stride of the mapping can be larger, which is why the loops step by
    // transfer->stride and fill only row_bytes.
    const int row_bytes = side * 4;
    // Each layer is mapped alone with its number as the z of the box, so the pointer already
    // stands at the layer and no layer stride is added. Byte 5 of row 3 in layer 2 is 202 + 51 + 5
    // + 1 = 259, stored as 3.
    for (int layer = 0; layer < c.layers; layer++) {
      auto* out = static_cast<uint8_t*>(pipe->texture_map(pipe, image.get(), 0, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE,
                                                          box_3d(0, 0, layer, side, side, 1), &transfer));
      ASSERT_NE(out, nullptr);
      for (int row = 0; row < side; row++)
        for (int byte = 0; byte < row_bytes; byte++) out[row * transfer->stride + byte] = value(layer, row, byte);
      pipe->texture_unmap(pipe, transfer);
    }
    // Reading maps all the layers at once, unlike writing, so this is where layer_stride is put to
    // the test. Both strides come from the transfer and have to be used before the unmap gives it
    // up.
    const auto* in = static_cast<const uint8_t*>(
        pipe->texture_map(pipe, image.get(), 0, PIPE_MAP_READ, box_3d(0, 0, 0, side, side, c.layers), &transfer));
    ASSERT_NE(in, nullptr);
    int wrong = 0;
    for (int layer = 0; layer < c.layers; layer++)
      for (int row = 0; row < side; row++)
        for (int byte = 0; byte < row_bytes; byte++)
          wrong += in[layer * transfer->layer_stride + row * transfer->stride + byte] != value(layer, row, byte);
    pipe->texture_unmap(pipe, transfer);
    EXPECT_EQ(wrong, 0) << format_name(c.format) << " layers " << c.layers;
  }
}

// Uploads through texture_subdata go straight from host memory into an idle host-copyable image, with rows given in
// bytes (a compressed format's rows hold blocks), and fall back to a staged copy while the image is busy.
TEST_F(zarn_cpu_context, texture_uploads_copy_from_the_host_and_read_back) {
  if (!screen_->info.have_EXT_host_image_copy) GTEST_SKIP() << "the device has no host image copy";
  pipe_context* pipe = ctx_;
  struct upload_case {
    pipe_texture_target target;
    pipe_format format;
    uint16_t layers;
    pipe_box box;
    uint32_t padding;  // bytes after each row of the data
  };
  constexpr int side = 16;
  // The boxes cover a whole image, an odd corner, two layers of an array and compressed blocks.
  // Every padding is a whole number of texels or blocks, for example 12 bytes for three RGBA8
  // texels, because Vulkan's host copy takes the row length in texels. The compressed boxes start
  // and end on multiples of four texels.
  const upload_case cases[] = {
      {PIPE_TEXTURE_2D, PIPE_FORMAT_R8G8B8A8_UNORM, 1, box_2d(0, 0, side, side), 0},
      {PIPE_TEXTURE_2D, PIPE_FORMAT_R8G8B8A8_UNORM, 1, box_2d(3, 5, 7, 6), 12},
      {PIPE_TEXTURE_2D_ARRAY, PIPE_FORMAT_R16_UINT, 3, box_3d(2, 1, 1, 9, 4, 2), 6},
      {PIPE_TEXTURE_2D, PIPE_FORMAT_DXT1_RGBA, 1, box_2d(4, 4, 8, 12), 16},
      {PIPE_TEXTURE_2D, PIPE_FORMAT_ETC2_RGBA8, 1, box_2d(0, 0, side, side), 32},
  };
  std::vector<std::string> copied;
  for (const upload_case& c : cases) {
    // A format that the device lacks is left out here, and an image that did not get host-transfer
    // usage is left out further down. The count at the end keeps the test from passing when too
    // few cases remain.
    if (!screen_->is_format_supported(screen_, c.format, c.target, 0, 0, PIPE_BIND_SAMPLER_VIEW)) continue;
    pipe_resource templ{};
    templ.target = c.target;
    templ.format = c.format;
    templ.width0 = templ.height0 = side;
    templ.depth0 = 1;
    templ.array_size = c.layers;
    templ.bind = PIPE_BIND_SAMPLER_VIEW;
    const ref<zarn_resource> image =
        ref<zarn_resource>::adopt(zarn_resource_of(screen_->resource_create(screen_, templ)));
    ASSERT_NE(image.get(), nullptr) << format_name(c.format);
    if (!(image->obj->vk_usage & VK_IMAGE_USAGE_HOST_TRANSFER_BIT_EXT)) {
      continue;
    }
    const format_description& desc = pixel_format_description(c.format);
    // Counted in blocks, so that one formula serves both kinds of format. The 7 x 6 box of RGBA8
    // has rows of 28 bytes, a stride of 40 and 6 rows; the 8 x 12 box of DXT1 has two blocks of 8
    // bytes in a row, a stride of 32 and only 3 rows.
    const uint32_t row_bytes = format_blocks_x(c.format, uint32_t(c.box.width)) * desc.block_bytes();
    const uint32_t rows = format_blocks_y(c.format, uint32_t(c.box.height));
    const uint32_t stride = row_bytes + c.padding;
    const uint64_t layer_stride = uint64_t(stride) * rows;

    // Written twice: first into the fresh image from the host, then again while a staged write is in flight.
    for (int pass = 0; pass < 2; pass++) {
      std::vector<uint8_t> data(layer_stride * c.box.depth);
      // The pass number shifts the pattern by 13, so data left over from the first pass cannot be
      // taken for the second.
      for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + pass * 13 + 1);
      // Unmapping leaves a staged copy of zeros waiting in the batch, which makes the image busy.
      // If the upload below went into the image at once from the host, the zeros would land on top
      // of it later, so it has to be queued behind them.
      if (pass == 1) {
        pipe_transfer* transfer = nullptr;
        void* out = pipe->texture_map(pipe, image.get(), 0, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE, c.box, &transfer);
        ASSERT_NE(out, nullptr);
        std::memset(out, 0, transfer->layer_stride * c.box.depth);
        pipe->texture_unmap(pipe, transfer);
      }
      pipe->texture_subdata(pipe, image.get(), 0, 0, c.box, data.data(), stride, layer_stride);
      if (pass == 0) {
        // Only the first pass must have gone through the host copy, and the layout shows it: a
        // staged copy would have left the image in a transfer layout. It is looked at before the
        // map below, which may change it.
        EXPECT_NE(image->layout, VK_IMAGE_LAYOUT_UNDEFINED) << format_name(c.format);
        // Only an upload that covers the whole of a single-layer image can leave it ready for
        // shaders to read, and only where the device can copy into that layout. That concerns the
        // first case and the last; the others stay in the general layout.
        const bool whole = c.box.width == side && c.box.height == side && c.layers == 1;
        if (whole && screen_->host_copy_to_shader_read)
          EXPECT_EQ(image->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        else
          EXPECT_EQ(image->layout, VK_IMAGE_LAYOUT_GENERAL) << format_name(c.format);
      }
      pipe_transfer* transfer = nullptr;
      const auto* in =
          static_cast<const uint8_t*>(pipe->texture_map(pipe, image.get(), 0, PIPE_MAP_READ, c.box, &transfer));
      ASSERT_NE(in, nullptr);
      int wrong = 0;
      // The data and the mapping have strides of their own, so each row is found separately on
      // either side. Only row_bytes are compared, because the padding in the data is not part of
      // the image.
      for (int layer = 0; layer < c.box.depth; layer++)
        for (uint32_t row = 0; row < rows; row++)
          wrong += std::memcmp(in + layer * transfer->layer_stride + row * transfer->stride,
                               data.data() + layer * layer_stride + row * stride, row_bytes) != 0;
      pipe->texture_unmap(pipe, transfer);
      EXPECT_EQ(wrong, 0) << format_name(c.format) << " pass " << pass;
    }
    EXPECT_TRUE(image->valid);
    copied.push_back(format_name(c.format));
  }
  // Five cases are listed and at least three must have taken the host copy. The names are printed
  // so that a failure shows which formats did.
  EXPECT_GE(copied.size(), 3u) << testing::PrintToString(copied);
}

// Separates the two levels of a surface: the wrapper that each context owns, and the Vulkan view
// underneath, which is kept once per resource and key. Two contexts that ask for the same view
// must get different wrappers around the same inner surface.
TEST_F(zarn_cpu_context, surfaces_share_one_view_per_key_and_choose_their_view_type) {
  pipe_resource templ{};
  templ.target = PIPE_TEXTURE_CUBE_ARRAY;
  templ.format = PIPE_FORMAT_R8G8B8A8_UNORM;
  templ.width0 = templ.height0 = 16;
  templ.depth0 = 1;
  // Twelve layers make two cubes of six faces, the fewest that allow both a view of the whole cube
  // array and a view of its second cube alone.
  templ.array_size = 12;
  templ.bind = PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW;
  const ref<pipe_resource> res = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
  ASSERT_NE(res.get(), nullptr);

  zarn_context* other = create_test_context(screen_);
  pipe_surface* a = ctx_->create_surface(ctx_, res.get(), surface_template(PIPE_FORMAT_R8G8B8A8_UNORM));
  pipe_surface* b = other->create_surface(other, res.get(), surface_template(PIPE_FORMAT_R8G8B8A8_UNORM));
  ASSERT_TRUE(a && b);
  // The interface type is the first part of the driver's wrapper, so the cast reaches the fields
  // behind it. The raw pointer is good as long as a or b is alive, since those hold the
  // references.
  zarn_surface* shared = reinterpret_cast<zarn_ctx_surface*>(a)->surface.get();
  EXPECT_NE(a, b);
  EXPECT_EQ(shared, reinterpret_cast<zarn_ctx_surface*>(b)->surface);
  EXPECT_NE(shared->image_view, VK_NULL_HANDLE);
  EXPECT_EQ(shared->ivci.viewType, VK_IMAGE_VIEW_TYPE_2D);

  // An sRGB view needs no new storage: the image was made with both formats.
  pipe_surface* srgb = ctx_->create_surface(ctx_, res.get(), surface_template(PIPE_FORMAT_R8G8B8A8_SRGB));
  ASSERT_NE(srgb, nullptr);
  EXPECT_NE(reinterpret_cast<zarn_ctx_surface*>(srgb)->surface->image_view, VK_NULL_HANDLE);

  struct view_case {
    unsigned first, last;
    VkImageViewType type;
  };
  // Only the creation info is filled in here, no view is made. Layers 0 to 3 are four faces and no
  // whole cube, so the view falls back to a 2D array; 0 to 11 are two cubes and 6 to 11 one, and
  // both stay cube arrays.
  for (const view_case& c :
       {view_case{0, 3, VK_IMAGE_VIEW_TYPE_2D_ARRAY}, view_case{0, 11, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY},
        view_case{6, 11, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY}}) {
    const VkImageViewCreateInfo ivci =
        zarn_surface_ivci(screen_, zarn_resource_of(res.get()),
                          surface_template(PIPE_FORMAT_R8G8B8A8_UNORM, c.first, c.last), PIPE_TEXTURE_CUBE_ARRAY);
    EXPECT_EQ(ivci.viewType, c.type) << c.first << "-" << c.last;
  }
  // Each surface is destroyed by the context that created it, and b before its context goes. The
  // shared inner surface must therefore survive until its last wrapper is gone.
  for (pipe_surface* surface : {a, srgb}) ctx_->surface_destroy(ctx_, surface);
  other->surface_destroy(other, b);
  destroy_test_context(other);
}

TEST_F(zarn_cpu_context, multisampled_rendering_into_a_single_sampled_texture_gets_a_transient_attachment) {
  pipe_surface* null_surface = zarn_surface_create_null(ctx_, PIPE_TEXTURE_2D, 32, 32, 1);
  ASSERT_NE(null_surface, nullptr);
  pipe_surface templ = surface_template(PIPE_FORMAT_R8G8B8A8_UNORM);
  // The surface asks for four samples while the texture underneath has one. Vulkan cannot attach
  // such an image directly, so the rendering needs a multisampled image on the side.
  templ.nr_samples = 4;
  pipe_surface* surface = ctx_->create_surface(ctx_, null_surface->texture.get(), templ);
  ASSERT_NE(surface, nullptr);
  // With the extension Vulkan does this by itself and no side image is needed, so the transient
  // surface is expected only without it.
  if (!screen_->info.have_EXT_multisampled_render_to_single_sampled) {
    zarn_ctx_surface* transient = reinterpret_cast<zarn_ctx_surface*>(surface)->transient;
    ASSERT_NE(transient, nullptr);
    EXPECT_EQ(transient->base.texture->nr_samples, 4);
    EXPECT_NE(transient->surface->image_view, VK_NULL_HANDLE);
  }
  ctx_->surface_destroy(ctx_, surface);
  ctx_->surface_destroy(ctx_, null_surface);
}

}  // namespace brelind

namespace brelind {

TEST_F(zarn_cpu_context, query_results_and_availability_are_written_into_buffers) {
  pipe_context* pipe = ctx_;
  pipe_resource templ = buffer_template(64, PIPE_USAGE_STAGING);
  const ref<pipe_resource> buffer = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
  ASSERT_NE(buffer.get(), nullptr);
  // The buffer starts as 0xFF throughout. A zero found later must therefore have been written, and
  // a word that no query was aimed at can be seen to be untouched.
  const std::vector<uint8_t> filler(64, 0xFF);
  pipe->buffer_subdata(pipe, buffer.get(), 0, 0, 64, filler.data());

  query_object* timestamp = pipe->create_query(pipe, PIPE_QUERY_TIMESTAMP, 0);
  query_object* never_begun = pipe->create_query(pipe, PIPE_QUERY_TIME_ELAPSED, 0);
  ASSERT_TRUE(timestamp && never_begun);
  pipe->end_query(pipe, timestamp);
  // The three writes fill the first 16 bytes: the 64-bit timestamp at 0, the availability of the
  // same query at 8, which index -1 asks for, and a 32-bit result at 12. Read as 32-bit words
  // these are 0 and 1, then 2, then 3.
  pipe->get_query_result_resource(pipe, timestamp, 0, PIPE_QUERY_TYPE_U64, 0, buffer.get(), 0);
  pipe->get_query_result_resource(pipe, timestamp, 0, PIPE_QUERY_TYPE_U32, -1, buffer.get(), 8);
  pipe->get_query_result_resource(pipe, never_begun, 0, PIPE_QUERY_TYPE_U32, 0, buffer.get(), 12);
  query_result expected{};
  // The CPU's own reading of the timestamp, waited for, is the reference for the value that the
  // device copied into the buffer.
  ASSERT_TRUE(pipe->get_query_result(pipe, timestamp, true, &expected));

  pipe_transfer* transfer = nullptr;
  const auto* words =
      static_cast<const uint32_t*>(pipe->buffer_map(pipe, buffer.get(), 0, PIPE_MAP_READ, box_1d(0, 64), &transfer));
  ASSERT_NE(words, nullptr);
  uint64_t written = 0;
  // The 64-bit value is copied out because the mapping is seen as 32-bit words, and reading it
  // through a pointer of another type would break C++'s aliasing rules.
  std::memcpy(&written, words, sizeof written);
  EXPECT_EQ(written, expected.u64);
  EXPECT_EQ(words[2], 1u);  // available
  EXPECT_EQ(words[3], 0u);  // no start: zero
  // Word 4 starts at byte 16, just past the last result, so a write that was too wide would show
  // here.
  EXPECT_EQ(words[4], 0xFFFFFFFFu);
  pipe->buffer_unmap(pipe, transfer);
  pipe->destroy_query(pipe, timestamp);
  pipe->destroy_query(pipe, never_begun);
}

}  // namespace brelind

namespace brelind {
namespace {

// A frontend screen without images, to ask the state tracker what the driver's capabilities give.
class caps_frontend_screen : public frontend_screen {
 public:
  // Both overrides refuse, so no EGL image can come from this screen. The test sets its screen
  // member and then only asks for versions.
  bool validate_egl_image(void*) override { return false; }
  bool get_egl_image(void*, st_egl_image&) override { return false; }
};

}  // namespace

// The CPU device lacks transform feedback, geometry and tessellation shaders: the versions stop at OpenGL 2.1 and
// OpenGL ES 2.0, and the missing stages are hidden.
TEST_F(zarn_cpu_device, capabilities_give_the_versions_that_the_device_allows) {
  pipe_screen* screen = zarn_create_screen(nullptr, nullptr);
  ASSERT_NE(screen, nullptr);
  const zarn_screen& zs = *zarn_screen_of(screen);
  EXPECT_EQ(screen->caps.accelerated, 0);
  EXPECT_STREQ(screen->get_vendor(screen), "Vorl");
  EXPECT_EQ(screen->get_name(screen), zs.renderer);
  // A limit of zero instructions is how a driver says that it has no such stage. The loop after
  // this one asks the opposite of the stages that have to be there.
  for (gl_shader_stage stage : {VORL_SHADER_TESS_CTRL, VORL_SHADER_TESS_EVAL, VORL_SHADER_GEOMETRY})
    EXPECT_EQ(screen->get_shader_param(screen, stage, PIPE_SHADER_CAP_MAX_INSTRUCTIONS), 0) << stage;
  for (gl_shader_stage stage : {VORL_SHADER_VERTEX, VORL_SHADER_FRAGMENT, VORL_SHADER_COMPUTE})
    EXPECT_GT(screen->get_shader_param(screen, stage, PIPE_SHADER_CAP_MAX_INSTRUCTIONS), 0) << stage;
  // The expected value is worked out from the device's own limit, capped at 32, so the check holds
  // on devices with different limits.
  EXPECT_EQ(screen->get_shader_param(screen, VORL_SHADER_VERTEX, PIPE_SHADER_CAP_MAX_INPUTS),
            int(std::min(zs.info.props.limits.maxVertexInputAttributes, 32u)));
  EXPECT_EQ(screen->caps.max_stream_output_buffers, 0u);
  EXPECT_EQ(screen->caps.supported_prim_modes & (1u << VORL_PRIM_QUADS), 0u);
  EXPECT_EQ(screen->caps.max_vertex_buffers, 32u);

  caps_frontend_screen frontend;
  frontend.screen = screen;
  // Versions are given as ten times the major number plus the minor one, so 21 is 2.1 and 20 is
  // 2.0. Zero for the core profile means that no version can be offered, as core contexts need far
  // more than 2.1.
  EXPECT_EQ(st_query_max_version(frontend, st_profile::compatibility), 21u);
  EXPECT_EQ(st_query_max_version(frontend, st_profile::gles2), 20u);
  EXPECT_EQ(st_query_max_version(frontend, st_profile::core), 0u);

  pipe_memory_info memory{};
  screen->query_memory_info(screen, &memory);
  // A device may count its memory as device memory or as staging memory, so only the sum has to be
  // above zero. What is available can never exceed the total.
  EXPECT_GT(memory.total_device_memory + memory.total_staging_memory, 0u);
  EXPECT_LE(memory.avail_device_memory, memory.total_device_memory);
  screen->destroy(screen);
}

}  // namespace brelind

namespace brelind {

// The device's own pipeline-cache data goes to the disk cache and comes back as the initial data of the next
// screen's cache, which the device and the validation layer accept.
TEST_F(zarn_cpu_device, pipeline_caches_come_back_through_the_disk_cache) {
  // The program lives outside the loop while each round has a screen of its own, so the same hash
  // is looked up both times. Between the rounds only the disk cache can carry the data.
  zarn_program program;
  program.blake3[0] = 0xC0;
  uint64_t stored = 0;
  for (int round = 0; round < 2; ++round) {
    zarn_screen* screen = zarn_screen_of(zarn_create_screen(nullptr, nullptr));
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->get_disk_shader_cache(screen), nullptr);
    // Loading and saving are jobs that may run on another thread. The program's fence has to be
    // waited for after each of them, before the cache handle or the size is read.
    zarn_queue_pipeline_cache_load(screen, &program, false);
    program.cache_fence.wait();
    ASSERT_NE(program.pipeline_cache, VK_NULL_HANDLE);
    // In the first round the disk cache is expected to hold nothing for this hash, so the pipeline
    // cache starts out empty. Once saved, it has a size, because the device's cache data starts
    // with a header even if no pipeline was compiled.
    if (round == 0) {
      EXPECT_EQ(program.pipeline_cache_size, 0u);
      zarn_queue_pipeline_cache_save(screen, &program, false);
      program.cache_fence.wait();
      stored = program.pipeline_cache_size;
      EXPECT_GT(stored, 0u);
    } else {
      EXPECT_EQ(program.pipeline_cache_size, stored);
    }
    // The program was never handed to a context, so the test destroys the cache itself. It belongs
    // to this screen's device and has to go before the screen does.
    VK_CALL(screen->vk, vkDestroyPipelineCache)(screen->dev, program.pipeline_cache, nullptr);
    // Cleared so that the second round's check for a handle cannot be met by the dead one of the
    // first.
    program.pipeline_cache = VK_NULL_HANDLE;
    screen->destroy(screen);
  }
}

}  // namespace brelind

namespace brelind {
namespace {

class zarn_cpu_window : public zarn_cpu_context {
 protected:
  void SetUp() override {
    zarn_cpu_context::SetUp();
    // A failed assertion in the base set-up does not stop this function, so failure is asked for
    // as well as skipping; going on would use a screen or a context that is not there.
    if (IsSkipped() || HasFatalFailure()) return;
    if (server_.name().empty()) GTEST_SKIP() << "Xvfb could not be started";
    connection_ = xcb_connect(server_.name().c_str(), nullptr);
    // xcb_connect returns an object even when it fails, so the error has to be asked for
    // separately and a null check would not find it.
    ASSERT_FALSE(xcb_connection_has_error(connection_));
    create_window();
    // Interval 1 means waiting for the vertical blank, and it has to be set before a drawable is
    // created, because the present mode is chosen from it. The window test expects the FIFO mode
    // because of this.
    info_.start_interval = 1;
  }
  // A 64 x 48 window, mapped, whose drawables the next resources are.
  void create_window() {
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root->root, 0, 0, 64, 48, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, root->root_visual, 0, nullptr);
    xcb_map_window(connection_, window_);
    // X requests are buffered and handled by the server in its own time. The round trip makes sure
    // that the window exists and is mapped before Vulkan is given its id.
    synchronize(connection_);
    // Drawables created from now on belong to this window. A second call makes another window and
    // points the info at it, while resources created earlier keep the old one.
    info_.surface_info.xcb = {
        .sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR, .connection = connection_, .window = window_};
  }
  // The swapchain and the surface use the X connection, so the screen goes first and the
  // connection is closed afterwards. The server is a member and stops later still, when the
  // fixture itself is destroyed.
  void TearDown() override {
    zarn_cpu_context::TearDown();
    if (connection_) xcb_disconnect(connection_);
  }

  ref<zarn_resource> create_drawable() {
    // The size repeats that of a new window, 64 x 48. The display-target binding marks the
    // resource as one that is shown, and the drawable info names the window that it belongs to.
    pipe_resource templ = image_template(PIPE_FORMAT_B8G8R8X8_UNORM, 64, 48,
                                         PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_DISPLAY_TARGET);
    return ref<zarn_resource>::adopt(zarn_resource_of(screen_->resource_create_drawable(screen_, templ, &info_)));
  }

  // Clears the drawable's next image to a colour and presents it.
  void present(zarn_resource* res, const VkClearColorValue& color) {
    // An image has to be acquired before anything is recorded, since the barrier and the clear
    // apply to whichever swapchain image the resource now stands for. The timeout is unlimited. If
    // the assertion fails, it leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(kopper_check_swapchain_image(ctx_, res, UINT64_MAX));
    screen_->image_barrier(ctx_, res, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT);
    zarn_batch_use_resource(ctx_, res, true);
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VK_CALL(screen_->vk, vkCmdClearColorImage)(zarn_pick_barrier_cmdbuf(ctx_, nullptr, res), res->obj->image,
                                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &color, 1, &range);
    screen_->flush_frontbuffer(screen_, ctx_, res, 0, 0, nullptr, {});
    // The submission and the presentation may still sit in the driver's flush queue. Emptying that
    // first matters: vkQueueWaitIdle waits only for work that has already reached the Vulkan
    // queue.
    screen_->flush_queue.finish();
    std::lock_guard guard(screen_->queue_lock);
    VK_CALL(screen_->vk, vkQueueWaitIdle)(screen_->queue);
  }

  // The first texel of the resource's current image, read through a copy.
  uint32_t first_texel(zarn_resource* res) {
    const ref<zarn_resource> dst = ref<zarn_resource>::adopt(
        zarn_resource_of(screen_->resource_create(screen_, buffer_template(4, PIPE_USAGE_STAGING))));
    // Moves the image into the source layout and leaves it there. A later present asks for the
    // layout that it needs through the tracked state, so nothing has to be put back.
    screen_->image_barrier(ctx_, res, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT);
    zarn_buffer_transfer_dst_barrier(ctx_, dst.get(), 0, 4);
    zarn_batch_use_resource(ctx_, res, false);
    zarn_batch_use_resource(ctx_, dst.get(), true);
    const VkBufferImageCopy region{.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, .imageExtent = {1, 1, 1}};
    VK_CALL(screen_->vk, vkCmdCopyImageToBuffer)(zarn_pick_barrier_cmdbuf(ctx_, res, dst.get()), res->obj->image,
                                                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst->obj->buffer, 1, &region);
    screen_->buffer_barrier(ctx_, dst.get(), VK_ACCESS_HOST_READ_BIT, VK_PIPELINE_STAGE_HOST_BIT);
    ctx_->flush(ctx_, nullptr, 0);
    {
      std::lock_guard guard(screen_->queue_lock);
      VK_CALL(screen_->vk, vkQueueWaitIdle)(screen_->queue);
    }
    uint32_t texel;
    std::memcpy(&texel, zarn_bo_map(screen_, dst->obj->bo.get()), sizeof texel);
    zarn_bo_unmap(screen_, dst->obj->bo.get());
    // The fourth byte of the format is unused and may hold anything, so it is masked off. The
    // bytes in memory are blue, green, red, which a little-endian CPU reads as 0xRRGGBB, so green
    // comes out as 0x00FF00, the same form that window_pixel is compared with.
    return texel & 0xFFFFFF;
  }

  xvfb server_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  // Drawables are created with the address of this member, so it has to stay in place, and
  // create_window changes it for the drawables that follow.
  kopper_drawable_info info_{};
};

constexpr VkClearColorValue red = {.float32 = {1, 0, 0, 1}};
constexpr VkClearColorValue green = {.float32 = {0, 1, 0, 1}};

}  // namespace

TEST_F(zarn_cpu_window, a_window_presents_resizes_changes_interval_and_reads_its_front) {
  const ref<zarn_resource> res = create_drawable();
  ASSERT_NE(res.get(), nullptr);
  kopper_surface_target* target = res->obj->dt.get();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->present_mode, VK_PRESENT_MODE_FIFO_KHR);
  // A second resource of the window shares its target.
  ref<zarn_resource> twin = create_drawable();
  ASSERT_NE(twin.get(), nullptr);
  EXPECT_EQ(twin->obj->dt, target);
  // The target is owned jointly by the resources of one window. The count goes from one to two
  // with the twin and back when it is dropped, so the window keeps a single swapchain and none is
  // leaked.
  EXPECT_EQ(target->reference.count(), 2);
  twin = nullptr;
  EXPECT_EQ(target->reference.count(), 1);

  present(res.get(), red);
  synchronize(connection_);
  EXPECT_EQ(window_pixel(connection_, window_, 10, 10), 0xFF0000u);
  // Presenting gives the image back, so the resource holds none until the next one is acquired.
  // The swapchain itself must still be valid.
  EXPECT_EQ(res->obj->dt_index, zarn_no_dt_index);
  EXPECT_TRUE(zarn_kopper_swapchain_is_valid(res.get()));

  // The window grows; the frontend learns the size and gives it to the resource, and the next image comes from a new
  // swapchain of that size.
  const uint32_t size[] = {80, 60};
  xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  synchronize(connection_);
  int width = 0, height = 0;
  ASSERT_TRUE(zarn_kopper_update_drawable_size(screen_, res.get(), &width, &height));
  EXPECT_EQ(width, 80);
  EXPECT_EQ(height, 60);
  // Learning the size does not change the resource; the test sets it, as a frontend would. The
  // swapchain of the old size stays until present() acquires the next image.
  res->width0 = width;
  res->height0 = height;
  const kopper_swapchain_state* before = target->current_swapchain.get();
  present(res.get(), green);
  EXPECT_NE(target->current_swapchain.get(), before);
  EXPECT_EQ(target->current_swapchain->create_info.imageExtent.width, 80u);
  // Acquiring from the resized swapchain leaves its size with the context, for the next render
  // pass to take over. A clear by transfer starts no pass, so the value is still there.
  EXPECT_EQ(ctx_->targets.swapchain_size[0], 80u);
  synchronize(connection_);
  // The point 75, 55 lies outside the old 64 x 48 area, so only an image of the new size can have
  // painted it.
  EXPECT_EQ(window_pixel(connection_, window_, 75, 55), 0x00FF00u);

  // The front buffer is the image presented last, whatever image is acquired first.
  zarn_resource* front = nullptr;
  // True tells that the resource itself was acquired again, and the front is then that resource.
  // The test of repeated reads below shows the other answer, false, where a copy stands in for it.
  EXPECT_TRUE(kopper_reacquire_front(ctx_, res.get(), &front));
  EXPECT_EQ(front, res.get());
  EXPECT_EQ(res->obj->dt_index, res->obj->last_dt_index);
  EXPECT_EQ(first_texel(res.get()), 0x00FF00u);
  present(res.get(), red);

  // Interval 0 takes immediate or mailbox only where the surface has them; asking twice recreates once.
  const kopper_swapchain_state* fifo = target->current_swapchain.get();
  zarn_kopper_set_swap_interval(screen_, res.get(), 0);
  const VkPresentModeKHR mode = target->present_mode;
  // Bit n of the mask stands for the present mode with the value n, so FIFO, which is 2, has the
  // bit 4. The mode that was chosen must be one that the surface offers.
  EXPECT_TRUE(target->present_mode_mask & (1u << mode)) << mode;
  const kopper_swapchain_state* unsynced = target->current_swapchain.get();
  // The swapchain is replaced exactly when the mode changes. A surface with nothing but FIFO keeps
  // both its mode and its swapchain, and the test allows for that.
  EXPECT_EQ(unsynced != fifo, mode != VK_PRESENT_MODE_FIFO_KHR);
  zarn_kopper_set_swap_interval(screen_, res.get(), 0);
  // After interval 0 neither a second 0 nor a negative interval may build another swapchain, so
  // the pointer has to stay the same.
  zarn_kopper_set_swap_interval(screen_, res.get(), -1);
  EXPECT_EQ(target->current_swapchain.get(), unsynced);
  present(res.get(), green);
  synchronize(connection_);
  EXPECT_EQ(window_pixel(connection_, window_, 40, 30), 0x00FF00u);
  // An age of 0 means that the contents of the buffer are unknown, which is allowed, and larger
  // numbers count frames. Only a negative value would be an error.
  EXPECT_GE(zarn_kopper_query_buffer_age(ctx_, res.get()), 0);
}

// From the third front-buffer read of a window on, every image gets a copy that follows it when it is presented: a
// read then finds the presented contents in the copy, without presenting to acquire the image again.
TEST_F(zarn_cpu_window, repeated_front_reads_take_copies_of_the_presented_images) {
  const ref<zarn_resource> res = create_drawable();
  ASSERT_NE(res.get(), nullptr);
  // The window keeps its size in this test, so the swapchain is not replaced and the pointer stays
  // good for counting the copies in its images.
  const kopper_swapchain_state* swapchain = res->obj->dt->current_swapchain.get();
  const auto copies = [&] {
    return std::count_if(swapchain->images.begin(), swapchain->images.end(),
                         [](const kopper_image_slot& image) { return image.front_copy != nullptr; });
  };
  zarn_resource* front = nullptr;
  // The copies are counted before each read, so the counts of zero belong to no, one and two
  // earlier reads. The third read creates them, and the check after the loop then finds one for
  // each image.
  for (int read = 0; read < 3; ++read) {
    present(res.get(), read % 2 ? green : red);
    EXPECT_EQ(copies(), 0) << read;
    EXPECT_TRUE(kopper_reacquire_front(ctx_, res.get(), &front));
    EXPECT_EQ(front, res.get());
  }
  // std::count_if gives a signed number and size() an unsigned one; the casts make the comparison
  // one between equal types.
  EXPECT_EQ(long(copies()), long(swapchain->images.size()));
  present(res.get(), green);
  // The last frame in the loop was red and this one is green. Finding green in the copy shows that
  // it was brought up to date by this present and does not merely hold what it got when it was
  // made.
  EXPECT_FALSE(kopper_reacquire_front(ctx_, res.get(), &front));
  ASSERT_NE(front, res.get());
  EXPECT_EQ(front, swapchain->images[res->obj->last_dt_index].front_copy);
  EXPECT_EQ(first_texel(front), 0x00FF00u);
}

// The window grows while the state tracker still has the framebuffer of the old size: acquiring an image makes a
// swapchain of the new size, the pass takes that size and the window's depth buffer follows it once, under dynamic
// rendering and in render passes. Drawn at the old size, the pass would leave the new part of the window unpainted
// (and the layer would report a render area beyond the depth attachment).
TEST_F(zarn_cpu_window, a_pass_takes_the_size_of_a_new_swapchain_and_fits_the_depth_buffer) {
  // Kept so that the last line can put the flag back, because the second round changes it on the
  // fixture's screen.
  const bool dynamic_rendering = screen_->info.have_KHR_dynamic_rendering;
  for (const bool render_passes : {false, true}) {
    SCOPED_TRACE(render_passes ? "render passes" : "dynamic rendering");
    if (render_passes) {
      // Turning the flag off makes the driver use render passes on the same device. The first
      // round has left its window at 80 x 60, so a new one of 64 x 48 is needed for the resize to
      // happen again.
      screen_->info.have_KHR_dynamic_rendering = false;
      create_window();
    }
    // Each round has its own context, made after the flag is set, so that no state recorded for
    // the other way of rendering is carried over.
    zarn_context* ctx = create_test_context(screen_);
    ref<zarn_resource> colour = create_drawable();
    ASSERT_NE(colour.get(), nullptr);
    ref<pipe_resource> depth = ref<pipe_resource>::adopt(
        screen_->resource_create(screen_, image_template(PIPE_FORMAT_Z32_FLOAT, 64, 48, PIPE_BIND_DEPTH_STENCIL)));
    ASSERT_NE(depth.get(), nullptr);
    pipe_surface templ = surface_template(PIPE_FORMAT_B8G8R8X8_UNORM);
    pipe_surface* colour_surface = ctx->create_surface(ctx, colour.get(), templ);
    templ.format = depth->format;
    pipe_surface* depth_surface = ctx->create_surface(ctx, depth.get(), templ);
    ASSERT_TRUE(colour_surface && depth_surface);
    pipe_framebuffer_state fb{};
    fb.width = 64;
    fb.height = 48;
    fb.layers = 1;
    fb.nr_cbufs = 1;
    fb.cbufs[0].reset(colour_surface);
    fb.zsbuf.reset(depth_surface);
    ctx->set_framebuffer_state(ctx, fb);

    // Goes the way of a real frame, unlike the fixture's present(): the clear is aimed at the
    // bound framebuffer and so starts a pass, which is where the new size is taken up. The X round
    // trip at the end lets the window be read right after the call.
    const auto clear_and_present = [&](float red, float green) {
      const color_union value{.f = {red, green, 0, 1}};
      ctx->clear(ctx, PIPE_CLEAR_COLOR0 | PIPE_CLEAR_DEPTH, nullptr, value, 1.0, 0);
      ctx->flush_resource(ctx, colour.get());
      ctx->flush(ctx, nullptr, PIPE_FLUSH_END_OF_FRAME);
      screen_->flush_frontbuffer(screen_, ctx, colour.get(), 0, 0, nullptr, {});
      screen_->flush_queue.finish();
      {
        std::lock_guard guard(screen_->queue_lock);
        VK_CALL(screen_->vk, vkQueueWaitIdle)(screen_->queue);
      }
      synchronize(connection_);
    };
    clear_and_present(0, 1);
    // The point 60, 44 lies near the far corner of the 64 x 48 window, so the first frame is known
    // to have covered the old size.
    EXPECT_EQ(window_pixel(connection_, window_, 60, 44), 0x00FF00u);

    // The frontend gives the swapchain texture the window's new size; the framebuffer keeps the old one.
    const uint32_t size[] = {80, 60};
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    synchronize(connection_);
    colour->width0 = 80;
    colour->height0 = 60;
    // Kept only to be compared later, to see whether the depth buffer has got new storage; it is
    // never followed after that.
    const zarn_resource_object* old_storage = zarn_resource_of(depth.get())->obj.get();
    clear_and_present(1, 0);
    EXPECT_EQ(window_pixel(connection_, window_, 75, 55), 0xFF0000u);
    EXPECT_EQ(ctx->targets.fb_state->width, 80u);
    EXPECT_EQ(ctx->targets.fb_state->height, 60u);
    // The size left by the acquired image has been used up by the pass and reset to zero, or later
    // passes would go on fitting the framebuffer.
    EXPECT_EQ(ctx->targets.swapchain_size[0], 0u);
    // The resource, its surface and the framebuffer state each hold a size of their own, and all
    // have to agree: a pass may not reach beyond its smallest attachment.
    EXPECT_EQ(depth->width0, 80u);
    EXPECT_EQ(depth->height0, 60u);
    EXPECT_EQ(depth_surface->width, 80u);
    EXPECT_EQ(depth_surface->height, 60u);
    const zarn_resource_object* fitted = zarn_resource_of(depth.get())->obj.get();
    EXPECT_NE(fitted, old_storage);

    // The same size again changes nothing.
    clear_and_present(0, 1);
    EXPECT_EQ(window_pixel(connection_, window_, 75, 55), 0x00FF00u);
    // With the size unchanged the depth buffer must keep its storage. New storage in every frame
    // would lose the depth contents and cost an allocation each time.
    EXPECT_EQ(zarn_resource_of(depth.get())->obj, fitted);

    // The context and fb both refer to the surfaces, so both are emptied before these are
    // destroyed. The textures follow, and then the context.
    fb = {};
    ctx->set_framebuffer_state(ctx, fb);
    ctx->surface_destroy(ctx, colour_surface);
    ctx->surface_destroy(ctx, depth_surface);
    depth = nullptr;
    colour = nullptr;
    destroy_test_context(ctx);
  }
  screen_->info.have_KHR_dynamic_rendering = dynamic_rendering;
}

}  // namespace brelind

namespace brelind {
namespace {

constexpr uint32_t format_test_side = 8;

// A texel value of the test pattern, in the range that the format's kind holds.
float pattern_value(const format_channel& channel, unsigned texel, unsigned component) {
  // Steps run from 0 to 15. Texel 5, component 2 gives 41 modulo 16, which is 9: 0.6 for an
  // unsigned normalised channel, 0.2 for a signed one, 9 as an unsigned integer and 1 as a signed
  // one. The range ends are reached exactly, and integers stay between -8 and 15.
  const float step = float((texel * 7 + component * 3) % 16);
  if (channel.normalized) return channel.type == FORMAT_TYPE_SIGNED ? step / 7.5f - 1.0f : step / 15.0f;
  return channel.type == FORMAT_TYPE_SIGNED ? step - 8.0f : step;
}

// The pattern packed by the pixel-format library, and the same texels as it reads them back.
struct format_pattern {
  std::vector<uint8_t> bytes;
  std::vector<float> values;  // four per texel; for pure integer formats the integers' bit patterns
};

std::optional<format_pattern> make_pattern(pipe_format format) {
  // Packs the pattern and then unpacks those same bytes, so the expected values already contain
  // the rounding of the format. Formats that lack a packer or an unpacker of the needed kind give
  // no pattern, and the caller passes over them.
  const format_description& desc = pixel_format_description(format);
  const pixel_format_pack_record& pack = pixel_format_pack_description(format);
  const pixel_format_unpack_record& unpack = pixel_format_unpack_description(format);
  const bool integer = format_is_pure_integer(format);
  const bool sint = format_is_pure_sint(format);
  const pixel_rect_function packer =
      integer ? (sint ? pack.pack_rgba_sint : pack.pack_rgba_uint) : pack.pack_rgba_float;
  if (!packer || !(unpack.unpack_rgba || unpack.unpack_rgba_rect)) return std::nullopt;
  constexpr unsigned texels = format_test_side * format_test_side;
  // The source is kept as raw 32-bit words because one packer reads floats and the others read
  // integers, all with four components to a texel.
  std::vector<uint32_t> source(texels * 4);
  for (unsigned t = 0; t < texels; t++)
    for (unsigned c = 0; c < 4; c++) {
      // The first real channel decides the range for all four components. For signed integers the
      // value goes through int32_t first, since turning a negative float straight into an unsigned
      // number is undefined in C++.
      const float value = pattern_value(desc.first_real(), t, c);
      if (integer)
        source[t * 4 + c] = sint ? uint32_t(int32_t(value)) : uint32_t(value);
      else
        std::memcpy(&source[t * 4 + c], &value, 4);
    }
  format_pattern pattern;
  const size_t stride = format_stride(format, format_test_side);
  pattern.bytes.resize(stride * format_test_side);
  // The source rows have eight texels of 16 bytes, hence 128 bytes each, while the packed rows use
  // the stride that the format itself needs.
  packer(pattern.bytes.data(), stride, source.data(), format_test_side * 16, format_test_side, format_test_side);
  pattern.values.resize(texels * 4);
  // A format has an unpacker for rectangles or one for single rows. The second is called once for
  // each row, with the output moving on by 32 values, four for each of eight texels.
  if (unpack.unpack_rgba_rect) {
    unpack.unpack_rgba_rect(pattern.values.data(), format_test_side * 16, pattern.bytes.data(), stride,
                            format_test_side, format_test_side);
  } else {
    for (unsigned y = 0; y < format_test_side; y++)
      unpack.unpack_rgba(&pattern.values[y * format_test_side * 4], &pattern.bytes[y * stride], format_test_side);
  }
  return pattern;
}

}  // namespace

// Every plain colour format that the device can blit is uploaded with the pixel-format library's packing, blitted
// by the device into a wide format of its kind and read back: the device must read the same values as the library,
// which holds only when the format table names the right Vulkan format.
TEST_F(zarn_cpu_context, every_blittable_format_reads_as_the_pixel_format_library_does) {
  unsigned tested = 0;
  std::vector<std::string> wrong;
  // Starts at 1 because 0 stands for no format. Numbers without a name in the table are passed
  // over by the first condition below.
  for (unsigned i = 1; i < PIPE_FORMAT_COUNT; i++) {
    const pipe_format format = pipe_format(i);
    const format_description& desc = pixel_format_description(format);
    if (!desc.name || !desc.is_color() || desc.layout != FORMAT_LAYOUT_PLAIN || zarn_format_is_emulated(format) ||
        format_is_yuv(format))
      continue;
    const VkFormat vk = zarn_get_format(screen_, format);
    const zarn_format_props* props = zarn_format_props_of(screen_, format);
    // The format is the source of a blit, so the device must support that for optimal tiling.
    // Whether it can be sampled is asked separately, because the image is created with that
    // binding.
    if (!vk || !props || !(props->optimal_tiling_features & VK_FORMAT_FEATURE_BLIT_SRC_BIT)) continue;
    if (!screen_->is_format_supported(screen_, format, PIPE_TEXTURE_2D, 0, 0, PIPE_BIND_SAMPLER_VIEW)) continue;
    const std::optional<format_pattern> pattern = make_pattern(format);
    if (!pattern) continue;
    const bool integer = format_is_pure_integer(format);
    // Vulkan blits integers only to integers of the same signedness, so each kind has its own wide
    // format. With 32 bits in each channel, nothing of the narrower value is lost on the way.
    const pipe_format wide = !integer                      ? PIPE_FORMAT_R32G32B32A32_FLOAT
                             : format_is_pure_sint(format) ? PIPE_FORMAT_R32G32B32A32_SINT
                                                           : PIPE_FORMAT_R32G32B32A32_UINT;
    const uint32_t bytes = uint32_t(pattern->bytes.size());
    const uint32_t wide_bytes = format_test_side * format_test_side * 16;
    pipe_resource image_templ = image_template(format, format_test_side, format_test_side, PIPE_BIND_SAMPLER_VIEW);
    const ref<zarn_resource> image =
        ref<zarn_resource>::adopt(zarn_resource_of(screen_->resource_create(screen_, image_templ)));
    // The template is used again for the target, with the same size and only the format and the
    // binding changed.
    image_templ.format = wide;
    image_templ.bind = PIPE_BIND_RENDER_TARGET;
    const ref<zarn_resource> target =
        ref<zarn_resource>::adopt(zarn_resource_of(screen_->resource_create(screen_, image_templ)));
    const ref<zarn_resource> upload = ref<zarn_resource>::adopt(
        zarn_resource_of(screen_->resource_create(screen_, buffer_template(bytes, PIPE_USAGE_STAGING))));
    const ref<zarn_resource> readback = ref<zarn_resource>::adopt(
        zarn_resource_of(screen_->resource_create(screen_, buffer_template(wide_bytes, PIPE_USAGE_STAGING))));
    ASSERT_TRUE(image.get() && target.get() && upload.get() && readback.get()) << format_name(format);
    std::memcpy(zarn_bo_map(screen_, upload->obj->bo.get()), pattern->bytes.data(), bytes);
    zarn_bo_unmap(screen_, upload->obj->bo.get());

    const VkBufferImageCopy region{.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                                   .imageExtent = {format_test_side, format_test_side, 1}};
    screen_->buffer_barrier(ctx_, upload.get(), VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    // The chain runs from buffer to image, from image to wide image and from there to the second
    // buffer. Each step first names the access that it needs, so the driver can order it after the
    // one before; all of it goes into one flush at the end.
    zarn_image_transfer_dst_barrier(ctx_, image.get(), 0, box_2d(0, 0, format_test_side, format_test_side), false);
    zarn_batch_use_resource(ctx_, upload.get(), false);
    zarn_batch_use_resource(ctx_, image.get(), true);
    VK_CALL(screen_->vk, vkCmdCopyBufferToImage)(zarn_pick_barrier_cmdbuf(ctx_, upload.get(), image.get()),
                                                 upload->obj->buffer, image->obj->image,
                                                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    screen_->image_barrier(ctx_, image.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT);
    screen_->image_barrier(ctx_, target.get(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT);
    zarn_batch_use_resource(ctx_, image.get(), false);
    zarn_batch_use_resource(ctx_, target.get(), true);
    // The corners are equal on both sides and the filter takes the nearest texel, so the blit
    // converts the format and neither scales nor blends.
    const VkOffset3D corner{int32_t(format_test_side), int32_t(format_test_side), 1};
    const VkImageBlit blit{.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                           .srcOffsets = {{0, 0, 0}, corner},
                           .dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
                           .dstOffsets = {{0, 0, 0}, corner}};
    VK_CALL(screen_->vk, vkCmdBlitImage)(zarn_pick_barrier_cmdbuf(ctx_, image.get(), target.get()), image->obj->image,
                                         VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target->obj->image,
                                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
    screen_->image_barrier(ctx_, target.get(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT);
    zarn_buffer_transfer_dst_barrier(ctx_, readback.get(), 0, wide_bytes);
    zarn_batch_use_resource(ctx_, target.get(), false);
    zarn_batch_use_resource(ctx_, readback.get(), true);
    VK_CALL(screen_->vk, vkCmdCopyImageToBuffer)(zarn_pick_barrier_cmdbuf(ctx_, target.get(), readback.get()),
                                                 target->obj->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                 readback->obj->buffer, 1, &region);
    screen_->buffer_barrier(ctx_, readback.get(), VK_ACCESS_HOST_READ_BIT, VK_PIPELINE_STAGE_HOST_BIT);
    ctx_->flush(ctx_, nullptr, 0);
    {
      std::lock_guard guard(screen_->queue_lock);
      VK_CALL(screen_->vk, vkQueueWaitIdle)(screen_->queue);
    }

    // Integer results are put into floats as well, but only as bits, the same way in which the
    // pattern holds them.
    std::vector<float> read(format_test_side * format_test_side * 4);
    std::memcpy(read.data(), zarn_bo_map(screen_, readback->obj->bo.get()), wide_bytes);
    zarn_bo_unmap(screen_, readback->obj->bo.get());
    // Allows about one and a half steps of an 8-bit channel, and two and a half for sRGB, where
    // the conversion curve adds rounding. Above 1 it grows with the value: at 8 the difference may
    // be about 0.047.
    const float tolerance = format_is_srgb(format) ? 2.5f / 255 : 1.5f / 255;
    bool same = true;
    for (size_t t = 0; t < read.size() && same; t++) {
      const unsigned component = t % 4;
      // Swizzle values above W stand for constants or for nothing at all, so no stored data would
      // be compared there.
      if (desc.swizzle[component] > FORMAT_SWIZZLE_W) continue;  // a channel the format lacks
      // Integers are compared bit by bit. Seen as floats, small integers are tiny numbers, which
      // would all pass within the tolerance.
      const float expected = pattern->values[t];
      if (integer)
        same = std::memcmp(&read[t], &expected, 4) == 0;
      else
        same = std::fabs(read[t] - expected) <= tolerance * std::max(1.0f, std::fabs(expected));
    }
    // Float number 4 is the first component of texel 1. Texel 0 starts with step 0 and would say
    // little. It is a sample for the message and need not be the value that differed.
    if (!same)
      wrong.push_back(std::string(format_name(format)) + " " + std::to_string(read[4]) + "/" +
                      std::to_string(pattern->values[4]));
    tested++;
  }
  EXPECT_TRUE(wrong.empty()) << testing::PrintToString(wrong);
  // The conditions above pass over formats silently, so a fault in one of them could leave nothing
  // to test; this lower bound would catch that.
  EXPECT_GT(tested, 40u);
}

}  // namespace brelind

namespace brelind {

namespace {

// Flushes the context and waits for its work: the two buffers' uses are tracked apart.
void finish(pipe_context* pipe) {
  // The fence is received from the flush, and a flush that gave none must fail here, since there
  // would be nothing to wait for. The assertion leaves only this helper.
  pipe_fence fence(pipe->screen);
  pipe->flush(pipe, fence.receive(), 0);
  ASSERT_TRUE(fence);
  EXPECT_TRUE(fence.finish());
}

// Memory exported as an opaque descriptor by one buffer is the memory of the buffer imported from it.
TEST_F(zarn_cpu_context, an_opaque_descriptor_carries_a_buffer_into_a_memory_object) {
  if (!screen_->memobj_create_from_handle || !screen_->info.have_KHR_external_memory_fd)
    GTEST_SKIP() << "the device shares no memory";
  pipe_context* pipe = ctx_;
  pipe_resource templ = buffer_template(8192, PIPE_USAGE_STAGING);
  templ.usage = PIPE_USAGE_DEFAULT;
  // The shared binding asks for memory that can be exported, and the assertion below checks that
  // the buffer got it. Without it the request for a descriptor would not be valid.
  templ.bind = PIPE_BIND_SHARED;
  ref<pipe_resource> exported = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
  ASSERT_NE(exported.get(), nullptr);
  ASSERT_TRUE(zarn_resource_of(exported.get())->obj->exportable);
  std::vector<uint8_t> bytes(3000);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 5 + 1);
  pipe->buffer_subdata(pipe, exported.get(), 0, 512, uint32_t(bytes.size()), bytes.data());
  // The exported and the imported buffer are two resources to the driver, which cannot know that
  // they share memory. It would put no barrier between a write to one and a read of the other, so
  // the test has to wait itself.
  finish(pipe);

  const VkMemoryGetFdInfoKHR info{
      .sType = VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR,
      .memory = zarn_bo_memory(zarn_resource_of(exported.get())->obj->bo.get()),
      .handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT,
  };
  int fd = -1;
  ASSERT_EQ(VK_CALL(screen_->vk, vkGetMemoryFdKHR)(screen_->dev, &info, &fd), VK_SUCCESS);
  winsys_handle handle{};
  handle.type = WINSYS_HANDLE_TYPE_FD;
  handle.handle = uint32_t(fd);
  pipe_memory_object* memobj = screen_->memobj_create_from_handle(screen_, handle, false);
  // Vulkan takes over a descriptor that it imports. Closing this one right after the call
  // therefore requires the memory object to work from a duplicate of its own.
  close(fd);
  ASSERT_NE(memobj, nullptr);
  // The same size is used for the import, but the shared binding is dropped, as this buffer takes
  // its memory from the object and is not exported again.
  templ.bind = 0;
  ref<pipe_resource> imported = ref<pipe_resource>::adopt(screen_->resource_from_memobj(screen_, templ, memobj, 0));
  ASSERT_NE(imported.get(), nullptr);

  pipe_transfer* transfer = nullptr;
  const auto* read = static_cast<const uint8_t*>(
      pipe->buffer_map(pipe, imported.get(), 0, PIPE_MAP_READ, box_1d(512, int(bytes.size())), &transfer));
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), read));
  pipe->buffer_unmap(pipe, transfer);

  // And back: what the imported buffer is given, the exported one holds.
  std::reverse(bytes.begin(), bytes.end());
  // The bytes are reversed and go to offset 4096, clear of the first range, which ended at 3512.
  // Old contents therefore cannot pass for the new ones.
  pipe->buffer_subdata(pipe, imported.get(), 0, 4096, uint32_t(bytes.size()), bytes.data());
  finish(pipe);
  read = static_cast<const uint8_t*>(
      pipe->buffer_map(pipe, exported.get(), 0, PIPE_MAP_READ, box_1d(4096, int(bytes.size())), &transfer));
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), read));
  pipe->buffer_unmap(pipe, transfer);

  // Both buffers are released before the memory object that one of them was made from.
  imported = nullptr;
  exported = nullptr;
  screen_->memobj_destroy(screen_, memobj);
}

}  // namespace

}  // namespace brelind

namespace brelind {

namespace {

// Depth and stencil are mapped one aspect at a time and handed over interleaved as the interface format has them, in
// every layer; a multisampled image maps through a single-sampled copy.
TEST_F(zarn_cpu_context, depth_stencil_and_multisampled_maps_read_back_what_was_written) {
  pipe_context* pipe = ctx_;
  struct map_case {
    pipe_format format;
    uint32_t bind;
    uint8_t samples;
    uint16_t layers;
  };
  constexpr int side = 8;
  const map_case cases[] = {
      {PIPE_FORMAT_Z24_UNORM_S8_UINT, PIPE_BIND_DEPTH_STENCIL, 1, 2},
      {PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, PIPE_BIND_DEPTH_STENCIL, 1, 1},
      {PIPE_FORMAT_Z24X8_UNORM, PIPE_BIND_DEPTH_STENCIL, 1, 1},
      {PIPE_FORMAT_Z32_FLOAT, PIPE_BIND_DEPTH_STENCIL, 1, 1},
      {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW, 4, 1},
  };
  // Values that every storage of the format keeps exactly: 24-bit depth codes, floats in [0, 1], any stencil byte.
  const auto texel = [](pipe_format format, int layer, int x, int y) -> uint64_t {
    // Stays below 2 to the 24th in all cases: the largest, for layer 1, y 7 and x 7, is 2013 *
    // 2503 = 5038539. For layer 0, y 1 and x 2 it is 165 * 2503 = 412995, which is 0x064D43.
    const uint32_t code = uint32_t((layer * 977 + y * 131 + x * 17) * 2503) & 0xFFFFFF;
    const uint8_t stencil = uint8_t(layer * 64 + y * 8 + x);
    const float depth = float(code) / float(0xFFFFFF);
    switch (format) {
      // The depth code fills the low 24 bits and the stencil the top byte. With the stencil 10 of
      // the same texel, y 1 and x 2, the word is 0x0A064D43.
      case PIPE_FORMAT_Z24_UNORM_S8_UINT: return code | uint32_t(stencil) << 24;
      case PIPE_FORMAT_Z24X8_UNORM: return code;
      // Takes eight bytes: the bits of the float in the lower half, the stencil in the byte after
      // it and 24 unused bits, which are written as zero and must also read as zero.
      case PIPE_FORMAT_Z32_FLOAT_S8X24_UINT: return std::bit_cast<uint32_t>(depth) | uint64_t(stencil) << 32;
      case PIPE_FORMAT_Z32_FLOAT: return std::bit_cast<uint32_t>(depth);
      default: return code | uint32_t(stencil) << 24;
    }
  };
  for (const map_case& c : cases) {
    SCOPED_TRACE(format_name(c.format));
    pipe_resource templ{};
    templ.target = c.layers > 1 ? PIPE_TEXTURE_2D_ARRAY : PIPE_TEXTURE_2D;
    templ.format = c.format;
    templ.width0 = templ.height0 = side;
    templ.depth0 = 1;
    templ.array_size = c.layers;
    // The image and its storage have the same sample count, and the format is asked for with both
    // numbers in the same way.
    templ.nr_samples = templ.nr_storage_samples = c.samples;
    templ.bind = c.bind;
    // Every depth format and 4 samples are required of a device.
    ASSERT_TRUE(screen_->is_format_supported(screen_, c.format, templ.target, c.samples, c.samples, c.bind));
    const ref<pipe_resource> image = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
    ASSERT_NE(image.get(), nullptr);
    const unsigned bytes = format_block_bytes(c.format);
    const pipe_box box = box_3d(0, 0, 0, side, side, c.layers);
    pipe_transfer* transfer = nullptr;
    auto* out = static_cast<uint8_t*>(pipe->texture_map(pipe, image.get(), 0, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE,
                                                        c.samples > 1 ? box_2d(0, 0, side, side) : box, &transfer));
    ASSERT_NE(out, nullptr);
    for (int layer = 0; layer < c.layers; layer++)
      for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
          const uint64_t value = texel(c.format, layer, x, y);
          // Copies the low bytes of the 64-bit value, four or eight of them, which is right on a
          // little-endian CPU such as this test expects.
          std::memcpy(out + layer * transfer->layer_stride + y * transfer->stride + x * bytes, &value, bytes);
        }
    pipe->texture_unmap(pipe, transfer);
    const auto* in = static_cast<const uint8_t*>(pipe->texture_map(
        pipe, image.get(), 0, PIPE_MAP_READ, c.samples > 1 ? box_2d(0, 0, side, side) : box, &transfer));
    ASSERT_NE(in, nullptr);
    int wrong = 0;
    for (int layer = 0; layer < c.layers; layer++)
      for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
          // Starts at zero because a four-byte format fills only the lower half, and the
          // comparison below looks at all 64 bits.
          uint64_t value = 0;
          std::memcpy(&value, in + layer * transfer->layer_stride + y * transfer->stride + x * bytes, bytes);
          wrong += value != texel(c.format, layer, x, y);
        }
    pipe->texture_unmap(pipe, transfer);
    EXPECT_EQ(wrong, 0);
  }
}

// An image bound as a shader image without having been made for one gets storage usage, keeping its contents.
TEST_F(zarn_cpu_context, an_image_bound_for_shader_writes_gains_storage_and_keeps_its_contents) {
  pipe_context* pipe = ctx_;
  constexpr int side = 8;
  pipe_resource templ = image_template(PIPE_FORMAT_R32_FLOAT, side, side, PIPE_BIND_SAMPLER_VIEW);
  const ref<pipe_resource> image = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
  ASSERT_NE(image.get(), nullptr);
  zarn_resource* res = zarn_resource_of(image.get());
  // Without this the test would show nothing: the storage usage found later must come from binding
  // the image, not from creating it.
  ASSERT_FALSE(res->obj->vk_usage & VK_IMAGE_USAGE_STORAGE_BIT);
  std::vector<float> texels(side * side);
  for (size_t i = 0; i < texels.size(); i++) texels[i] = float(i) * 0.5f;
  // The contents are written before the image is bound, so the change of usage has something to
  // carry over. Vulkan fixes the usage of an image when it is created, so gaining it means new
  // storage and a copy.
  pipe->texture_subdata(pipe, image.get(), 0, 0, box_2d(0, 0, side, side), texels.data(), side * 4, side * side * 4);

  pipe_image_view view{};
  view.resource = image;
  view.format = templ.format;
  view.access = view.shader_access = PIPE_IMAGE_ACCESS_READ_WRITE;
  pipe->set_shader_images(pipe, VORL_SHADER_FRAGMENT, 0, std::span(&view, 1), 0);
  // The resource stays the same while the object behind it may be replaced, so res is still good
  // here and obj has to be read again through it. The binding is noted too, so the resource itself
  // records the new use.
  EXPECT_TRUE(res->bind & PIPE_BIND_SHADER_IMAGE);
  EXPECT_TRUE(res->obj->vk_usage & VK_IMAGE_USAGE_STORAGE_BIT);
  // Takes the image out of its slot again with an empty list and one slot to clear, so the read
  // below does not find it still bound.
  pipe->set_shader_images(pipe, VORL_SHADER_FRAGMENT, 0, {}, 1);

  pipe_transfer* transfer = nullptr;
  const auto* in = static_cast<const uint8_t*>(
      pipe->texture_map(pipe, image.get(), 0, PIPE_MAP_READ, box_2d(0, 0, side, side), &transfer));
  ASSERT_NE(in, nullptr);
  int wrong = 0;
  for (int row = 0; row < side; row++)
    wrong += std::memcmp(in + row * transfer->stride, texels.data() + row * side, side * 4) != 0;
  pipe->texture_unmap(pipe, transfer);
  EXPECT_EQ(wrong, 0);
}

// A resource made viewable in other formats gets new storage that holds every level and layer of the old.
TEST_F(zarn_cpu_context, a_resource_made_mutable_keeps_its_contents) {
  pipe_context* pipe = ctx_;
  constexpr int side = 8, layers = 2, levels = 2;
  pipe_resource templ{};
  templ.target = PIPE_TEXTURE_2D_ARRAY;
  templ.format = PIPE_FORMAT_R32_FLOAT;  // no sRGB partner that would make it mutable already
  templ.width0 = templ.height0 = side;
  templ.depth0 = 1;
  templ.array_size = layers;
  templ.last_level = levels - 1;
  templ.bind = PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_RENDER_TARGET;
  const ref<pipe_resource> image = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
  ASSERT_NE(image.get(), nullptr);
  zarn_resource* res = zarn_resource_of(image.get());
  ASSERT_FALSE(res->obj->create_flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT);

  // Level, layer, row and byte have different weights, so a copy that mixed up two levels or
  // layers would show. Byte 3 of row 2 in layer 1 of level 1 is 53 + 101 + 34 + 3 = 191.
  auto value = [](int level, int layer, int row, int byte) {
    return uint8_t(level * 53 + layer * 101 + row * 17 + byte);
  };
  pipe_transfer* transfer = nullptr;
  for (int level = 0; level < levels; level++) {
    // Level 0 is 8 texels wide and level 1 is 4, while the number of layers is the same at both.
    const int extent = side >> level;
    auto* out =
        static_cast<uint8_t*>(pipe->texture_map(pipe, image.get(), level, PIPE_MAP_WRITE | PIPE_MAP_DISCARD_RANGE,
                                                box_3d(0, 0, 0, extent, extent, layers), &transfer));
    ASSERT_NE(out, nullptr);
    for (int layer = 0; layer < layers; layer++)
      for (int row = 0; row < extent; row++)
        for (int byte = 0; byte < extent * 4; byte++)
          out[layer * transfer->layer_stride + row * transfer->stride + byte] = value(level, layer, row, byte);
    pipe->texture_unmap(pipe, transfer);
  }

  // Kept only for comparison. New storage must take its place, because the flag for other formats
  // can be given only when an image is created.
  const zarn_resource_object* old = res->obj.get();
  ASSERT_TRUE(zarn_resource_ensure_mutable(ctx_, res));
  EXPECT_NE(res->obj, old);
  EXPECT_TRUE(res->obj->create_flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT);
  EXPECT_TRUE(res->bind & ZARN_BIND_MUTABLE);
  const zarn_resource_object* mutable_storage = res->obj.get();
  // The second call must find the work done and keep the storage; otherwise each new view would
  // cost another copy of the whole image.
  ASSERT_TRUE(zarn_resource_ensure_mutable(ctx_, res));
  EXPECT_EQ(res->obj, mutable_storage);

  for (int level = 0; level < levels; level++) {
    const int extent = side >> level;
    const auto* in = static_cast<const uint8_t*>(
        pipe->texture_map(pipe, image.get(), level, PIPE_MAP_READ, box_3d(0, 0, 0, extent, extent, layers), &transfer));
    ASSERT_NE(in, nullptr);
    int wrong = 0;
    for (int layer = 0; layer < layers; layer++)
      for (int row = 0; row < extent; row++)
        for (int byte = 0; byte < extent * 4; byte++)
          wrong += in[layer * transfer->layer_stride + row * transfer->stride + byte] != value(level, layer, row, byte);
    pipe->texture_unmap(pipe, transfer);
    EXPECT_EQ(wrong, 0) << "level " << level;
  }
}

}  // namespace

}  // namespace brelind

namespace brelind {

namespace {

// A view in a format that the storage cannot take waits, and is made when it is bound, on format-mutable storage.
TEST_F(zarn_cpu_context, a_view_in_another_format_waits_for_mutable_storage_until_it_is_bound) {
  pipe_context* pipe = ctx_;
  pipe_resource templ = image_template(PIPE_FORMAT_R32_UINT, 16, 16, PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_RENDER_TARGET);
  const ref<pipe_resource> image = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
  ASSERT_NE(image.get(), nullptr);
  zarn_resource* res = zarn_resource_of(image.get());
  const zarn_resource_object* original = res->obj.get();

  // Both formats have 32 bits in one channel, so they are compatible, but this image was not
  // created for views in another format. The surface is returned all the same, marked as waiting
  // and without an inner view, and the resource keeps its storage.
  pipe_surface* surface = pipe->create_surface(pipe, image.get(), surface_template(PIPE_FORMAT_R32_FLOAT));
  ASSERT_NE(surface, nullptr);
  auto* wrapper = reinterpret_cast<zarn_ctx_surface*>(surface);
  EXPECT_TRUE(wrapper->needs_mutable);
  EXPECT_EQ(wrapper->surface, nullptr);
  EXPECT_EQ(res->obj, original);

  pipe_framebuffer_state fb{};
  fb.width = fb.height = 16;
  fb.layers = 1;
  fb.nr_cbufs = 1;
  fb.cbufs[0].reset(surface);
  // Binding is the moment when the view is really needed. The resource moves to format-mutable
  // storage and the waiting wrapper is completed in place, so the pointer that the caller holds
  // stays good.
  pipe->set_framebuffer_state(pipe, fb);
  EXPECT_FALSE(wrapper->needs_mutable);
  ASSERT_NE(wrapper->surface, nullptr);
  EXPECT_EQ(wrapper->surface->ivci.format, VK_FORMAT_R32_SFLOAT);
  EXPECT_TRUE(res->bind & ZARN_BIND_MUTABLE);
  EXPECT_TRUE(res->obj->create_flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT);

  // The framebuffer gives up its references before the surface is destroyed, both in fb and in the
  // context. The flush then submits what the change of storage recorded, so the validation layer
  // sees it before the log is read.
  fb = {};
  pipe->set_framebuffer_state(pipe, fb);
  pipe->surface_destroy(pipe, surface);
  pipe->flush(pipe, nullptr, 0);
}

}  // namespace

}  // namespace brelind
