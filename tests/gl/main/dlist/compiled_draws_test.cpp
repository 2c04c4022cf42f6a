// Multi-draws of elements compiled into a list: each draw is compiled as a glDrawElements of its own, which makes its
// own checks.

#include <gtest/gtest.h>

#include "recording_table.h"

namespace brelind {
namespace {

// The fixture holds three points and a bound element buffer of the three bytes 2, 1 and 0, so the
// pointers given to the draws are byte offsets into that buffer.
struct compiled_multi_draws : testing::Test {
  compiled_multi_draws() {
    c.ctx.draw.hook = note_draw;
    noted.clear();
    gl().VertexPointer(2, GL_FLOAT, 0, positions);
    gl().EnableClientState(GL_VERTEX_ARRAY);
    const GLubyte indices[] = {2, 1, 0};
    GLuint buffer = 0;
    gl().GenBuffers(1, &buffer);
    gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
    gl().BufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
  }

  // The list is only compiled, then called once. The flush brings out draws that are still
  // waiting, and the exchange leaves the notes empty for the next call.
  std::vector<noted_call> replayed(const auto& commands) {
    gl().NewList(1, GL_COMPILE);
    commands();
    gl().EndList();
    gl().CallList(1);
    gl().Flush();
    return std::exchange(noted, {});
  }

  static noted_call points(std::vector<double> positions) {
    std::vector<double> values{GL_POINTS, double(positions.size() / 2)};
    values.insert(values.end(), positions.begin(), positions.end());
    return {"draw", values};
  }

  // Declared before the context, and so destroyed after it, because the context keeps a pointer to
  // this array.
  const GLfloat positions[6] = {0, 0, 1, 1, 2, 2};
  test_context c;
};

TEST_F(compiled_multi_draws, draw_what_each_draw_reads) {
  // The first draw reads indices 2 and 1. The second starts at byte 2, reads index 0 and adds its
  // base 1, which gives point 1 again.
  const GLsizei counts[] = {2, 1};
  const void* offsets[] = {nullptr, reinterpret_cast<const void*>(2)};
  const GLint base_vertices[] = {0, 1};
  EXPECT_EQ(replayed([&] {
              gl().MultiDrawElementsBaseVertex(GL_POINTS, counts, GL_UNSIGNED_BYTE, offsets, 2, base_vertices);
            }),
            std::vector{points({2, 2, 1, 1, 1, 1})});
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

TEST_F(compiled_multi_draws, leave_out_only_a_draw_that_reads_outside_the_element_buffer) {
  // The second draw would read bytes 2 and 3 of a buffer of three bytes, so it is dropped whole,
  // with an error.
  const GLsizei counts[] = {3, 2};
  const void* offsets[] = {nullptr, reinterpret_cast<const void*>(2)};
  EXPECT_EQ(replayed([&] { gl().MultiDrawElements(GL_POINTS, counts, GL_UNSIGNED_BYTE, offsets, 2); }),
            std::vector{points({2, 2, 1, 1, 0, 0})});
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_EQ(
      replayed([&] { gl().MultiDrawElementsBaseVertex(GL_POINTS, counts, GL_UNSIGNED_BYTE, offsets, 2, nullptr); }),
      std::vector{points({2, 2, 1, 1, 0, 0})});
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
}

}  // namespace
}  // namespace brelind
