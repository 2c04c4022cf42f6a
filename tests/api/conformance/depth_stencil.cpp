// Depth functions and stencil operations, drawn and read back.

#include "conformance_context.h"

namespace brelind {
namespace {

constexpr rgba8 black = {0, 0, 0, 255}, red = {255, 0, 0, 255};
constexpr float cover_depths[] = {-0.5f, 0, 0.5f};  // window depths 0.25, 0.5 and 0.75 against a cleared 0.5

// The function compares the incoming depth with the stored one, in that order: GL_LESS holds at
// 0.25 because 0.25 < 0.5, and fails at 0.5 and 0.75.
struct depth_case {
  GLenum function;
  bool passes[3];  // at each of cover_depths
};

const depth_case depth_cases[] = {
    {GL_NEVER, {false, false, false}}, {GL_LESS, {true, false, false}},    {GL_EQUAL, {false, true, false}},
    {GL_LEQUAL, {true, true, false}},  {GL_GREATER, {false, false, true}}, {GL_NOTEQUAL, {true, false, true}},
    {GL_GEQUAL, {false, true, true}},  {GL_ALWAYS, {true, true, true}},
};

struct stencil_case {
  GLenum operation;
  // The stencil value before and after one drawn fragment. The rows take a stencil of 8 bits:
  // GL_INCR stays at 255 where GL_INCR_WRAP goes on to 0, and GL_INVERT turns 5 into 255 - 5 =
  // 250.
  GLint cleared, expected;  // The reference value is 3.
};

const stencil_case stencil_cases[] = {
    {GL_KEEP, 5, 5},        {GL_ZERO, 5, 0},        {GL_REPLACE, 5, 3},   {GL_INCR, 5, 6},
    {GL_INCR, 255, 255},    {GL_DECR, 5, 4},        {GL_DECR, 0, 0},      {GL_INVERT, 5, 250},
    {GL_INCR_WRAP, 255, 0}, {GL_DECR_WRAP, 0, 255}, {GL_INCR_WRAP, 5, 6}, {GL_DECR_WRAP, 5, 4},
};

class depth_and_stencil : public on_each_context {
 protected:
  void SetUp() override {
    on_each_context::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be looked
    // for here before any GL call is made.
    if (HasFatalFailure()) return;
    program_ = covering_program(R"(
uniform vec4 colour;
out vec4 result;
void main() { result = colour; })");
    glUseProgram(program_);
    colour_ = glGetUniformLocation(program_, "colour");
    depth_ = glGetUniformLocation(program_, "cover_depth");
  }
  void TearDown() override {
    glDeleteProgram(program_);
    on_each_context::TearDown();
  }

  // Sets uniforms of the program in use, so it relies on the glUseProgram in SetUp. Channels go
  // from 0..255 to 0..1, and `depth` is in clip space, from -1 to 1.
  void draw(rgba8 colour, float depth = 0) const {
    glUniform4f(colour_, colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, colour.a / 255.0f);
    glUniform1f(depth_, depth);
    cover();
  }

  GLuint program_ = 0;
  GLint colour_ = -1, depth_ = -1;
};

TEST_P(depth_and_stencil, pass_a_fragment_exactly_when_its_depth_function_holds) {
  glEnable(GL_DEPTH_TEST);
  for (const depth_case& row : depth_cases)
    for (int i = 0; i < 3; ++i) {
      glClearColor(0, 0, 0, 1);
      glClearDepthf(0.5f);
      // Both buffers are cleared for each depth, since a fragment that passed has left its own
      // colour and depth behind.
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      glDepthFunc(row.function);
      draw(red, cover_depths[i]);
      EXPECT_EQ(centre(), row.passes[i] ? red : black)
          << "function 0x" << std::hex << row.function << " at depth " << cover_depths[i];
    }
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
}

TEST_P(depth_and_stencil, keep_the_depth_when_the_depth_mask_is_off) {
  glEnable(GL_DEPTH_TEST);
  glClearDepthf(1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glDepthFunc(GL_LESS);
  glDepthMask(GL_FALSE);
  // Passes at 0.25 against the cleared 1. Had it stored 0.25, the red draw at 0.75 would fail
  // GL_LESS and the centre would stay black.
  draw(black, -0.5f);
  glDepthMask(GL_TRUE);
  draw(red, 0.5f);  // passes only if the first draw wrote no depth
  EXPECT_EQ(centre(), red);
}

TEST_P(depth_and_stencil, store_what_each_stencil_operation_makes_of_the_cleared_value) {
  glEnable(GL_STENCIL_TEST);
  for (const stencil_case& row : stencil_cases) {
    glClearColor(0, 0, 0, 1);
    glClearStencil(row.cleared);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glStencilFunc(GL_ALWAYS, 3, 0xFF);
    // With GL_ALWAYS and no depth test enabled, each fragment takes the third operation, the one
    // under test.
    glStencilOp(GL_KEEP, GL_KEEP, row.operation);
    draw(black);
    // Only a stencil value equal to the expected one lets the second draw through.
    glStencilFunc(GL_EQUAL, row.expected, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    draw(red);
    EXPECT_EQ(centre(), red) << "operation 0x" << std::hex << row.operation << " on " << std::dec << row.cleared;
  }
}

TEST_P(depth_and_stencil, fail_the_stencil_test_through_its_mask_and_apply_the_failing_operation) {
  glEnable(GL_STENCIL_TEST);
  glClearColor(0, 0, 0, 1);
  glClearStencil(0x0F);
  glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  // 0x1F & 0xF0 differs from 0x0F & 0xF0: the test fails and the stencil is zeroed.
  glStencilFunc(GL_EQUAL, 0x1F, 0xF0);
  // The first operation is the one for a failed stencil test.
  glStencilOp(GL_ZERO, GL_KEEP, GL_KEEP);
  draw(red);
  EXPECT_EQ(centre(), black);
  // Compares all eight bits with 0, so red appears only if the failed draw really turned 0x0F into
  // 0.
  glStencilFunc(GL_EQUAL, 0, 0xFF);
  draw(red);
  EXPECT_EQ(centre(), red);
}

INSTANTIATE_ON_EACH_CONTEXT(depth_and_stencil);

}  // namespace
}  // namespace brelind
