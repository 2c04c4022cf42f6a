#include <gtest/gtest.h>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/memory/sparse.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/zarn.h"
#include "fake_screen.h"
#include "pipe/interface/state.h"
#include "support/fake_vulkan/fake_vulkan.h"

namespace brelind {
namespace {

constexpr uint64_t page = ZARN_SPARSE_BUFFER_PAGE_SIZE;
constexpr uint32_t granule = 128;  // texels per side of a 64 KiB tile of the test images

class zarn_sparse : public zarn_fake_screen {
 protected:
  void SetUp() override {
    make_screen();
    res_.obj.reset(&obj_);  // the record's own count keeps it alive
    obj_.buffer = reinterpret_cast<VkBuffer>(uintptr_t(0x1000));
  }
  void TearDown() override {
    obj_.bo.reset();
    destroy_screen();
  }

  void make_buffer(uint64_t size) {
    res_.target = PIPE_BUFFER;
    res_.width0 = uint32_t(size);
    obj_.bo = zarn_bo_create(screen_, size, 0, ZARN_HEAP_DEVICE_LOCAL_SPARSE, 0, 0, nullptr);
    ASSERT_NE(obj_.bo, nullptr);
  }
  // A 2-D image of tiles across and down at level 0, its mip tail from level 1.
  void make_image(uint32_t across, uint32_t down, uint64_t mip_tail_size) {
    res_.target = PIPE_TEXTURE_2D;
    res_.width0 = across * granule;
    res_.height0 = uint16_t(down * granule);
    res_.depth0 = res_.array_size = 1;
    VkSparseImageMemoryRequirements& req = res_.sparse_requirements;
    req.formatProperties = {VK_IMAGE_ASPECT_COLOR_BIT, {granule, granule, 1}, 0};
    req.imageMipTailFirstLod = 1;
    req.imageMipTailOffset = uint64_t(across) * down * page;
    req.imageMipTailSize = mip_tail_size;
    obj_.image = reinterpret_cast<VkImage>(uintptr_t(0x2000));
    obj_.bo =
        zarn_bo_create(screen_, (uint64_t(across) * down + 8) * page, 0, ZARN_HEAP_DEVICE_LOCAL_SPARSE, 0, 0, nullptr);
    ASSERT_NE(obj_.bo, nullptr);
  }
  bool commit(uint32_t x, uint32_t width, bool on, unsigned level = 0, uint32_t y = 0, uint32_t height = 1) {
    const pipe_box box{
        .x = int32_t(x), .y = int32_t(y), .z = 0, .width = int32_t(width), .height = int32_t(height), .depth = 1};
    return zarn_bo_commit(ctx_, &res_, level, &box, on, &semaphore_);
  }
  unsigned committed_pages() const {
    unsigned count = 0;
    for (const zarn_sparse_commitment& c : obj_.bo->sparse.commitments) count += c.backing != nullptr;
    return count;
  }

  zarn_resource_object obj_;  // before the resource, which holds a reference to it
  zarn_resource res_{};
  VkSemaphore semaphore_ = VK_NULL_HANDLE;
};

TEST_F(zarn_sparse, a_buffer_range_commits_the_pages_that_it_touches) {
  make_buffer(uint64_t(1) << 30);
  ASSERT_TRUE(commit(100'000, 200 * 1024, true));
  ASSERT_EQ(fake_vulkan().sparse_binds.size(), 1u);
  const fake_sparse_bind& bind = fake_vulkan().sparse_binds[0];
  EXPECT_EQ(bind.waits, 0u);
  ASSERT_EQ(bind.buffer_binds.size(), 1u);
  EXPECT_EQ(bind.buffer_binds[0].resourceOffset, page);
  EXPECT_EQ(bind.buffer_binds[0].size, 4 * page);
  EXPECT_NE(bind.buffer_binds[0].memory, VK_NULL_HANDLE);
  EXPECT_EQ(committed_pages(), 4u);
  for (uint32_t p = 1; p <= 4; p++) EXPECT_NE(obj_.bo->sparse.commitments[p].backing, nullptr);
  EXPECT_NE(semaphore_, VK_NULL_HANDLE);
  EXPECT_EQ(ctx_->bs->tracked_semaphores.back(), semaphore_);
  EXPECT_EQ(obj_.bo->sparse.backings.front()->pages, (8u << 20) / page);  // a sixteenth, at most 8 MiB

  const VkSemaphore before = semaphore_;
  ASSERT_TRUE(commit(100'000, 200 * 1024, true));  // already there: nothing queued
  EXPECT_EQ(fake_vulkan().sparse_binds.size(), 1u);
  EXPECT_EQ(semaphore_, before);

  ASSERT_TRUE(commit(10 * page, page, false));  // nothing there to take away
  EXPECT_EQ(fake_vulkan().sparse_binds.size(), 1u);
}

TEST_F(zarn_sparse, decommitted_pages_go_back_once_the_batch_has_run) {
  make_buffer(uint64_t(1) << 20);
  ASSERT_TRUE(commit(0, 2 * page, true));
  ASSERT_EQ(obj_.bo->sparse.backings.size(), 2u);  // a small buffer gets 64 KiB blocks
  ASSERT_TRUE(commit(0, 2 * page, false));
  const fake_sparse_bind& unbind = fake_vulkan().sparse_binds.back();
  ASSERT_EQ(unbind.buffer_binds.size(), 1u);
  EXPECT_EQ(unbind.buffer_binds[0].memory, VK_NULL_HANDLE);
  EXPECT_EQ(unbind.buffer_binds[0].size, 2 * page);
  EXPECT_EQ(unbind.waits, 1u);  // after the commit
  EXPECT_EQ(committed_pages(), 0u);
  EXPECT_TRUE(obj_.bo->sparse.backings.empty());
  EXPECT_EQ(ctx_->bs->freed_sparse_backing_bos.size(), 2u);  // alive until the batch is reset
}

TEST_F(zarn_sparse, a_failed_bind_gives_its_pages_back) {
  make_buffer(uint64_t(1) << 30);
  fake_vulkan().results["vkQueueBindSparse"] = {VK_ERROR_OUT_OF_DEVICE_MEMORY, 1};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(commit(0, 3 * page, true));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(committed_pages(), 0u);
  EXPECT_EQ(semaphore_, VK_NULL_HANDLE);
  EXPECT_TRUE(obj_.bo->sparse.backings.empty());
}

// Tiles whose binds cannot be queued are not committed, and their backing pages are free again: committing them
// once more binds them.
TEST_F(zarn_sparse, tiles_of_a_failed_bind_stay_uncommitted) {
  make_image(4, 4, page);
  fake_vulkan().results["vkQueueBindSparse"] = {VK_ERROR_OUT_OF_DEVICE_MEMORY, 1};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(commit(0, 2 * granule, true, 0, 0, granule));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(committed_pages(), 0u);
  EXPECT_EQ(semaphore_, VK_NULL_HANDLE);
  EXPECT_TRUE(obj_.bo->sparse.backings.empty());
  ASSERT_TRUE(commit(0, 2 * granule, true, 0, 0, granule));
  ASSERT_EQ(fake_vulkan().sparse_binds.size(), 1u);
  EXPECT_EQ(fake_vulkan().sparse_binds[0].image_binds.size(), 2u);
  EXPECT_EQ(committed_pages(), 2u);
}

TEST_F(zarn_sparse, image_tiles_are_queued_fifty_at_a_time_each_after_the_last) {
  make_image(12, 10, page);
  ASSERT_TRUE(commit(0, 12 * granule, true, 0, 0, 10 * granule));
  const auto& binds = fake_vulkan().sparse_binds;
  ASSERT_EQ(binds.size(), 3u);
  EXPECT_EQ(binds[0].image_binds.size(), 50u);
  EXPECT_EQ(binds[1].image_binds.size(), 50u);
  EXPECT_EQ(binds[2].image_binds.size(), 20u);
  EXPECT_EQ(binds[0].waits, 0u);
  EXPECT_EQ(binds[1].waits, 1u);
  EXPECT_EQ(binds[2].waits, 1u);
  EXPECT_EQ(committed_pages(), 120u);
}

// A box that starts away from the origin binds its tiles where they are.
TEST_F(zarn_sparse, tiles_lie_at_the_origin_of_their_box) {
  make_image(4, 4, page);
  ASSERT_TRUE(commit(2 * granule, granule + 10, true, 0, granule, granule));
  const auto& image_binds = fake_vulkan().sparse_binds.back().image_binds;
  ASSERT_EQ(image_binds.size(), 2u);
  EXPECT_EQ(image_binds[0].offset.x, int32_t(2 * granule));
  EXPECT_EQ(image_binds[0].offset.y, int32_t(granule));
  EXPECT_EQ(image_binds[1].offset.x, int32_t(3 * granule));
  EXPECT_EQ(image_binds[1].extent.width, 10u);  // the remainder of the box
  EXPECT_NE(obj_.bo->sparse.commitments[4 + 2].backing, nullptr);
  EXPECT_NE(obj_.bo->sparse.commitments[4 + 3].backing, nullptr);
  EXPECT_EQ(committed_pages(), 2u);
}

// A mip tail of more than one page is backed whole.
TEST_F(zarn_sparse, a_large_mip_tail_is_backed_whole_and_unbound_once) {
  make_image(4, 4, 200 * 1024);
  ASSERT_TRUE(commit(0, granule, true, 1, 0, granule));
  uint64_t bound = 0;
  for (const fake_sparse_bind& bind : fake_vulkan().sparse_binds)
    for (const VkSparseMemoryBind& opaque : bind.opaque_binds) {
      EXPECT_NE(opaque.memory, VK_NULL_HANDLE);
      EXPECT_EQ(opaque.resourceOffset, 16 * page + bound);
      bound += opaque.size;
    }
  EXPECT_EQ(bound, 200u * 1024);
  uint64_t backed = 0;
  for (const zarn_sparse_tail_run& run : obj_.bo->sparse.mip_tails.at(0)) backed += run.count * page;
  EXPECT_GE(backed, 200u * 1024);
  EXPECT_EQ(obj_.miptail_commits, 1u);
  const size_t binds = fake_vulkan().sparse_binds.size();
  ASSERT_TRUE(commit(0, granule, true, 2, 0, granule));  // committed already
  EXPECT_EQ(fake_vulkan().sparse_binds.size(), binds);
  ASSERT_TRUE(commit(0, granule, false, 1, 0, granule));
  ASSERT_EQ(fake_vulkan().sparse_binds.size(), binds + 1);
  const auto& unbind = fake_vulkan().sparse_binds.back().opaque_binds;
  ASSERT_EQ(unbind.size(), 1u);
  EXPECT_EQ(unbind[0].memory, VK_NULL_HANDLE);
  EXPECT_EQ(unbind[0].size, 200u * 1024);
  EXPECT_EQ(obj_.miptail_commits, 0u);
  EXPECT_TRUE(obj_.bo->sparse.backings.empty());
}

// The layers of an array have a mip tail each, at their stride, unless the format has one for the whole image: a
// box at a tail level commits the tails of the layers that it covers, and only their pages.
TEST_F(zarn_sparse, each_layer_of_an_array_has_a_mip_tail_of_its_own) {
  make_image(2, 2, page);
  res_.array_size = 4;
  res_.target = PIPE_TEXTURE_2D_ARRAY;
  obj_.bo = zarn_bo_create(screen_, 32 * page, 0, ZARN_HEAP_DEVICE_LOCAL_SPARSE, 0, 0, nullptr);  // the layers' pages
  ASSERT_NE(obj_.bo, nullptr);
  VkSparseImageMemoryRequirements& req = res_.sparse_requirements;
  req.imageMipTailOffset = 16 * page;  // after the four layers' level 0
  req.imageMipTailStride = 2 * page;
  const auto commit_layers = [&](uint32_t z, uint32_t depth, bool on) {
    const pipe_box box{.x = 0, .y = 0, .z = int32_t(z), .width = 1, .height = 1, .depth = int32_t(depth)};
    return zarn_bo_commit(ctx_, &res_, 1, &box, on, &semaphore_);
  };
  const auto tail_offsets = [&] {
    std::vector<uint64_t> offsets;
    for (const fake_sparse_bind& bind : fake_vulkan().sparse_binds)
      for (const VkSparseMemoryBind& opaque : bind.opaque_binds) offsets.push_back(opaque.resourceOffset);
    return offsets;
  };
  ASSERT_TRUE(commit_layers(1, 2, true));
  EXPECT_EQ(tail_offsets(), (std::vector<uint64_t>{18 * page, 20 * page}));
  EXPECT_EQ(obj_.miptail_commits, 2u);
  EXPECT_EQ(committed_pages(), 2u);
  ASSERT_TRUE(commit_layers(2, 1, false));  // layer 1's stays
  EXPECT_EQ(tail_offsets().back(), 20 * page);
  EXPECT_EQ(fake_vulkan().sparse_binds.back().opaque_binds[0].memory, VK_NULL_HANDLE);
  EXPECT_EQ(obj_.miptail_commits, 1u);
  EXPECT_EQ(committed_pages(), 1u);

  ASSERT_TRUE(commit_layers(1, 1, false));
  EXPECT_EQ(obj_.miptail_commits, 0u);
  fake_vulkan().sparse_binds.clear();
  req.formatProperties.flags = VK_SPARSE_IMAGE_FORMAT_SINGLE_MIPTAIL_BIT;
  ASSERT_TRUE(commit_layers(2, 2, true));  // the one tail of the image
  EXPECT_EQ(tail_offsets(), (std::vector<uint64_t>{16 * page}));
  EXPECT_EQ(obj_.miptail_commits, 1u);
}

// A sparse image takes the device's requirements when it is made: the levels before its mip tail, which GL reports,
// and the tile size by which its commits count pages. Without requirements a commit fails instead of guessing.
class zarn_sparse_image : public zarn_fake_screen {
 protected:
  ref<pipe_resource> image(const std::vector<VkSparseImageMemoryRequirements>& reported) {
    prepare_device_ = [&](fake_device& device) {
      constexpr VkFormatFeatureFlags features = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                                VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT |
                                                VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                                                VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
      device.formats[VK_FORMAT_R8G8B8A8_UNORM] = {features, features, VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT};
      device.image_sample_counts = VK_SAMPLE_COUNT_1_BIT;
      device.sparse_image_requirements = reported;
    };
    make_screen();
    pipe_resource templ{};
    templ.target = PIPE_TEXTURE_2D;
    templ.format = PIPE_FORMAT_R8G8B8A8_UNORM;
    templ.width0 = 4 * granule;
    templ.height0 = 4 * granule;
    templ.depth0 = templ.array_size = 1;
    templ.last_level = 3;
    templ.bind = PIPE_BIND_SAMPLER_VIEW;
    templ.flags = PIPE_RESOURCE_FLAG_SPARSE;
    return ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
  }
  bool commit(pipe_resource* res, unsigned level) {
    const pipe_box box{.x = 0, .y = 0, .z = 0, .width = int32_t(granule), .height = int32_t(granule), .depth = 1};
    return zarn_bo_commit(ctx_, zarn_resource_of(res), level, &box, true, &ctx_->bs->sparse_semaphore);
  }
};

TEST_F(zarn_sparse_image, its_levels_and_pages_come_from_the_device) {
  const VkSparseImageMemoryRequirements tiled{
      .formatProperties = {VK_IMAGE_ASPECT_COLOR_BIT, {granule, granule, 1}, 0},
      .imageMipTailFirstLod = 2,
      .imageMipTailSize = page,
      .imageMipTailOffset = 20 * page,
      .imageMipTailStride = 0,
  };
  ref<pipe_resource> res = image({tiled});
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->nr_sparse_levels, 2u);
  EXPECT_EQ(zarn_resource_of(res.get())->sparse_requirements.imageMipTailOffset, 20 * page);
  ASSERT_TRUE(commit(res.get(), 0));
  ASSERT_EQ(fake_vulkan().sparse_binds.size(), 1u);
  ASSERT_EQ(fake_vulkan().sparse_binds[0].image_binds.size(), 1u);  // one tile, not the mip tail
  EXPECT_EQ(fake_vulkan().sparse_binds[0].image_binds[0].extent.width, granule);
  ASSERT_TRUE(commit(res.get(), 2));  // the mip tail
  EXPECT_EQ(fake_vulkan().sparse_binds.back().opaque_binds.size(), 1u);
  flush();
}

TEST_F(zarn_sparse_image, requirements_that_the_device_lacks_fail_commits) {
  ref<pipe_resource> res = image({});
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->nr_sparse_levels, 0u);
  EXPECT_FALSE(commit(res.get(), 0));
  EXPECT_TRUE(fake_vulkan().sparse_binds.empty());
}

// A mip tail that takes no memory of its own is committed by doing nothing.
TEST_F(zarn_sparse_image, a_mip_tail_without_memory_binds_nothing) {
  const VkSparseImageMemoryRequirements no_tail{
      .formatProperties = {VK_IMAGE_ASPECT_COLOR_BIT, {granule, granule, 1}, 0},
      .imageMipTailFirstLod = 4,
  };
  ref<pipe_resource> res = image({no_tail});
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->nr_sparse_levels, 4u);
  EXPECT_TRUE(commit(res.get(), 3));
  EXPECT_EQ(fake_vulkan().sparse_binds.size(), 1u);  // a tile of the last level
}

}  // namespace
}  // namespace brelind
