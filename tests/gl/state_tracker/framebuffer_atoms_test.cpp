// Where drawing goes: the scissor boxes and window rectangles that the atoms give the driver, in its coordinates.
#include <gtest/gtest.h>

#include <tuple>
#include <utility>
#include <vector>

#include "gl/records/framebuffers/framebuffer.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "pipe/interface/context.h"
#include "test_window.h"

namespace brelind {
namespace {

constexpr unsigned window_size = 100;

struct scissor_call {
  unsigned start;
  std::vector<pipe_scissor_state> boxes;
};
std::vector<scissor_call> scissor_calls;

struct window_rectangles_call {
  bool include;
  std::vector<pipe_scissor_state> boxes;
};
std::vector<window_rectangles_call> window_rectangles_calls;

// The driver's scissor and window-rectangle operations, recorded while this lives.
class recorded_driver {
 public:
  explicit recorded_driver(pipe_context& pipe)
      : pipe_(pipe), scissors_(pipe.set_scissor_states), rectangles_(pipe.set_window_rectangles) {
    scissor_calls.clear();
    window_rectangles_calls.clear();
    pipe.set_scissor_states = [](pipe_context*, unsigned start, std::span<const pipe_scissor_state> boxes) {
      scissor_calls.push_back({start, {boxes.begin(), boxes.end()}});
    };
    pipe.set_window_rectangles = [](pipe_context*, bool include, std::span<const pipe_scissor_state> boxes) {
      window_rectangles_calls.push_back({include, {boxes.begin(), boxes.end()}});
    };
  }
  ~recorded_driver() {
    pipe_.set_scissor_states = scissors_;
    pipe_.set_window_rectangles = rectangles_;
  }
  recorded_driver(const recorded_driver&) = delete;

 private:
  pipe_context& pipe_;
  decltype(pipe_context::set_scissor_states) scissors_;
  decltype(pipe_context::set_window_rectangles) rectangles_;
};

class framebuffer_atoms : public testing::Test {
 protected:
  // The box that the driver gets for viewport 0 once GL has this one.
  pipe_scissor_state translated(const scissor_rect& box) {
    gl().Scissor(box.x, box.y, box.width, box.height);
    st_update_framebuffer_state(context.st());
    st_update_scissor(context.st());
    return context.st().bound.scissors[0];
  }

  driver_context context{driver_kind::spanpipe};
  current_window window{context, window_size};
};

// The window is stored top row first, so its boxes are turned upside down after they are clipped to it.
TEST_F(framebuffer_atoms, scissor_boxes_are_clipped_and_flipped_on_a_window) {
  ASSERT_TRUE(window.made_current);
  ASSERT_TRUE(context.ctx().draw_buffer->flip_y);
  gl().Enable(GL_SCISSOR_TEST);
  const struct {
    scissor_rect box;
    pipe_scissor_state expected;
  } cases[] = {
      {{-10, -10, 50, 50}, {0, 60, 40, 100}}, {{10, 20, 30, 40}, {10, 40, 40, 80}},
      {{90, 90, 50, 50}, {90, 0, 100, 10}},   {{120, 0, 10, 10}, {0, 0, 0, 0}},
      {{0, -60, 10, 50}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translated(c.box), c.expected)
        << c.box.x << ", " << c.box.y << ", " << c.box.width << " x " << c.box.height;
  }

  // The application's framebuffers are stored bottom row first.
  context.bind_framebuffer(window_size, window_size);
  EXPECT_EQ(translated({10, 20, 30, 40}), (pipe_scissor_state{10, 20, 40, 60}));
}

// Without scissoring the rasteriser ignores the boxes, so the driver is not told of them; with it, only of a change.
TEST_F(framebuffer_atoms, the_driver_hears_of_scissor_boxes_only_while_they_apply_and_change) {
  const recorded_driver driver(*context.ctx().pipe);
  gl().Scissor(1, 2, 3, 4);
  st_update_scissor(context.st());
  EXPECT_TRUE(scissor_calls.empty());

  gl().Enable(GL_SCISSOR_TEST);
  st_update_scissor(context.st());
  st_update_scissor(context.st());
  ASSERT_EQ(scissor_calls.size(), 1u);
  EXPECT_EQ(scissor_calls[0].start, 0u);
  EXPECT_EQ(scissor_calls[0].boxes.at(0), (pipe_scissor_state{1, window_size - 6, 4, window_size - 2}));
}

// The driver gets the colour buffers up to the last one that is drawn to, empty ones between, and the area that every
// attachment covers, whether drawn to or not.
TEST_F(framebuffer_atoms, the_framebuffer_covers_every_attachment_and_counts_colours_to_the_last_drawn) {
  GLuint framebuffer = 0, colours[2] = {};
  gl().GenFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl().GenRenderbuffers(2, colours);
  const struct {
    GLenum attachment;
    GLsizei width, height;
  } buffers[] = {{GL_COLOR_ATTACHMENT0, 100, 80}, {GL_COLOR_ATTACHMENT2, 64, 64}};
  for (unsigned i = 0; i < 2; ++i) {
    gl().BindRenderbuffer(GL_RENDERBUFFER, colours[i]);
    gl().RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, buffers[i].width, buffers[i].height);
    gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, buffers[i].attachment, GL_RENDERBUFFER, colours[i]);
  }
  ASSERT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));

  const struct {
    std::vector<GLenum> drawn;
    unsigned width, height, color_buffers;
  } cases[] = {
      {{GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3}, 64, 64, 3},
      {{GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_NONE, GL_COLOR_ATTACHMENT3}, 64, 64, 1},
      {{GL_NONE, GL_NONE, GL_COLOR_ATTACHMENT2}, 64, 64, 3},
  };
  for (const auto& c : cases) {
    gl().DrawBuffers(GLsizei(c.drawn.size()), c.drawn.data());
    ASSERT_EQ(context.take_error(), GLenum(GL_NO_ERROR));
    st_update_framebuffer_state(context.st());
    const st_framebuffer_summary& summary = context.st().framebuffer;
    EXPECT_EQ(std::tuple(summary.width, summary.height, summary.color_buffers),
              std::tuple(c.width, c.height, c.color_buffers))
        << c.drawn.size() << " draw buffers";
  }
}

// Window rectangles apply to the application's framebuffers only; on the window the driver gets none, excluded.
TEST_F(framebuffer_atoms, window_rectangles_reach_the_driver_only_for_framebuffer_objects) {
  scissor_state& scissor = context.ctx().scissor;
  scissor.window_rect_mode = GL_INCLUSIVE_EXT;
  scissor.num_window_rects = 2;
  scissor.window_rects[0] = {-5, 10, 20, 30};
  scissor.window_rects[1] = {40, 50, 6, 7};
  context.st().bound.window_rects = {{1, 1, 2, 2}};
  context.st().bound.window_rects_include = true;

  const recorded_driver driver(*context.ctx().pipe);
  st_update_window_rectangles(context.st());
  ASSERT_EQ(window_rectangles_calls.size(), 1u);
  EXPECT_FALSE(window_rectangles_calls[0].include);
  EXPECT_TRUE(window_rectangles_calls[0].boxes.empty());

  context.bind_framebuffer(window_size, window_size);
  st_update_window_rectangles(context.st());
  st_update_window_rectangles(context.st());
  ASSERT_EQ(window_rectangles_calls.size(), 2u);
  EXPECT_TRUE(window_rectangles_calls[1].include);
  EXPECT_EQ(window_rectangles_calls[1].boxes, (std::vector<pipe_scissor_state>{{0, 10, 15, 40}, {40, 50, 46, 57}}));
}

// Blits that the state tracker issues into framebuffer objects honour their window rectangles, each clamped to the
// framebuffer's first quadrant.
std::vector<pipe_blit_info> blits;
decltype(pipe_context::blit) driver_blit = nullptr;

TEST_F(framebuffer_atoms, blits_carry_the_window_rectangles_of_framebuffer_objects) {
  const recorded_driver driver(*context.ctx().pipe);
  context.bind_framebuffer(window_size, window_size);
  gl().BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  scissor_state& scissor = context.ctx().scissor;
  scissor.window_rect_mode = GL_EXCLUSIVE_EXT;
  scissor.num_window_rects = 2;
  scissor.window_rects[0] = {-30, -20, 10, 5};
  scissor.window_rects[1] = {3, 4, 5, 6};
  pipe_context& pipe = *context.ctx().pipe;
  driver_blit = std::exchange(pipe.blit, [](pipe_context* to, const pipe_blit_info& info) {
    blits.push_back(info);
    driver_blit(to, info);
  });
  const auto blit = [] {
    blits.clear();
    gl().BlitFramebuffer(0, 0, 8, 8, 8, 8, 16, 16, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    return blits;
  };

  const std::vector<pipe_blit_info> into_object = blit();
  ASSERT_EQ(into_object.size(), 1u);
  EXPECT_FALSE(into_object[0].winrect_include);
  ASSERT_EQ(into_object[0].winrect_count, 2u);
  EXPECT_EQ(into_object[0].winrects[0], (pipe_scissor_state{0, 0, 0, 0}));
  EXPECT_EQ(into_object[0].winrects[1], (pipe_scissor_state{3, 4, 8, 10}));

  scissor.window_rect_mode = GL_INCLUSIVE_EXT;
  scissor.num_window_rects = 0;
  const std::vector<pipe_blit_info> included = blit();
  ASSERT_EQ(included.size(), 1u);
  EXPECT_TRUE(included[0].winrect_include);
  EXPECT_EQ(included[0].winrect_count, 0u);
  blits.clear();  // their resources go with the context's screen
  pipe.blit = driver_blit;
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// A blit is subject to the render condition only on a screen that can render conditionally.
TEST(framebuffer_blits, follow_the_render_condition_where_the_screen_has_one) {
  for (const bool conditional : {false, true}) {
    driver_context context(
        driver_kind::lanepipe, gl_api::compat,
        {.adjust_screen = conditional ? nullptr : [](pipe_screen& screen) { screen.caps.conditional_render = false; }});
    context.bind_framebuffer(16, 16);
    pipe_context& pipe = *context.ctx().pipe;
    ASSERT_EQ(pipe.screen->caps.conditional_render, conditional);
    driver_blit = std::exchange(pipe.blit, [](pipe_context* to, const pipe_blit_info& info) {
      blits.push_back(info);
      driver_blit(to, info);
    });
    blits.clear();
    gl().BlitFramebuffer(0, 0, 8, 8, 8, 8, 16, 16, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    ASSERT_EQ(blits.size(), 1u);
    EXPECT_EQ(blits[0].render_condition_enable, conditional);
    blits.clear();
    pipe.blit = driver_blit;
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  }
}

}  // namespace
}  // namespace brelind
