#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <ostream>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/barriers.h"
#include "drivers/zarn/memory/bo.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/render/blit.h"
#include "fake_screen.h"
#include "support/fake_vulkan/fake_vulkan.h"

namespace brelind {

namespace {

// A resource whose storage is the test's own: barriers only record its handle.
struct test_resource : owned_resource {
  explicit test_resource(pipe_texture_target target) {
    obj.is_buffer = target == PIPE_BUFFER;
    obj.image = reinterpret_cast<VkImage>(uintptr_t(0x1000));
    res.target = target;
    res.width0 = res.height0 = 64;
    res.depth0 = res.array_size = 1;
    res.aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    res.valid_range_start = 0;
    res.valid_range_end = 1024;
  }
};

// The stages of a barrier with one memory barrier, and the accesses that it orders.
struct memory_dependency {
  VkPipelineStageFlags src_stages, dst_stages;
  VkAccessFlags src_access, dst_access;

  bool operator==(const memory_dependency&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const memory_dependency& dependency) {
    return out << std::hex << "stages 0x" << dependency.src_stages << " -> 0x" << dependency.dst_stages
               << ", accesses 0x" << dependency.src_access << " -> 0x" << dependency.dst_access;
  }
};

// None for a barrier without exactly one memory barrier.
std::optional<memory_dependency> memory_dependency_of(const fake_barrier& barrier) {
  if (barrier.memory.size() != 1) return std::nullopt;
  return memory_dependency{barrier.src_stages, barrier.dst_stages, barrier.memory[0].srcAccessMask,
                           barrier.memory[0].dstAccessMask};
}

// The fake device has no synchronization2, so these are the Vulkan 1.0 forms.
class zarn_barriers : public zarn_fake_screen {
 protected:
  void SetUp() override { make_screen(); }
  zarn_resource* resource(pipe_texture_target target) { return &resources_.emplace_back(target).res; }
  // Uses the resource in the current batch, as the command after the barrier does.
  void use(zarn_resource* res, bool write) { zarn_batch_use_resource(ctx_, res, write); }
  size_t barriers() const { return fake_vulkan().barriers.size(); }

  std::deque<test_resource> resources_;
};

TEST_F(zarn_barriers, reads_after_a_write_need_one_barrier) {
  zarn_resource* buffer = resource(PIPE_BUFFER);
  screen_->buffer_barrier(ctx_, buffer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  use(buffer, true);
  const size_t before = barriers();
  for (int i = 0; i < 2; i++) {
    screen_->buffer_barrier(ctx_, buffer, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    use(buffer, false);
  }
  ASSERT_EQ(barriers(), before + 1);
  EXPECT_EQ(memory_dependency_of(fake_vulkan().barriers.back()),
            (memory_dependency{VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                               VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT}));
}

// A write is visible only to the accesses that a barrier names: a read of another kind after it, such as a draw's
// indices from a buffer that a copy filled and a vertex binding read, needs a barrier of its own, and reads that
// either barrier named need none after them.
TEST_F(zarn_barriers, a_read_of_another_kind_after_a_write_needs_its_own_barrier) {
  zarn_resource* buffer = resource(PIPE_BUFFER);
  screen_->buffer_barrier(ctx_, buffer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  use(buffer, true);
  screen_->buffer_barrier(ctx_, buffer, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT);
  use(buffer, false);
  const size_t before = barriers();
  screen_->buffer_barrier(ctx_, buffer, VK_ACCESS_INDEX_READ_BIT, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT);
  use(buffer, false);
  ASSERT_EQ(barriers(), before + 1);
  const std::optional<memory_dependency> dependency = memory_dependency_of(fake_vulkan().barriers.back());
  ASSERT_TRUE(dependency);
  EXPECT_TRUE(dependency->src_access & VK_ACCESS_TRANSFER_WRITE_BIT) << *dependency;
  EXPECT_TRUE(dependency->src_stages & VK_PIPELINE_STAGE_TRANSFER_BIT) << *dependency;
  EXPECT_EQ(dependency->dst_access, VkAccessFlags(VK_ACCESS_INDEX_READ_BIT)) << *dependency;
  for (VkAccessFlags read : {VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, VK_ACCESS_INDEX_READ_BIT}) {
    screen_->buffer_barrier(ctx_, buffer, read, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT);
    use(buffer, false);
  }
  EXPECT_EQ(barriers(), before + 1);
}

TEST_F(zarn_barriers, an_image_write_always_records_a_barrier_and_changes_the_layout) {
  zarn_resource* image = resource(PIPE_TEXTURE_2D);
  for (int i = 0; i < 3; i++) {
    screen_->image_barrier(ctx_, image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, 0);
    use(image, true);
  }
  ASSERT_EQ(barriers(), 3u);
  EXPECT_EQ(fake_vulkan().barriers[0].images[0].oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
  EXPECT_EQ(fake_vulkan().barriers[1].images[0].oldLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  EXPECT_EQ(fake_vulkan().barriers[1].images[0].srcAccessMask, VkAccessFlags(VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT));
  EXPECT_EQ(image->layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);

  // Reads in the layout that it has already need none.
  screen_->image_barrier(ctx_, image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0, 0);
  screen_->image_barrier(ctx_, image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0, 0);
  EXPECT_EQ(barriers(), 4u);
}

TEST_F(zarn_barriers, an_image_of_another_queue_family_is_handed_over_in_its_first_barrier) {
  zarn_resource* image = resource(PIPE_TEXTURE_2D);
  image->queue_family = VK_QUEUE_FAMILY_FOREIGN_EXT;
  image->layout = VK_IMAGE_LAYOUT_PREINITIALIZED;
  screen_->image_barrier(ctx_, image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0, 0);
  ASSERT_EQ(barriers(), 1u);
  const VkImageMemoryBarrier& handover = fake_vulkan().barriers[0].images[0];
  EXPECT_EQ(handover.srcQueueFamilyIndex, VK_QUEUE_FAMILY_FOREIGN_EXT);
  EXPECT_EQ(handover.dstQueueFamilyIndex, screen_->gfx_family);
  EXPECT_EQ(image->queue_family, VK_QUEUE_FAMILY_IGNORED);
}

TEST_F(zarn_barriers, disjoint_copies_need_no_barrier_between_them) {
  zarn_resource* image = resource(PIPE_TEXTURE_2D);
  zarn_image_transfer_dst_barrier(ctx_, image, 0, box_2d(0, 0, 32, 32), false);
  use(image, true);
  zarn_image_transfer_dst_barrier(ctx_, image, 0, box_2d(32, 0, 32, 32), false);
  use(image, true);
  EXPECT_EQ(barriers(), 1u);
  // The two boxes joined into one.
  EXPECT_EQ(image->obj->copy_boxes[0].size(), 1u);
  zarn_image_transfer_dst_barrier(ctx_, image, 0, box_2d(16, 16, 8, 8), false);
  EXPECT_EQ(barriers(), 2u);
}

TEST_F(zarn_barriers, copy_boxes_answer_overlap_until_tracked_and_reset_extends_the_valid_range) {
  zarn_resource* buffer = resource(PIPE_BUFFER);
  buffer->valid_range_start = UINT32_MAX;
  buffer->valid_range_end = 0;
  EXPECT_TRUE(zarn_copy_box_intersects(buffer, 0, box_1d(0, 4)));
  zarn_copy_box_add(ctx_, buffer, 0, box_1d(100, 50));
  EXPECT_FALSE(zarn_copy_box_intersects(buffer, 0, box_1d(0, 100)));
  EXPECT_TRUE(zarn_copy_box_intersects(buffer, 0, box_1d(149, 10)));
  EXPECT_TRUE(zarn_copy_box_intersects(buffer, 0, box_1d(160, -20)));  // a flipped box
  zarn_copies_reset(buffer);
  EXPECT_EQ(buffer->valid_range_start, 100u);
  EXPECT_EQ(buffer->valid_range_end, 150u);
  EXPECT_TRUE(zarn_copy_box_intersects(buffer, 0, box_1d(0, 4)));
}

// A read of a buffer range is ordered with what came before when the buffer's last write is in this batch, on the
// ordered command buffer, and the range holds data; a buffer that nothing has touched is not.
TEST_F(zarn_barriers, a_source_range_is_ordered_after_a_write_of_this_batch) {
  zarn_resource* buffer = resource(PIPE_BUFFER);
  EXPECT_FALSE(zarn_buffer_src_access_is_ordered(ctx_, buffer, 0, 16));
  screen_->buffer_barrier(ctx_, buffer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  use(buffer, true);
  buffer->obj->unordered_write = false;
  EXPECT_TRUE(zarn_buffer_src_access_is_ordered(ctx_, buffer, 1000, 100));
  EXPECT_FALSE(zarn_buffer_src_access_is_ordered(ctx_, buffer, 1024, 16));  // past the valid range
  buffer->obj->unordered_write = true;
  EXPECT_FALSE(zarn_buffer_src_access_is_ordered(ctx_, buffer, 0, 16));
}

TEST_F(zarn_barriers, more_than_a_hundred_boxes_warn_once) {
  zarn_resource* image = resource(PIPE_TEXTURE_2D);
  testing::internal::CaptureStderr();
  // Every other column, so that no two join.
  for (int i = 0; i < 101; i++) zarn_copy_box_add(ctx_, image, 0, box_2d(2 * i, 0, 1, 1));
  const std::string first = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  zarn_copy_box_add(ctx_, image, 0, box_2d(300, 0, 1, 1));
  const std::string second = testing::internal::GetCapturedStderr();
  EXPECT_EQ(image->obj->copy_boxes[0].size(), 102u);
  EXPECT_NE(first.find("> 100 copy boxes"), std::string::npos) << first;
  EXPECT_EQ(second.find("> 100 copy boxes"), std::string::npos) << second;
}

TEST_F(zarn_barriers, without_reordering_every_barrier_goes_to_the_main_command_buffer) {
  const struct {
    bool no_reorder;
    size_t recorded;
    const char* why;
  } cases[] = {{false, 0, "a fresh buffer follows no write: the barrier is skipped"},
               {true, 1, "nothing is skipped, and it lands in the main command buffer"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ctx_->no_reorder = c.no_reorder;
    zarn_resource* buffer = resource(PIPE_BUFFER);
    const size_t before = barriers();
    screen_->buffer_barrier(ctx_, buffer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    ASSERT_EQ(barriers(), before + c.recorded);
    if (c.recorded) EXPECT_EQ(fake_vulkan().barriers.back().command_buffer, ctx_->bs->main_cmdbuf);
  }
}

// A transfer into a buffer that a batch still running reads waits for those reads: no submission orders them before
// it. A bound vertex buffer is barriered again before the next draw reads what the transfer wrote, whether the
// transfer needed a barrier or not. Without reordering a buffer barrier is never skipped once asked for, so there it
// is the transfer that must not ask for one.
TEST_F(zarn_barriers, a_transfer_into_a_vertex_buffer_is_ordered_after_and_before_its_draws) {
  const struct {
    const char* what;
    bool running, no_reorder;
    std::optional<memory_dependency> barrier;  // before the transfer
  } cases[] = {{"read by a running batch", true, false,
                memory_dependency{VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                  VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT}},
               {"never read", false, false, std::nullopt},
               {"never read, without reordering", false, true, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ctx_->no_reorder = c.no_reorder;
    constexpr uint32_t size = 256;
    ref<pipe_resource> pres = buffer(size);
    zarn_resource* res = zarn_resource_of(pres.get());
    zarn_resource_extend_valid_range(res, 0, size);  // as binding it does
    res->vb_bind_mask = 1;
    res->bind_count[ZARN_SIDE_GRAPHICS] = 1;
    if (c.running) {
      screen_->buffer_barrier(ctx_, res, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT);
      use(res, false);
      res->obj->unordered_read = false;  // as the draw does
      fake_vulkan().stalled = true;
      flush();
    }
    const size_t before = barriers();
    zarn_buffer_transfer_dst_barrier(ctx_, res, 0, size);
    ASSERT_EQ(barriers(), before + (c.barrier ? 1 : 0));
    if (c.barrier) EXPECT_EQ(memory_dependency_of(fake_vulkan().barriers.back()), c.barrier);
    EXPECT_TRUE(ctx_->current_barriers[ZARN_SIDE_GRAPHICS]->contains(res));
    ctx_->current_barriers[ZARN_SIDE_GRAPHICS]->clear();
    res->vb_bind_mask = 0;
    res->bind_count[ZARN_SIDE_GRAPHICS] = 0;
    fake_vulkan().finish_work();
    fake_vulkan().stalled = false;
    flush();
    ctx_->no_reorder = false;
  }
}

// A layout transition writes the whole image, even one that names no access after it: following a read that a draw
// recorded on the main command buffer, it is recorded there too, never on the reordered one that runs first.
TEST_F(zarn_barriers, a_transition_without_access_follows_a_read_on_the_main_command_buffer) {
  zarn_resource* image = resource(PIPE_TEXTURE_2D);
  screen_->image_barrier(ctx_, image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, 0);
  use(image, true);
  flush();
  fake_vulkan().finish_work();
  ASSERT_TRUE(zarn_bo_usage_check_completion(screen_, image->obj->bo.get()));  // the write is known to be done
  screen_->image_barrier(ctx_, image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                         VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  use(image, false);
  image->obj->unordered_read = false;  // as the draw that reads it does
  screen_->image_barrier(ctx_, image, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  const fake_barrier& transition = fake_vulkan().barriers.back();
  ASSERT_EQ(transition.images.size(), 1u);
  EXPECT_EQ(transition.images[0].oldLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  EXPECT_EQ(transition.images[0].newLayout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  EXPECT_EQ(transition.command_buffer, ctx_->bs->main_cmdbuf);
  EXPECT_EQ(transition.src_stages, VkPipelineStageFlags(VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT));
}

// A device that lists synchronization2 with its feature off takes the Vulkan 1.0 barriers, the one that closes the
// reordered command buffer's writes too, whose destination stage cannot then be NONE.
TEST_F(zarn_barriers, synchronization2_without_its_feature_closes_reordered_writes_with_vulkan_1_0_stages) {
  destroy_screen();
  make_screen(ZARN_DEBUG_FLUSHSYNC, {"VK_KHR_synchronization2"});
  ASSERT_TRUE(screen_->info.have_KHR_synchronization2);
  ASSERT_FALSE(zarn_uses_synchronization2(screen_));
  constexpr uint32_t size = 256;
  ref<pipe_resource> pres = buffer(size);
  zarn_resource* res = zarn_resource_of(pres.get());
  ASSERT_TRUE(zarn_buffer_transfer_dst_barrier(ctx_, res, 0, size));
  const VkCommandBuffer reordered = ctx_->bs->reordered_cmdbuf;
  ASSERT_EQ(zarn_pick_barrier_cmdbuf(ctx_, nullptr, res), reordered);
  use(res, true);
  flush();
  ASSERT_FALSE(fake_vulkan().barriers.empty());
  const fake_barrier& closing = fake_vulkan().barriers.back();
  EXPECT_EQ(closing.command_buffer, reordered);
  EXPECT_EQ(closing.src_stages, VkPipelineStageFlags(VK_PIPELINE_STAGE_TRANSFER_BIT));
  EXPECT_EQ(closing.dst_stages, VkPipelineStageFlags(VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT));
}

// A blit covers a region when both are rectangles that meet and the second holds the first, edges included.
TEST(zarn_blit, a_region_is_covered_only_by_a_rectangle_that_holds_it) {
  const struct {
    pipe_scissor_state region, outer;
    bool covered;
  } cases[] = {
      {{0, 0, 8, 8}, {0, 0, 8, 8}, true},   {{2, 2, 6, 6}, {0, 0, 8, 8}, true},  {{2, 2, 9, 6}, {0, 0, 8, 8}, false},
      {{8, 0, 16, 8}, {0, 0, 8, 8}, false}, {{2, 2, 2, 6}, {0, 0, 8, 8}, false}, {{0, 0, 8, 8}, {4, 4, 4, 4}, false},
  };
  for (const auto& [region, outer, covered] : cases)
    EXPECT_EQ(zarn_blit_region_covers(region, outer), covered) << region.minx << ',' << region.miny;
}

}  // namespace

}  // namespace brelind
