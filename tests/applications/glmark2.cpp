// glmark2, a program that knows nothing of Brelind, checks some of its scenes against its own reference pixels: through
// GLX with desktop GL and through EGL with OpenGL ES, on each driver, in a window and off-screen.
//
// The test is skipped where glmark2 or Xvfb is not installed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "support/main/scoped_environment.h"
#include "support/x11/xvfb.h"

extern char** environ;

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

constexpr auto time_limit = std::chrono::seconds(60);

std::filesystem::path find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/bin:/bin";
  while (!folders.empty()) {
    const size_t end = std::min(folders.find(':'), folders.size());
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(0, end)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    folders.remove_prefix(std::min(end + 1, folders.size()));
  }
  return {};
}

// brelind-run lies beside the test programs.
std::filesystem::path launcher() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "brelind-run";
}

struct outcome {
  int status = -1;  // As waitpid gives it.
  bool timed_out = false;
  std::string output;  // Standard output and error together.
};

// Runs the command with the test's environment, and kills it once the time limit has passed.
outcome run(const std::vector<std::string>& command) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
  std::vector<char*> arguments;
  for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  pid_t process = 0;
  const int spawned = posix_spawn(&process, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);

  outcome result;
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  pollfd readable = {pipe_ends[0], POLLIN, 0};
  char buffer[4096];
  while (spawned == 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&readable, 1, int(left.count())) != 1) {
      result.timed_out = true;
      kill(process, SIGKILL);
      break;
    }
    const ssize_t length = read(pipe_ends[0], buffer, sizeof buffer);
    if (length <= 0) break;
    result.output.append(buffer, length);
  }
  close(pipe_ends[0]);
  if (spawned == 0) waitpid(process, &result.status, 0);
  return result;
}

// The program, the driver, and whether it renders off-screen.
class glmark2 : public testing::TestWithParam<std::tuple<std::string, std::string, bool>> {
 protected:
  void SetUp() override {
    program_ = find_program(std::get<0>(GetParam()));
    if (program_.empty()) GTEST_SKIP() << std::get<0>(GetParam()) << " is not installed";
    if (server_.name().empty()) GTEST_SKIP() << "no Xvfb";
    environment_.set("DISPLAY", server_.name());
    environment_.set("BRELIND_DRIVER", std::get<1>(GetParam()));
  }

  std::filesystem::path program_;
  xvfb server_{"1024x768x24"};
  scoped_environment environment_;
};

TEST_P(glmark2, validates_its_scenes) {
  std::vector<std::string> command = {launcher(), program_, "--validate"};
  if (std::get<2>(GetParam())) command.push_back("--off-screen");
  for (const std::string& scene : scenes) command.insert(command.end(), {"-b", scene});

  const outcome result = run(command);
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

std::string name_of(const testing::TestParamInfo<glmark2::ParamType>& info) {
  std::string name = std::get<0>(info.param) + "_" + std::get<1>(info.param);
  name += std::get<2>(info.param) ? "_off_screen" : "_window";
  std::ranges::replace(name, '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(, glmark2,
                         testing::Combine(testing::Values("glmark2", "glmark2-es2"),
                                          testing::Values("lanepipe", "spanpipe"), testing::Bool()),
                         name_of);

}  // namespace
}  // namespace brelind
