#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "driver_context.h"
#include "gl/records/draw/feedback.h"
#include "test_window.h"

namespace brelind {
namespace {

// Primitives run through the state tracker's draw module with the fixed-function vertex program, in a 16 x 16
// framebuffer whose window coordinates are (clip + 1) * 8.
class render_modes : public testing::TestWithParam<driver_kind> {
 protected:
  render_modes() : context(GetParam()) { context.bind_framebuffer(16, 16); }

  static void triangle(float x, float y) {
    gl().Begin(GL_TRIANGLES);
    gl().Vertex3f(x, y, 0);
    gl().Vertex3f(x + 0.5f, y, 0);
    gl().Vertex3f(x, y + 0.5f, 0);
    gl().End();
  }

  driver_context context;
};

TEST_P(render_modes, feedback_reports_a_triangle_as_a_polygon_in_window_coordinates) {
  std::vector<GLfloat> buffer(64, -1);
  gl().FeedbackBuffer(GLsizei(buffer.size()), GL_3D, buffer.data());
  gl().RenderMode(GL_FEEDBACK);
  triangle(-1, -1);
  const GLint count = gl().RenderMode(GL_RENDER);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  ASSERT_EQ(count, 11);
  EXPECT_EQ(buffer[0], GLfloat(GL_POLYGON_TOKEN));
  EXPECT_EQ(buffer[1], 3);
  const std::array<std::array<float, 3>, 3> expected = {{{0, 0, 0.5f}, {4, 0, 0.5f}, {0, 4, 0.5f}}};
  for (unsigned vertex = 0; vertex < 3; ++vertex)
    for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(buffer[2 + vertex * 3 + i], expected[vertex][i], 1e-5) << vertex;
  EXPECT_EQ(buffer[11], -1);

  // Back in GL_RENDER the triangle is drawn.
  triangle(-1, -1);
  EXPECT_NE(context.read_colors()[16 + 1], (std::array<uint8_t, 4>{}));
}

TEST_P(render_modes, a_full_feedback_buffer_counts_on_and_reports_the_overflow) {
  std::vector<GLfloat> buffer(11, -1);
  gl().FeedbackBuffer(10, GL_3D, buffer.data());
  gl().RenderMode(GL_FEEDBACK);
  gl().Begin(GL_POINTS);
  for (float x : {-0.5f, 0.0f, 0.5f}) gl().Vertex2f(x, 0);
  gl().End();
  EXPECT_EQ(gl().RenderMode(GL_RENDER), -1);
  EXPECT_EQ(buffer[0], GLfloat(GL_POINT_TOKEN));
  EXPECT_EQ(buffer[4], GLfloat(GL_POINT_TOKEN));
  EXPECT_EQ(buffer[8], GLfloat(GL_POINT_TOKEN));
  EXPECT_EQ(buffer[10], -1);
}

// The tokens of a GL_2D feedback buffer, without their vertices.
std::vector<GLenum> feedback_tokens(const std::vector<GLfloat>& buffer, GLint count) {
  std::vector<GLenum> tokens;
  for (GLint i = 0; i < count;) {
    const GLenum token = GLenum(buffer[size_t(i)]);
    tokens.push_back(token);
    const GLint vertices = token == GL_POINT_TOKEN ? 1 : token == GL_POLYGON_TOKEN ? GLint(buffer[size_t(i) + 1]) : 2;
    i += 1 + (token == GL_POLYGON_TOKEN) + 2 * vertices;
  }
  return tokens;
}

TEST_P(render_modes, feedback_marks_the_first_segment_of_each_line_strip_loop_and_outline_as_a_reset) {
  constexpr GLenum reset = GL_LINE_RESET_TOKEN, line = GL_LINE_TOKEN;
  const struct {
    GLenum mode;
    unsigned vertices;
    bool outlined;
    std::vector<GLenum> expected;  // for two primitives of the mode, one after the other
  } cases[] = {
      {GL_LINES, 4, false, {reset, reset, reset, reset}},
      {GL_LINE_STRIP, 3, false, {reset, line, reset, line}},
      {GL_LINE_LOOP, 3, false, {reset, line, line, reset, line, line}},
      {GL_TRIANGLES, 3, true, {reset, line, line, reset, line, line}},
      {GL_QUADS, 4, true, {reset, line, line, line, reset, line, line, line}},
      {GL_QUADS, 4, false, {GL_POLYGON_TOKEN, GL_POLYGON_TOKEN, GL_POLYGON_TOKEN, GL_POLYGON_TOKEN}},
  };
  for (const auto& c : cases) {
    std::vector<GLfloat> buffer(128, -1);
    gl().FeedbackBuffer(GLsizei(buffer.size()), GL_2D, buffer.data());
    gl().PolygonMode(GL_FRONT_AND_BACK, c.outlined ? GL_LINE : GL_FILL);
    gl().RenderMode(GL_FEEDBACK);
    for (float y : {-0.5f, 0.25f}) {
      gl().Begin(c.mode);
      const float corners[][2] = {{-0.5f, 0}, {0.5f, 0}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
      for (unsigned i = 0; i < c.vertices; ++i) gl().Vertex2f(corners[i][0], corners[i][1] + y);
      gl().End();
    }
    const GLint count = gl().RenderMode(GL_RENDER);
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    EXPECT_EQ(feedback_tokens(buffer, count), c.expected) << c.mode;
  }
  gl().PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// Feedback reports what the application drew: wide and stippled lines stay one line, and large sprite points one
// point, however the driver would have rasterised them.
TEST_P(render_modes, feedback_keeps_wide_and_stippled_lines_and_large_sprites_whole) {
  gl().LineWidth(10);
  gl().Enable(GL_LINE_STIPPLE);
  gl().LineStipple(1, 0x0f0f);
  gl().PointSize(50);
  gl().Enable(GL_POINT_SPRITE);
  for (int pass = 0; pass < 2; ++pass) {  // the second pass finds the pipeline configured by the first
    std::vector<GLfloat> buffer(64, -1);
    gl().FeedbackBuffer(GLsizei(buffer.size()), GL_2D, buffer.data());
    gl().RenderMode(GL_FEEDBACK);
    gl().Begin(GL_LINES);
    gl().Vertex2f(-0.5f, 0);
    gl().Vertex2f(0.5f, 0);
    gl().End();
    gl().Begin(GL_POINTS);
    gl().Vertex2f(0, 0.5f);
    gl().End();
    const GLint count = gl().RenderMode(GL_RENDER);
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    EXPECT_EQ(feedback_tokens(buffer, count), (std::vector<GLenum>{GL_LINE_RESET_TOKEN, GL_POINT_TOKEN})) << pass;
    ASSERT_EQ(count, 8);
    EXPECT_NEAR(buffer[1], 4, 1e-5);
    EXPECT_NEAR(buffer[3], 12, 1e-5);
    EXPECT_NEAR(buffer[6], 8, 1e-5);
    EXPECT_NEAR(buffer[7], 12, 1e-5);
  }
}

// Window coordinates count rows from the bottom, whichever way up the framebuffer is stored.
TEST_P(render_modes, feedback_counts_rows_from_the_bottom_in_windows_and_framebuffer_objects) {
  const auto feedback_y = [&] {
    std::vector<GLfloat> buffer(8, -1);
    gl().FeedbackBuffer(GLsizei(buffer.size()), GL_2D, buffer.data());
    gl().RenderMode(GL_FEEDBACK);
    gl().Begin(GL_POINTS);
    gl().Vertex2f(0, -0.5f);
    gl().End();
    EXPECT_EQ(gl().RenderMode(GL_RENDER), 3);
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    return buffer[2];
  };
  EXPECT_NEAR(feedback_y(), 4, 1e-5);  // a quarter of the way up the framebuffer object's 16 rows
  current_window window(context, 8);
  ASSERT_TRUE(window.made_current);
  gl().BindFramebuffer(GL_FRAMEBUFFER, 0);
  gl().Viewport(0, 0, 8, 8);
  EXPECT_NEAR(feedback_y(), 2, 1e-5);  // and of the window's 8
}

// What a vertex program does not write, feedback reports from the current values. Outputs that vary, since the link
// would move constant ones into the fragment shader.
TEST_P(render_modes, feedback_reports_the_current_colour_and_texture_coordinate_that_a_program_leaves_unwritten) {
  const char* fragment = "void main() { gl_FragColor = gl_Color + gl_TexCoord[0]; }";
  const struct {
    const char* vertex;
    std::array<float, 8> reported;  // colour, then texture coordinate
  } cases[] = {
      {"void main() { gl_Position = gl_Vertex; }", {0.25f, 0.5f, 0.75f, 1, 0.125f, 0.375f, 0, 1}},
      {"void main() { gl_Position = gl_Vertex; gl_FrontColor = gl_Vertex * 0.5 + 0.5;"
       " gl_TexCoord[0] = gl_Vertex.yxwz; }",
       {0.75f, 0.5f, 0.5f, 1, 0, 0.5f, 1, 0}},
  };
  for (const auto& c : cases) {
    const GLuint program = link_program(c.vertex, fragment);
    gl().UseProgram(program);
    gl().Color4f(0.25f, 0.5f, 0.75f, 1);
    gl().TexCoord4f(0.125f, 0.375f, 0, 1);
    std::vector<GLfloat> buffer(16, -1);
    gl().FeedbackBuffer(GLsizei(buffer.size()), GL_4D_COLOR_TEXTURE, buffer.data());
    gl().RenderMode(GL_FEEDBACK);
    gl().Begin(GL_POINTS);
    gl().Vertex2f(0.5f, 0);
    gl().End();
    EXPECT_EQ(gl().RenderMode(GL_RENDER), 13) << c.vertex;
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    EXPECT_EQ(buffer[0], GLfloat(GL_POINT_TOKEN));
    const std::array<float, 4> position = {12, 8, 0.5f, 1};
    for (unsigned i = 0; i < 4; ++i) EXPECT_NEAR(buffer[1 + i], position[i], 1e-5) << c.vertex;
    for (unsigned i = 0; i < 8; ++i) EXPECT_NEAR(buffer[5 + i], c.reported[i], 1e-5) << c.vertex << " " << i;
    gl().UseProgram(0);
    gl().DeleteProgram(program);
  }
}

// A vertex program that fetches each sample of a multisample texture sees that sample, as a draw does. The samples of
// a 1 x 1 GL_R32F texture hold 0.25 * (sample + 1), written one sample at a time through the sample mask.
TEST_P(render_modes, feedback_runs_a_vertex_program_that_fetches_each_sample_of_a_multisample_texture) {
  if (GetParam() != driver_kind::lanepipe) GTEST_SKIP() << "no multisample textures";
  constexpr GLsizei samples = 4;
  GLuint texture = 0, framebuffer = 0;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D_MULTISAMPLE, texture);
  gl().TexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, samples, GL_R32F, 1, 1, GL_TRUE);
  gl().GenFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, texture, 0);
  ASSERT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  gl().Viewport(0, 0, 1, 1);
  gl().Enable(GL_SAMPLE_MASK);
  for (GLuint sample = 0; sample < GLuint(samples); ++sample) {
    gl().SampleMaski(0, 1u << sample);
    gl().Color4f(0.25f * float(sample + 1), 0, 0, 1);
    gl().Rectf(-1, -1, 1, 1);
  }
  gl().Disable(GL_SAMPLE_MASK);
  context.bind_framebuffer(16, 16);

  const GLuint program = link_program(
      "#version 150 compatibility\n"
      "uniform sampler2DMS samples; uniform int sample;\n"
      "void main() { gl_Position = vec4(texelFetch(samples, ivec2(0), sample).r - 0.5, 0, 0, 1); }",
      "#version 150 compatibility\nvoid main() { gl_FragColor = vec4(1); }");
  gl().UseProgram(program);
  for (GLint sample = 0; sample < samples; ++sample) {
    gl().Uniform1i(gl().GetUniformLocation(program, "sample"), sample);
    std::vector<GLfloat> buffer(4, -1);
    gl().FeedbackBuffer(GLsizei(buffer.size()), GL_2D, buffer.data());
    gl().RenderMode(GL_FEEDBACK);
    gl().Begin(GL_POINTS);
    gl().Vertex2f(0, 0);
    gl().End();
    ASSERT_EQ(gl().RenderMode(GL_RENDER), 3);
    EXPECT_NEAR(buffer[1], (0.25f * float(sample + 1) + 0.5f) * 8, 1e-4) << sample;
  }
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  gl().UseProgram(0);
  gl().DeleteProgram(program);
  gl().DeleteFramebuffers(1, &framebuffer);
  gl().DeleteTextures(1, &texture);
}

// Selection sees what clipping leaves of a primitive: a triangle that crosses the right plane hits with the depths
// of its part inside.
TEST_P(render_modes, selection_takes_the_depth_range_of_the_clipped_part) {
  std::vector<GLuint> buffer(8);
  gl().SelectBuffer(GLsizei(buffer.size()), buffer.data());
  gl().RenderMode(GL_SELECT);
  gl().InitNames();
  gl().PushName(3);
  gl().Begin(GL_TRIANGLES);
  gl().Vertex3f(-0.5f, -0.5f, 0);
  gl().Vertex3f(3, 0, 0.8f);
  gl().Vertex3f(-0.5f, 0.5f, 0);
  gl().End();
  EXPECT_EQ(gl().RenderMode(GL_RENDER), 1);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  // The edges meet x = 1 three sevenths of the way to the far vertex, at z 0.8 * 3 / 7.
  const auto depth = [&](unsigned i) { return double(buffer[i]) / 4294967295.0; };
  EXPECT_NEAR(depth(1), 0.5, 1e-6);
  EXPECT_NEAR(depth(2), (0.8 * 3 / 7 + 1) / 2, 1e-4);
  EXPECT_EQ(buffer[3], 3u);
}

TEST_P(render_modes, selection_hits_only_what_lies_in_the_view_volume) {
  std::vector<GLuint> buffer(16);
  gl().SelectBuffer(GLsizei(buffer.size()), buffer.data());
  gl().RenderMode(GL_SELECT);
  gl().InitNames();
  gl().PushName(7);
  triangle(-0.25f, -0.25f);
  gl().LoadName(8);
  triangle(3, 3);
  EXPECT_EQ(gl().RenderMode(GL_RENDER), 1);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(buffer[0], 1u);         // one name
  EXPECT_EQ(buffer[1], buffer[2]);  // the triangle is flat, at depth 0.5
  EXPECT_NEAR(double(buffer[1]) / 4294967295.0, 0.5, 1e-6);
  EXPECT_EQ(buffer[3], 7u);
}

// The name stack's errors arise only in GL_SELECT; a mode without its buffer is entered all the same; a hit record
// that does not fit is counted; a refused mode leaves the old one, whose results are taken all the same.
TEST_P(render_modes, names_and_modes_refuse_as_the_standard_says) {
  const auto mode = [] {
    GLint value = 0;
    gl().GetIntegerv(GL_RENDER_MODE, &value);
    return value;
  };
  gl().PopName();
  gl().LoadName(1);
  for (GLuint i = 0; i <= MAX_NAME_STACK_DEPTH; ++i) gl().PushName(i);
  gl().PassThrough(5);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);

  gl().RenderMode(GL_SELECT);
  EXPECT_EQ(context.take_error(), GL_INVALID_OPERATION);
  EXPECT_EQ(mode(), GL_SELECT);
  gl().RenderMode(GL_RENDER);

  std::vector<GLuint> names(4, 0xdead);
  gl().SelectBuffer(3, names.data());
  gl().RenderMode(GL_SELECT);
  const std::pair<GLenum, void (*)()> refused[] = {{GL_INVALID_OPERATION, [] { gl().LoadName(1); }},
                                                   {GL_STACK_UNDERFLOW, [] { gl().PopName(); }}};
  for (const auto& [error, call] : refused) {
    call();
    EXPECT_EQ(context.take_error(), error);
  }
  for (GLuint i = 0; i < MAX_NAME_STACK_DEPTH; ++i) gl().PushName(i);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  gl().PushName(MAX_NAME_STACK_DEPTH);
  EXPECT_EQ(context.take_error(), GL_STACK_OVERFLOW);
  gl().InitNames();
  gl().PushName(1);
  gl().PushName(2);
  gl().Begin(GL_POINTS);
  gl().Vertex3f(0, 0, -0.5f);  // at window depth 0.25
  gl().End();
  EXPECT_EQ(gl().RenderMode(GL_RENDER), -1);
  EXPECT_EQ(names, (std::vector<GLuint>{2, 1073741824, 1073741824, 0xdead}));

  std::vector<GLfloat> tokens(3, -1);
  gl().FeedbackBuffer(2, GL_2D, tokens.data());
  gl().RenderMode(GL_FEEDBACK);
  gl().PassThrough(5);
  EXPECT_EQ(tokens, (std::vector<GLfloat>{GL_PASS_THROUGH_TOKEN, 5, -1}));
  EXPECT_EQ(gl().RenderMode(0x1234), 0);
  EXPECT_EQ(context.take_error(), GL_INVALID_ENUM);
  EXPECT_EQ(mode(), GL_FEEDBACK);
  gl().PassThrough(6);
  EXPECT_EQ(tokens[1], 6);
  EXPECT_EQ(gl().RenderMode(GL_RENDER), 2);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(drivers, render_modes, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
