/*
 * Runs surface creation and rebinding against a fake Vulkan device and inspects the zarn_surface
 * behind each pipe_surface. Both tests describe the device's formats before make_screen, because
 * the screen is built on that description. One compares two views of a single image and the usage
 * each ends up with; the other swaps the storage under a live surface and makes the fake fail one
 * call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/views/surface.h"
#include "fake_screen.h"
#include "support/fake_vulkan/fake_vulkan.h"
#include "support/zarn/resource_templates.h"

namespace brelind {
namespace {

constexpr VkFormatFeatureFlags sampled_only =
    VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
// Differs from sampled_only in the attachment bit alone, so a difference in usage between two
// views can come only from that bit.
constexpr VkFormatFeatureFlags renderable = sampled_only | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
constexpr uint64_t tiled = 0x0100000000000001ULL;

class zarn_fake_surfaces : public zarn_fake_screen {
 protected:
  ref<pipe_surface> surface(pipe_resource* res, pipe_format format) {
    return ref<pipe_surface>::adopt(ctx_->create_surface(ctx_, res, surface_template(format)));
  }
  // The pointer is borrowed and the ref is dereferenced unchecked, so callers assert that the
  // surface exists first.
  static zarn_surface* shared(const ref<pipe_surface>& made) {
    return reinterpret_cast<zarn_ctx_surface*>(made.get())->surface.get();
  }
};

// An image laid out by a modifier renders only in the formats that the modifier lets it: a view in a format that
// the modifier gives no attachment features carries none of the image's attachment usage, whatever the format's
// optimal tiling offers.
TEST_F(zarn_fake_surfaces, a_modifier_without_attachment_features_restricts_its_views_usage) {
  prepare_device_ = [](fake_device& device) {
    device.formats[VK_FORMAT_R8G8B8A8_UNORM] = {renderable, renderable, 0};
    device.formats[VK_FORMAT_R8G8B8A8_SRGB] = {renderable, renderable, 0};
    device.modifiers[VK_FORMAT_R8G8B8A8_UNORM] = {{tiled, 1, renderable}};
    // Only this entry lacks the attachment bit, while the sRGB format itself offers it above. A
    // usage worked out from the format's tiling features would therefore keep the attachment bit
    // and fail the checks below.
    device.modifiers[VK_FORMAT_R8G8B8A8_SRGB] = {{tiled, 1, sampled_only}};
    device.image_sample_counts = VK_SAMPLE_COUNT_1_BIT;
  };
  instance_extensions_ = {"VK_KHR_external_memory_capabilities"};
  make_screen(ZARN_DEBUG_FLUSHSYNC,
              {"VK_KHR_external_memory_fd", "VK_EXT_external_memory_dma_buf", "VK_EXT_image_drm_format_modifier"});
  const auto res = ref<pipe_resource>::adopt(screen_->resource_create_with_modifiers(
      screen_, image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 64, 32, sampled_render_target | PIPE_BIND_SHARED),
      std::vector<uint64_t>{tiled}));
  ASSERT_NE(res, nullptr);
  // With another tiling the modifier's features would not apply, and the view checks below would
  // prove nothing.
  ASSERT_EQ(fake_vulkan().image_creations.back().tiling, VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT);
  const VkImageUsageFlags image_usage = VkImageUsageFlags(zarn_resource_of(res.get())->obj->vk_usage);
  ASSERT_TRUE(image_usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);

  const ref<pipe_surface> linear = surface(res.get(), PIPE_FORMAT_R8G8B8A8_UNORM);
  const ref<pipe_surface> srgb = surface(res.get(), PIPE_FORMAT_R8G8B8A8_SRGB);
  ASSERT_TRUE(linear && srgb);
  // With nothing to restrict, no usage structure is chained, and Vulkan then gives the view the
  // image's own usage.
  EXPECT_EQ(shared(linear)->ivci.pNext, nullptr);
  EXPECT_EQ(shared(linear)->attachment_info.usage, image_usage);

  const zarn_surface* restricted = shared(srgb);
  // The chained structure lies in the same zarn_surface as ivci, so the pointer must lead back
  // into this very object.
  ASSERT_EQ(restricted->ivci.pNext, &restricted->usage_info);
  EXPECT_FALSE(restricted->usage_info.usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
  EXPECT_TRUE(restricted->usage_info.usage & VK_IMAGE_USAGE_SAMPLED_BIT);
  EXPECT_EQ(restricted->attachment_info.usage, restricted->usage_info.usage);
}

// A surface whose resource took new storage gets a view of it; when that view cannot be made the slot keeps the old
// one, the log names the failure, and a later rebind makes it.
TEST_F(zarn_fake_surfaces, a_failed_rebind_keeps_the_old_view_and_says_why) {
  prepare_device_ = [](fake_device& device) {
    device.formats[VK_FORMAT_R8G8B8A8_UNORM] = {renderable, renderable, 0};
    device.image_sample_counts = VK_SAMPLE_COUNT_1_BIT;
  };
  make_screen();
  const auto res =
      ref<pipe_resource>::adopt(screen_->resource_create(screen_, image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 64, 32)));
  const auto other =
      ref<pipe_resource>::adopt(screen_->resource_create(screen_, image_template(PIPE_FORMAT_R8G8B8A8_UNORM, 64, 32)));
  ASSERT_TRUE(res && other);
  const ref<pipe_surface> made = surface(res.get(), PIPE_FORMAT_R8G8B8A8_UNORM);
  ASSERT_NE(made, nullptr);
  ref<zarn_surface> slot(shared(made));
  const VkImageView old_view = slot->image_view;
  zarn_resource* image = zarn_resource_of(res.get());
  // The swap hands the old storage to the other resource, which keeps it alive while the slot
  // still refers to it.
  image->obj.swap(zarn_resource_of(other.get())->obj);

  // The 1 limits the failure to one call, so the second rebind below succeeds without a reset.
  fake_vulkan().results["vkCreateImageView"] = {VK_ERROR_OUT_OF_HOST_MEMORY, 1};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(zarn_rebind_surface(ctx_, slot));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ZARN: failed to create new imageview (VK_ERROR_OUT_OF_HOST_MEMORY)"), std::string::npos) << log;
  EXPECT_EQ(slot->image_view, old_view);
  // View and storage must stay a matching pair after the failure.
  EXPECT_NE(slot->obj, image->obj.get());

  EXPECT_TRUE(zarn_rebind_surface(ctx_, slot));
  EXPECT_NE(slot->image_view, old_view);
  EXPECT_EQ(slot->obj, image->obj.get());
  // The slot and the context's surface still share one zarn_surface, so both see the new view.
  EXPECT_EQ(slot.get(), shared(made));
}

}  // namespace
}  // namespace brelind
