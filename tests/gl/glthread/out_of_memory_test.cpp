// Memory that runs out on the application's thread while the GL thread records its calls: no exception may leave a
// call, which is GL_OUT_OF_MEMORY in the order of the calls, and the calls after it go on as usual.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include "support/allocation/allocation_watch.h"
#include "support/main/fresh_process.h"
#include "threaded_context.h"

namespace brelind {
namespace {

constexpr GLchar fragment_source[] = "uniform vec4 tint; void main() { gl_FragColor = tint; }";

// Calls of every kind that the recording side handles itself: objects it keeps names of, client arrays it uploads,
// lists it walks, uniforms it answers queries of, attribute and matrix stacks; generated records with payloads,
// with tracking, with local answers and executed directly; and the calls that simply wait for the worker.
void record_calls_of_every_kind(const std::vector<vertex>& corners, GLuint program) {
  GLuint buffers[2] = {};
  gl().GenBuffers(2, buffers);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  gl().BufferData(GL_ARRAY_BUFFER, GLsizeiptr(corners.size() * sizeof(vertex)), corners.data(), GL_STATIC_DRAW);
  gl().BindBuffer(GL_ARRAY_BUFFER, 0);
  GLuint array = 0;
  gl().GenVertexArrays(1, &array);
  gl().PushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  gl().EnableClientState(GL_VERTEX_ARRAY);
  gl().VertexPointer(2, GL_FLOAT, 0, corners.data());
  gl().DrawArrays(GL_TRIANGLES, 0, GLsizei(corners.size()));
  const GLushort indices[] = {0, 1, 2};
  const GLsizei counts[] = {3, 3};
  const void* const index_lists[] = {indices, indices};
  gl().MultiDrawElements(GL_TRIANGLES, counts, GL_UNSIGNED_SHORT, index_lists, 2);
  const GLuint indirect[] = {3, 1, 0, 0};
  gl().DrawArraysIndirect(GL_TRIANGLES, indirect);
  gl().InterleavedArrays(GL_V2F, 0, corners.data());
  gl().DrawArrays(GL_TRIANGLES, 0, GLsizei(corners.size()));
  const GLuint list = gl().GenLists(1);
  gl().NewList(list, GL_COMPILE);
  gl().DrawArrays(GL_TRIANGLES, 0, GLsizei(corners.size()));
  gl().EndList();
  gl().CallList(list);
  gl().ListBase(list);
  const GLubyte list_offsets[] = {0, 0};
  gl().CallLists(2, GL_UNSIGNED_BYTE, list_offsets);
  gl().PopClientAttrib();
  gl().UseProgram(program);
  gl().GetUniformLocation(program, "missing");
  GLchar name[16];
  GLsizei length = 0;
  GLint size = 0;
  GLenum type = 0;
  gl().GetActiveUniform(program, 0, sizeof name, &length, &size, &type, name);
  gl().PushMatrix();
  gl().Translatef(0.25f, 0, 0);
  constexpr GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  gl().MultMatrixf(identity);
  gl().MatrixPushEXT(GL_MODELVIEW);
  gl().MatrixPopEXT(GL_MODELVIEW);
  gl().PopMatrix();
  constexpr GLfloat ambient[] = {0.5f, 0.5f, 0.5f, 1};
  gl().Lightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  gl().Enable(GL_BLEND);
  gl().IsEnabled(GL_BLEND);
  gl().Disable(GL_BLEND);
  GLint bound = 0;
  gl().GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
  // A framebuffer bind that may be refused: the query after it waits and copies the bound array object anew.
  gl().BindFramebuffer(GL_FRAMEBUFFER, GLuint(bound));
  gl().BindVertexArray(array);
  gl().GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
  gl().BindVertexArray(0);
  gl().Begin(GL_TRIANGLES);
  for (const vertex& corner : corners) gl().Vertex2f(corner.x, corner.y);
  gl().End();
  const GLubyte bits[] = {0xFF};
  gl().Bitmap(8, 1, 0, 0, 0, 0, bits);
  const GLubyte pixel[] = {0, 0, 255, 255};
  gl().DrawPixels(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  gl().GetString(GL_VENDOR);
  gl().UseProgram(0);
  gl().DeleteLists(list, 1);
  gl().DeleteVertexArrays(1, &array);
  gl().DeleteBuffers(2, buffers);
}

TEST(out_of_memory, no_failed_allocation_of_the_application_thread_leaves_a_recorded_call) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations cannot be made to fail";
  const std::vector<vertex> corners = {{-1, -1}, {1, -1}, {-1, 1}};
  // Each count through the first calls, then ever fewer, to past what the calls allocate.
  constexpr size_t each_count_below = 64, past_the_calls = 1500;
  bool any_reported = false;
  for (size_t allowed = 0; allowed < past_the_calls;
       allowed = allowed < each_count_below ? allowed + 1 : allowed * 5 / 4) {
    SCOPED_TRACE(testing::Message() << allowed << " allocations before the failures");
    drawing_context context(true);
    // Compiled beforehand: the compiler's own allocations would take every try.
    const GLuint program = link_fragment_program(fragment_source);
    gl().Finish();
    bool escaped = false;
    {
      const scoped_failing_allocations failing(allowed);
      try {
        record_calls_of_every_kind(corners, program);
      } catch (const std::exception&) {
        escaped = true;
      }
    }
    EXPECT_FALSE(escaped);
    std::vector<GLenum> errors;
    for (GLenum error; (error = gl().GetError()) != GL_NO_ERROR;) errors.push_back(error);
    for (const GLenum error : errors) EXPECT_EQ(error, GLenum(GL_OUT_OF_MEMORY));
    any_reported |= !errors.empty();
    // What follows is drawn as usual.
    gl().ClearColor(0, 1, 0, 1);
    gl().Clear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(context.pixels()[0], (std::array<uint8_t, 4>{0, 255, 0, 255}));
    if (escaped) break;
  }
  EXPECT_TRUE(any_reported);
}

// The worker's side: its allocations fail from some count on while it executes the recorded calls. Every failure is
// the GL_OUT_OF_MEMORY of a call, and none may leave the worker's thread, which would end the process.
TEST(out_of_memory, no_failed_allocation_of_the_worker_leaves_its_thread) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations cannot be made to fail";
  expect_in_fresh_process({}, [] {
    const std::vector<vertex> corners = {{-1, -1}, {1, -1}, {-1, 1}};
    // Set and dropped on the worker by jobs of its own queue, between its batches.
    struct worker_failures {
      size_t allowed;
      std::optional<scoped_failing_allocations> failing;
    };
    constexpr size_t each_count_below = 64, past_the_calls = 4000;
    bool any_reported = false;
    for (size_t allowed = 0; allowed < past_the_calls;
         allowed = allowed < each_count_below ? allowed + 1 : allowed * 5 / 4) {
      drawing_context context(true);
      const GLuint program = link_fragment_program(fragment_source);
      gl().Finish();
      work_queue& worker = context.thread().ring.queue;
      worker_failures failures{allowed, std::nullopt};
      worker.add_job(&failures, nullptr, [](void* job, void*, int) {
        auto& state = *static_cast<worker_failures*>(job);
        state.failing.emplace(state.allowed);
      });
      record_calls_of_every_kind(corners, program);
      gl().Finish();
      worker.add_job(&failures, nullptr,
                     [](void* job, void*, int) { static_cast<worker_failures*>(job)->failing.reset(); });
      worker.finish();
      for (GLenum error; (error = gl().GetError()) != GL_NO_ERROR;) {
        if (error != GL_OUT_OF_MEMORY) {
          std::fprintf(stderr, "with %zu allocations of the worker: error 0x%x\n", allowed, error);
          return false;
        }
        any_reported = true;
      }
    }
    return any_reported;
  });
}

// An array object made while the calls were executed directly has no copy yet. Without memory for one, the GL thread
// stays off, as the calls could not be recorded safely, and the calls go on directly until it can start again.
TEST(out_of_memory, an_object_that_cannot_be_copied_leaves_the_calls_direct) {
  if (!allocations_are_watched) GTEST_SKIP() << "allocations cannot be made to fail";
  drawing_context context(true);
  gl_context& ctx = context.context.ctx;
  glthread_switch_to_direct_table(ctx);
  GLuint array = 0;
  gl().GenVertexArrays(1, &array);
  gl().BindVertexArray(array);
  bool escaped = false;
  {
    const scoped_failing_allocations failing;
    try {
      glthread_switch_to_marshal_table(ctx);
    } catch (const std::exception&) {
      escaped = true;
    }
  }
  ASSERT_FALSE(escaped);
  EXPECT_FALSE(glthread_is_enabled(ctx));
  gl().ClearColor(0, 1, 0, 1);
  gl().Clear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(context.pixels()[0], (std::array<uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(gl().GetError(), GLenum(GL_NO_ERROR));

  glthread_switch_to_marshal_table(ctx);
  EXPECT_TRUE(glthread_is_enabled(ctx));
  EXPECT_EQ(context.thread().current_vao->name, array);
}

}  // namespace
}  // namespace brelind
