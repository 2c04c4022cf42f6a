// The images that the desktop devices make, as the feature shim shows them over the mock device: its answers to the
// image-format queries must agree with the limits and format features that it shows, since zarn sizes and chooses
// its images by them (and the validation layer checks vkCreateImage by them). On the desktop device, or on the one
// that BRELIND_VULKAN_TEST_DEVICE names: zarn takes its descriptor mode once a process, so each level runs alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>

#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/vulkan/image_format_info.h"
#include "pipe/interface/flags.h"
#include "support/main/scoped_environment.h"
#include "support/vulkan/vulkan_device.h"
#include "support/zarn/cpu_screen_test.h"
#include "support/zarn/resource_templates.h"

namespace brelind {
namespace {

constexpr char validation_log[] = "zarn_desktop_images_validation.log";

class zarn_desktop_images : public zarn_cpu_screen_test {
 protected:
  zarn_desktop_images() : zarn_cpu_screen_test(validation_log) { device_ = test_vulkan_device::mock; }

  void SetUp() override {
    // A level that the run names is shown by the loader's own setup.
    const char* level = std::getenv("BRELIND_VULKAN_TEST_DEVICE");
    if (!level || !*level)
      for (const auto& [name, value] : desktop_device_environment("desktop")) environment_.set(name, value);
    zarn_cpu_screen_test::SetUp();
    if (!screen_ready()) return;
    VK_CALL(screen_->vk_physical, vkGetPhysicalDeviceProperties2)(screen_->pdev, &shown_);
  }

  VkResult image_format(VkFormat format, VkImageType type, VkImageTiling tiling, VkImageUsageFlags usage,
                        VkImageCreateFlags flags, VkImageFormatProperties& out) {
    const VkPhysicalDeviceImageFormatInfo2 info = vk_image_format_info(format, type, tiling, usage, flags);
    VkImageFormatProperties2 props{.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2};
    const VkResult result =
        VK_CALL(screen_->vk_physical, vkGetPhysicalDeviceImageFormatProperties2)(screen_->pdev, &info, &props);
    // The first form answers the same.
    VkImageFormatProperties first{};
    EXPECT_EQ(VK_CALL(screen_->vk_physical, vkGetPhysicalDeviceImageFormatProperties)(screen_->pdev, format, type,
                                                                                      tiling, usage, flags, &first),
              result);
    out = props.imageFormatProperties;
    return result;
  }

  VkFormatFeatureFlags optimal_features(VkFormat format) {
    VkFormatProperties props{};
    VK_CALL(screen_->vk_physical, vkGetPhysicalDeviceFormatProperties)(screen_->pdev, format, &props);
    return props.optimalTilingFeatures;
  }

  const VkPhysicalDeviceLimits& limits() const { return shown_.properties.limits; }

  scoped_environment environment_;
  VkPhysicalDeviceVulkan12Properties core12_{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES};
  VkPhysicalDeviceProperties2 shown_{.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, .pNext = &core12_};
};

constexpr VkImageUsageFlags sampled_attachment =
    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;

// The uses of an image that zarn made for which the features of its format in its tiling lack what they need.
VkImageUsageFlags uses_without_features(const zarn_resource_object& obj) {
  const std::pair<VkImageUsageFlags, VkFormatFeatureFlags> needs[] = {
      {VK_IMAGE_USAGE_SAMPLED_BIT, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT},
      {VK_IMAGE_USAGE_STORAGE_BIT, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT},
      {VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT},
      {VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_FORMAT_FEATURE_TRANSFER_SRC_BIT},
      {VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_FORMAT_FEATURE_TRANSFER_DST_BIT},
  };
  VkImageUsageFlags lacking = 0;
  for (const auto& [usage, feature] : needs)
    if ((obj.vk_usage & usage) && !(obj.format_features & feature)) lacking |= usage;
  return lacking;
}

TEST_F(zarn_desktop_images, image_format_answers_follow_the_shown_limits) {
  if (!screen_ready()) return;
  const VkPhysicalDeviceLimits& l = limits();
  // The kind of image that a row asks about, and the bounds that the limits give it.
  struct shape {
    VkImageType type;
    VkImageTiling tiling;
    VkImageCreateFlags flags;
    VkExtent3D extent;
    uint32_t layers;
  };
  const uint32_t side = l.maxImageDimension2D, cube = l.maxImageDimensionCube, deep = l.maxImageDimension3D;
  const shape plain{VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, 0, {side, side, 1}, l.maxImageArrayLayers};
  const shape cubes{plain.type, plain.tiling, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, {cube, cube, 1}, plain.layers};
  const shape volume{VK_IMAGE_TYPE_3D, VK_IMAGE_TILING_OPTIMAL, 0, {deep, deep, deep}, 1};
  const shape linear{VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_LINEAR, 0, {side, side, 1}, 1};
  struct row {
    const char* what;
    VkFormat format;
    VkImageUsageFlags usage;
    const shape& kind;
    VkSampleCountFlags samples;
  };
  const row rows[] = {
      {"an integer attachment", VK_FORMAT_R32G32B32A32_UINT, sampled_attachment, plain,
       l.sampledImageIntegerSampleCounts & core12_.framebufferIntegerColorSampleCounts},
      {"a sampled float image", VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_USAGE_SAMPLED_BIT, plain,
       l.sampledImageColorSampleCounts},
      {"a shared exponent image, which the mock device refuses", VK_FORMAT_E5B9G9R9_UFLOAT_PACK32,
       VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, plain, l.sampledImageColorSampleCounts},
      {"a depth attachment", VK_FORMAT_D32_SFLOAT,
       VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, plain,
       l.framebufferDepthSampleCounts & l.sampledImageDepthSampleCounts},
      {"a cube", VK_FORMAT_R8G8B8A8_UNORM, sampled_attachment, cubes, VK_SAMPLE_COUNT_1_BIT},
      {"a 3D image", VK_FORMAT_R8G8B8A8_UNORM, sampled_attachment, volume, VK_SAMPLE_COUNT_1_BIT},
      {"a linear image", VK_FORMAT_R8G8B8A8_UNORM, sampled_attachment, linear, VK_SAMPLE_COUNT_1_BIT},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const shape& k = r.kind;
    VkImageFormatProperties props{};
    ASSERT_EQ(image_format(r.format, k.type, k.tiling, r.usage, k.flags, props), VK_SUCCESS);
    EXPECT_EQ(props.maxExtent.width, k.extent.width);
    EXPECT_EQ(props.maxExtent.height, k.extent.height);
    EXPECT_EQ(props.maxExtent.depth, k.extent.depth);
    const uint32_t levels = k.tiling == VK_IMAGE_TILING_LINEAR
                                ? 1
                                : std::bit_width(std::max({k.extent.width, k.extent.height, k.extent.depth}));
    EXPECT_EQ(props.maxMipLevels, levels);
    EXPECT_EQ(props.maxArrayLayers, k.layers);
    EXPECT_EQ(props.sampleCounts, r.samples | VK_SAMPLE_COUNT_1_BIT);
  }
  EXPECT_EQ(side, 16384u);
}

TEST_F(zarn_desktop_images, a_use_that_the_formats_features_lack_is_refused) {
  if (!screen_ready()) return;
  struct row {
    VkFormat format;
    VkFormatFeatureFlags lacking;
    VkImageUsageFlags usage;  // which needs what the format lacks
  };
  const row rows[] = {
      {VK_FORMAT_D32_SFLOAT, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT, sampled_attachment},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT,
       VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.format);
    ASSERT_FALSE(optimal_features(r.format) & r.lacking);
    VkImageFormatProperties props{};
    EXPECT_EQ(image_format(r.format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, r.usage, 0, props),
              VK_ERROR_FORMAT_NOT_SUPPORTED);
  }
}

// What the suite's precision cases and shared-exponent textures make: an integer render target as wide as the
// shown limit, and a mipmapped RGB9_E5 texture with every use that its format's features give.
TEST_F(zarn_desktop_images, zarn_makes_images_up_to_the_shown_limits_with_the_uses_that_features_give) {
  if (!screen_ready()) return;
  const ref<pipe_resource> wide = ref<pipe_resource>::adopt(
      screen_->resource_create(screen_, image_template(PIPE_FORMAT_R32G32B32A32_UINT, limits().maxImageDimension2D, 2,
                                                       PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW)));
  EXPECT_TRUE(wide);

  uint32_t bind = PIPE_BIND_SAMPLER_VIEW;
  for (const uint32_t extra : {PIPE_BIND_RENDER_TARGET, PIPE_BIND_SHADER_IMAGE})
    if (screen_->is_format_supported(screen_, PIPE_FORMAT_R9G9B9E5_FLOAT, PIPE_TEXTURE_2D, 0, 0, bind | extra))
      bind |= extra;
  pipe_resource templ = image_template(PIPE_FORMAT_R9G9B9E5_FLOAT, 64, 64, bind);
  templ.last_level = 6;
  const ref<pipe_resource> shared_exponent = ref<pipe_resource>::adopt(screen_->resource_create(screen_, templ));
  ASSERT_TRUE(shared_exponent);
  const zarn_resource_object& obj = *zarn_resource_of(shared_exponent.get())->obj;
  EXPECT_EQ(uses_without_features(obj), 0u);
  EXPECT_TRUE(obj.vk_usage & VK_IMAGE_USAGE_SAMPLED_BIT);
}

// A desktop device whose linear images are only copied and sampled, as on GPUs that render to and store to optimal
// images alone.
class zarn_desktop_images_narrow_linear : public zarn_desktop_images {
 protected:
  void SetUp() override {
    environment_.set("BRELIND_VK_SHIM_NARROW_LINEAR", "1");
    zarn_desktop_images::SetUp();
  }
};

// A sampled colour image whose tiling cannot render to it is made with extended usage, which lets it take the uses
// of the formats that it is viewed in: in its own tiling, never those that another tiling gives, which the device
// refuses, nor would a view of the image take.
TEST_F(zarn_desktop_images_narrow_linear, an_image_takes_only_the_uses_that_its_own_tiling_gives) {
  if (!screen_ready()) return;
  VkFormatProperties props{};
  VK_CALL(screen_->vk_physical, vkGetPhysicalDeviceFormatProperties)(screen_->pdev, VK_FORMAT_R8G8B8A8_UNORM, &props);
  constexpr VkFormatFeatureFlags rendered_or_stored =
      VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
  ASSERT_FALSE(props.linearTilingFeatures & rendered_or_stored);
  ASSERT_EQ(props.optimalTilingFeatures & rendered_or_stored, rendered_or_stored);

  constexpr uint32_t sampled_linear = PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_LINEAR;
  struct row {
    const char* what;
    pipe_format format;
    uint32_t bind;
    bool linear;
    VkImageUsageFlags usage;  // among what it is made with
  };
  const row rows[] = {
      {"a sampled linear image", PIPE_FORMAT_R8G8B8A8_UNORM, sampled_linear, true, VK_IMAGE_USAGE_SAMPLED_BIT},
      {"a linear image that shaders would store to", PIPE_FORMAT_R8G8B8A8_UNORM,
       sampled_linear | PIPE_BIND_SHADER_IMAGE, true, VK_IMAGE_USAGE_SAMPLED_BIT},
      {"an sRGB one, viewed in its linear counterpart", PIPE_FORMAT_R8G8B8A8_SRGB,
       sampled_linear | PIPE_BIND_SHADER_IMAGE, true, VK_IMAGE_USAGE_SAMPLED_BIT},
      {"an optimal one", PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_SHADER_IMAGE, false,
       VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const ref<pipe_resource> image =
        ref<pipe_resource>::adopt(screen_->resource_create(screen_, image_template(r.format, 64, 64, r.bind)));
    ASSERT_TRUE(image);
    const zarn_resource& res = *zarn_resource_of(image.get());
    EXPECT_EQ(res.linear, r.linear);
    EXPECT_EQ(uses_without_features(*res.obj), 0u) << "usage " << std::hex << res.obj->vk_usage;
    EXPECT_EQ(res.obj->vk_usage & r.usage, r.usage);
  }
}

}  // namespace
}  // namespace brelind
