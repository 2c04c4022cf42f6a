// Minetest, a game that knows nothing of Brelind, started straight into a newly generated singleplayer world with
// its shaders and shadows on, draws the world through GLX on each driver, and on zarn the CPU Vulkan device finds
// nothing in zarn's shaders that it does not support.
//
// The tests are skipped where minetest or Xvfb is missing, and zarn's where the Vulkan test devices are not
// unpacked.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>

#include "program.h"
#include "support/main/scoped_environment.h"
#include "support/main/temporary_folder.h"
#include "support/x11/xvfb.h"

namespace brelind {
namespace {

constexpr int screen_width = 800, screen_height = 600;
// Debian installs its games outside the usual PATH.
constexpr char games_folder[] = "/usr/games";
// How long the world may take to be generated and drawn: 8 to 20 seconds at a load of 40, and near 50 at times; the
// watch ends as soon as it shows.
constexpr auto time_to_draw = std::chrono::seconds(80);
// How long the game goes on drawing once the world is seen, so that the shaders of what comes into view later are
// made too.
constexpr auto time_after_drawing = std::chrono::seconds(3);

// A drawn world shows thousands of colours (its textures, filtered and shaded); the loading screen's clouds show under
// a thousand, and a window that stayed empty one colour. The sky is not counted: it stays grey until the game's
// server has sent the time of day, which a loaded machine can delay past the watch.
constexpr size_t world_colours = 3000;

struct screen_survey {
  size_t colours = 0;

  bool shows_the_world() const { return colours >= world_colours; }
};

screen_survey survey(xcb_connection_t* connection) {
  screen_survey result;
  std::unordered_set<uint32_t> colours;
  for (const auto [blue, green, red, unused] : read_screen(connection, screen_width, screen_height)) {
    colours.insert(uint32_t(red) << 16 | uint32_t(green) << 8 | blue);
  }
  result.colours = colours.size();
  return result;
}

// A UDP port on the loopback that nothing holds now, for the game's own server: other runs may hold its default.
int free_udp_port() {
  const int socket_end = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  socklen_t length = sizeof address;
  const bool bound = socket_end >= 0 && bind(socket_end, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     getsockname(socket_end, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (socket_end >= 0) close(socket_end);
  return bound ? ntohs(address.sin_port) : 0;
}

// The driver.
class minetest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    program_ = find_program("minetest");
    if (program_.empty() && access((std::filesystem::path(games_folder) / "minetest").c_str(), X_OK) == 0)
      program_ = std::filesystem::path(games_folder) / "minetest";
    if (program_.empty()) GTEST_SKIP() << "minetest is not installed";
    if (!programs_load_our_libraries) GTEST_SKIP() << "installed programs cannot load sanitised libraries";
    if (server_.name().empty()) GTEST_SKIP() << "no Xvfb";
    port_ = free_udp_port();
    if (port_ == 0) GTEST_SKIP() << "no free UDP port on the loopback";
    // The game keeps its settings, caches and logs under HOME and writes its map into the world's folder.
    std::filesystem::create_directory(world());
    std::ofstream(world() / "world.mt") << "gameid = minetest\nbackend = sqlite3\n";
    std::ofstream(settings()) << "video_driver = opengl\n"
                                 "screen_w = "
                              << screen_width << "\nscreen_h = " << screen_height
                              << "\nenable_shaders = true\nenable_dynamic_shadows = true\nenable_sound = false\n"
                                 "fixed_map_seed = 1\nbind_address = 127.0.0.1\n";
    environment_.set("DISPLAY", server_.name());
    environment_.set("HOME", home_.path());
    environment_.set("BRELIND_DRIVER", GetParam());
    if (GetParam() != "zarn") return;
    if (const std::string why = use_unpacked_cpu_vulkan(environment_); !why.empty()) GTEST_SKIP() << why;
  }

  std::filesystem::path world() const { return std::filesystem::path(home_.path()) / "world"; }
  std::filesystem::path settings() const { return std::filesystem::path(home_.path()) / "minetest.conf"; }

  std::filesystem::path program_;
  int port_ = 0;
  xvfb server_{"800x600x24"};
  temporary_folder home_;
  scoped_environment environment_;
};

TEST_P(minetest, draws_a_generated_world_with_its_shaders) {
  screen_survey seen;
  // --info has the game print the renderer's vendor and each shader that it compiles.
  const outcome result = run_watching(
      {launcher(), program_, "--info", "--config", settings(), "--world", world(), "--go", "--name", "tester", "--port",
       std::to_string(port_)},
      server_.name(), time_to_draw,
      [&](xcb_connection_t* connection) { return (seen = survey(connection)).shows_the_world(); }, time_after_drawing);

  const std::string start_of_output = result.output.substr(0, 4000);
  EXPECT_NE(result.output.find(": Vorl\n"), std::string::npos) << start_of_output;
  EXPECT_NE(result.output.find("Compiling high level shaders"), std::string::npos) << start_of_output;
  // What the CPU Vulkan device prints of a capability or feature in a module that it lacks (the game's own log says
  // "unsupported" of files that it skips).
  for (const char* warning : {"UNSUPPORTED", "Unsupported"}) {
    const size_t at = result.output.find(warning);
    EXPECT_EQ(at, std::string::npos) << result.output.substr(at == std::string::npos ? 0 : at, 400);
  }
  EXPECT_TRUE(seen.shows_the_world()) << seen.colours << " colours\n" << start_of_output;
}

INSTANTIATE_TEST_SUITE_P(drivers, minetest, testing::Values("lanepipe", "zarn"));

}  // namespace
}  // namespace brelind
