#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <string>

#include "drivers/zarn/config.h"
#include "drivers/zarn/screen.h"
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
  testing::internal::CaptureStderr();
  pipe_screen* created = zarn_create_screen(nullptr, nullptr);
  const std::string messages = testing::internal::GetCapturedStderr();
  ASSERT_NE(created, nullptr) << messages;
  zarn_screen* screen = zarn_screen_of(created);
  EXPECT_TRUE(screen->optimal_keys);
  EXPECT_NE(messages.find("The following criteria are preventing optimal_keys enablement:"), std::string::npos);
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

}  // namespace
}  // namespace brelind
