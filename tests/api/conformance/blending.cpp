// Blend equations and factors, drawn over a known colour and read back.

#include <ostream>

#include "conformance_context.h"

namespace brelind {

std::ostream& operator<<(std::ostream& out, rgba8 pixel) {
  return out << '(' << int(pixel.r) << ", " << int(pixel.g) << ", " << int(pixel.b) << ", " << int(pixel.a) << ')';
}

namespace {

// The source is (1, 0.5, 0, 0.25) and the destination (0, 0.5, 1, 0.75).
struct blend_case {
  const char* what;
  GLenum source_rgb, destination_rgb, source_alpha, destination_alpha;
  GLenum equation;
  rgba8 expected;
};

const blend_case blend_cases[] = {
    {"source only", GL_ONE, GL_ZERO, GL_ONE, GL_ZERO, GL_FUNC_ADD, {255, 128, 0, 64}},
    {"destination only", GL_ZERO, GL_ONE, GL_ZERO, GL_ONE, GL_FUNC_ADD, {0, 128, 255, 191}},
    {"over",
     GL_SRC_ALPHA,
     GL_ONE_MINUS_SRC_ALPHA,
     GL_SRC_ALPHA,
     GL_ONE_MINUS_SRC_ALPHA,
     GL_FUNC_ADD,
     {64, 128, 191, 159}},
    {"added and clamped", GL_ONE, GL_ONE, GL_ONE, GL_ONE, GL_FUNC_ADD, {255, 255, 255, 255}},
    {"subtracted and clamped", GL_ONE, GL_ONE, GL_ONE, GL_ONE, GL_FUNC_SUBTRACT, {255, 0, 0, 0}},
    {"reversely subtracted", GL_ONE, GL_ONE, GL_ONE, GL_ONE, GL_FUNC_REVERSE_SUBTRACT, {0, 0, 255, 128}},
    {"least, whatever the factors", GL_ZERO, GL_ZERO, GL_ZERO, GL_ZERO, GL_MIN, {0, 128, 0, 64}},
    {"greatest, whatever the factors", GL_ZERO, GL_ZERO, GL_ZERO, GL_ZERO, GL_MAX, {255, 128, 255, 191}},
    {"modulated", GL_DST_COLOR, GL_ZERO, GL_DST_ALPHA, GL_ZERO, GL_FUNC_ADD, {0, 64, 0, 48}},
    {"by the constant colour", GL_CONSTANT_COLOR, GL_ZERO, GL_CONSTANT_ALPHA, GL_ZERO, GL_FUNC_ADD, {128, 64, 0, 32}},
    {"by what the destination lacks",
     GL_ONE_MINUS_DST_ALPHA,
     GL_ONE,
     GL_ONE_MINUS_DST_ALPHA,
     GL_ONE,
     GL_FUNC_ADD,
     {64, 159, 255, 207}},
    {"saturated", GL_SRC_ALPHA_SATURATE, GL_ZERO, GL_ONE, GL_ZERO, GL_FUNC_ADD, {64, 32, 0, 64}},
    {"separately for alpha", GL_ONE, GL_ZERO, GL_ZERO, GL_ONE, GL_FUNC_ADD, {255, 128, 0, 191}},
};

using blending = on_each_context;

TEST_P(blending, combines_source_and_destination_as_each_equation_and_factor_says) {
  const GLuint program = covering_program(R"(
uniform vec4 colour;
out vec4 result;
void main() { result = colour; })");
  glUseProgram(program);
  glUniform4f(glGetUniformLocation(program, "colour"), 1, 0.5f, 0, 0.25f);
  glBlendColor(0.5f, 0.5f, 0.5f, 0.5f);
  glEnable(GL_BLEND);
  for (const blend_case& row : blend_cases) {
    glClearColor(0, 0.5f, 1, 0.75f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBlendFuncSeparate(row.source_rgb, row.destination_rgb, row.source_alpha, row.destination_alpha);
    glBlendEquation(row.equation);
    cover();
    const rgba8 pixel = centre();
    EXPECT_TRUE(near(pixel, row.expected)) << row.what << ": " << pixel << ", not " << row.expected;
  }
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteProgram(program);
}

// The colour mask keeps the channels that it leaves out.
TEST_P(blending, leaves_the_channels_out_of_the_color_mask_alone) {
  const GLuint program = covering_program(R"(
out vec4 result;
void main() { result = vec4(1.0); })");
  glUseProgram(program);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  cover();
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  EXPECT_EQ(centre(), (rgba8{255, 0, 255, 0}));
  glDeleteProgram(program);
}

INSTANTIATE_ON_EACH_CONTEXT(blending);

}  // namespace
}  // namespace brelind
