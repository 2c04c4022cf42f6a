#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/zarn.h"
#include "support/fake_vulkan/fake_vulkan.h"

namespace brelind {
namespace {

constexpr uint64_t wanted_luid = 0x1122334455667788;
constexpr int64_t render_major = 226, render_minor = 129;

// A device that names itself by LUID and by DRM render node.
fake_device identified_device(const char* name, uint64_t luid, int64_t minor) {
  fake_device device = fake_capable_device();
  device.name = name;
  device.extensions.push_back("VK_EXT_physical_device_drm");
  device.fill_properties = [luid, minor](VkBaseOutStructure& next) {
    if (next.sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES) {
      auto& id = reinterpret_cast<VkPhysicalDeviceIDProperties&>(next);
      std::memcpy(id.deviceLUID, &luid, sizeof luid);
      id.deviceLUIDValid = VK_TRUE;
    }
    if (next.sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRM_PROPERTIES_EXT) {
      auto& drm = reinterpret_cast<VkPhysicalDeviceDrmPropertiesEXT&>(next);
      drm.hasRender = VK_TRUE;
      drm.renderMajor = render_major;
      drm.renderMinor = minor;
    }
  };
  return device;
}

class zarn_device_choice : public testing::Test {
 protected:
  void SetUp() override {
    fake_vulkan() = {};
    fake_vulkan().devices = {identified_device("first", 1, 128), identified_device("second", wanted_luid, 129)};
    zarn_read_debug_options();
    zarn_debug = ZARN_DEBUG_QUIET;
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
  }
  void TearDown() override { EXPECT_EQ(fake_vulkan().live_objects(), 0); }

  // The chosen device's name, or what creation wrote when it chose none.
  static std::string chosen(int64_t major, int64_t minor, uint64_t luid) {
    testing::internal::CaptureStderr();
    pipe_screen* screen = zarn_internal_create_screen(nullptr, major, minor, luid);
    const std::string messages = testing::internal::GetCapturedStderr();
    if (!screen) return "none: " + messages;
    const std::string name = zarn_screen_of(screen)->info.props.deviceName;
    screen->destroy(screen);
    return name;
  }
};

TEST_F(zarn_device_choice, by_luid) {
  EXPECT_EQ(chosen(-1, -1, wanted_luid), "second");
  const std::string none = chosen(-1, -1, 0x99);
  EXPECT_NE(none.find("ZARN: matching LUID not found!"), std::string::npos) << none;
  fake_vulkan().devices[1].type = VK_PHYSICAL_DEVICE_TYPE_CPU;
  EXPECT_TRUE(chosen(-1, -1, wanted_luid).starts_with("none")) << "a CPU device without software asked for";
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  EXPECT_EQ(chosen(-1, -1, wanted_luid), "second");
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
}

TEST_F(zarn_device_choice, by_render_node) {
  EXPECT_EQ(chosen(render_major, render_minor, 0), "second");
  // No match: the choice says nothing, and creation only that it had none.
  const std::string none = chosen(render_major, 140, 0);
  EXPECT_NE(none.find("ZARN: failed to choose pdev"), std::string::npos) << none;
  EXPECT_EQ(none.find("LUID"), std::string::npos) << none;
  // A device without the extension is not asked for its node, whatever its structure would hold.
  std::erase(fake_vulkan().devices[1].extensions, "VK_EXT_physical_device_drm");
  EXPECT_TRUE(chosen(render_major, render_minor, 0).starts_with("none"));
}

TEST_F(zarn_device_choice, first_device_without_a_choice) { EXPECT_EQ(chosen(-1, -1, 0), "first"); }

TEST_F(zarn_device_choice, cpu_device_when_none_is_there) {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  const std::string none = chosen(-1, -1, 0);
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
  EXPECT_NE(none.find("ZARN: CPU device requested but none found!"), std::string::npos) << none;
}

TEST_F(zarn_device_choice, forced_optimal_keys_say_what_is_missing) {
  zarn_debug = ZARN_DEBUG_OPTIMAL_KEYS;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  pipe_screen* created = zarn_create_screen(nullptr, nullptr);
  const std::string messages = testing::internal::GetCapturedStderr();
  const std::string output = testing::internal::GetCapturedStdout();
  ASSERT_NE(created, nullptr) << messages;
  zarn_screen* screen = zarn_screen_of(created);
  EXPECT_TRUE(screen->optimal_keys);
  // The list of what is missing is printed as it stands, on standard error, and its closing newline on standard
  // output.
  // So is the base requirements' warning, which the fake device's missing features raise, as one line.
  const std::string base = "WARNING: Some incorrect rendering might occur because the selected Vulkan device (";
  EXPECT_TRUE(messages.starts_with(base)) << messages;
  EXPECT_NE(messages.find(") doesn't support base Zarn requirements: scalarBlockLayout OR EXT_scalar_block_layout "
                          "have_EXT_custom_border_color have_EXT_line_rasterization \n"),
            std::string::npos)
      << messages;
  const std::string header = "The following criteria are preventing optimal_keys enablement:\n";
  EXPECT_TRUE(messages.starts_with(header) || messages.find("\n" + header) != std::string::npos) << messages;
  EXPECT_EQ(output, "\n");
  EXPECT_NE(messages.find("have_EXT_non_seamless_cube_map have_EXT_provoking_vertex"), std::string::npos) << messages;
  EXPECT_NE(messages.find("force-enabling optimal_keys despite missing features"), std::string::npos);
  created->destroy(created);

  // Unforced, the same device runs without them, and without the extensions that need them.
  zarn_debug = ZARN_DEBUG_QUIET;
  fake_vulkan().devices[0].extensions.push_back("VK_EXT_graphics_pipeline_library");
  created = zarn_create_screen(nullptr, nullptr);
  ASSERT_NE(created, nullptr);
  EXPECT_FALSE(zarn_screen_of(created)->optimal_keys);
  EXPECT_FALSE(zarn_screen_of(created)->info.have_EXT_graphics_pipeline_library);
  created->destroy(created);
}

// Shader objects leave every state to commands: a device that lacks one of the dynamic states that draws record,
// vertex input among them, draws with pipelines.
TEST_F(zarn_device_choice, shader_objects_only_with_every_dynamic_state) {
  zarn_debug = ZARN_DEBUG_OPTIMAL_KEYS | ZARN_DEBUG_QUIET;
  fake_device& device = fake_vulkan().devices[0];
  device.extensions.insert(
      device.extensions.end(),
      {"VK_EXT_shader_object", "VK_KHR_maintenance5", "VK_EXT_attachment_feedback_loop_layout",
       "VK_EXT_attachment_feedback_loop_dynamic_state", "VK_EXT_extended_dynamic_state",
       "VK_EXT_extended_dynamic_state2", "VK_EXT_extended_dynamic_state3", "VK_EXT_vertex_input_dynamic_state"});
  // Every feature of the shader-object and dynamic-state structures.
  device.fill_features = fake_fill_every_feature(
      {{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_OBJECT_FEATURES_EXT, sizeof(VkPhysicalDeviceShaderObjectFeaturesEXT)},
       {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT,
        sizeof(VkPhysicalDeviceExtendedDynamicStateFeaturesEXT)},
       {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_2_FEATURES_EXT,
        sizeof(VkPhysicalDeviceExtendedDynamicState2FeaturesEXT)},
       {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT,
        sizeof(VkPhysicalDeviceExtendedDynamicState3FeaturesEXT)},
       {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_INPUT_DYNAMIC_STATE_FEATURES_EXT,
        sizeof(VkPhysicalDeviceVertexInputDynamicStateFeaturesEXT)}});
  const auto shader_objects = [] {
    testing::internal::CaptureStderr();
    pipe_screen* created = zarn_create_screen(nullptr, nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(created, nullptr);
    if (!created) return false;
    const bool offered = zarn_screen_of(created)->info.have_EXT_shader_object;
    created->destroy(created);
    return offered;
  };
  EXPECT_TRUE(shader_objects());
  std::erase(device.extensions, "VK_EXT_vertex_input_dynamic_state");
  EXPECT_FALSE(shader_objects());
}

}  // namespace
}  // namespace brelind
