// glmark2, a program that knows nothing of Brelind, checks some of its scenes against its own reference pixels: through
// GLX with desktop GL and through EGL with OpenGL ES, on each driver, in a window and off-screen.
//
// On zarn, on the CPU Vulkan device, every default scene runs, with the Vulkan validation layer watching.
//
// The tests are skipped where glmark2 or Xvfb is not installed, and zarn's where the Vulkan test devices are not
// unpacked.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "program.h"
#include "support/main/scoped_environment.h"
#include "support/vulkan/vulkan_device.h"
#include "support/x11/xvfb.h"

namespace brelind {
namespace {

// Quick scenes that glmark2 can validate, and that together draw with lighting, textures, mipmaps, normal maps,
// blending, render-to-texture convolution and blurs, buffer updates and shader control flow.
const std::vector<std::string> scenes = {
    "build:use-vbo=true",
    "texture:texture-filter=mipmap",
    "shading:shading=phong",
    "bump:bump-render=normals",
    "effect2d:kernel=0,1,0;1,-4,1;0,1,0;",
    "pulsar:light=false:quads=5:texture=false",
    "desktop:blur-radius=5:effect=blur:passes=1:separable=true:windows=4",
    "buffer:update-method=subdata",
    "conditionals:fragment-steps=5:vertex-steps=5",
    "loop:fragment-steps=5:fragment-uniform=true:vertex-steps=5",
};

// The lines of glmark2's output that give a scene's verdict.
std::vector<std::string> verdicts(const std::string& output) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < output.size();) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    if (output[at] == '[' && output.find("Validation: ", at) < end) lines.push_back(output.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The program, the driver, and whether it renders off-screen. On zarn, the validation layer must stay silent.
class glmark2 : public testing::TestWithParam<std::tuple<std::string, std::string, bool>> {
 protected:
  void SetUp() override {
    program_ = find_program(std::get<0>(GetParam()));
    if (program_.empty()) GTEST_SKIP() << std::get<0>(GetParam()) << " is not installed";
    if (!programs_load_our_libraries) GTEST_SKIP() << "installed programs cannot load sanitised libraries";
    if (server_.name().empty()) GTEST_SKIP() << "no Xvfb";
    environment_.set("DISPLAY", server_.name());
    environment_.set("BRELIND_DRIVER", std::get<1>(GetParam()));
    if (!on_zarn()) return;
    if (const std::string why = use_unpacked_cpu_vulkan(environment_); !why.empty()) GTEST_SKIP() << why;
    log_validation_to(log_name());
  }
  void TearDown() override {
    if (on_zarn() && !IsSkipped()) EXPECT_EQ(validation_log_text(log_name()), "");
  }

  bool on_zarn() const { return std::get<1>(GetParam()) == "zarn"; }
  std::string log_name() const {
    return "glmark2_" + std::get<0>(GetParam()) + (std::get<2>(GetParam()) ? "_off_screen" : "_window") + ".log";
  }
  // glmark2's output for the scenes, none for its default list, off-screen or in a window.
  outcome run_scenes(const std::vector<std::string>& chosen) const {
    std::vector<std::string> command = {launcher(), program_, "--validate"};
    if (std::get<2>(GetParam())) command.push_back("--off-screen");
    for (const std::string& scene : chosen) command.insert(command.end(), {"-b", scene});
    return run(command);
  }

  std::filesystem::path program_;
  xvfb server_{"1024x768x24"};
  scoped_environment environment_;
};

TEST_P(glmark2, validates_its_scenes) {
  const outcome result = run_scenes(scenes);
  ASSERT_FALSE(result.timed_out) << result.output;
  ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.output;
  EXPECT_NE(result.output.find("GL_VENDOR:      Vorl"), std::string::npos) << result.output;
  for (const std::string& scene : scenes) {
    const std::string name = scene.substr(0, scene.find(':'));
    const size_t line = result.output.find("[" + name + "]");
    ASSERT_NE(line, std::string::npos) << "no result for " << scene << "\n" << result.output;
    const std::string verdict = result.output.substr(line, result.output.find('\n', line) - line);
    EXPECT_NE(verdict.find("Validation: Success"), std::string::npos) << verdict;
  }
}

// Every default scene; those that glmark2 has no reference for give "Unknown", as they do on the other drivers.
using glmark2_on_zarn = glmark2;
TEST_P(glmark2_on_zarn, validates_every_default_scene) {
  const outcome result = run_scenes({});
  ASSERT_FALSE(result.timed_out) << result.output;
  ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.output;
  EXPECT_NE(result.output.find("GL_RENDERER:    zarn"), std::string::npos) << result.output;
  // The CPU Vulkan device names what a module asks of it that it lacks.
  EXPECT_EQ(result.output.find("UNSUPPORTED"), std::string::npos) << result.output;
  // The last of the default scenes, so that none was left out.
  ASSERT_NE(result.output.find("[loop] fragment-steps=5:fragment-uniform=true"), std::string::npos) << result.output;
  const std::vector<std::string> lines = verdicts(result.output);
  EXPECT_GT(lines.size(), scenes.size());
  for (const std::string& verdict : lines)
    EXPECT_TRUE(verdict.ends_with("Validation: Success") || verdict.ends_with("Validation: Unknown")) << verdict;
}

std::string name_of(const testing::TestParamInfo<glmark2::ParamType>& info) {
  std::string name = std::get<0>(info.param) + "_" + std::get<1>(info.param);
  name += std::get<2>(info.param) ? "_off_screen" : "_window";
  std::ranges::replace(name, '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(, glmark2_on_zarn,
                         testing::Combine(testing::Values("glmark2", "glmark2-es2"), testing::Values("zarn"),
                                          testing::Bool()),
                         name_of);

INSTANTIATE_TEST_SUITE_P(, glmark2,
                         testing::Combine(testing::Values("glmark2", "glmark2-es2"),
                                          testing::Values("lanepipe", "spanpipe"), testing::Bool()),
                         name_of);

}  // namespace
}  // namespace brelind
