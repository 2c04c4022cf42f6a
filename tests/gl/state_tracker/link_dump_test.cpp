#include <gtest/gtest.h>

#include <string>

#include "compiler/glsl/parse/context.h"
#include "driver_context.h"
#include "gl/records/shaders/pipeline.h"

namespace brelind {
namespace {

constexpr const char* vertex_source = "#version 130\nvoid main() { gl_Position = vec4(0.0); }\n";
constexpr const char* fragment_source = "#version 130\nvoid main() { gl_FragColor = vec4(1.0); }\n";
constexpr const char* broken_source = "#version 130\nvoid main() { undeclared = 1.0; }\n";
// Compiles, and fails at the link: the function is declared and never defined.
constexpr const char* unresolved_source = "#version 130\nvec4 f();\nvoid main() { gl_FragColor = f(); }\n";

// VORL_GLSL=dump reports every link that fails, however early it was refused, with its info log, and shows the
// stages of every link that succeeds.
TEST(link_dump, reports_every_link_that_fails_and_none_that_succeeds) {
  driver_context context(driver_kind::lanepipe);
  context.ctx().shader.current_pipeline->flags |= GLSL_DEBUG_DUMP;
  struct link_case {
    const char* name;
    const char* fragment;
    bool links;
    const char* reason;  // in the info log
  };
  const link_case cases[] = {
      {"an uncompiled shader", broken_source, false, "linking with uncompiled/unspecialized shader"},
      {"an unresolved function", unresolved_source, false, ""},
      {"a sound program", fragment_source, true, nullptr},
  };
  for (const link_case& test : cases) {
    SCOPED_TRACE(test.name);
    const GLuint program = gl().CreateProgram();
    for (const auto [type, text] : {std::pair{GL_VERTEX_SHADER, vertex_source}, {GL_FRAGMENT_SHADER, test.fragment}}) {
      const GLuint shader = gl().CreateShader(type);
      gl().ShaderSource(shader, 1, &text, nullptr);
      gl().CompileShader(shader);
      gl().AttachShader(program, shader);
    }
    testing::internal::CaptureStderr();
    gl().LinkProgram(program);
    const std::string log = testing::internal::GetCapturedStderr();
    GLint linked = 0;
    gl().GetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_EQ(bool(linked), test.links);

    const std::string name = std::to_string(program);
    const bool reported = log.find("GLSL shader program " + name + " failed to link") != log.npos;
    EXPECT_EQ(reported, !test.links) << log;
    if (test.reason) EXPECT_NE(log.find("GLSL shader program " + name + " info log:\n"), log.npos) << log;
    if (test.reason && *test.reason) EXPECT_NE(log.find(test.reason), log.npos) << log;
    // The linked stages are dumped whether or not VORL_DEBUG asks for debug messages.
    const bool dumped = log.find("NIR IR for linked fragment program " + name + ":\n") != log.npos;
    EXPECT_EQ(dumped, test.links) << log;
    gl().DeleteProgram(program);
  }
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind
