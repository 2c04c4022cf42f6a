// glewinfo, a program that knows nothing of Brelind, looks up every command of every GL and GLX extension and version
// through glXGetProcAddress, as programs built on its library do. Whatever a context advertises must resolve there.
//
// The test is skipped where glewinfo (package glew-utils) or Xvfb is not installed.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "program.h"
#include "support/main/scoped_environment.h"
#include "support/x11/xvfb.h"

namespace brelind {
namespace {

// Commands that glewinfo asks of an extension although its specification adds them only alongside another extension,
// one that neither driver offers.
const std::set<std::string_view> commands_of_absent_interactions = {
    // EXT_direct_state_access with NV_gpu_program4.
    "glNamedProgramLocalParameterI4iEXT", "glNamedProgramLocalParameterI4ivEXT", "glNamedProgramLocalParametersI4ivEXT",
    "glNamedProgramLocalParameterI4uiEXT", "glNamedProgramLocalParameterI4uivEXT",
    "glNamedProgramLocalParametersI4uivEXT", "glGetNamedProgramLocalParameterIivEXT",
    "glGetNamedProgramLocalParameterIuivEXT",
    // EXT_direct_state_access with EXT_geometry_shader4 or NV_gpu_program4.
    "glNamedFramebufferTextureEXT", "glNamedFramebufferTextureLayerEXT", "glNamedFramebufferTextureFaceEXT",
    // EXT_direct_state_access with NV_explicit_multisample and NV_framebuffer_multisample_coverage.
    "glTextureRenderbufferEXT", "glMultiTexRenderbufferEXT", "glNamedRenderbufferStorageMultisampleCoverageEXT",
    // NV_half_float with EXT_vertex_weighting.
    "glVertexWeighthNV", "glVertexWeighthvNV"};

// One block of glewinfo's report: "GL_ARB_foo:   OK", then a line for each command, "  glFoo:   MISSING".
struct report_entry {
  std::string name;
  std::string status;  // "OK", or "MISSING"; "[OK]" follows when the extension string names it all the same.
  std::vector<std::string> missing_commands;
};

std::vector<report_entry> parse_report(const std::string& output) {
  std::vector<report_entry> entries;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
    std::string status = line.substr(colon + 1);
    status.erase(0, status.find_first_not_of(' '));
    status.erase(status.find_last_not_of(' ') + 1);
    if (line.starts_with("GL_") || line.starts_with("GLX_")) {
      entries.push_back({name, status, {}});
    } else if (line.starts_with("  gl") && !entries.empty() && status == "MISSING") {
      entries.back().missing_commands.push_back(name);
    }
  }
  return entries;
}

class glewinfo : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    program_ = find_program("glewinfo");
    if (program_.empty()) GTEST_SKIP() << "glewinfo is not installed";
    if (!programs_load_our_libraries) GTEST_SKIP() << "installed programs cannot load sanitised libraries";
    if (server_.name().empty()) GTEST_SKIP() << "no Xvfb";
    environment_.set("DISPLAY", server_.name());
    environment_.set("BRELIND_DRIVER", GetParam());
  }

  std::filesystem::path program_;
  xvfb server_;
  scoped_environment environment_;
};

TEST_P(glewinfo, resolves_every_advertised_command) {
  const outcome result = run({launcher(), program_});
  ASSERT_FALSE(result.timed_out) << result.output;
  ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.output;
  ASSERT_NE(result.output.find(" from Vorl\n"), std::string::npos) << result.output;

  int major = 0, minor = 0;
  const size_t version = result.output.find("OpenGL version ");
  ASSERT_NE(version, std::string::npos) << result.output;
  ASSERT_EQ(std::sscanf(result.output.c_str() + version, "OpenGL version %d.%d", &major, &minor), 2);

  const std::vector<report_entry> entries = parse_report(result.output);
  ASSERT_GT(entries.size(), 100u) << result.output;
  for (const report_entry& entry : entries) {
    int entry_major = 0, entry_minor = 0;
    const bool is_version = std::sscanf(entry.name.c_str(), "GL_VERSION_%d_%d", &entry_major, &entry_minor) == 2;
    const bool offered = entry.status.starts_with("OK") || entry.status.ends_with("[OK]") ||
                         (is_version && entry_major * 10 + entry_minor <= major * 10 + minor);
    if (!offered) continue;
    for (const std::string& command : entry.missing_commands)
      EXPECT_TRUE(commands_of_absent_interactions.contains(command)) << entry.name << " lacks " << command;
    if (is_version) EXPECT_TRUE(entry.status.starts_with("OK")) << entry.name << ": " << entry.status;
  }
}

INSTANTIATE_TEST_SUITE_P(, glewinfo, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
