// What the state tracker asks of a window-system drawable, and what the frontend tells the state tracker.
#include <gtest/gtest.h>

#include <string>

#include "driver_context.h"
#include "gl/manager/manager.h"
#include "gl/records/context/debug_output.h"
#include "gl/records/context/driver_dirty.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "pipe/interface/screen.h"
#include "support/allocation/allocation_watch.h"
#include "test_window.h"

namespace brelind {
namespace {

// The context is built first and the window is then attached to it, so the members must stay in
// this order. The constructor body runs after both and checks that the window was made current,
// which the tests here rely on. drawable is a shorter name for the window's own drawable, whose
// counter is read directly.
struct window_system : testing::Test {
  window_system() { EXPECT_TRUE(window.made_current); }

  driver_context context{driver_kind::spanpipe};
  current_window window{context};
  test_drawable& drawable = window.drawable;
};

TEST_F(window_system, a_finish_flushes_the_swap_buffers_of_the_draw_drawable_only) {
  gl().Finish();
  EXPECT_EQ(drawable.swapbuffer_flushes, 1u);
  gl().Flush();
  EXPECT_EQ(drawable.swapbuffer_flushes, 1u) << "a flush is not a finish";

  // With a framebuffer object as the draw target the count stays at 1. It rises to 2 once binding
  // name 0 brings the window back.
  context.bind_framebuffer(4, 4);
  gl().Finish();
  EXPECT_EQ(drawable.swapbuffer_flushes, 1u) << "a framebuffer object is drawn into";
  gl().BindFramebuffer(GL_FRAMEBUFFER, 0);
  gl().Finish();
  EXPECT_EQ(drawable.swapbuffer_flushes, 2u);
}

// The front buffer of a double-buffered window is made when it is first drawn to; without memory for it the draw is
// GL_OUT_OF_MEMORY with the renderbuffer's message, and selecting it again makes it.
TEST_F(window_system, a_front_buffer_without_memory_is_out_of_memory) {
  if (!allocations_are_watched) GTEST_SKIP() << "the allocator is the sanitiser's";
  // The callback below captures nothing, so that it can turn into a plain function pointer. A
  // static buffer is storage it can still reach.
  static char message[MAX_DEBUG_MESSAGE_LENGTH];
  gl().Enable(GL_DEBUG_OUTPUT);
  // Synchronous output delivers the message before the failing call returns, so the buffer is
  // already filled when it is compared.
  gl().Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  gl().DebugMessageCallback([](GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar* text,
                               const void*) { std::snprintf(message, sizeof message, "%s", text); },
                            nullptr);
  ASSERT_EQ(context.ctx().draw_buffer->renderbuffer(BUFFER_FRONT_LEFT), nullptr);
  gl().DrawBuffer(GL_FRONT);
  {
    // The failure lasts for the clear alone. The checks after this scope build strings and may
    // need memory themselves.
    const scoped_failing_allocations failing;
    gl().Clear(GL_COLOR_BUFFER_BIT);
  }
  EXPECT_EQ(context.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_EQ(std::string(message), "GL_OUT_OF_MEMORY in creating renderbuffer");
  EXPECT_EQ(context.ctx().draw_buffer->renderbuffer(BUFFER_FRONT_LEFT), nullptr);

  gl().DrawBuffer(GL_BACK);
  gl().DrawBuffer(GL_FRONT);
  gl().Clear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_NE(context.ctx().draw_buffer->renderbuffer(BUFFER_FRONT_LEFT), nullptr);
}

TEST_F(window_system, each_invalidation_flag_marks_its_own_state) {
  const struct {
    uint32_t flag;
    dirty_flags atoms;
    bool vertex_elements;
  } cases[] = {
      {ST_INVALIDATE_FS_SAMPLER_VIEWS, DIRTY_SAMPLER_VIEWS[VORL_SHADER_FRAGMENT], false},
      {ST_INVALIDATE_FS_CONSTANTS, DIRTY_CONSTANTS[VORL_SHADER_FRAGMENT], false},
      {ST_INVALIDATE_VS_CONSTANTS, DIRTY_CONSTANTS[VORL_SHADER_VERTEX], false},
      {ST_INVALIDATE_VERTEX_BUFFERS, DIRTY_VERTEX_ARRAYS, true},
      {ST_INVALIDATE_FB_STATE, DIRTY_FRAMEBUFFER, false},
  };
  gl_context& ctx = context.ctx();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    // Both marks are cleared for each flag, so comparing the whole mask also shows that no other
    // state was marked. ST_INVALIDATE_VERTEX_BUFFERS is the one flag here that sets
    // new_vertex_elements too.
    ctx.new_driver_state = 0;
    ctx.array.new_vertex_elements = false;
    st_context_invalidate_state(context.st(), c.flag);
    EXPECT_EQ(ctx.new_driver_state, c.atoms);
    EXPECT_EQ(ctx.array.new_vertex_elements, c.vertex_elements);
  }
}

}  // namespace
}  // namespace brelind
