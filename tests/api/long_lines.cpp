// Lines that reach far beyond the view keep the part of them that lies inside it. OpenGL ES contexts leave the
// clipping of lines in x and y to the driver, desktop contexts to the draw module; both are drawn, from either end.
#include <cstdlib>
#include <string>

#include "egl_fixture.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

constexpr int SIZE = 16;

// Draws lines from x = -0.5 in clip space to far beyond the right edge, from either end and wide or not, and checks
// the row.
void draw_long_lines(bool es) {
  // Positions this far beyond the view need highp: mediump may hold no more than 2^14.
  const std::string version = es ? "#version 100\n" : "#version 110\n";
  const std::string precision = es ? "precision highp float;\n" : "";
  const std::string colour_precision = es ? "precision mediump float;\n" : "";
  const GLuint program = build_program(
      {{GL_VERTEX_SHADER,
        version + precision + "attribute vec2 position;\nvoid main() { gl_Position = vec4(position, 0, 1); }\n"},
       {GL_FRAGMENT_SHADER, version + colour_precision + "void main() { gl_FragColor = vec4(1, 0, 0, 1); }\n"}});
  glUseProgram(program);
  const GLuint position = GLuint(glGetAttribLocation(program, "position"));
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glVertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(position);
  for (const float width : {1.0f, 3.0f})
    for (const float far : {10.0f, 1e5f, 1e7f, 1e9f})
      for (const bool far_first : {false, true}) {
        SCOPED_TRACE(testing::Message() << "width " << width << ", " << far << (far_first ? ", far end first" : ""));
        glLineWidth(width);
        const float near_end[2] = {-0.5f, 0.01f}, far_end[2] = {far, 0.01f};
        const float* const ends[2] = {far_first ? far_end : near_end, far_first ? near_end : far_end};
        const float line[2][2] = {{ends[0][0], ends[0][1]}, {ends[1][0], ends[1][1]}};
        glBufferData(GL_ARRAY_BUFFER, sizeof line, line, GL_STREAM_DRAW);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_LINES, 0, 2);
        rgba8 row[SIZE];
        glReadPixels(0, SIZE / 2, SIZE, 1, GL_RGBA, GL_UNSIGNED_BYTE, row);
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        // The line starts at x = 4; which of the pixels at its ends are drawn depends on their diamonds and on the
        // width of the line.
        for (int x = 0; x < SIZE; ++x) {
          const bool is_end = std::abs(x - SIZE / 4) <= 1 || x == SIZE - 1;
          if (!is_end) EXPECT_EQ(row[x], x < SIZE / 4 ? (rgba8{0, 0, 255, 255}) : (rgba8{255, 0, 0, 255})) << x;
        }
      }
  glDeleteBuffers(1, &buffer);
  glDeleteProgram(program);
}

class long_lines : public each_driver {};

TEST_P(long_lines, keep_their_visible_part_however_far_they_reach) {
  for (const auto api : {context_api::desktop, context_api::es3}) {
    const bool es = api == context_api::es3;
    SCOPED_TRACE(es ? "OpenGL ES" : "OpenGL");
    ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(SIZE, api));
    draw_long_lines(es);
    release_pbuffer_context();
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, long_lines, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
