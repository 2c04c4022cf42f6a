/*
 * Each test describes a fake Vulkan device, brings a screen up on it and compares two accounts of
 * the result. One is the screen's info, which holds what the probe concluded; the other is the
 * fake's own record of the feature structures queried, the feature structures given at device
 * creation and the extensions enabled. Comparing the two tells an extension that was merely asked
 * about from one that was turned on. The fixture holds one screen at a time and resets the fake
 * before each test, since those records are global.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/vulkan/vk_declarations.h"
#include "drivers/zarn/zarn.h"
#include "support/fake_vulkan/fake_vulkan.h"

namespace brelind {
namespace {

// T is deduced from both arguments and must come out the same, so a search among extension names
// has to wrap its literal in std::string.
template <typename T>
bool contains(const std::vector<T>& values, const T& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// What the probe made of a device, read from a screen that came up on it.
class zarn_device_probe : public testing::Test {
 protected:
  // The debug flags and the descriptor mode are assigned after the options are read, so that these
  // values stand whatever the read left in them.
  void SetUp() override {
    fake_vulkan() = {};
    zarn_read_debug_options();
    zarn_debug = ZARN_DEBUG_QUIET;
    zarn_descriptor_mode = ZARN_DESCRIPTOR_MODE_AUTO;
  }
  // The screen is null when a test has already destroyed it or none came up. Live objects are
  // counted only after the destruction, since the screen's own would count otherwise.
  void TearDown() override {
    if (screen) screen->destroy(screen);
    EXPECT_EQ(fake_vulkan().live_objects(), 0);
  }

  // Overwrites the screen pointer without destroying what it held, so a test that probes twice
  // must destroy the first screen itself. It returns void because ASSERT_NE can only be used in
  // such a function.
  void probe(const fake_device& device) {
    fake_vulkan().devices = {device};
    screen = zarn_screen_of(zarn_create_screen(nullptr, nullptr));
    ASSERT_NE(screen, nullptr);
  }

  // The names are added to those the capable device already has, and nothing is added for what
  // they depend on: a test lists required extensions itself.
  static fake_device with_extensions(std::initializer_list<const char*> names, uint32_t api = VK_API_VERSION_1_3) {
    fake_device device = fake_capable_device();
    device.extensions.insert(device.extensions.end(), names.begin(), names.end());
    device.api_version = api;
    return device;
  }

  // Owned by the fixture; null means that there is nothing left to destroy.
  zarn_screen* screen = nullptr;
};

// Timeline semaphores entered core in Vulkan 1.2. At 1.1 their own structure must therefore appear
// both in the query and at device creation, and the 1.2 structure must not.
TEST_F(zarn_device_probe, an_extension_structure_is_chained_only_below_its_core_version) {
  // Below 1.2 imageless framebuffers need the format-list extension.
  probe(with_extensions({"VK_KHR_timeline_semaphore", "VK_KHR_image_format_list"}, VK_API_VERSION_1_1));
  EXPECT_FALSE(screen->info.have_vulkan12);
  EXPECT_TRUE(screen->info.have_KHR_timeline_semaphore);
  EXPECT_TRUE(contains(fake_vulkan().queried_features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES));
  EXPECT_TRUE(contains(fake_vulkan().device_features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES));
  EXPECT_FALSE(contains(fake_vulkan().device_features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES));
}

TEST_F(zarn_device_probe, a_core_version_fills_the_extension_structure_it_absorbed) {
  probe(with_extensions({"VK_KHR_timeline_semaphore"}));
  EXPECT_TRUE(screen->info.have_vulkan12 && screen->info.have_vulkan13);
  EXPECT_TRUE(screen->info.have_KHR_timeline_semaphore);
  // The extension's structure is never queried here, as the next check shows, so this value has to
  // be carried over from the core features.
  EXPECT_TRUE(screen->info.KHR_timeline_semaphore_feats.timelineSemaphore);
  EXPECT_FALSE(contains(fake_vulkan().queried_features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES));
  EXPECT_TRUE(contains(fake_vulkan().device_features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES));
}

// Each extension gets one feature that is not enough by itself: robustBufferAccess2 without
// nullDescriptor, and pixel interlock without sample interlock.
TEST_F(zarn_device_probe, an_extension_whose_conditions_fail_is_queried_but_not_enabled) {
  fake_device device = with_extensions({"VK_EXT_robustness2", "VK_EXT_fragment_shader_interlock"});
  device.fill_features = [](VkBaseOutStructure& next) {
    if (next.sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT)
      reinterpret_cast<VkPhysicalDeviceRobustness2FeaturesEXT&>(next).robustBufferAccess2 = VK_TRUE;
    if (next.sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_INTERLOCK_FEATURES_EXT)
      reinterpret_cast<VkPhysicalDeviceFragmentShaderInterlockFeaturesEXT&>(next).fragmentShaderPixelInterlock =
          VK_TRUE;
  };
  probe(device);
  EXPECT_TRUE(contains(fake_vulkan().queried_features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT));
  // The queried features stay in the info even though the extension is refused, so a set feature
  // bit alone does not mean that the extension is usable; the have_ flag decides.
  EXPECT_TRUE(screen->info.rb2_feats.robustBufferAccess2);
  EXPECT_FALSE(screen->info.have_EXT_robustness2);                // no nullDescriptor
  EXPECT_FALSE(screen->info.have_EXT_fragment_shader_interlock);  // pixel interlock alone
  EXPECT_FALSE(contains(fake_vulkan().enabled_extensions, std::string("VK_EXT_robustness2")));
  EXPECT_FALSE(contains(fake_vulkan().device_features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT));
}

// The device lists the swapchain before robustness2, yet the expected list has them the other way
// round: the order is the driver's, not the device's. nullDescriptor is filled because robustness2
// would be refused without it.
TEST_F(zarn_device_probe, extensions_are_enabled_in_the_known_order) {
  fake_device device = with_extensions({"VK_KHR_swapchain", "VK_EXT_robustness2", "VK_KHR_maintenance2"});
  device.fill_features = [](VkBaseOutStructure& next) {
    if (next.sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT)
      reinterpret_cast<VkPhysicalDeviceRobustness2FeaturesEXT&>(next).nullDescriptor = VK_TRUE;
  };
  probe(device);
  const std::vector<std::string> expected = {
      "VK_KHR_maintenance1", "VK_KHR_maintenance2", "VK_KHR_create_renderpass2",         "VK_KHR_imageless_framebuffer",
      "VK_EXT_robustness2",  "VK_KHR_swapchain",    "VK_KHR_descriptor_update_template",
  };
  // Whole vectors are compared, so an extra or a lost extension fails here as well as a changed
  // order.
  EXPECT_EQ(fake_vulkan().enabled_extensions, expected);
  EXPECT_TRUE(contains(fake_vulkan().device_features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT));
}

// An extension is enabled only with what the registry says it requires: its required extensions, or a version that
// holds them; a promoted one only with its core feature.
TEST_F(zarn_device_probe, an_extension_is_enabled_only_with_what_it_requires) {
  // One row: the extensions added to the capable device, its API version, and the one extension
  // whose enabling is checked.
  struct requirement_case {
    const char* name;
    std::vector<const char*> listed;
    uint32_t api;
    const char* checked;
    bool enabled;
  };
  // Most requirements come as a pair of rows that differ only in the required extension, so that
  // the refusal can be put down to its absence. The descriptors in the dma-buf row are file
  // descriptors, from VK_KHR_external_memory_fd.
  const requirement_case cases[] = {
      {"swizzled border colours alone",
       {"VK_EXT_border_color_swizzle"},
       VK_API_VERSION_1_3,
       "VK_EXT_border_color_swizzle",
       false},
      {"swizzled border colours with custom ones",
       {"VK_EXT_border_color_swizzle", "VK_EXT_custom_border_color"},
       VK_API_VERSION_1_3,
       "VK_EXT_border_color_swizzle",
       true},
      {"generated-primitive queries alone",
       {"VK_EXT_primitives_generated_query"},
       VK_API_VERSION_1_3,
       "VK_EXT_primitives_generated_query",
       false},
      {"generated-primitive queries with stream output",
       {"VK_EXT_primitives_generated_query", "VK_EXT_transform_feedback"},
       VK_API_VERSION_1_3,
       "VK_EXT_primitives_generated_query",
       true},
      // Shader objects need dynamic rendering, which Vulkan 1.2 does not hold; the chain is followed to its end.
      {"shader objects at 1.2", {"VK_EXT_shader_object"}, VK_API_VERSION_1_2, "VK_EXT_shader_object", false},
      {"shader objects at 1.2 with dynamic rendering",
       {"VK_EXT_shader_object", "VK_KHR_dynamic_rendering"},
       VK_API_VERSION_1_2,
       "VK_EXT_shader_object",
       true},
      {"dma-bufs without descriptors",
       {"VK_EXT_external_memory_dma_buf"},
       VK_API_VERSION_1_3,
       "VK_EXT_external_memory_dma_buf",
       false},
      // The fake turns off drawIndirectCount of the 1.2 features unless a test fills it.
      {"indirect counts without the core feature",
       {"VK_KHR_draw_indirect_count"},
       VK_API_VERSION_1_3,
       "VK_KHR_draw_indirect_count",
       false},
  };
  for (const requirement_case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp resets the fake for the first row only; without this, a later row could find an
    // extension that an earlier one enabled.
    fake_vulkan() = {};
    fake_device device = fake_capable_device();
    device.extensions.insert(device.extensions.end(), c.listed.begin(), c.listed.end());
    device.api_version = c.api;
    // Every feature of the structures that the listed extensions bring.
    device.fill_features =
        fake_fill_every_feature({{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT,
                                  sizeof(VkPhysicalDeviceCustomBorderColorFeaturesEXT)},
                                 {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BORDER_COLOR_SWIZZLE_FEATURES_EXT,
                                  sizeof(VkPhysicalDeviceBorderColorSwizzleFeaturesEXT)},
                                 {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT,
                                  sizeof(VkPhysicalDeviceTransformFeedbackFeaturesEXT)},
                                 {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRIMITIVES_GENERATED_QUERY_FEATURES_EXT,
                                  sizeof(VkPhysicalDevicePrimitivesGeneratedQueryFeaturesEXT)},
                                 {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_OBJECT_FEATURES_EXT,
                                  sizeof(VkPhysicalDeviceShaderObjectFeaturesEXT)},
                                 {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES,
                                  sizeof(VkPhysicalDeviceDynamicRenderingFeatures)}});
    probe(device);
    EXPECT_EQ(contains(fake_vulkan().enabled_extensions, std::string(c.checked)), c.enabled);
    // Done by hand because the next probe overwrites the pointer. Clearing it afterwards keeps
    // TearDown from destroying the last row's screen a second time.
    screen->destroy(screen);
    screen = nullptr;
  }
}

// The device and the implementation underneath get different names and driver ids, 22 against 4,
// so each check shows which of the two a value was taken from.
TEST_F(zarn_device_probe, a_layered_device_reports_the_implementation_underneath) {
  fake_device device = with_extensions({"VK_KHR_maintenance7"});
  device.driver_id = 22;
  device.fill_properties = [](VkBaseOutStructure& next) {
    if (next.sType != VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LAYERED_API_PROPERTIES_LIST_KHR) return;
    auto& list = reinterpret_cast<VkPhysicalDeviceLayeredApiPropertiesListKHR&>(next);
    // The probe supplies the array behind pLayeredApis, and this callback writes its first entry,
    // so it relies on room for at least one.
    list.layeredApiCount = 1;
    VkPhysicalDeviceLayeredApiPropertiesKHR& api = list.pLayeredApis[0];
    api.layeredAPI = VK_PHYSICAL_DEVICE_LAYERED_API_VULKAN_KHR;
    // The casts here and below check no sType. They rely on the probe chaining the Vulkan
    // properties directly to the entry, and the driver properties directly to those; another
    // structure put in between would be written as the wrong type.
    auto* vulkan = static_cast<VkPhysicalDeviceLayeredApiVulkanPropertiesKHR*>(api.pNext);
    std::strcpy(vulkan->properties.properties.deviceName, "underneath");
    static_cast<VkPhysicalDeviceDriverProperties*>(vulkan->properties.pNext)->driverID = VkDriverId(4);
  };
  probe(device);
  EXPECT_STREQ(screen->info.layered_props.deviceName, "underneath");
  EXPECT_STREQ(screen->info.props.deviceName, "fake device");
  // The id reported is the 4 from underneath, not the device's own 22, while both device names
  // remain readable in the info.
  EXPECT_EQ(zarn_driverid(screen), 4u);
  EXPECT_TRUE(screen->driver_workarounds.broken_l4a4);
  EXPECT_FALSE(screen->driver_workarounds.implicit_sync);  // the raw id is 22
}

}  // namespace
}  // namespace brelind
