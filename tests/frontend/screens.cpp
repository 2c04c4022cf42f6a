#include <gtest/gtest.h>

#include <string_view>

#include "brelind/context.h"
#include "fake_loader.h"
#include "pipe/interface/screen.h"
#include "support/vulkan/vulkan_device.h"

namespace brelind {
namespace {

std::string_view driver_name(const fake_screen& screen) {
  pipe_screen* driver = dri_get_pipe_screen(screen.handle());
  return driver->get_name(driver);
}

TEST(screens, run_on_the_driver_that_brelind_driver_names) {
  for (const char* name : {"lanepipe", "spanpipe"}) {
    const fake_screen screen(name);
    ASSERT_TRUE(screen.handle()) << name;
    EXPECT_NE(driver_name(screen).find(name), std::string_view::npos) << driver_name(screen);
    EXPECT_TRUE(screen.rgba8_config()) << name;
  }
  // Without a choice, the faster driver.
  const fake_screen chosen("");
  ASSERT_TRUE(chosen.handle());
  EXPECT_NE(driver_name(chosen).find("lanepipe"), std::string_view::npos) << driver_name(chosen);
}

// The Vulkan driver takes a CPU device only when software rendering is asked for, and makes contexts on it.
TEST(screens, come_up_on_a_cpu_vulkan_device_when_software_is_asked_for) {
  REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  const fake_screen screen("zarn");
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
  ASSERT_TRUE(screen.handle());
  EXPECT_FALSE(screen.configs().empty());
  EXPECT_NE(driGetAPIMask(screen.handle()), 0u);
  unsigned error = DRI_CONTEXT_BAD_API;
  dri_context* context =
      driCreateContextAttribs(screen.handle(), DRI_API_OPENGL, nullptr, nullptr, 0, nullptr, &error, nullptr);
  EXPECT_TRUE(context);
  EXPECT_EQ(error, DRI_CONTEXT_SUCCESS);
  if (context) driDestroyContext(context);

  // The same device without the variable is refused, and no other driver stands in for the one named.
  const fake_screen refused("zarn");
  EXPECT_FALSE(refused.handle());
}

TEST(screens, are_not_made_on_a_driver_that_does_not_exist) {
  const fake_screen screen("nosuchdriver");
  EXPECT_FALSE(screen.handle());
}

TEST(screens, need_invalidation_from_a_client_that_passes_a_device) {
  dri_config** configs = nullptr;
  const dri_extension* none[] = {nullptr};
  EXPECT_FALSE(driCreateNewScreen3(0, 0, none, DRI_SCREEN_SOFTWARE, &configs, false, false, nullptr));
}

}  // namespace
}  // namespace brelind
