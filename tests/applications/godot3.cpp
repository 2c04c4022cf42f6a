// Godot 3, an engine that knows nothing of Brelind, draws the scene of ../shared/programs/godot3-scene (a red cube,
// a golden sphere and a blue plane under a sky) through GLX, with each of its back ends that the driver can carry.
//
// The tests are skipped where godot3, Xvfb or the scene is missing, and zarn's where the Vulkan test devices are not
// unpacked.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>

#include "program.h"
#include "support/main/scoped_environment.h"
#include "support/main/temporary_folder.h"
#include "support/x11/xvfb.h"

namespace brelind {
namespace {

constexpr int screen_width = 800, screen_height = 600;
constexpr char scene_folder[] = "../shared/programs/godot3-scene";
// How long the scene may take to appear; the scene's script ends the program after 30 seconds of frames. On a machine
// whose other work keeps every core busy, the GLES3 back end's first frame on lanepipe takes about a minute.
constexpr auto time_to_draw = std::chrono::seconds(150);
// The cube's red covers this much of the screen once the scene is drawn; the engine's splash shows none.
constexpr int cube_drawn = 5000;

int red_pixels(xcb_connection_t* connection) {
  int count = 0;
  for (const screen_pixel pixel : read_screen(connection, screen_width, screen_height))
    count += pixel.red > 100 && pixel.green < 50 && pixel.blue < 50;
  return count;
}

// The driver, and Godot's back end.
class godot3 : public testing::TestWithParam<std::tuple<std::string, std::string>> {
 protected:
  void SetUp() override {
    program_ = find_program("godot3");
    if (program_.empty()) GTEST_SKIP() << "godot3 is not installed";
    if (!programs_load_our_libraries) GTEST_SKIP() << "installed programs cannot load sanitised libraries";
    if (!std::filesystem::exists(scene_folder)) GTEST_SKIP() << "no " << scene_folder;
    if (server_.name().empty()) GTEST_SKIP() << "no Xvfb";
    // The engine writes what it imports beside the project, so it runs on a copy.
    std::filesystem::copy(scene_folder, project_.path(), std::filesystem::copy_options::recursive);
    std::filesystem::permissions(project_.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    environment_.set("DISPLAY", server_.name());
    environment_.set("HOME", project_.path());
    environment_.set("BRELIND_DRIVER", std::get<0>(GetParam()));
    if (std::get<0>(GetParam()) != "zarn") return;
    if (const std::string why = use_unpacked_cpu_vulkan(environment_); !why.empty()) GTEST_SKIP() << why;
  }

  std::filesystem::path program_;
  xvfb server_{"800x600x24"};
  temporary_folder project_;
  scoped_environment environment_;
};

TEST_P(godot3, draws_its_scene) {
  int seen = 0;
  const outcome result = run_watching(
      {launcher(), program_, "--path", project_.path(), "--video-driver", std::get<1>(GetParam())}, server_.name(),
      time_to_draw, [&](xcb_connection_t* connection) { return (seen = red_pixels(connection)) >= cube_drawn; });

  EXPECT_NE(result.output.find("VENDOR Vorl"), std::string::npos) << result.output.substr(0, 4000);
  EXPECT_EQ(result.output.find("UNSUPPORTED"), std::string::npos) << result.output.substr(0, 4000);
  EXPECT_GE(seen, cube_drawn) << result.output.substr(0, 4000);
}

// zarn on the CPU Vulkan device reaches OpenGL 2.1, which only the GLES2 back end can use.
INSTANTIATE_TEST_SUITE_P(drivers, godot3,
                         testing::Values(std::tuple("lanepipe", "GLES3"), std::tuple("lanepipe", "GLES2"),
                                         std::tuple("zarn", "GLES2")));

}  // namespace
}  // namespace brelind
