// Shaders beyond what a driver can run: each either links and draws what it says, or fails the link with a message.
// None may crash, draw nothing with no error, or allocate what its declarations claim before the limits are checked.

#include <gtest/gtest.h>

#include <string>

#include "driver_context.h"
#include "support/allocation/allocation_watch.h"

namespace brelind {
namespace {

constexpr char full_screen_vertex_shader[] = R"(#version 330
void main() { gl_Position = vec4(float(gl_VertexID & 1) * 4.0 - 1.0, float(gl_VertexID >> 1) * 4.0 - 1.0, 0, 1); })";

// Fragment shaders that write opaque red where they work as written.
std::string switch_of_cases(int cases) {
  std::string text =
      "#version 330\nuniform int selector;\nout vec4 color;\nvoid main() {\n  float red = 0.25;\n"
      "  switch (selector + " +
      std::to_string(cases - 1) + ") {\n";
  for (int value = 0; value < cases - 1; ++value)
    text += "    case " + std::to_string(value) + ": red = " + std::to_string(value % 7) + ".0 / 8.0; break;\n";
  text += "    case " + std::to_string(cases - 1) + ": red = 1.0; break;\n  }\n  color = vec4(red, 0, 0, 1);\n}\n";
  return text;
}

// Each level tests the selector afresh, so that no pass can fold the levels together.
std::string nested_ifs(int depth) {
  std::string text = "#version 330\nuniform int selector;\nout vec4 color;\nvoid main() {\n  float red = 0.25;\n";
  for (int level = 0; level < depth; ++level)
    text += "  if (selector < " + std::to_string(depth - level) + ") {\n  red += 0.0625;\n";
  text += "  red = 1.0;\n";
  for (int level = 0; level < depth; ++level) text += "  }\n";
  return text + "  color = vec4(red, 0, 0, 1);\n}\n";
}

std::string private_array_of(int elements) {
  const std::string size = std::to_string(elements);
  return "#version 330\nuniform int selector;\nout vec4 color;\nvoid main() {\n  float values[" + size + "];\n" +
         "  for (int i = 0; i < 4; ++i) values[(selector + i * 7919) % " + size + "] = 1.0;\n" +
         "  color = vec4(values[selector], 0, 0, 1);\n}\n";
}

struct link_outcome {
  GLuint program = 0;
  bool linked = false;
  std::string log;
};

class shader_limits : public testing::TestWithParam<driver_kind> {
 protected:
  shader_limits() : context(GetParam()) { context.bind_framebuffer(4, 4); }

  static link_outcome link(const std::string& fragment) {
    link_outcome outcome{gl().CreateProgram()};
    for (const auto& [stage, text] : {std::pair{GL_VERTEX_SHADER, std::string(full_screen_vertex_shader)},
                                      std::pair{GL_FRAGMENT_SHADER, fragment}}) {
      const GLuint shader = gl().CreateShader(stage);
      const char* source = text.c_str();
      gl().ShaderSource(shader, 1, &source, nullptr);
      gl().CompileShader(shader);
      gl().AttachShader(outcome.program, shader);
      gl().DeleteShader(shader);
    }
    gl().LinkProgram(outcome.program);
    GLint linked = 0, length = 0;
    gl().GetProgramiv(outcome.program, GL_LINK_STATUS, &linked);
    gl().GetProgramiv(outcome.program, GL_INFO_LOG_LENGTH, &length);
    outcome.linked = linked;
    outcome.log.resize(std::max(length, 1));
    gl().GetProgramInfoLog(outcome.program, length, nullptr, outcome.log.data());
    outcome.log.resize(std::max(length, 1) - 1);
    return outcome;
  }

  // Either the program links and draws opaque red, or it fails with a message; `must_link` rules out the second.
  void expect_red_or_a_refusal(const std::string& fragment, bool must_link) {
    const link_outcome outcome = link(fragment);
    if (!outcome.linked) {
      EXPECT_FALSE(must_link) << outcome.log;
      EXPECT_FALSE(outcome.log.empty());
    } else {
      gl().UseProgram(outcome.program);
      gl().DrawArrays(GL_TRIANGLES, 0, 3);
      gl().UseProgram(0);
      EXPECT_EQ(context.take_error(), GLenum(GL_NO_ERROR));
      for (const auto& pixel : context.read_colors()) ASSERT_EQ(pixel, (std::array<uint8_t, 4>{255, 0, 0, 255}));
    }
    gl().DeleteProgram(outcome.program);
    EXPECT_EQ(context.take_error(), GLenum(GL_NO_ERROR));
  }

  bool generates_code() const { return GetParam() == driver_kind::lanepipe; }

  driver_context context;
};

TEST_P(shader_limits, a_switch_deeper_than_the_interpreter_nests_is_run_or_refused) {
  for (const int cases : {3, 40, 300}) {
    SCOPED_TRACE(cases);
    expect_red_or_a_refusal(switch_of_cases(cases), generates_code() || cases < 32);
  }
}

// Deeper than the translator follows, or than the interpreter keeps: refused, with a message.
TEST_P(shader_limits, nesting_deeper_than_a_driver_follows_is_run_or_refused) {
  for (const int depth : {20, 500, 1100}) {
    SCOPED_TRACE(depth);
    expect_red_or_a_refusal(nested_ifs(depth), depth < 32 || (generates_code() && depth <= 500));
  }
}

// Generated code keeps private arrays in memory that it is given, never in whatever stack its thread has.
TEST_P(shader_limits, a_huge_private_array_is_run_or_refused) {
  for (const int elements : {100, 500000, 4000000}) {
    SCOPED_TRACE(elements);
    expect_red_or_a_refusal(private_array_of(elements), elements <= 100);
  }
}

// The limit on uniform components is checked before a declaration's elements are made.
TEST_P(shader_limits, a_uniform_array_beyond_the_limits_costs_nothing_to_refuse) {
  take_largest_allocation();
  const link_outcome outcome = link(
      "#version 330\nuniform vec4 u[100000000];\nuniform int selector;\nout vec4 color;\n"
      "void main() { color = u[selector]; }\n");
  EXPECT_FALSE(outcome.linked);
  EXPECT_FALSE(outcome.log.empty());
  if (allocations_are_watched) EXPECT_LT(take_largest_allocation(), size_t(64) << 20);
  gl().DeleteProgram(outcome.program);
}

// Source too large for the memory there is fails its compile, and says so with GL_OUT_OF_MEMORY as well as in the log.
TEST_P(shader_limits, a_compile_that_runs_out_of_memory_raises_gl_out_of_memory) {
  if (!allocations_are_watched) GTEST_SKIP() << "the allocator is the sanitiser's";
  gl().DeleteProgram(link(switch_of_cases(3)).program);
  const GLuint shader = gl().CreateShader(GL_FRAGMENT_SHADER);
  const std::string text = switch_of_cases(3);
  const char* source = text.c_str();
  gl().ShaderSource(shader, 1, &source, nullptr);
  {
    const scoped_failing_allocations failing;
    gl().CompileShader(shader);
  }
  GLint compiled = GL_TRUE;
  gl().GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  EXPECT_FALSE(compiled);
  EXPECT_EQ(context.take_error(), GLenum(GL_OUT_OF_MEMORY));
  gl().DeleteShader(shader);
}

INSTANTIATE_TEST_SUITE_P(drivers, shader_limits, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
