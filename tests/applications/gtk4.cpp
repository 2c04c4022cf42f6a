// GTK 4, a toolkit that knows nothing of Brelind, asked for its GL renderer on X11: gtk4-demo's gears must be drawn
// by GL, with our libEGL the only one that the program starts, on each driver. GTK takes EGL of its own accord only
// where a config comes on the server's 32-bit visual, and GLX otherwise, so the contexts must be made through EGL.
//
// The test is skipped where gtk4-demo (package gtk-4-examples) or Xvfb is not installed.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "program.h"
#include "support/main/scoped_environment.h"
#include "support/main/temporary_folder.h"
#include "support/x11/xvfb.h"

namespace brelind {
namespace {

constexpr int screen_width = 800, screen_height = 600;
// How long the gears may take to appear, which a busy machine can make many times longer than an idle one.
constexpr auto time_to_draw = std::chrono::seconds(60);

// How many pixels of the screen show each of the three gears' colours (red, green and blue, lit or in shade), and
// the light grey that GTK fills its windows with.
struct screen_pixels {
  int red = 0, green = 0, blue = 0, window = 0;
};

// What the three gears cover at the least once they are drawn, and what a window of GTK's covers.
constexpr screen_pixels gears_drawn = {.red = 1000, .green = 300, .blue = 300};
constexpr int window_drawn = 100'000;

screen_pixels count_pixels(xcb_connection_t* connection) {
  screen_pixels counts;
  for (const auto [blue, green, red, unused] : read_screen(connection, screen_width, screen_height)) {
    counts.red += red > 150 && green < 120 && blue < 110;
    counts.green += green > 150 && red < 130 && blue < 130;
    counts.blue += blue > 150 && red < 150 && green < 150;
    counts.window += red > 240 && green > 240 && blue > 240;
  }
  return counts;
}

// What the dynamic linker wrote to the files that LD_DEBUG_OUTPUT names in `folder`, one for each process.
std::string linker_report(const std::string& folder) {
  std::string report;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    std::ifstream stream(file.path());
    report.append(std::istreambuf_iterator<char>(stream), {});
  }
  return report;
}

// Whether the linker's report shows the program looking up the function, as it does before it first calls it.
bool looks_up(const std::string& report, const std::string& function) {
  return report.find("symbol `" + function + "'") != std::string::npos;
}

// The libraries whose initialisers the dynamic linker reports running, one path a line.
std::vector<std::string> started_libraries(const std::string& output) {
  constexpr std::string_view marker = "calling init: ";
  std::vector<std::string> paths;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (const size_t at = line.find(marker); at != std::string::npos) paths.push_back(line.substr(at + marker.size()));
  return paths;
}

class gtk4 : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    program_ = find_program("gtk4-demo");
    if (program_.empty()) GTEST_SKIP() << "gtk4-demo is not installed";
    if (!programs_load_our_libraries) GTEST_SKIP() << "installed programs cannot load sanitised libraries";
    if (server_.name().empty()) GTEST_SKIP() << "no Xvfb";
    environment_.set("DISPLAY", server_.name());
    environment_.set("BRELIND_DRIVER", GetParam());
    environment_.set("GSK_RENDERER", "gl");
    // The gears demo writes its shaders' logs as debug messages once it has compiled them.
    environment_.set("G_MESSAGES_DEBUG", "all");
    // Which libraries start and which functions the program looks up, written to files of their own, since the
    // lookups run to megabytes.
    environment_.set("LD_DEBUG", "libs,bindings");
    environment_.set("LD_DEBUG_OUTPUT", linker_folder_.path() + "/linker");
    environment_.set("VORL_DEBUG", "1");  // GL errors are written out
    if (GetParam() != "zarn") return;
    if (const std::string why = use_unpacked_cpu_vulkan(environment_); !why.empty()) GTEST_SKIP() << why;
  }

  std::filesystem::path program_;
  xvfb server_{"800x600x24"};
  temporary_folder linker_folder_;
  scoped_environment environment_;

  // Runs gtk4-demo's gears until what the screen shows satisfies `done`, or the time to draw has passed, and then
  // stops it; the program runs until it is closed.
  outcome run_until(const std::function<bool(const screen_pixels&)>& done, screen_pixels& seen) {
    return run_watching({launcher(), program_, "--run=gears"}, server_.name(), time_to_draw,
                        [&](xcb_connection_t* connection) { return done(seen = count_pixels(connection)); });
  }

  // What every run must show: it ran until stopped, through our EGL alone, with no GL error, and asked the CPU Vulkan
  // device for nothing that it lacks, which the device names.
  void expect_a_clean_run_through_our_egl(const outcome& result) {
    EXPECT_TRUE(result.stopped) << result.output.substr(0, 4000);
    EXPECT_EQ(result.output.find("No EGL configuration"), std::string::npos);
    EXPECT_EQ(result.output.find("Vorl: error"), std::string::npos);
    EXPECT_EQ(result.output.find("UNSUPPORTED"), std::string::npos) << result.output.substr(0, 4000);

    const std::string report = linker_report(linker_folder_.path());
    EXPECT_TRUE(looks_up(report, "eglCreateContext")) << "GTK made no EGL context";
    for (const char* function : {"glXCreateContext", "glXCreateNewContext", "glXCreateContextAttribsARB"})
      EXPECT_FALSE(looks_up(report, function)) << "GTK took GLX: " << function;
    const std::string ours = (launcher().parent_path().parent_path() / "lib").string();
    int our_egl = 0;
    for (const std::string& path : started_libraries(report)) {
      const std::string name = std::filesystem::path(path).filename().string();
      if (!name.starts_with("libEGL") && !name.starts_with("libGL")) continue;
      EXPECT_TRUE(path.starts_with(ours)) << path << " is not ours";
      our_egl += name.starts_with("libEGL.so");
    }
    EXPECT_EQ(our_egl, 1) << "our libEGL was not started";
  }
};

TEST_P(gtk4, draws_the_gears_with_gl_through_our_egl_unasked) {
  screen_pixels seen;
  const outcome result = run_until(
      [](const screen_pixels& seen) {
        return seen.red >= gears_drawn.red && seen.green >= gears_drawn.green && seen.blue >= gears_drawn.blue;
      },
      seen);
  expect_a_clean_run_through_our_egl(result);
  EXPECT_NE(result.output.find("vertex shader info"), std::string::npos) << "the gears compiled no shaders";
  EXPECT_GE(seen.red, gears_drawn.red);
  EXPECT_GE(seen.green, gears_drawn.green);
  EXPECT_GE(seen.blue, gears_drawn.blue);
}

// The CPU Vulkan device takes zarn to OpenGL ES 2.0, too little for the gears' GL area, which says so; GTK still
// draws its window through EGL with it.
using gtk4_on_zarn = gtk4;
TEST_P(gtk4_on_zarn, draws_its_window_through_our_egl) {
  screen_pixels seen;
  const outcome result = run_until([](const screen_pixels& seen) { return seen.window >= window_drawn; }, seen);
  expect_a_clean_run_through_our_egl(result);
  EXPECT_GE(seen.window, window_drawn);
}

INSTANTIATE_TEST_SUITE_P(drivers, gtk4, testing::Values("lanepipe", "spanpipe"));
INSTANTIATE_TEST_SUITE_P(drivers, gtk4_on_zarn, testing::Values("zarn"));

}  // namespace
}  // namespace brelind
