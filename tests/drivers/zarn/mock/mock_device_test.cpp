#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/zarn.h"
#include "support/vulkan/vulkan_device.h"

namespace brelind {
namespace {

// The mock device lists every extension, so every structure that the probe knows is chained into the queries and
// into device creation, the newer ones too, and the validation layer, which knows them all, checks their types.
// Its features are all off, which the validation layer reports too, so only reports about structures and about the
// extensions enabled together count here.
TEST(zarn_mock_device, every_known_structure_has_the_type_the_validation_layer_expects) {
  REQUIRE_UNPACKED_VULKAN(test_vulkan_device::mock);
  const std::string log = unpacked_vulkan_folder() + "/zarn_mock_validation.log";
  std::remove(log.c_str());
  setenv("ZARN_DEBUG", "validation,quiet", 1);
  setenv("VK_KHRONOS_VALIDATION_DEBUG_ACTION", "VK_DBG_LAYER_ACTION_LOG_MSG", 1);
  setenv("VK_KHRONOS_VALIDATION_REPORT_FLAGS", "error,warn", 1);
  setenv("VK_KHRONOS_VALIDATION_LOG_FILENAME", log.c_str(), 1);

  pipe_screen* created = zarn_create_screen(nullptr, nullptr);
  ASSERT_NE(created, nullptr);
  // Screen creation may clear their flags afterwards, but their structures went into device creation.
  const zarn_device_info& info = zarn_screen_of(created)->info;
  const std::vector<std::string> enabled(info.extensions, info.extensions + info.num_extensions);
  for (const char* newer :
       {"VK_KHR_maintenance5", "VK_KHR_maintenance6", "VK_KHR_maintenance7", "VK_KHR_maintenance8",
        "VK_EXT_shader_object", "VK_EXT_host_image_copy", "VK_EXT_attachment_feedback_loop_dynamic_state",
        "VK_KHR_dynamic_rendering_local_read", "VK_EXT_dynamic_rendering_unused_attachments"})
    EXPECT_NE(std::find(enabled.begin(), enabled.end(), newer), enabled.end()) << newer;
  // Each of these requires an extension whose condition an all-off feature fails, so it stays out with it.
  for (const char* dependent :
       {"VK_EXT_border_color_swizzle", "VK_EXT_primitives_generated_query", "VK_EXT_legacy_vertex_attributes"})
    EXPECT_EQ(std::find(enabled.begin(), enabled.end(), dependent), enabled.end()) << dependent;
  created->destroy(created);

  std::ifstream file(log);
  for (std::string line; std::getline(file, line);) {
    if (!line.starts_with("Validation")) continue;
    const std::string vuid = line.substr(0, line.find(" ]"));
    EXPECT_TRUE(vuid.find("pNext") == std::string::npos && vuid.find("sType") == std::string::npos) << line;
    // An extension enabled without one that it requires.
    EXPECT_EQ(vuid.find("ppEnabledExtensionNames"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace brelind
