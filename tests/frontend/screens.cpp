#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "brelind/context.h"
#include "fake_loader.h"
#include "frontend/screen.h"
#include "pipe/interface/screen.h"
#include "support/main/scoped_environment.h"
#include "support/vulkan/vulkan_device.h"
#include "util/debug/log.h"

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

// The client libraries build each config's renderable and conformant API bits from the API mask, so the mask offers
// GLES 3 only where the screen can make a GLES 3 context: not on a device that reaches GLES 2.0.
TEST(screens, offer_gles3_only_where_the_screen_reaches_it) {
  const auto offers_gles3 = [](const fake_screen& screen) {
    return driGetAPIMask(screen.handle()) >> DRI_API_GLES3 & 1;
  };
  REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
  scoped_environment environment;
  environment.set("LIBGL_ALWAYS_SOFTWARE", "1");
  const fake_screen screen("zarn");
  ASSERT_TRUE(screen.handle());
  const unsigned es = screen.handle()->max_version(st_profile::gles2);
  EXPECT_EQ(offers_gles3(screen), es >= 30) << "GLES " << es;
  if (es >= 30) return;
  const uint32_t version[] = {DRI_CONTEXT_MAJOR_VERSION, 3, DRI_CONTEXT_MINOR_VERSION, 0};
  unsigned error = DRI_CONTEXT_SUCCESS;
  dri_context* context =
      driCreateContextAttribs(screen.handle(), DRI_API_GLES3, nullptr, nullptr, 2, version, &error, nullptr);
  EXPECT_FALSE(context);
  EXPECT_NE(error, DRI_CONTEXT_SUCCESS);
  if (context) driDestroyContext(context);
}

// BRELIND_TESTS runs the driver's self tests once the screen is made, whichever kind of screen it is, and ends the
// process when they are done. The kopper screen runs on the mock Vulkan device, whose results do not matter here.
TEST(screens, run_the_self_tests_when_they_are_asked_for) {
  // A fresh process: the Vulkan device does not come up in a fork of this one, whose other threads it lacks.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr dri_swrast_loader swrast_loader = {.base = {DRI_SWRAST_LOADER, 1}};
  constexpr dri_kopper_loader kopper_loader = {.base = {DRI_KOPPER_LOADER, 1}};
  const dri_extension* software_extensions[] = {&swrast_loader.base, nullptr};
  const dri_extension* kopper_extensions[] = {&swrast_loader.base, &kopper_loader.base, nullptr};
  struct screen_kind {
    const char* name;
    dri_screen_type type;
    const dri_extension** extensions;
    bool needs_vulkan;
  };
  for (const screen_kind kind : {screen_kind{"software", DRI_SCREEN_SOFTWARE, software_extensions, false},
                                 screen_kind{"kopper", DRI_SCREEN_KOPPER, kopper_extensions, true}}) {
    if (kind.needs_vulkan && !use_unpacked_vulkan(test_vulkan_device::mock).empty()) continue;
    EXPECT_EXIT(
        {
          setenv("BRELIND_TESTS", "1", 1);
          // The lines go to standard output; the death test reads standard error.
          dup2(STDERR_FILENO, STDOUT_FILENO);
          dri_config** configs = nullptr;
          driCreateNewScreen3(0, -1, kind.extensions, kind.type, &configs, false, false, nullptr);
          std::exit(2);
        },
        testing::ExitedWithCode(0), "Test\\(disabled_fragment_shader\\) = [a-z]+\n(.|\n)*Done\\. Exiting\\.\\.\n")
        << kind.name;
  }
}

TEST(screens, are_not_made_on_a_driver_that_does_not_exist) {
  const fake_screen screen("nosuchdriver");
  EXPECT_FALSE(screen.handle());
}

// Of the drivers for DRM devices only zarn is built: it looks at the device itself, and a descriptor that is no DRM
// device gives it nothing to run on. Every other name is a driver that this library lacks, and says so; one kernel
// driver's name is its vendor's driver's.
TEST(screens, on_a_device_go_to_the_driver_that_its_name_chooses) {
  const int not_a_device = open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(not_a_device, 0);
  const dri_extension use_invalidate = {DRI_USE_INVALIDATE, 1};
  const dri_extension* extensions[] = {&use_invalidate, nullptr};
  const struct {
    const char* name;
    const char* missing;  // the driver that reports itself missing, if any
  } cases[] = {{"zarn", nullptr}, {"nosuchgpu", "nosuchgpu"}, {"amdgpu", "pci_1002"}};
  for (const auto& [name, missing] : cases) {
    scoped_environment environment;
    environment.set("VORL_LOADER_DRIVER_OVERRIDE", name);
    dri_config** configs = nullptr;
    testing::internal::CaptureStderr();
    dri_screen* screen =
        driCreateNewScreen3(0, not_a_device, extensions, DRI_SCREEN_DRM, &configs, false, false, nullptr);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(screen) << name;
    // Each message is a line of its own, as it stands.
    const auto has_line = [&](const std::string& line) {
      return printed.starts_with(line) || printed.find("\n" + line) != std::string::npos;
    };
    const std::string missing_line = std::string(missing ? missing : name) + ": driver missing\n";
    EXPECT_EQ(has_line(missing_line), missing != nullptr) << printed;
    EXPECT_EQ(printed.find(": driver missing") == std::string::npos, missing == nullptr) << printed;
    // Nothing tells its PCI identity.
    EXPECT_TRUE(has_line("VORL-LOADER: failed to retrieve device information\n")) << printed;
  }
  close(not_a_device);
}

// Each extension is the first of its name with a version that has its callbacks; one that is missing is noted in the
// debug log, which the test of that name runs with.
TEST(screens, take_the_first_usable_entry_of_each_loader_extension) {
  const dri_swrast_loader too_old = {.base = {DRI_SWRAST_LOADER, 0}};
  const dri_swrast_loader usable = {.base = {DRI_SWRAST_LOADER, 1}};
  const dri_swrast_loader later = {.base = {DRI_SWRAST_LOADER, 2}};
  const dri_extension* extensions[] = {&too_old.base, &usable.base, &later.base, nullptr};
  scoped_environment environment;
  environment.set("BRELIND_DRIVER", "lanepipe");
  dri_config** configs = nullptr;
  testing::internal::CaptureStderr();
  dri_screen* screen = driCreateNewScreen3(0, -1, extensions, DRI_SCREEN_SOFTWARE, &configs, false, false, nullptr);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->loader.swrast, &usable);
  EXPECT_EQ(screen->loader.kopper, nullptr);
  if (debug_log_enabled()) {
    EXPECT_NE(printed.find("did not find extension DRI_KopperLoader version 1"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("did not find extension DRI_SWRastLoader"), std::string::npos) << printed;
  } else {
    EXPECT_EQ(printed.find("did not find extension"), std::string::npos) << printed;
  }
  for (dri_config** config = configs; *config; ++config) std::free(*config);
  std::free(configs);
  driDestroyScreen(screen);
}

TEST(screens, need_invalidation_from_a_client_that_passes_a_device) {
  dri_config** configs = nullptr;
  const dri_extension* none[] = {nullptr};
  EXPECT_FALSE(driCreateNewScreen3(0, 0, none, DRI_SCREEN_SOFTWARE, &configs, false, false, nullptr));
}

}  // namespace
}  // namespace brelind
