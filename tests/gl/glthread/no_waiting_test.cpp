// A frame loop of what the GL thread records, with the worker held: the application's thread never waits for it.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "blocked_worker.h"
#include "threaded_context.h"

namespace brelind {
namespace {

struct loop_fixture {
  drawing_context context{true};
  GLuint buffer = 0;

  loop_fixture() {
    const vertex triangle[] = {{-1, -1}, {1, -1}, {-1, 1}};
    gl().GenBuffers(1, &buffer);
    gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
    gl().BufferData(GL_ARRAY_BUFFER, sizeof(triangle), triangle, GL_DYNAMIC_DRAW);
    gl().EnableClientState(GL_VERTEX_ARRAY);
    gl().VertexPointer(2, GL_FLOAT, 0, nullptr);
    gl().NewList(1, GL_COMPILE);
    gl().Begin(GL_POINTS);
    gl().Vertex2f(0, 0);
    gl().End();
    gl().EndList();
  }

  // Few enough iterations that the batches they fill fit in the queue behind the held worker.
  bool runs_without_waiting(const std::function<void(int)>& iteration) {
    blocked_worker worker(context.thread());
    for (int i = 0; i < 60; ++i) iteration(i);
    const bool never_waited = worker.never_waited();
    worker.release();
    return never_waited;
  }
};

TEST(no_waiting, buffer_draws_binds_updates_and_tracked_queries) {
  loop_fixture loop;
  const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // An outline, a byte to a row and the rows 4 bytes apart, as the default unpack alignment lays them out.
  GLubyte bitmap[8 * 4] = {};
  for (int row = 0; row < 8; ++row) bitmap[row * 4] = row == 0 || row == 7 ? 0xFF : 0x81;
  EXPECT_TRUE(loop.runs_without_waiting([&](int i) {
    const vertex moved[] = {{-1, -1}, {1.0f - i / 60.0f, -1}, {-1, 1}};
    gl().BindBuffer(GL_ARRAY_BUFFER, 0);
    gl().BindBuffer(GL_ARRAY_BUFFER, loop.buffer);
    gl().BufferSubData(GL_ARRAY_BUFFER, 0, sizeof(moved), moved);
    // A range that ends at the buffer's end, as the GL thread knows it.
    gl().BufferSubData(GL_ARRAY_BUFFER, 2 * sizeof(vertex), sizeof(vertex), &moved[2]);
    gl().PushMatrix();
    gl().MultMatrixf(identity);
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    gl().PopMatrix();
    gl().CallList(1);
    gl().Bitmap(8, 8, 0, 0, 1, 0, bitmap);
    GLint value;
    gl().GetIntegerv(GL_ARRAY_BUFFER_BINDING, &value);
    gl().GetIntegerv(GL_MODELVIEW_STACK_DEPTH, &value);
    gl().GetIntegerv(GL_CURRENT_PROGRAM, &value);
  }));
}

// Recorded state changes, the enables that the copies follow among them.
TEST(no_waiting, state_changes_between_buffer_draws) {
  loop_fixture loop;
  EXPECT_TRUE(loop.runs_without_waiting([&](int i) {
    gl().Color4f(float(i) / 60, 0, 0, 1);
    gl().Enable(GL_BLEND);
    gl().Enable(GL_PRIMITIVE_RESTART);
    gl().BlendFunc(GL_ONE, GL_ONE);
    gl().LineWidth(1);
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    gl().Disable(GL_BLEND);
  }));
}

// Selecting the matrix stack and the texture units, saving them and indexed enables on the attribute stack, between
// matrix calls and draws, with the answers that follow them.
TEST(no_waiting, matrix_modes_texture_units_and_attribute_stacks) {
  loop_fixture loop;
  EXPECT_TRUE(loop.runs_without_waiting([&](int i) {
    gl().ActiveTexture(GL_TEXTURE0 + i % 4);
    gl().ClientActiveTexture(GL_TEXTURE0 + i % 2);
    gl().MatrixMode(GL_TEXTURE);
    gl().PushMatrix();
    gl().MatrixMode(GL_PROJECTION);
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    gl().MatrixMode(GL_TEXTURE);
    gl().PopMatrix();
    gl().MatrixMode(GL_MODELVIEW);
    gl().PushAttrib(GL_TEXTURE_BIT | GL_COLOR_BUFFER_BIT);
    gl().Enablei(GL_BLEND, 0);
    gl().ActiveTexture(GL_TEXTURE1);
    gl().PopAttrib();
    gl().Disablei(GL_BLEND, 1);
    GLint value;
    gl().GetIntegerv(GL_MATRIX_MODE, &value);
    gl().GetIntegerv(GL_ACTIVE_TEXTURE, &value);
    gl().GetIntegerv(GL_TEXTURE_STACK_DEPTH, &value);
    gl().GetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &value);
  }));
}

// Vertex arrays described, enabled and bound, lists called by number, and enables asked, between draws.
TEST(no_waiting, vertex_arrays_list_calls_and_enables) {
  loop_fixture loop;
  GLuint vao = 0;
  gl().GenVertexArrays(1, &vao);
  const GLubyte lists[] = {1, 1};
  EXPECT_TRUE(loop.runs_without_waiting([&](int i) {
    gl().BindVertexArray(vao);
    gl().BindBuffer(GL_ARRAY_BUFFER, loop.buffer);
    gl().VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl().EnableVertexAttribArray(1);
    gl().VertexPointer(2, GL_FLOAT, 0, nullptr);
    gl().EnableClientState(GL_VERTEX_ARRAY);
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    gl().BindVertexArray(0);
    gl().ColorPointer(4, GL_FLOAT, 0, nullptr);
    gl().DisableClientState(GL_COLOR_ARRAY);
    gl().UseProgram(0);
    gl().CallLists(2, GL_UNSIGNED_BYTE, lists);
    gl().Enable(GL_BLEND);
    EXPECT_TRUE(gl().IsEnabled(GL_BLEND));
    EXPECT_TRUE(gl().IsEnabled(GL_VERTEX_ARRAY));
    gl().Disable(GL_BLEND);
    EXPECT_FALSE(gl().IsEnabled(GL_DEBUG_OUTPUT_SYNCHRONOUS));
    EXPECT_FALSE(gl().IsEnabled(GL_COLOR_ARRAY));
  }));
}

// Uniform locations of a program whose link has been executed, among draws.
TEST(no_waiting, uniform_locations_after_the_link) {
  loop_fixture loop;
  const GLuint program = link_fragment_program("uniform vec4 tint;\nvoid main() { gl_FragColor = tint; }\n");
  glthread_finish(loop.context.context.ctx);
  GLint location = -2;
  EXPECT_TRUE(loop.runs_without_waiting([&](int) {
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    location = gl().GetUniformLocation(program, "tint");
  }));
  EXPECT_EQ(location, 0);
}

// A few vertices of a large client array, sent as recorded immediate-mode vertices.
TEST(no_waiting, sparse_draws_from_client_arrays) {
  loop_fixture loop;
  std::vector<vertex> positions(5000, {0, 0});
  positions[0] = {-1, -1};
  positions[2500] = {1, -1};
  positions[4999] = {-1, 1};
  gl().BindBuffer(GL_ARRAY_BUFFER, 0);
  gl().VertexPointer(2, GL_FLOAT, 0, positions.data());
  const GLushort indices[] = {0, 2500, 4999};
  const uint32_t uploads_before = loop.context.thread().upload_offset;
  EXPECT_TRUE(loop.runs_without_waiting([&](int) { gl().DrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, indices); }));
  EXPECT_EQ(loop.context.thread().upload_offset, uploads_before) << "the range was uploaded, not unrolled";
}

}  // namespace
}  // namespace brelind
