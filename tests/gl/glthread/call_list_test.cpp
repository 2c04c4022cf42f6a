// glCallList through the GL thread: consecutive calls share one record, and the application thread's walk of the
// list lets the copies follow what the worker will do, before it has done it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "blocked_worker.h"
#include "gl/glthread/matrix_stacks.h"
#include "gl/glthread/record.h"
#include "gl/main/dlist/display_list.h"
#include "gl/records/context/shared_state.h"
#include "threaded_context.h"

namespace brelind {
namespace {

// Lists 1 to 3 draw a corner each in one colour channel, additively, so that the pixels show which ran and how often.
void make_corner_lists() {
  static const vertex corners[3][3] = {
      {{-1, -1}, {0, -1}, {-1, 0}}, {{0, 0}, {1, 0}, {0, 1}}, {{-1, 0}, {0, 0}, {-1, 1}}};
  gl().Enable(GL_BLEND);
  gl().BlendFunc(GL_ONE, GL_ONE);
  for (GLuint list = 1; list <= 3; ++list) {
    gl().NewList(list, GL_COMPILE);
    gl().Color4f(list == 1 ? 0.25f : 0, list == 2 ? 0.25f : 0, list == 3 ? 0.25f : 0, 1);
    gl().Begin(GL_TRIANGLES);
    for (const vertex& v : corners[list - 1]) gl().Vertex2f(v.x, v.y);
    gl().End();
    gl().EndList();
  }
}

TEST(call_lists, consecutive_calls_share_one_record_and_ignore_the_list_base) {
  expect_same_as_direct([](drawing_context& context) {
    make_corner_lists();
    gl().ListBase(100);
    if (context.context.ctx.glthread) glthread_finish(context.context.ctx);
    gl().CallList(1);
    gl().CallList(2);
    gl().CallList(3);
    gl().CallList(1);
    gl().CallList(0);  // refused by the executing side, in order
    if (glthread_state* gt = context.context.ctx.glthread.get()) {
      ASSERT_EQ(gt->used, 4u);  // five names: the count and the first slot, then two to a slot
      const auto* record = reinterpret_cast<const uint16_t*>(gt->current_batch->slots);
      EXPECT_EQ(record[0], uint16_t(glthread_command_id::CallList));
      EXPECT_EQ(record[1], 4);
      EXPECT_EQ(reinterpret_cast<const uint32_t*>(record)[1], 5u);
    }
  });
}

TEST(call_lists, the_copies_follow_a_list_before_the_worker_has_run_it) {
  drawing_context context(true);
  gl().NewList(1, GL_COMPILE);
  gl().MatrixMode(GL_PROJECTION);
  gl().PushMatrix();
  gl().ActiveTexture(GL_TEXTURE3);
  gl().Enable(GL_PRIMITIVE_RESTART);
  gl().EndList();
  gl().NewList(2, GL_COMPILE);
  gl().Begin(GL_POINTS);
  gl().Vertex2f(0, 0);
  gl().End();
  gl().EndList();
  glthread_state& gt = context.thread();
  {
    blocked_worker worker(gt);
    gl().CallList(2);
    EXPECT_EQ(gt.uncertain, 0) << "a list that only draws leaves the copies sure";
    gl().CallList(1);
    EXPECT_TRUE(worker.never_waited());
    EXPECT_EQ(gt.matrix_mode, GL_PROJECTION);
    EXPECT_EQ(gt.matrix_stack_depth[glthread_projection_stack], 1);
    EXPECT_EQ(gt.active_texture, 3u);
    EXPECT_TRUE(gt.primitive_restart);
  }
  // What the copies are unsure of is asked of the executing side.
  GLint mode = 0, depth = 0;
  gl().GetIntegerv(GL_MATRIX_MODE, &mode);
  gl().GetIntegerv(GL_PROJECTION_STACK_DEPTH, &depth);
  EXPECT_EQ(mode, GL_PROJECTION);
  EXPECT_EQ(depth, 2);
  EXPECT_EQ(gt.uncertain, 0);
}

// A list whose nodes change nothing that the copies follow is walked once; one that calls another is walked each time,
// as the called name may come to hold another list.
TEST(call_lists, a_list_that_changes_nothing_followed_is_walked_once) {
  drawing_context context(true);
  const auto compile_points = [](GLuint name) {
    gl().NewList(name, GL_COMPILE);
    gl().Begin(GL_POINTS);
    gl().Vertex2f(0, 0);
    gl().End();
    gl().EndList();
  };
  compile_points(2);
  gl().NewList(3, GL_COMPILE);
  gl().CallList(2);
  gl().EndList();
  gl().CallList(3);
  glthread_state& gt = context.thread();
  glthread_finish(context.context.ctx);
  const auto ignored = [&](GLuint name) {
    return context.context.ctx.shared->display_lists.lookup(name)->glthread_ignores;
  };
  EXPECT_TRUE(ignored(2));
  EXPECT_FALSE(ignored(3));
  gl().NewList(2, GL_COMPILE);
  gl().MatrixMode(GL_PROJECTION);
  gl().EndList();
  gl().CallList(3);
  EXPECT_EQ(gt.matrix_mode, GL_PROJECTION);
  glthread_finish(context.context.ctx);
  EXPECT_FALSE(ignored(2));
}

TEST(call_lists, a_list_that_enables_restart_changes_what_client_indices_upload) {
  expect_same_as_direct([](drawing_context&) {
    std::vector<vertex> vertices = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}, {5, 5}};
    const GLushort indices[] = {0, 1, 2, 0xFFFF, 1, 3, 2};
    gl().EnableClientState(GL_VERTEX_ARRAY);
    gl().VertexPointer(2, GL_FLOAT, 0, vertices.data());
    gl().PrimitiveRestartIndex(0xFFFF);
    gl().NewList(1, GL_COMPILE);
    gl().Enable(GL_PRIMITIVE_RESTART);
    gl().EndList();
    gl().CallList(1);
    gl().DrawElements(GL_TRIANGLE_STRIP, 7, GL_UNSIGNED_SHORT, indices);
    vertices.assign(vertices.size(), {9, 9});
  });
}

// Until a list of the share group holds a command that the copies follow, calls do not look lists up: the
// application's thread then never waits for the display-list lock, which another context holds while it replays.
TEST(call_lists, lists_are_not_looked_up_until_one_changes_what_the_copies_follow) {
  drawing_context context(true);
  gl().NewList(2, GL_COMPILE);
  gl().Begin(GL_POINTS);
  gl().Vertex2f(0, 0);
  gl().End();
  gl().EndList();
  glthread_finish(context.context.ctx);
  shared_state& shared = *context.context.ctx.shared;
  EXPECT_FALSE(shared.lists_affect_glthread);
  std::atomic<bool> held = false, called = false;
  std::thread replay([&] {
    std::unique_lock lock(shared.display_lists);
    held = true;
    for (int waited = 0; !called && waited < 2000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  gl().CallList(2);
  const GLubyte names[] = {2, 2};
  gl().CallLists(2, GL_UNSIGNED_BYTE, names);
  const auto waited = std::chrono::steady_clock::now() - start;
  called = true;
  replay.join();
  EXPECT_LT(waited, std::chrono::milliseconds(500));

  // Each command that the walk follows marks the group, in a list of its own.
  const std::vector<std::function<void()>> followed = {
      [] { gl().CallList(2); },
      [] {
        const GLubyte name = 2;
        gl().CallLists(1, GL_UNSIGNED_BYTE, &name);
      },
      [] { gl().Enable(GL_BLEND); },
      [] { gl().Disable(GL_BLEND); },
      [] { gl().ListBase(0); },
      [] { gl().MatrixMode(GL_MODELVIEW); },
      [] { gl().ActiveTexture(GL_TEXTURE0); },
      [] { gl().PushAttrib(GL_ENABLE_BIT); },
      [] { gl().PopAttrib(); },
      [] { gl().PushMatrix(); },
      [] { gl().PopMatrix(); },
      [] { gl().MatrixPushEXT(GL_MODELVIEW); },
      [] { gl().MatrixPopEXT(GL_MODELVIEW); },
      [] { gl().UseProgram(0); },
  };
  ASSERT_EQ(followed.size(), glthread_followed_opcodes.size());
  for (size_t i = 0; i < followed.size(); ++i) {
    SCOPED_TRACE(i);
    shared.lists_affect_glthread = false;
    gl().NewList(3, GL_COMPILE);
    gl().Color3f(1, 0, 0);
    followed[i]();
    gl().EndList();
    glthread_finish(context.context.ctx);
    EXPECT_TRUE(shared.lists_affect_glthread);
  }
}

TEST(call_lists, a_list_that_calls_itself_is_walked_to_the_nesting_limit) {
  expect_same_as_direct([](drawing_context& context) {
    gl().NewList(1, GL_COMPILE);
    gl().PushMatrix();
    gl().CallList(1);
    gl().EndList();
    gl().CallList(1);
    if (glthread_state* gt = context.context.ctx.glthread.get()) EXPECT_EQ(gt->list_call_depth, 0u);
    GLint depth = 0;
    gl().GetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 32);
  });
}

TEST(call_lists, a_list_that_makes_debug_output_synchronous_switches_the_thread_off) {
  drawing_context context(true);
  gl().NewList(1, GL_COMPILE);
  gl().Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  gl().EndList();
  gl().CallList(1);
  EXPECT_FALSE(glthread_is_enabled(context.context.ctx));
}

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// Another context of the share group replaces and deletes the list that this one keeps calling: the walk reads the
// list under the share group's lock, so it never meets one half freed (ThreadSanitizer watches this test).
TEST(call_lists, a_list_that_another_context_replaces_meanwhile) {
  drawing_context context(true);
  std::atomic<bool> done = false;
  std::thread other([&] {
    test_context shared({.share = &context.context.ctx});
    for (int i = 0; i < 300 && !done.load(); ++i) {
      gl().NewList(5, GL_COMPILE);
      gl().MatrixMode(GL_PROJECTION);
      gl().PushMatrix();
      gl().PopMatrix();
      gl().MatrixMode(GL_MODELVIEW);
      gl().EndList();
      gl().DeleteLists(5, 1);
    }
  });
  for (int i = 0; i < 3000; ++i) gl().CallList(5);
  done.store(true);
  other.join();
  GLint mode = 0;
  gl().GetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
}

// Lists called while another is compiled: with GL_COMPILE the call is only taken into the new list, and with
// GL_COMPILE_AND_EXECUTE the list called is walked as well; neither waits for the worker.
TEST(call_lists, calls_while_a_list_is_compiled_are_recorded) {
  expect_same_as_direct([](drawing_context& context) {
    make_corner_lists();
    gl().NewList(4, GL_COMPILE);
    gl().Enable(GL_DEPTH_TEST);  // no depth buffer: only the copy shows it
    gl().EndList();
    std::optional<blocked_worker> worker;
    if (context.context.ctx.glthread) {
      glthread_finish(context.context.ctx);
      worker.emplace(context.thread());
    }
    gl().NewList(10, GL_COMPILE_AND_EXECUTE);
    gl().CallList(4);
    gl().CallList(1);  // draws now, and again from list 10
    gl().EndList();
    const GLubyte third[] = {3};
    gl().NewList(11, GL_COMPILE);
    gl().CallList(2);
    gl().CallLists(1, GL_UNSIGNED_BYTE, third);
    gl().ListBase(1);  // compiled only: the base stays 0 until list 11 runs
    gl().EndList();
    if (worker) {
      EXPECT_TRUE(worker->never_waited());
      EXPECT_TRUE(context.thread().depth_test) << "list 4 was walked";
      EXPECT_EQ(context.thread().list_base, 0u);
      worker->release();
    }
    EXPECT_TRUE(gl().IsEnabled(GL_DEPTH_TEST));
    gl().CallList(10);
    gl().CallList(11);
    gl().CallList(11);
    const auto pixels = context.pixels();
    const auto at = [&](unsigned x, unsigned y) { return pixels[y * window_size + x]; };
    EXPECT_NEAR(at(2, 2)[0], 128, 1);  // list 1: when compiled, and from list 10
    EXPECT_NEAR(at(9, 9)[1], 128, 1);  // list 2, twice from list 11
    EXPECT_NEAR(at(2, 12)[2], 64, 1);  // list 3 once: the second call finds the base that list 11 set, and calls list 4
  });
}

// Lists that share one vertex buffer, one of them deleted between calls of the others, and one too large to share it.
TEST(call_lists, lists_that_share_their_vertex_buffer_draw_after_one_of_them_is_deleted) {
  expect_same_as_direct([](drawing_context& context) {
    make_corner_lists();
    gl().NewList(4, GL_COMPILE);
    gl().Color4f(0, 0, 0.5f, 1);
    gl().Begin(GL_POINTS);
    // In the middle of pixel (12, 4).
    for (int i = 0; i < 100000; ++i) gl().Vertex3f(0.5625f, -0.4375f, float(i) / 100000);
    gl().End();
    gl().EndList();
    for (int call = 0; call < 3; ++call) {
      gl().CallList(1);
      gl().CallList(3);
      gl().CallList(4);
      if (call == 0) gl().DeleteLists(1, 1);
    }
    const auto pixels = context.pixels();
    const auto at = [&](unsigned x, unsigned y) { return pixels[y * window_size + x]; };
    EXPECT_NEAR(at(2, 2)[0], 64, 1);    // list 1, called once
    EXPECT_NEAR(at(2, 12)[2], 191, 2);  // list 3, three times
    EXPECT_EQ(at(12, 4)[2], 255);       // list 4
    EXPECT_EQ(at(12, 12)[1], 0);        // list 2, never called
  });
}

}  // namespace
}  // namespace brelind
