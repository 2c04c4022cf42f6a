#include <gtest/gtest.h>

#include <string_view>

#include "fake_loader.h"
#include "pipe/interface/screen.h"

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
