// What a link that succeeds with a warning tells on standard error, in a process of its own with a shader cache of
// its own: the program's log under VORL_GLSL=dump comes before what the cache says of it under cache_info.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "egl_fixture.h"
#include "support/main/temporary_folder.h"

namespace brelind {
namespace {

// Set in the process that `link_reports.the_log_comes_before_the_cache_write` runs, which is this program again.
constexpr char child_variable[] = "BRELIND_TEST_LINK_REPORTS";

class link_a_warned_program : public each_driver {
 protected:
  void SetUp() override {
    if (!std::getenv(child_variable)) GTEST_SKIP() << "run by link_reports.the_log_comes_before_the_cache_write";
    each_driver::SetUp();
  }
};

// The fragment shader reads a varying that the vertex shader never writes, which the link only warns of.
TEST_P(link_a_warned_program, run_as_a_program_of_its_own) {
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(16, context_api::core));
  const char* sources[] = {"#version 330\nvoid main() { gl_Position = vec4(0.0); }\n",
                           "#version 330\nin vec4 v;\nout vec4 colour;\nvoid main() { colour = v; }\n"};
  const GLuint program = glCreateProgram();
  for (const GLenum type : {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER}) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &sources[type == GL_FRAGMENT_SHADER], nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE);
  glDeleteProgram(program);
}

INSTANTIATE_TEST_SUITE_P(drivers, link_a_warned_program, testing::Values("lanepipe"));

TEST(link_reports, the_log_comes_before_the_cache_write) {
  ASSERT_TRUE(is_our_egl());
  const temporary_folder folder;
  const std::string command = "env -u VORL_SHADER_CACHE_DISABLE VORL_LOG=null VORL_LOG_FILE=/dev/null " +
                              std::string(child_variable) + "=1 VORL_SHADER_CACHE_DIR=" + folder.path() +
                              " VORL_GLSL=dump,cache_info " + std::filesystem::canonical("/proc/self/exe").string() +
                              " --gtest_filter=drivers/link_a_warned_program.run_as_a_program_of_its_own/*";
  // Standard error alone.
  const auto [status, shown] = run("( " + command + " 2>&1 >/dev/null )");
  ASSERT_EQ(status, 0) << shown;
  const size_t log = shown.find(" info log:\n"), put = shown.find("putting program metadata in cache: ");
  ASSERT_NE(log, shown.npos) << shown;
  ASSERT_NE(put, shown.npos) << shown;
  EXPECT_LT(log, put) << shown;
  EXPECT_NE(shown.find("varying v not written by vertex shader", log), shown.npos) << shown;
}

}  // namespace
}  // namespace brelind
