// Switching the GL thread off and on, and destroying it with work queued; and the faults of the tracked state that
// would let a recorded draw read stale client memory.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "gl/glthread/frontend.h"
#include "gl/glthread/lifecycle.h"
#include "gl/records/context/shared_state.h"
#include "threaded_context.h"
#include "util/os/os_time.h"

namespace brelind {
namespace {

std::vector<vertex> quad_corner(float size) { return {{-1, -1}, {size, -1}, {-1, size}}; }

void scribble(std::vector<vertex>& vertices) {
  std::memset(static_cast<void*>(vertices.data()), 0x7F, vertices.size() * sizeof(vertex));
}

TEST(lifecycle, calls_made_while_switched_off_are_taken_up_when_it_returns) {
  expect_same_as_direct([](drawing_context& context) {
    std::vector<vertex> first = quad_corner(0), second = quad_corner(1);
    gl().EnableClientState(GL_VERTEX_ARRAY);
    gl().VertexPointer(2, GL_FLOAT, 0, first.data());
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    gl_context& ctx = context.context.ctx;
    if (ctx.glthread) glthread_switch_to_direct_table(ctx);
    gl().VertexPointer(2, GL_FLOAT, 0, second.data());
    if (ctx.glthread) glthread_switch_to_marshal_table(ctx);
    gl().Color4f(0, 1, 0, 1);
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
    scribble(first);
    scribble(second);
  });
}

// The enables that glIsEnabled answers from the copies, changed while the thread was off and by a call executed
// directly, a list compiled and executed at once.
TEST(lifecycle, enables_changed_behind_the_copies_are_answered_as_they_are) {
  constexpr GLenum caps[] = {GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE, GL_LIGHTING, GL_POLYGON_STIPPLE};
  std::vector<GLboolean> expected;
  for (const bool threaded : {false, true}) {
    drawing_context context(threaded);
    gl_context& ctx = context.context.ctx;
    if (threaded) glthread_switch_to_direct_table(ctx);
    gl().Enable(GL_CULL_FACE);
    gl().Enable(GL_LIGHTING);
    if (threaded) glthread_switch_to_marshal_table(ctx);
    gl().NewList(1, GL_COMPILE_AND_EXECUTE);
    gl().Enable(GL_DEPTH_TEST);
    gl().Enable(GL_POLYGON_STIPPLE);
    gl().EndList();
    std::vector<GLboolean> answers;
    for (const GLenum cap : caps) answers.push_back(gl().IsEnabled(cap));
    EXPECT_EQ(gl().GetError(), GLenum(GL_NO_ERROR));
    if (!threaded) expected = answers;
    EXPECT_EQ(answers, expected) << (threaded ? "threaded" : "direct");
  }
  EXPECT_EQ(expected, (std::vector<GLboolean>{GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE}));
}

TEST(lifecycle, destruction_executes_the_queued_work_first) {
  drawing_context context(true);
  std::vector<vertex> corner = quad_corner(1);
  gl().EnableClientState(GL_VERTEX_ARRAY);
  gl().VertexPointer(2, GL_FLOAT, 0, corner.data());
  for (int i = 0; i < 2000; ++i) gl().DrawArrays(GL_TRIANGLES, 0, 3);
  glthread_destroy(context.context.ctx);
  EXPECT_EQ(context.context.ctx.glthread.get(), nullptr);
  EXPECT_EQ(context.pixels().front(), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

// A program that still calls GL while the process exits, from a static destructor say: every queue has stopped by
// then and dropped the batches it held, and takes no more. A modelview matrix built from translations and mirrors
// tells whether every call executed, and in order.
namespace calling_at_exit {

// Each call takes two slots: these fill four batches and some, fewer than wait in the queue, and then two more.
constexpr int calls_before_exit = int(glthread_batch_slots) * 2;
constexpr int calls_at_exit = int(glthread_batch_slots);
constexpr int mirror_period = 3;
std::atomic<bool> worker_held = true;

void call(int first, int count) {
  for (int i = first; i < first + count; ++i) i % mirror_period ? gl().Translatef(1, 0, 0) : gl().Scalef(-1, 1, 1);
}

// The x translation that the first `count` calls leave.
float expected_translation(int count) {
  float translation = 0, direction = 1;
  for (int i = 0; i < count; ++i) i % mirror_period ? translation += direction : direction = -direction;
  return translation;
}

constexpr unsigned translation_x = 12;  // of the column-major matrix

void call_and_check() {
  call(calls_before_exit, calls_at_exit);
  GLfloat matrix[16];
  gl().GetFloatv(GL_MODELVIEW_MATRIX, matrix);
  const bool as_called = matrix[translation_x] == expected_translation(calls_before_exit + calls_at_exit);
  std::fprintf(stderr, "translation %s\n", as_called ? "as called" : "wrong");
  std::_Exit(as_called ? 0 : 1);
}

}  // namespace calling_at_exit

TEST(lifecycle, calls_made_while_the_process_exits_execute_in_order) {
  // A fresh process, so that the check below is registered before the first queue registers its stop.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(calling_at_exit::call_and_check);
        auto* context = new drawing_context(true);  // lives on into the exit
        gl().MatrixMode(GL_MODELVIEW);
        gl().LoadIdentity();
        // The worker is held, so that the batches below are still queued when the queue stops. It is let go just
        // before, by a handler that runs ahead of the stop.
        static queue_fence held;
        context->thread().ring.queue.add_job(nullptr, &held, [](void*, void*, int) {
          while (calling_at_exit::worker_held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        calling_at_exit::call(0, calling_at_exit::calls_before_exit);
        gl().Flush();
        std::atexit([] { calling_at_exit::worker_held.store(false); });
        std::exit(2);
      },
      testing::ExitedWithCode(0), "translation as called\n");
}

// Every 64th batch decides whether its context may hold the share group's buffer and texture locks for whole
// batches: only once it has been the only one deciding for longer than the interval, which doubles, up to 32 s, on
// each switch after it had run out, and falls back to 1 s after a pause of two minutes.
TEST(lifecycle, the_shared_locks_are_held_by_a_context_that_has_had_them_to_itself) {
  constexpr int64_t second = 1'000'000'000;
  struct lock_case {
    const char* what;
    bool other_context_decided_last;
    int64_t last_switch_ago, interval;
    bool held;
    int64_t interval_after;
  };
  const lock_case cases[] = {
      {"alone for longer than the interval", false, 2 * second, second, true, second},
      {"alone for less than the interval", false, second / 2, second, false, second},
      {"after another, once the interval ran out", true, 3 * second, 2 * second, false, 4 * second},
      {"after another, within the interval", true, second / 2, 2 * second, false, 2 * second},
      {"after another, at the longest interval", true, 40 * second, 32 * second, false, 32 * second},
      {"after another, more than two minutes on", true, 121 * second, 16 * second, false, second},
  };
  for (const lock_case& c : cases) {
    drawing_context context(true);
    gl_context& ctx = context.context.ctx;
    glthread_state& gt = context.thread();
    gl().Finish();
    shared_state& shared = *ctx.shared;
    static const int another = 0;  // stands for another context of the share group
    shared.last_context = c.other_context_decided_last ? reinterpret_cast<const gl_context*>(&another) : &ctx;
    shared.last_switch_time = os_time_get_nano() - c.last_switch_ago;
    shared.lock_switch_interval = c.interval;
    gt.lock_check_counter = 0;  // the next batch decides
    gl().Color4f(1, 1, 1, 1);
    gl().Finish();
    EXPECT_EQ(gt.hold_shared_locks, c.held) << c.what;
    EXPECT_EQ(shared.lock_switch_interval, c.interval_after) << c.what;
    EXPECT_EQ(shared.last_context, &ctx) << c.what;
  }
}

TEST(lifecycle, pop_client_attrib_restores_the_unpack_state_that_decides_what_a_pointer_is) {
  expect_same_as_direct([](drawing_context&) {
    GLuint buffer;
    gl().GenBuffers(1, &buffer);
    gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    gl().PushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    gl().PopClientAttrib();
    GLint bound = -1;
    gl().GetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), buffer);
    gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  });
}

TEST(lifecycle, buffers_bound_over_client_arrays_are_drawn_from) {
  expect_same_as_direct([](drawing_context&) {
    std::vector<vertex> client = quad_corner(0);
    const std::vector<vertex> stored = quad_corner(1);
    GLuint vao, buffer;
    gl().GenVertexArrays(1, &vao);
    gl().BindVertexArray(vao);
    gl().VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, client.data());
    gl().EnableVertexAttribArray(0);
    gl().GenBuffers(1, &buffer);
    gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
    gl().BufferData(GL_ARRAY_BUFFER, GLsizeiptr(stored.size() * sizeof(vertex)), stored.data(), GL_STATIC_DRAW);
    const GLintptr offset = 0;
    const GLsizei stride = sizeof(vertex);
    gl().BindVertexBuffers(0, 1, &buffer, &offset, &stride);
    scribble(client);
    client = {};
    gl().DrawArrays(GL_TRIANGLES, 0, 3);
  });
}

TEST(lifecycle, indices_that_are_all_restart_indices_upload_no_vertices) {
  expect_same_as_direct([](drawing_context&) {
    std::vector<vertex> corner = quad_corner(1);
    const GLuint indices[] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    gl().EnableClientState(GL_VERTEX_ARRAY);
    gl().VertexPointer(2, GL_FLOAT, 0, corner.data());
    gl().Enable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
    gl().DrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, indices);
    gl().Disable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  });
}

TEST(lifecycle, a_null_index_pointer_without_an_element_buffer_is_left_to_the_executing_side) {
  expect_same_as_direct([](drawing_context&) {
    std::vector<vertex> corner = quad_corner(1);
    gl().EnableClientState(GL_VERTEX_ARRAY);
    gl().VertexPointer(2, GL_FLOAT, 0, corner.data());
    gl().DrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
    const GLsizei counts[] = {3};
    const void* indices[] = {nullptr};
    gl().MultiDrawElements(GL_TRIANGLES, counts, GL_UNSIGNED_SHORT, indices, 1);
  });
}

TEST(lifecycle, indirect_draws_from_client_memory_read_it_before_returning) {
  expect_same_as_direct([](drawing_context&) {
    std::vector<vertex> corner = quad_corner(1);
    struct {
      GLuint count, instances, first, base_instance;
    } command{3, 1, 0, 0};
    gl().EnableClientState(GL_VERTEX_ARRAY);
    gl().VertexPointer(2, GL_FLOAT, 0, corner.data());
    gl().DrawArraysIndirect(GL_TRIANGLES, &command);
    std::memset(&command, 0xFF, sizeof(command));
    scribble(corner);
  });
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Turning the thread off executes what it has queued first and installs the direct table; when it is off already,
// nothing changes.
TEST(lifecycle, disabling_executes_the_queue_and_is_idempotent) {
  drawing_context context(true);
  gl_context& ctx = context.context.ctx;
  ASSERT_TRUE(glthread_is_enabled(ctx));
  std::vector<vertex> corner = quad_corner(1);
  gl().EnableClientState(GL_VERTEX_ARRAY);
  gl().VertexPointer(2, GL_FLOAT, 0, corner.data());
  gl().DrawArrays(GL_TRIANGLES, 0, 3);
  EXPECT_TRUE(glthread_disable_if_enabled(ctx));
  EXPECT_FALSE(glthread_is_enabled(ctx));
  EXPECT_EQ(current_dispatch().DrawArrays, ctx.dispatch.current->DrawArrays);
  scribble(corner);  // the draw has executed, so its vertices are no longer read
  EXPECT_FALSE(glthread_disable_if_enabled(ctx));
  EXPECT_FALSE(glthread_is_enabled(ctx));
  EXPECT_EQ(context.pixels().front(), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

TEST(lifecycle, synchronous_debug_output_switches_the_thread_off_while_it_lasts) {
  drawing_context context(true);
  ASSERT_TRUE(glthread_is_enabled(context.context.ctx));
  gl().Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  EXPECT_FALSE(glthread_is_enabled(context.context.ctx));
  EXPECT_EQ(current_dispatch().DrawArrays, context.context.ctx.dispatch.current->DrawArrays);
  // Asynchronous again: the thread returns when the frontend next waits for it, at a swap or a flush.
  gl().Disable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  st_glthread_finish(*context.context.ctx.st);
  EXPECT_TRUE(glthread_is_enabled(context.context.ctx));
  EXPECT_NE(current_dispatch().DrawArrays, context.context.ctx.dispatch.current->DrawArrays);

  // A thread that was already off for another reason is not started by the end of synchronous output.
  glthread_switch_to_direct_table(context.context.ctx);
  gl().Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  gl().Disable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  st_glthread_finish(*context.context.ctx.st);
  EXPECT_FALSE(glthread_is_enabled(context.context.ctx));
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// A recorded draw points the executing side's binding at an upload buffer; the application's array stays its own.
TEST(lifecycle, client_arrays_stay_the_applications_after_a_recorded_draw) {
  for (const bool switch_off : {false, true}) {
    SCOPED_TRACE(switch_off);
    expect_same_as_direct([&](drawing_context& context) {
      std::vector<vertex> corner = quad_corner(0);
      gl().EnableClientState(GL_VERTEX_ARRAY);
      gl().VertexPointer(2, GL_FLOAT, 0, corner.data());
      gl().DrawArrays(GL_TRIANGLES, 0, 3);
      // Executed directly, after which the copies are taken from the executing side.
      gl().EnableClientState(GL_VERTEX_ARRAY);
      gl_context& ctx = context.context.ctx;
      if (switch_off && ctx.glthread) glthread_switch_to_direct_table(ctx);
      const std::vector<vertex> larger = quad_corner(1);
      std::copy(larger.begin(), larger.end(), corner.begin());  // in place: the pointer stays the array's
      gl().Color4f(0, 1, 0, 1);
      gl().DrawArrays(GL_TRIANGLES, 0, 3);
      scribble(corner);
    });
  }
}

// An index far beyond the others makes the draw one of immediate-mode vertices, read from the client arrays; an
// enabled array whose pointer is null is no client memory to read.
TEST(lifecycle, sparse_indexed_draws_with_a_null_client_array) {
  expect_same_as_direct([](drawing_context&) {
    std::vector<vertex> positions(4000, {0, 0});
    positions[0] = {-1, -1};
    positions[1000] = {1, -1};
    positions[3999] = {-1, 1};
    gl().EnableClientState(GL_COLOR_ARRAY);
    gl().ColorPointer(4, GL_FLOAT, 0, nullptr);
    gl().EnableClientState(GL_VERTEX_ARRAY);
    gl().VertexPointer(2, GL_FLOAT, 0, positions.data());
    const GLushort indices[] = {0, 1000, 3999};
    gl().DrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, indices);
    scribble(positions);
  });
}

}  // namespace
}  // namespace brelind
