// Messages that the library prints as they stand, on standard error or standard output, whatever the log's sinks: a
// run whose log goes nowhere (VORL_LOG=null, and its file /dev/null) still shows each of them, whole and at the start
// of a line, on its own stream only.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "egl_fixture.h"

namespace brelind {
namespace {

// Set in the process that `printed_messages.each_on_its_own_stream` runs, which is this program again.
constexpr char child_variable[] = "BRELIND_TEST_PRINTED_MESSAGES";
constexpr int side = 16;

// What a short program does: it fails to link a program, draws with a shader that links, and ends.
class print_messages : public each_driver {
 protected:
  void SetUp() override {
    if (!std::getenv(child_variable)) GTEST_SKIP() << "run by printed_messages.each_on_its_own_stream";
    each_driver::SetUp();
  }
};

TEST_P(print_messages, run_as_a_program_of_its_own) {
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(side));
  // The first name of the context's objects, 1: its shader was never compiled.
  const GLuint unlinkable = glCreateProgram(), uncompiled = glCreateShader(GL_FRAGMENT_SHADER);
  glAttachShader(unlinkable, uncompiled);
  glLinkProgram(unlinkable);
  glDeleteShader(uncompiled);
  glDeleteProgram(unlinkable);
  triangle_scene(shading::glsl).draw(side, side);
  glFinish();
}

INSTANTIATE_TEST_SUITE_P(drivers, print_messages, testing::Values("lanepipe"));

enum class stream { error, output };

struct printed_message {
  const char* settings;  // variables of the run
  stream on;
  const char* text;             // from the start of a line
  const char* directory = ".";  // where the run starts
};

TEST(printed_messages, each_on_its_own_stream) {
  ASSERT_TRUE(is_our_egl());
  const printed_message cases[] = {
      // the shader cache
      {"VORL_GLSL_CACHE_DISABLE=false", stream::error,
       "*** VORL_GLSL_CACHE_DISABLE is deprecated; use VORL_SHADER_CACHE_DISABLE instead ***\n"},
      {"VORL_GLSL_CACHE_MAX_SIZE=1G", stream::error,
       "*** VORL_GLSL_CACHE_MAX_SIZE is deprecated; use VORL_SHADER_CACHE_MAX_SIZE instead ***\n"},
      // driver options
      {"force_glsl_version=1000", stream::error,
       "illegal environment value for force_glsl_version: \"1000\".  Ignoring.\n"},
      // the GL context's versions, and the state tracker's
      {"VORL_GL_VERSION_OVERRIDE=x", stream::error, "error: invalid value for VORL_GL_VERSION_OVERRIDE: x\n"},
      {"VORL_GLSL_VERSION_OVERRIDE=x", stream::error, "error: invalid value for VORL_GLSL_VERSION_OVERRIDE: x\n"},
      // programs and the program cache
      {"VORL_GLSL=useprog", stream::output, "Vorl: glUseProgram("},
      {"VORL_GLSL=cache_info", stream::error, "putting program metadata in cache: "},
      {"VORL_GLSL=dump", stream::error, "GLSL shader program 1 failed to link\n"},
      // the shaders written out, in a folder that takes no file
      {"VORL_GLSL=log", stream::error, "Unable to open shader_2.vert for writing\n", "/proc"},
      // the state tracker's shaders as they reach the driver
      {"ST_DEBUG=nir", stream::error, "NIR before handing off to driver:\n"},
      // the heads-up display's settings and description
      {"BRELIND_HUD=fps BRELIND_HUD_ROTATION=45", stream::error,
       "brelind_hud: rotation must be a multiple of 90. Falling back to 0.\n"},
      {"BRELIND_HUD=fps:abc+cpu", stream::error, "brelind_hud: syntax error: unexpected '+' (43) after ':'\n"},
      // post-processing, and lanepipe's variants that get no linear path
      {"PP_DEBUG=1 pp_jimenezmlaa=8", stream::error, "mlaa: using 8 max search steps\n"},
      {"LP_DEBUG=linear", stream::error, "shader: VORL_SHADER_FRAGMENT\n"},
      // the driver self tests, which end the process as the screen is made
      {"BRELIND_TESTS=1", stream::output, "Done. Exiting..\n"},
  };
  const std::string program = std::filesystem::canonical("/proc/self/exe").string() +
                              " --gtest_filter=drivers/print_messages.run_as_a_program_of_its_own/*";
  for (const printed_message& message : cases) {
    SCOPED_TRACE(message.settings);
    const std::string command = std::string("cd ") + message.directory +
                                " && env -u VORL_SHADER_CACHE_DISABLE VORL_LOG=null VORL_LOG_FILE=/dev/null " +
                                child_variable + "=1 " + message.settings + " " + program;
    // Each stream alone: the other goes nowhere.
    const auto [status, shown] =
        run("( " + command + (message.on == stream::error ? " 2>&1 >/dev/null )" : " 2>/dev/null )"));
    const auto [other_status, hidden] =
        run("( " + command + (message.on == stream::error ? " 2>/dev/null )" : " 2>&1 >/dev/null )"));
    EXPECT_EQ(status, 0) << shown;
    const std::string line_start = "\n" + std::string(message.text);
    EXPECT_TRUE(shown.starts_with(message.text) || shown.find(line_start) != shown.npos) << shown;
    EXPECT_EQ(hidden.find(message.text), hidden.npos) << hidden;
  }
}

}  // namespace
}  // namespace brelind
