// glmark2's default scenes at 800x600 on lanepipe, and then on zarn over the CPU Vulkan device, off-screen in an X
// server of our own, each scene's frame time by its own report, so that work on one scene can be compared with the
// last figures scene by scene.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/x11/xvfb.h"
#include "workloads.h"

namespace brelind {
namespace {

// Long enough a scene that its first frame, which compiles its shaders, counts for little.
constexpr char seconds_a_scene[] = "1.5";

// Each scene's frame time with the driver that `environment` chooses, in the server.
std::vector<std::pair<std::string, double>> frame_milliseconds(const xvfb& server, const std::string& environment) {
  const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const std::string command = "DISPLAY=" + server.name() + " " + environment + " " + (folder / "brelind-run").string() +
                              " glmark2 --off-screen --size 800x600 -b :duration=" + seconds_a_scene + " 2>/dev/null";
  const std::unique_ptr<FILE, decltype(&pclose)> output(popen(command.c_str(), "r"), &pclose);
  if (!output) return {};
  // "[build] use-vbo=false: FPS: 607 FrameTime: 1.648 ms"
  const std::regex result(R"(^\[(\w+)\] (.*): FPS: \d+ FrameTime: ([0-9.]+) ms)");
  std::vector<std::pair<std::string, double>> times;
  char line[1024];
  while (std::fgets(line, sizeof line, output.get()))
    if (std::cmatch match; std::regex_search(line, match, result))
      times.emplace_back(match.str(1) + " " + match.str(2), std::stod(match.str(3)));
  return times;
}

}  // namespace

std::vector<std::pair<std::string, double>> glmark2_frame_milliseconds() {
  const xvfb server("1024x768x24");
  if (server.name().empty()) return {};
  std::vector<std::pair<std::string, double>> fields;
  const std::vector<std::pair<std::string, double>> ours = frame_milliseconds(server, "BRELIND_DRIVER=lanepipe");
  for (const auto& [scene, milliseconds] : ours) fields.emplace_back("glmark2 " + scene, milliseconds);
  const std::string zarn = zarn_on_the_cpu_device_environment();
  if (ours.empty() || zarn.empty()) return fields;
  for (const auto& [scene, milliseconds] : frame_milliseconds(server, zarn))
    if (const auto mine = std::ranges::find(ours, scene, &std::pair<std::string, double>::first); mine != ours.end())
      fields.emplace_back("glmark2 over zarn " + scene, milliseconds / mine->second);
  return fields;
}

}  // namespace brelind
