#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/present/kopper.h"
#include "drivers/zarn/render/framebuffer.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/views/surface.h"
#include "drivers/zarn/views/views.h"
#include "fake_screen.h"
#include "pipe/auxiliary/threaded_context/threaded_context.h"
#include "pipe/ddebug/ddebug.h"
#include "pipe/interface/flags.h"
#include "support/fake_vulkan/fake_vulkan.h"
#include "support/zarn/resource_templates.h"

namespace brelind {
namespace {

class zarn_fake_kopper : public zarn_fake_screen {
 protected:
  void make(bool with_context = false, std::vector<std::string> extensions = {}) {
    fake_vulkan() = {};
    extensions.push_back("VK_KHR_swapchain");
    fake_device device = fake_capable_device();
    device.extensions.insert(device.extensions.end(), extensions.begin(), extensions.end());
    // Images of the drawable's format, for a drawable whose swapchain is killed.
    constexpr VkFormatFeatureFlags image_features =
        VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
        VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    device.formats[VK_FORMAT_B8G8R8A8_UNORM] = {image_features, image_features, 0};
    device.image_sample_counts = VK_SAMPLE_COUNT_1_BIT;
    fake_vulkan().devices = {device};
    fake_vulkan().instance_extensions = {"VK_KHR_surface", "VK_KHR_xcb_surface"};
    fake_vulkan().surface = surface;
    zarn_read_debug_options();
    zarn_debug = ZARN_DEBUG_QUIET | ZARN_DEBUG_FLUSHSYNC;
    screen_ = zarn_screen_of(zarn_create_screen(nullptr, nullptr));
    ASSERT_NE(screen_, nullptr);
    ASSERT_NE(screen_->resource_create_drawable, nullptr);
    screen_->driver_workarounds.implicit_sync = false;  // presents wait on their semaphores
    if (with_context) ctx_ = create_test_context(screen_);
  }
  ref<zarn_resource> drawable(uint32_t window = 7, uint32_t width = 100, uint32_t height = 50) {
    info.surface_info.xcb = {.sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR, .window = window};
    const pipe_resource templ = image_template(PIPE_FORMAT_B8G8R8A8_UNORM, width, uint16_t(height),
                                               PIPE_BIND_RENDER_TARGET | PIPE_BIND_DISPLAY_TARGET);
    return ref<zarn_resource>::adopt(zarn_resource_of(screen_->resource_create_drawable(screen_, templ, &info)));
  }
  // A surface of the window, bound as the one colour buffer of a framebuffer of its size, under dynamic rendering:
  // the fake device makes no render passes.
  ref<pipe_surface> bind_window(zarn_resource* res) {
    screen_->info.have_KHR_dynamic_rendering = true;
    auto surface =
        ref<pipe_surface>::adopt(ctx_->create_surface(ctx_, res, surface_template(res->pipe_resource::format)));
    if (!surface) return nullptr;
    pipe_framebuffer_state fb{.width = uint16_t(res->width0), .height = res->height0, .layers = 1, .nr_cbufs = 1};
    fb.cbufs[0] = surface;
    ctx_->set_framebuffer_state(ctx_, fb);
    return surface;
  }
  void acquire_and_present(zarn_resource* res, std::span<const pipe_box> boxes = {}) {
    ASSERT_EQ(kopper_acquire_image(screen_, res, UINT64_MAX), VK_SUCCESS);
    kopper_schedule_present(screen_, res, boxes);
  }

  fake_surface surface;
  kopper_drawable_info info{};
};

// Interval 0 takes immediate, else mailbox, else FIFO: a mode the surface lacks is never chosen.
TEST_F(zarn_fake_kopper, the_swap_interval_picks_a_mode_that_the_surface_has) {
  using modes = std::vector<VkPresentModeKHR>;
  struct mode_case {
    modes offered;
    int32_t interval;
    VkPresentModeKHR expected;
  };
  const mode_case cases[] = {
      {{VK_PRESENT_MODE_FIFO_KHR}, 0, VK_PRESENT_MODE_FIFO_KHR},
      {{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR}, 0, VK_PRESENT_MODE_MAILBOX_KHR},
      {{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR},
       0,
       VK_PRESENT_MODE_IMMEDIATE_KHR},
      {{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}, 1, VK_PRESENT_MODE_FIFO_KHR},
      {{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}, -1, VK_PRESENT_MODE_IMMEDIATE_KHR},
      {{VK_PRESENT_MODE_FIFO_KHR}, -1, VK_PRESENT_MODE_FIFO_KHR},
      // More modes than any fixed array would hold.
      {modes(12, VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR), 0, VK_PRESENT_MODE_FIFO_KHR},
  };
  for (const mode_case& c : cases) {
    surface.present_modes = c.offered;
    if (c.offered.size() > 4) surface.present_modes.push_back(VK_PRESENT_MODE_FIFO_KHR);
    make();
    info.start_interval = c.interval;
    ref<zarn_resource> res = drawable();
    ASSERT_NE(res.get(), nullptr);
    EXPECT_EQ(res->obj->dt->present_mode, c.expected) << c.interval << " " << c.offered.size();
    EXPECT_EQ(fake_vulkan().swapchains_created.back().presentMode, c.expected);
    res = nullptr;
    destroy_screen();
  }
}

TEST_F(zarn_fake_kopper, a_new_interval_recreates_the_swapchain_once) {
  surface.present_modes = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
  make();
  info.start_interval = 1;
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  for (int32_t interval : {1, 0, 0, -1}) zarn_kopper_set_swap_interval(screen_, res.get(), interval);
  ASSERT_EQ(fake_vulkan().swapchains_created.size(), 2u);
  EXPECT_EQ(fake_vulkan().swapchains_created[1].presentMode, VK_PRESENT_MODE_MAILBOX_KHR);
  EXPECT_NE(fake_vulkan().swapchains_created[1].oldSwapchain, VK_NULL_HANDLE);
}

TEST_F(zarn_fake_kopper, windows_share_targets_and_take_the_requested_size_without_an_extent) {
  surface.caps.currentExtent = {0xFFFFFFFF, 0xFFFFFFFF};
  make();
  ref<zarn_resource> first = drawable(7, 64, 32);
  ref<zarn_resource> second = drawable(7, 64, 32);
  ref<zarn_resource> other = drawable(8, 64, 32);
  ASSERT_TRUE(first.get() && second.get() && other.get());
  EXPECT_EQ(first->obj->dt, second->obj->dt);
  EXPECT_NE(first->obj->dt, other->obj->dt);
  EXPECT_EQ(first->obj->dt->reference.count(), 2);
  EXPECT_EQ(fake_vulkan().swapchains_created[0].imageExtent.width, 64u);
  EXPECT_EQ(fake_vulkan().swapchains_created[0].imageExtent.height, 32u);
  int width = 0, height = 0;
  ASSERT_TRUE(zarn_kopper_update_drawable_size(screen_, first.get(), &width, &height));
  EXPECT_EQ(width, 64);
  first = nullptr;
  EXPECT_EQ(fake_vulkan().swapchains, 2);
  second = nullptr;
  other = nullptr;
  EXPECT_EQ(fake_vulkan().swapchains, 0);
  EXPECT_EQ(fake_vulkan().surfaces, 0);
}

// Two threads that make the first resources of one window at once make one target, which both resources share.
TEST_F(zarn_fake_kopper, resources_of_a_window_made_at_once_share_one_target) {
  make();
  info.surface_info.xcb = {.sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR, .window = 7};
  const pipe_resource templ =
      image_template(PIPE_FORMAT_B8G8R8A8_UNORM, 100, 50, PIPE_BIND_RENDER_TARGET | PIPE_BIND_DISPLAY_TARGET);
  constexpr int rounds = 20;
  for (int round = 0; round < rounds; round++) {
    ref<zarn_resource> made[2];
    std::latch start(2);
    const auto make_one = [&](ref<zarn_resource>& out) {
      start.arrive_and_wait();
      out = ref<zarn_resource>::adopt(zarn_resource_of(screen_->resource_create_drawable(screen_, templ, &info)));
    };
    std::thread other(make_one, std::ref(made[1]));
    make_one(made[0]);
    other.join();
    ASSERT_TRUE(made[0] && made[1]) << round;
    EXPECT_EQ(made[0]->obj->dt, made[1]->obj->dt) << round;
    EXPECT_EQ(fake_vulkan().surfaces, 1) << round;
  }
  EXPECT_EQ(fake_vulkan().surfaces, 0);
}

TEST_F(zarn_fake_kopper, presents_age_their_images_and_flip_their_damage) {
  make(false, {"VK_KHR_incremental_present"});
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  const pipe_box boxes[] = {box_2d(10, 5, 20, 8), box_2d(90, 5, 20, 8)};
  for (int i = 0; i < 3; i++)
    acquire_and_present(res.get(), i == 0 ? std::span<const pipe_box>(boxes) : std::span<const pipe_box>());
  const kopper_swapchain_state* swapchain = res->obj->dt->current_swapchain.get();
  EXPECT_EQ(swapchain->images[0].age, 3);
  EXPECT_EQ(swapchain->images[1].age, 2);
  EXPECT_EQ(swapchain->images[2].age, 1);
  ASSERT_EQ(fake_vulkan().presents.size(), 3u);
  const std::vector<VkRectLayerKHR>& rects = fake_vulkan().presents[0].rects;
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].offset.x, 10);
  EXPECT_EQ(rects[0].offset.y, 37);
  EXPECT_EQ(rects[0].extent.width, 20u);
  EXPECT_EQ(rects[0].extent.height, 8u);
  EXPECT_EQ(rects[1].extent.width, 10u);  // cut at the swapchain's edge
  EXPECT_TRUE(fake_vulkan().presents[1].rects.empty());
}

// A swap presents the rectangles it was given (GL's origin, bottom left); the frame's damage region, kept in the
// image's origin for the rendering area, is not presented a second time and ends with the frame.
TEST_F(zarn_fake_kopper, a_swap_presents_its_own_damage_rectangles) {
  make(true, {"VK_KHR_incremental_present"});
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  struct swap_case {
    const char* what;
    std::vector<pipe_box> partial_update, swap;
    std::vector<VkRectLayerKHR> presented;
  };
  const swap_case cases[] = {
      {"swap rectangles only", {}, {box_2d(10, 5, 20, 8)}, {{{10, 37}, {20, 8}, 0}}},
      {"a damage region and no swap rectangles", {box_2d(10, 5, 20, 10)}, {}, {}},
      {"both", {box_2d(0, 0, 50, 25)}, {box_2d(0, 0, 30, 10)}, {{{0, 40}, {30, 10}, 0}}},
      // The application's rectangles are clipped to the window; one wholly outside is left out.
      {"rectangles past the window",
       {},
       {box_2d(-10, 45, 30, 20), box_2d(200, 10, 5, 5), box_2d(90, -5, 20, 8)},
       {{{0, 0}, {20, 5}, 0}, {{90, 47}, {10, 3}, 0}}},
      // More than a present takes: the whole window is shown, not the first of them only.
      {"65 rectangles", {}, std::vector<pipe_box>(65, box_2d(1, 1, 2, 2)), {}},
  };
  for (const swap_case& c : cases) {
    SCOPED_TRACE(c.what);
    screen_->set_damage_region(screen_, res.get(), c.partial_update);
    screen_->flush_frontbuffer(screen_, ctx_, res.get(), 0, 0, nullptr, c.swap);
    screen_->flush_queue.finish();
    EXPECT_FALSE(res->use_damage);
    const std::vector<VkRectLayerKHR>& rects = fake_vulkan().presents.back().rects;
    ASSERT_EQ(rects.size(), c.presented.size());
    for (size_t i = 0; i < rects.size(); ++i) {
      EXPECT_EQ(rects[i].offset.x, c.presented[i].offset.x);
      EXPECT_EQ(rects[i].offset.y, c.presented[i].offset.y);
      EXPECT_EQ(rects[i].extent.width, c.presented[i].extent.width);
      EXPECT_EQ(rects[i].extent.height, c.presented[i].extent.height);
    }
  }
}

// A window whose retired swapchain still waits for a batch that was never flushed destroys that swapchain before its
// surface.
TEST_F(zarn_fake_kopper, a_window_destroys_every_swapchain_before_its_surface) {
  make(true);
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  ASSERT_TRUE(kopper_check_swapchain_image(ctx_, res.get(), UINT64_MAX));  // the unflushed batch uses it
  kopper_schedule_present(screen_, res.get(), {});
  fake_vulkan().surface.caps.currentExtent = {120, 60};
  fake_vulkan().results["vkAcquireNextImageKHR"] = {VK_ERROR_OUT_OF_DATE_KHR, 1};
  ASSERT_TRUE(kopper_check_swapchain_image(ctx_, res.get(), UINT64_MAX));
  ASSERT_NE(res->obj->dt->retired_swapchains, nullptr);
  kopper_schedule_present(screen_, res.get(), {});
  res = nullptr;
  EXPECT_EQ(fake_vulkan().swapchains, 0);
  EXPECT_EQ(fake_vulkan().surfaces, 0);
  EXPECT_EQ(fake_vulkan().surfaces_destroyed_before_their_swapchains, 0);
}

// An acquire semaphore that no submission waited on may still be signalled: it is destroyed, never pooled; those
// that were waited on go back to the pool.
TEST_F(zarn_fake_kopper, only_unsignalled_semaphores_go_back_to_the_pool) {
  make();
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  ASSERT_EQ(kopper_acquire_image(screen_, res.get(), UINT64_MAX), VK_SUCCESS);
  const VkSemaphore pending = res->obj->dt->current_swapchain->images[res->obj->dt_index].acquire_semaphore;
  ASSERT_NE(pending, VK_NULL_HANDLE);
  // Acquiring again while the semaphore waits for a submission returns the same image.
  const uint32_t index = res->obj->dt_index;
  ASSERT_EQ(kopper_acquire_image(screen_, res.get(), UINT64_MAX), VK_SUCCESS);
  EXPECT_EQ(res->obj->dt_index, index);
  EXPECT_EQ(fake_vulkan().acquires, 1u);
  res = nullptr;
  for (VkSemaphore pooled : screen_->semaphores) EXPECT_NE(pooled, pending);
}

// An image presented with no batch waiting for it has its acquire semaphore waited on by the present itself: the
// next acquisition of the image finds none left over, and no semaphore outlives the window.
TEST_F(zarn_fake_kopper, each_acquire_semaphore_is_waited_on_even_when_no_batch_used_the_image) {
  make();
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  // The screen's own semaphores, which are neither pooled nor filed.
  const auto unpooled = [&] {
    size_t pooled = screen_->semaphores.size();
    for (const auto& [batch, semaphores] : res->obj->dt->current_swapchain->present_semaphores_by_batch)
      pooled += semaphores.size();
    return size_t(fake_vulkan().semaphores) - pooled;
  };
  const size_t before = unpooled();
  const uint32_t rounds = 2 * surface.image_count;
  for (uint32_t i = 0; i < rounds; i++) acquire_and_present(res.get());
  ASSERT_EQ(fake_vulkan().presents.size(), rounds);
  for (const fake_present& present : fake_vulkan().presents) EXPECT_EQ(present.waits, 1u);
  EXPECT_EQ(unpooled(), before);  // every acquire semaphore went back to the pool or waits to
  res = nullptr;
  destroy_screen();  // which finds every Vulkan object gone
}

// Where the device needs a frame finished before its present, the present waits for it on a fence; without a fence,
// which could not be made, it waits on the frame's semaphores instead, and no call is given a fence that is not there.
TEST_F(zarn_fake_kopper, a_present_waits_for_its_frame_on_a_fence_or_on_its_semaphores) {
  for (const bool fence_fails : {false, true}) {
    SCOPED_TRACE(fence_fails ? "without a fence" : "with a fence");
    make();
    screen_->driver_workarounds.implicit_sync = true;
    if (fence_fails) fake_vulkan().failing.insert("vkCreateFence");
    ref<zarn_resource> res = drawable();
    ASSERT_NE(res.get(), nullptr);
    acquire_and_present(res.get());
    ASSERT_EQ(fake_vulkan().presents.size(), 1u);
    EXPECT_EQ(fake_vulkan().presents[0].waits, fence_fails ? 1u : 0u);
    EXPECT_EQ(fake_vulkan().null_fence_uses, 0);
    res = nullptr;
    destroy_screen();
  }
}

// With one image, which one buffer of the window holds, another buffer of the window asking for an image waits a
// bounded time, never without end (which Vulkan forbids past the acquire limit), and then draws into an ordinary
// image; the first keeps the window's image.
TEST_F(zarn_fake_kopper, a_second_acquire_of_the_only_image_gives_up_and_draws_into_an_ordinary_image) {
  surface.image_count = 1;
  surface.caps.minImageCount = 1;
  make(true);
  ref<zarn_resource> holder = drawable();
  ref<zarn_resource> other = drawable();
  ASSERT_NE(holder.get(), nullptr);
  ASSERT_NE(other.get(), nullptr);
  ASSERT_EQ(holder->obj->dt.get(), other->obj->dt.get());
  ASSERT_TRUE(kopper_check_swapchain_image(ctx_, holder.get(), UINT64_MAX));
  constexpr auto bound = std::chrono::seconds(20);
  std::atomic<bool> returned = false;
  // A hang fails the test at once rather than stalling the run.
  std::thread watchdog([&] {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!returned && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!returned) {
      ADD_FAILURE() << "the second acquisition never returned";
      std::abort();
    }
  });
  const bool acquired = kopper_check_swapchain_image(ctx_, other.get(), UINT64_MAX);
  returned = true;
  watchdog.join();
  EXPECT_FALSE(acquired);
  EXPECT_EQ(other->obj->dt, nullptr);
  EXPECT_FALSE(other->swapchain);
  EXPECT_NE(other->obj->image, VK_NULL_HANDLE);
  EXPECT_EQ(holder->obj->dt_index, 0u);
  const std::vector<uint64_t>& timeouts = fake_vulkan().acquire_timeouts;
  ASSERT_GT(timeouts.size(), 1u);
  for (size_t i = 1; i < timeouts.size(); i++) EXPECT_NE(timeouts[i], UINT64_MAX) << "acquisition " << i;
}

// A read of the front buffer after the swap, while the window holds no image, presents nothing: no present semaphore
// is left signalled for the next read to signal again, or for the window to leave behind.
TEST_F(zarn_fake_kopper, a_front_read_without_an_image_leaves_no_present_semaphore) {
  make(true);
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  acquire_and_present(res.get());
  ASSERT_EQ(res->obj->dt_index, zarn_no_dt_index);
  ASSERT_TRUE(kopper_flush_front_for_read(ctx_, res.get()));
  EXPECT_EQ(res->obj->present_semaphore, VK_NULL_HANDLE);
  res = nullptr;
  destroy_screen();  // which finds every Vulkan object gone
}

// A copy from a window between a present and its next acquisition reads the frame shown last, which the window
// acquires again for it and then presents again: the copy lies in the command buffer of the image's transition for
// it, and the transition that gives the image back is recorded after it. A window that has shown nothing and holds no
// image has nothing to copy.
TEST_F(zarn_fake_kopper, a_copy_from_a_window_without_an_image_reads_the_frame_it_showed) {
  make(true);
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  pipe_resource templ = *res;
  templ.bind = PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW;
  const auto copy = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
  ASSERT_NE(copy.get(), nullptr);
  const pipe_box whole = box_2d(0, 0, int(res->width0), int(res->height0));
  ctx_->resource_copy_region(ctx_, copy.get(), 0, 0, 0, 0, res.get(), 0, whole);
  EXPECT_TRUE(fake_vulkan().image_copy_commands.empty());

  // A frame drawn and shown: its batch waits for the acquisition.
  ASSERT_TRUE(kopper_check_swapchain_image(ctx_, res.get(), UINT64_MAX));
  zarn_batch_use_resource(ctx_, res.get(), true);
  screen_->image_barrier(ctx_, res.get(), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  kopper_schedule_present(screen_, res.get(), {});
  ASSERT_EQ(res->obj->dt_index, zarn_no_dt_index);
  const kopper_swapchain_state& swapchain = *res->obj->dt->current_swapchain;
  const uint32_t shown = swapchain.last_presented_index;
  const VkImage image = swapchain.images[shown].vk_image;
  fake_vulkan().barriers.clear();
  ctx_->resource_copy_region(ctx_, copy.get(), 0, 0, 0, 0, res.get(), 0, whole);
  ASSERT_EQ(fake_vulkan().image_copy_commands.size(), 1u);
  const fake_image_copy& copied = fake_vulkan().image_copy_commands[0];
  EXPECT_EQ(copied.source, image);
  // The transitions of the shown image, in the order recorded: to the copy's layout, then back to the window's.
  std::vector<std::pair<VkImageLayout, VkCommandBuffer>> transitions;
  for (const fake_barrier& barrier : fake_vulkan().barriers)
    for (const VkImageMemoryBarrier& transition : barrier.images)
      if (transition.image == image) transitions.emplace_back(transition.newLayout, barrier.command_buffer);
  ASSERT_EQ(transitions.size(), 2u);
  EXPECT_EQ(transitions[0], std::pair(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, copied.command_buffer));
  EXPECT_EQ(transitions[1].first, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  // The images acquired on the way to it are presented as they come, and the one shown last again after the copy.
  ASSERT_GT(fake_vulkan().presents.size(), 1u);
  EXPECT_EQ(fake_vulkan().presents.back().image_index, shown);
  EXPECT_EQ(res->obj->dt_index, zarn_no_dt_index);
  ctx_->flush(ctx_, nullptr, 0);
}

TEST_F(zarn_fake_kopper, an_out_of_date_image_recreates_the_swapchain_at_the_new_size) {
  make(true);
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  acquire_and_present(res.get());
  fake_vulkan().surface.caps.currentExtent = {120, 60};
  fake_vulkan().results["vkAcquireNextImageKHR"] = {VK_ERROR_OUT_OF_DATE_KHR, 1};
  ASSERT_TRUE(kopper_check_swapchain_image(ctx_, res.get(), UINT64_MAX));
  EXPECT_EQ(fake_vulkan().swapchains_created.size(), 2u);
  EXPECT_EQ(res->width0, 120u);
  EXPECT_EQ(ctx_->targets.swapchain_size[0], 120u);
  EXPECT_EQ(ctx_->targets.swapchain_size[1], 60u);
  kopper_schedule_present(screen_, res.get(), {});
}

// A present that the presentation engine calls suboptimal makes the next acquisition build a new swapchain first.
TEST_F(zarn_fake_kopper, a_suboptimal_present_recreates_the_swapchain_at_the_next_acquisition) {
  make(true);
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  acquire_and_present(res.get());
  ASSERT_TRUE(kopper_check_swapchain_image(ctx_, res.get(), UINT64_MAX));
  EXPECT_EQ(fake_vulkan().swapchains_created.size(), 1u);
  fake_vulkan().results["vkQueuePresentKHR"] = {VK_SUBOPTIMAL_KHR, 1};
  kopper_schedule_present(screen_, res.get(), {});
  ASSERT_TRUE(kopper_check_swapchain_image(ctx_, res.get(), UINT64_MAX));
  EXPECT_EQ(fake_vulkan().swapchains_created.size(), 2u);
  kopper_schedule_present(screen_, res.get(), {});
  ASSERT_TRUE(kopper_check_swapchain_image(ctx_, res.get(), UINT64_MAX));
  EXPECT_EQ(fake_vulkan().swapchains_created.size(), 2u);
  kopper_schedule_present(screen_, res.get(), {});
}

// The window is resized after it showed a frame, and the frontend gives its buffer the new size at once; its swapchain
// follows only at the next acquisition. A copy from it before then reads the frame shown, as large as that is.
TEST_F(zarn_fake_kopper, a_front_read_after_a_resize_reads_no_more_than_the_frame_shown) {
  make(true);
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  ASSERT_TRUE(kopper_check_swapchain_image(ctx_, res.get(), UINT64_MAX));
  zarn_batch_use_resource(ctx_, res.get(), true);
  screen_->image_barrier(ctx_, res.get(), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  kopper_schedule_present(screen_, res.get(), {});
  const kopper_swapchain_state* shown = res->obj->dt->current_swapchain.get();
  const VkImage image = shown->images[shown->last_presented_index].vk_image;

  fake_vulkan().surface.caps.currentExtent = {150, 80};
  res->width0 = 150;
  res->height0 = 80;
  pipe_resource templ = *res;
  templ.bind = PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW;
  const auto copy = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
  ASSERT_NE(copy.get(), nullptr);
  ctx_->resource_copy_region(ctx_, copy.get(), 0, 0, 0, 0, res.get(), 0, box_2d(0, 0, 150, 80));
  ASSERT_EQ(fake_vulkan().image_copy_commands.size(), 1u);
  EXPECT_EQ(fake_vulkan().image_copy_commands[0].source, image);
  ASSERT_EQ(fake_vulkan().image_copies.size(), 1u);
  EXPECT_EQ(fake_vulkan().image_copies[0].extent.width, 100u);
  EXPECT_EQ(fake_vulkan().image_copies[0].extent.height, 50u);
  kopper_schedule_present(screen_, res.get(), {});
  ctx_->flush(ctx_, nullptr, 0);
}

// A swapchain retired by a resize waits for the batch that used its image, but not for that batch state's next life:
// the state's reset lets it go.
TEST_F(zarn_fake_kopper, a_retired_swapchain_waits_for_its_batch_and_no_longer) {
  make(true);
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  zarn_batch_state* used = ctx_->bs;
  ASSERT_TRUE(kopper_check_swapchain_image(ctx_, res.get(), UINT64_MAX));
  zarn_batch_use_resource(ctx_, res.get(), true);
  screen_->image_barrier(ctx_, res.get(), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  kopper_schedule_present(screen_, res.get(), {});
  fake_vulkan().surface.caps.currentExtent = {120, 60};
  fake_vulkan().results["vkAcquireNextImageKHR"] = {VK_ERROR_OUT_OF_DATE_KHR, 1};
  ASSERT_TRUE(kopper_check_swapchain_image(ctx_, res.get(), UINT64_MAX));
  kopper_surface_target* target = res->obj->dt.get();
  ASSERT_NE(target->retired_swapchains, nullptr);
  EXPECT_EQ(target->retired_swapchains->last_batch_usage.load(), &used->usage);
  kopper_schedule_present(screen_, res.get(), {});

  // The batch runs, and its state comes round again, recycled.
  flush();
  ASSERT_TRUE(zarn_screen_timeline_wait(screen_, uint32_t(used->fence.batch_id), 0));
  constexpr int most_flushes = 8;
  for (int i = 0; i < most_flushes && ctx_->bs != used; i++) flush();
  ASSERT_EQ(ctx_->bs, used);
  ASSERT_TRUE(used->usage.unflushed);
  kopper_prune_old_swapchains(screen_, target, false);
  EXPECT_EQ(target->retired_swapchains, nullptr);
  EXPECT_EQ(target->current_swapchain->last_batch_usage.load(), nullptr);
}

// The reset of a batch state, on another context's thread, walks the window's swapchains while resizes retire them
// and free the retired ones again.
TEST_F(zarn_fake_kopper, a_batch_reset_walks_the_swapchains_while_resizes_retire_them) {
  make();
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  kopper_surface_target* target = res->obj->dt.get();
  zarn_batch_usage usage;
  std::atomic<bool> resizing = true;
  std::thread resetter([&] {
    while (resizing) zarn_kopper_forget_batch_usage(target, &usage);
  });
  constexpr uint32_t resizes = 400;
  uint32_t made = 0, kept = 0;
  for (; made < resizes; made++) {
    if (kopper_create_swapchain(screen_, target, 100 + made % 5, 50) != VK_SUCCESS) break;
    kept += target->retired_swapchains->next_retired != nullptr;
  }
  resizing = false;
  resetter.join();
  EXPECT_EQ(made, resizes);
  EXPECT_EQ(kept, 0u) << "unused retired swapchains wait to be freed";
  EXPECT_EQ(fake_vulkan().swapchains, 2);  // the current one and the one it replaced
}

TEST_F(zarn_fake_kopper, a_window_in_use_is_retried_once_after_the_queue_is_idle) {
  make();
  fake_vulkan().results["vkCreateSwapchainKHR"] = {VK_ERROR_NATIVE_WINDOW_IN_USE_KHR, 1};
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  EXPECT_EQ(fake_vulkan().swapchains, 1);
  EXPECT_EQ(fake_vulkan().queue_idles, 1u);
  res = nullptr;
  fake_vulkan().results["vkCreateSwapchainKHR"] = {VK_ERROR_NATIVE_WINDOW_IN_USE_KHR, 2};
  testing::internal::CaptureStderr();
  EXPECT_EQ(drawable(), nullptr);
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("CreateSwapchainKHR failed with VK_ERROR_NATIVE_WINDOW_IN_USE_KHR\n"), std::string::npos);
  EXPECT_NE(messages.find("zarn: could not create swapchain"), std::string::npos) << messages;
  EXPECT_EQ(fake_vulkan().surfaces, 0);
}

// A window whose surface the queue cannot present to gives no resource, and says why.
TEST_F(zarn_fake_kopper, a_window_without_a_swapchain_gives_no_resource_and_says_so) {
  make();
  fake_vulkan().results["vkGetPhysicalDeviceSurfaceSupportKHR"] = {VK_ERROR_SURFACE_LOST_KHR, 1};
  testing::internal::CaptureStderr();
  EXPECT_EQ(drawable(), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("zarn: could not create swapchain"), std::string::npos);
  EXPECT_EQ(fake_vulkan().surfaces, 0);
}

TEST_F(zarn_fake_kopper, a_dead_target_kills_the_swapchain_and_stops_presenting) {
  make(true);
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  fake_vulkan().results["vkGetPhysicalDeviceSurfaceCapabilitiesKHR"] = {VK_ERROR_SURFACE_LOST_KHR, 1};
  int width, height;
  EXPECT_FALSE(zarn_kopper_update_drawable_size(screen_, res.get(), &width, &height));
  EXPECT_FALSE(zarn_kopper_swapchain_is_valid(res.get()));
  EXPECT_FALSE(kopper_check_swapchain_image(ctx_, res.get(), UINT64_MAX));
  EXPECT_FALSE(res->swapchain);
  EXPECT_EQ(res->obj->dt, nullptr);
  EXPECT_FALSE(kopper_check_swapchain_image(ctx_, res.get(), UINT64_MAX));
}

// A sampler view of a window's image acquires it first and views the image that the swapchain holds; a window whose
// swapchain is gone gives no view.
TEST_F(zarn_fake_kopper, a_sampler_view_of_a_window_views_its_acquired_image) {
  make(true);
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  pipe_sampler_view templ{};
  templ.format = PIPE_FORMAT_B8G8R8A8_UNORM;
  templ.target = PIPE_TEXTURE_2D;
  templ.swizzle_r = FORMAT_SWIZZLE_X;
  templ.swizzle_g = FORMAT_SWIZZLE_Y;
  templ.swizzle_b = FORMAT_SWIZZLE_Z;
  templ.swizzle_a = FORMAT_SWIZZLE_W;
  const uint32_t acquires = fake_vulkan().acquires;
  pipe_sampler_view* view = ctx_->create_sampler_view(ctx_, res.get(), templ);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(fake_vulkan().acquires, acquires + 1);
  EXPECT_NE(res->obj->image, VK_NULL_HANDLE);
  EXPECT_EQ(zarn_sampler_view_of(view)->image_view->ivci.image, res->obj->image);
  ctx_->sampler_view_destroy(ctx_, view);
  kopper_schedule_present(screen_, res.get(), {});

  fake_vulkan().results["vkGetPhysicalDeviceSurfaceCapabilitiesKHR"] = {VK_ERROR_SURFACE_LOST_KHR, 1};
  int width, height;
  EXPECT_FALSE(zarn_kopper_update_drawable_size(screen_, res.get(), &width, &height));
  EXPECT_EQ(ctx_->create_sampler_view(ctx_, res.get(), templ), nullptr);
}

// A fragment shader that fetches colour attachment 0 of a window reads the image acquired for the frame that it draws,
// not the one that it was bound with.
TEST_F(zarn_fake_kopper, framebuffer_fetch_follows_the_acquired_window_image) {
  make(true);
  screen_->info.have_KHR_dynamic_rendering_local_read = true;  // fetch without render passes
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  const ref<pipe_surface> target = bind_window(res.get());
  ASSERT_NE(target, nullptr);
  zarn_shader fetching;
  fetching.stage = ZARN_STAGE_FRAGMENT;
  fetching.reads_framebuffer = true;
  ctx_->shaders.gfx_stages[ZARN_STAGE_FRAGMENT] = &fetching;
  zarn_update_fbfetch(ctx_);  // as binding the shader does
  const zarn_surface& viewed = *reinterpret_cast<zarn_ctx_surface*>(target.get())->surface;
  std::vector<VkImageView> fetched;
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    ASSERT_TRUE(zarn_batch_begin_rendering(ctx_));
    EXPECT_EQ(ctx_->di->fbfetch.imageView, viewed.image_view);
    fetched.push_back(ctx_->di->fbfetch.imageView);
    zarn_end_rendering(ctx_);
    ctx_->flush_resource(ctx_, res.get());
    ctx_->flush(ctx_, nullptr, PIPE_FLUSH_END_OF_FRAME);
    kopper_schedule_present(screen_, res.get(), {});
  }
  EXPECT_NE(fetched[0], fetched[1]);
  ctx_->shaders.gfx_stages[ZARN_STAGE_FRAGMENT] = nullptr;
  zarn_update_fbfetch(ctx_);
  ctx_->set_framebuffer_state(ctx_, {});
}

// A window's images take views of their sRGB partner only where the device lets swapchain images be created mutable;
// elsewhere such a surface renders in the window's own format, since a view of another format would be invalid.
TEST_F(zarn_fake_kopper, an_srgb_surface_of_a_window_needs_mutable_swapchain_images) {
  for (const bool mutable_format : {false, true}) {
    SCOPED_TRACE(mutable_format);
    if (ctx_) destroy_test_context(ctx_);
    ctx_ = nullptr;
    if (screen_) screen_->destroy(screen_);
    screen_ = nullptr;
    make(true,
         mutable_format ? std::vector<std::string>{"VK_KHR_swapchain_mutable_format"} : std::vector<std::string>{});
    ASSERT_EQ(bool(screen_->info.have_KHR_swapchain_mutable_format), mutable_format);
    ref<zarn_resource> res = drawable();
    ASSERT_NE(res.get(), nullptr);
    pipe_surface templ = surface_template(PIPE_FORMAT_B8G8R8A8_SRGB);
    testing::internal::CaptureStderr();
    const auto target = ref<pipe_surface>::adopt(ctx_->create_surface(ctx_, res.get(), templ));
    // Said once a process, which this is the first surface of.
    EXPECT_EQ(testing::internal::GetCapturedStderr().find(
                  "VORL: error: zarn: SRGB framebuffer unsupported without KHR_swapchain_mutable_format") !=
                  std::string::npos,
              !mutable_format);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(reinterpret_cast<zarn_ctx_surface*>(target.get())->surface->ivci.format,
              mutable_format ? VK_FORMAT_B8G8R8A8_SRGB : VK_FORMAT_B8G8R8A8_UNORM);
  }
}

// Clears pending on a window whose image cannot be acquired any more are dropped when the framebuffer changes: they
// belong to the window, never to the attachments bound next.
TEST_F(zarn_fake_kopper, clears_of_a_lost_window_do_not_reach_the_next_framebuffer) {
  make(true);
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  const ref<pipe_surface> window = bind_window(res.get());
  ASSERT_NE(window, nullptr);
  ctx_->clear(ctx_, PIPE_CLEAR_COLOR0, nullptr, color_union{.f = {1, 0, 0, 1}}, 0.0, 0);
  ASSERT_NE(ctx_->targets.clears_enabled, 0u);

  fake_vulkan().results["vkAcquireNextImageKHR"] = {VK_ERROR_SURFACE_LOST_KHR, -1};
  pipe_resource image_templ = *res;
  image_templ.bind = PIPE_BIND_RENDER_TARGET;
  const auto image = ref<pipe_resource>::adopt(screen_->resource_create(screen_, image_templ));
  ASSERT_NE(image, nullptr);
  pipe_surface templ = surface_template(image->format);
  const auto other = ref<pipe_surface>::adopt(ctx_->create_surface(ctx_, image.get(), templ));
  ASSERT_NE(other, nullptr);
  pipe_framebuffer_state fb{.width = 100, .height = 50, .layers = 1, .nr_cbufs = 1};
  fb.cbufs[0] = other;
  ctx_->set_framebuffer_state(ctx_, fb);
  EXPECT_EQ(ctx_->targets.clears_enabled, 0u);
  EXPECT_TRUE(ctx_->targets.fb_clears[0].empty());
  fake_vulkan().results.clear();
  ctx_->set_framebuffer_state(ctx_, {});
}

// Each image that a batch uses gives it that image's acquire wait, once: also an image acquired after the batch took
// the window, when the window is bound and so is not referenced again.
TEST_F(zarn_fake_kopper, a_batch_waits_for_each_image_of_a_window_that_it_uses) {
  make(true);
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  res->bind_count[ZARN_SIDE_GRAPHICS]++;  // as a bound sampler view holds it
  const std::vector<VkSemaphore>& acquires = ctx_->bs->acquires;
  const size_t before = acquires.size();
  ASSERT_TRUE(kopper_check_swapchain_image(ctx_, res.get(), UINT64_MAX));
  const uint32_t first = res->obj->dt_index;
  zarn_batch_use_resource(ctx_, res.get(), true);
  zarn_batch_use_resource(ctx_, res.get(), false);
  EXPECT_EQ(acquires.size(), before + 1);
  kopper_schedule_present(screen_, res.get(), {});
  ASSERT_TRUE(kopper_check_swapchain_image(ctx_, res.get(), UINT64_MAX));
  EXPECT_NE(res->obj->dt_index, first);
  zarn_batch_use_resource(ctx_, res.get(), true);
  EXPECT_EQ(acquires.size(), before + 2);
  res->bind_count[ZARN_SIDE_GRAPHICS]--;
  ctx_->flush(ctx_, nullptr, 0);
}

// A window image is acquired again in the layout that its present left it in, so its next barrier keeps what it
// showed (for front-buffer reads and redraws by buffer age) instead of discarding it from UNDEFINED.
TEST_F(zarn_fake_kopper, an_image_acquired_again_after_its_present_is_in_the_present_layout) {
  make(true);
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  const uint32_t images = res->obj->dt->current_swapchain->image_count;
  uint32_t first = zarn_no_dt_index;
  for (uint32_t frame = 0; frame < images; frame++) {
    ASSERT_TRUE(kopper_check_swapchain_image(ctx_, res.get(), UINT64_MAX));
    zarn_batch_use_resource(ctx_, res.get(), true);  // which waits for the acquisition
    if (!frame) first = res->obj->dt_index;
    EXPECT_EQ(res->layout, VK_IMAGE_LAYOUT_UNDEFINED) << "frame " << frame;  // acquired for the first time
    screen_->image_barrier(ctx_, res.get(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, 0);
    screen_->image_barrier(ctx_, res.get(), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    kopper_schedule_present(screen_, res.get(), {});
  }
  ASSERT_TRUE(kopper_check_swapchain_image(ctx_, res.get(), UINT64_MAX));
  zarn_batch_use_resource(ctx_, res.get(), true);
  ASSERT_EQ(res->obj->dt_index, first);
  EXPECT_EQ(res->layout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  screen_->image_barrier(ctx_, res.get(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, 0);
  ASSERT_FALSE(fake_vulkan().barriers.empty());
  ASSERT_EQ(fake_vulkan().barriers.back().images.size(), 1u);
  EXPECT_EQ(fake_vulkan().barriers.back().images[0].oldLayout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  ctx_->flush(ctx_, nullptr, 0);
}

// Under the driver debugger, whose context wraps the threaded one, the buffer age reaches zarn's own context after the
// threaded context has run what it recorded, and acquires with it.
TEST_F(zarn_fake_kopper, the_buffer_age_finds_the_context_beneath_a_debugging_wrapper) {
  make();
  setenv("BRELIND_DDEBUG", "0", 1);
  pipe_screen* debugged = ddebug_screen_create(screen_);
  unsetenv("BRELIND_DDEBUG");
  ASSERT_NE(debugged, nullptr);
  ASSERT_NE(debugged, screen_);  // the debugger's screen owns zarn's now
  pipe_context* pipe = debugged->context_create(debugged, nullptr, ZARN_CONTEXT_PREFER_THREADED);
  ASSERT_NE(pipe, nullptr);
  // On one processor zarn makes no threaded context, and the debugger wraps its own directly.
  EXPECT_EQ(tc_is_wrapper(ddebug_unwrap_context(pipe)), screen_->threaded);
  const pipe_blend_color colour{{0.25f, 0.5f, 0.75f, 1}};
  pipe->set_blend_color(pipe, colour);
  zarn_context* ctx = zarn_tc_context_unwrap(pipe);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->destroy, zarn_context_destroy);
  EXPECT_EQ(ctx->fixed.blend_color[2], 0.75f) << "the recorded call ran first";
  {
    ref<zarn_resource> res = drawable();
    ASSERT_NE(res.get(), nullptr);
    EXPECT_EQ(zarn_kopper_query_buffer_age(pipe, res.get()), 0);
    ASSERT_NE(res->obj->dt_index, zarn_no_dt_index);
    EXPECT_EQ(res->obj->dt->current_swapchain->last_batch_usage.load(), &ctx->bs->usage);
    ctx->flush(ctx, nullptr, 0);
  }
  pipe->destroy(pipe);
  debugged->destroy(debugged);
  screen_ = nullptr;
}

// flush_resource hands the window to the end-of-frame flush, which must still find it when the caller has let it go.
TEST_F(zarn_fake_kopper, a_window_waiting_for_its_present_is_referenced) {
  make(true);
  ref<zarn_resource> res = drawable();
  ASSERT_NE(res.get(), nullptr);
  const int32_t references = res->reference.count();
  ctx_->flush_resource(ctx_, res.get());
  EXPECT_EQ(res->reference.count(), references + 1);
  ctx_->flush(ctx_, nullptr, PIPE_FLUSH_END_OF_FRAME);
  EXPECT_EQ(res->reference.count(), references);
}

}  // namespace
}  // namespace brelind
