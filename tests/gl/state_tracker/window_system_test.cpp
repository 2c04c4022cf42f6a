// What the state tracker asks of a window-system drawable, and what the frontend tells the state tracker.
#include <gtest/gtest.h>

#include <string>

#include "driver_context.h"
#include "gl/main/context/debug_output.h"
#include "gl/main/context/driver_dirty.h"
#include "gl/main/framebuffers/framebuffer.h"
#include "gl/state_tracker/manager.h"
#include "pipe/interface/screen.h"
#include "support/allocation/allocation_watch.h"

namespace brelind {
namespace {

// The tests use no EGL images, so both queries simply refuse.
struct test_screen final : frontend_screen {
  bool validate_egl_image(void*) override { return false; }
  bool get_egl_image(void*, st_egl_image&) override { return false; }
};

// A double-buffered RGBA8 window of 8 × 8 that counts the state tracker's calls.
struct test_drawable final : frontend_drawable {
  // The drawable keeps the address of its screen, so the screen has to outlive it.
  explicit test_drawable(test_screen& owner) {
    id = 1;
    screen = &owner;
    visual = {.buffer_mask = bit(ST_ATTACHMENT_FRONT_LEFT) | bit(ST_ATTACHMENT_BACK_LEFT),
              .color_format = PIPE_FORMAT_R8G8B8A8_UNORM};
  }
  // Makes a new texture for each attachment in the request and for no other, so a front buffer
  // exists only once the state tracker asks for one.
  bool validate(st_context&, std::span<const st_attachment> attachments, st_drawable_textures& textures) override {
    pipe_screen* driver = screen->screen;
    for (st_attachment attachment : attachments) {
      const pipe_resource templ{.target = PIPE_TEXTURE_2D,
                                .format = visual.color_format,
                                .width0 = 8,
                                .height0 = 8,
                                .depth0 = 1,
                                .array_size = 1,
                                .bind = PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW};
      // The slot is indexed by the attachment itself, not by its position in the request.
      textures.attachments[attachment] = ref<pipe_resource>::adopt(driver->resource_create(driver, templ));
    }
    return true;
  }
  bool flush_front(st_context&, st_attachment) override { return true; }
  void flush_swapbuffers(st_context&) override { ++swapbuffer_flushes; }

  unsigned swapbuffer_flushes = 0;
};

struct window_system : testing::Test {
  // The order matters: validate() creates its textures through screen.screen, so the driver's
  // screen is filled in before the drawable is made current.
  window_system() {
    screen.screen = context.st().screen;
    context.st().frontend = &screen;
    // GoogleTest's fatal assertions cannot be used in a constructor, hence EXPECT.
    EXPECT_TRUE(st_make_current_drawables(&context.st(), &drawable, &drawable));
  }
  // Members are destroyed in reverse order, the drawable first and the context last, so the
  // context has to let go of the drawable before that begins.
  ~window_system() override { st_make_current_drawables(&context.st(), nullptr, nullptr); }

  driver_context context{driver_kind::spanpipe};
  test_screen screen;
  test_drawable drawable{screen};
};

TEST_F(window_system, a_finish_flushes_the_swap_buffers_of_the_draw_drawable_only) {
  gl().Finish();
  EXPECT_EQ(drawable.swapbuffer_flushes, 1u);
  gl().Flush();
  EXPECT_EQ(drawable.swapbuffer_flushes, 1u) << "a flush is not a finish";

  // With a framebuffer object bound the window is no longer the draw target, so the next finish
  // leaves the count at 1. Binding 0 again brings the window back, and the finish after that makes
  // it 2.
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
  // Static, so that the captureless callback can write to it.
  static char message[MAX_DEBUG_MESSAGE_LENGTH];
  gl().Enable(GL_DEBUG_OUTPUT);
  gl().Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  gl().DebugMessageCallback([](GLenum, GLenum, GLuint, GLenum, GLsizei, const GLchar* text,
                               const void*) { std::snprintf(message, sizeof message, "%s", text); },
                            nullptr);
  // The rest of the test depends on this: a front buffer that existed already would need no
  // allocation.
  ASSERT_EQ(context.ctx().draw_buffer->renderbuffer(BUFFER_FRONT_LEFT), nullptr);
  // Outside the failing scope on purpose: it is the clear that has to fail.
  gl().DrawBuffer(GL_FRONT);
  {
    const scoped_failing_allocations failing;
    gl().Clear(GL_COLOR_BUFFER_BIT);
  }
  EXPECT_EQ(context.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_EQ(std::string(message), "GL_OUT_OF_MEMORY in creating renderbuffer");
  // The failure leaves no half-made renderbuffer behind.
  EXPECT_EQ(context.ctx().draw_buffer->renderbuffer(BUFFER_FRONT_LEFT), nullptr);

  // Going by way of GL_BACK makes the next GL_FRONT a new selection instead of a repeated one.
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
    // Vertex buffers are the one case that must also ask for new vertex elements.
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
    // Both are reset for each case, and the comparisons are exact, so a flag that marked any
    // further state would fail too.
    ctx.new_driver_state = 0;
    ctx.array.new_vertex_elements = false;
    st_context_invalidate_state(context.st(), c.flag);
    EXPECT_EQ(ctx.new_driver_state, c.atoms);
    EXPECT_EQ(ctx.array.new_vertex_elements, c.vertex_elements);
  }
}

}  // namespace
}  // namespace brelind
