#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brelind/context.h"
#include "brelind/drawable.h"
#include "fake_loader.h"
#include "khronos/gl.h"
#include "support/main/fresh_process.h"

namespace brelind {
namespace {

// Colours whose bytes read the same in RGBA and BGRA order.
constexpr uint32_t white = 0xffffffffu, green = 0xff00ff00u, black = 0xff000000u;
constexpr int width = 8, height = 6;

// The first double-buffered, single-sampled RGBA8 config.
const dri_config* double_buffered(const fake_screen& screen) {
  const auto get = [](const dri_config* config, dri_config_attribute attribute) {
    unsigned value = 0;
    driGetConfigAttrib(config, attribute, &value);
    return value;
  };
  for (const dri_config* config : screen.configs())
    if (get(config, DRI_ATTRIB_DOUBLE_BUFFER) && get(config, DRI_ATTRIB_RED_SIZE) == 8 &&
        get(config, DRI_ATTRIB_ALPHA_SIZE) == 8 && get(config, DRI_ATTRIB_SAMPLES) == 0)
      return config;
  return nullptr;
}

// A window-sized drawable bound to a context of its config.
class swaps : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen.handle());
    ASSERT_TRUE(config && drawable);
    context = driCreateNewContext(screen.handle(), config, nullptr, nullptr);
    ASSERT_TRUE(context);
    ASSERT_TRUE(driBindContext(context, drawable.get(), drawable.get()));
  }
  void TearDown() override {
    if (!context) return;
    driUnbindContext(context);
    driDestroyContext(context);
  }

  // Clears the buffer to white and the box at (x, y) from the bottom to `colour`.
  void draw(int x, int y, int box_width, int box_height, uint32_t colour) const {
    const auto clear_color = gl<void(float, float, float, float)>("glClearColor");
    const auto channel = [&](int shift) { return float(colour >> shift & 0xff) / 255; };
    clear_color(1, 1, 1, 1);
    gl<void(unsigned)>("glClear")(GL_COLOR_BUFFER_BIT);
    gl<void(unsigned)>("glEnable")(GL_SCISSOR_TEST);
    gl<void(int, int, int, int)>("glScissor")(x, y, box_width, box_height);
    clear_color(channel(16), channel(8), channel(0), channel(24));
    gl<void(unsigned)>("glClear")(GL_COLOR_BUFFER_BIT);
    gl<void(unsigned)>("glDisable")(GL_SCISSOR_TEST);
  }

  uint32_t drawn_at(int x, int y) const {
    uint32_t pixel = 0x12345678;
    gl<void(int, int, int, int, unsigned, unsigned, void*)>("glReadPixels")(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                                                            &pixel);
    return pixel;
  }

  // A pixel of the last put, counted from the window's top.
  uint32_t shown_at(int x, int y) const {
    const int shown_width = window.puts.back().width;
    return window.shown.at(size_t(y) * shown_width + x);
  }

  // The window goes on showing what the last put showed, to the gets that follow.
  void keep_shown() {
    window.content.resize(size_t(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) window.content[size_t(y) * width + x] = shown_at(x, y);
  }

  const fake_screen screen{GetParam()};
  fake_window window{.width = width, .height = height};
  const dri_config* config = double_buffered(screen);
  const owned_drawable drawable{dri_create_drawable(screen.handle(), config, false, &window)};
  dri_context* context = nullptr;
};

TEST_P(swaps, show_the_back_buffer_top_down_and_make_it_one_frame_old) {
  draw(0, 0, 1, 1, green);
  EXPECT_EQ(driSWRastQueryBufferAge(drawable.get()), 0);  // Just allocated: undefined.
  window.puts.clear();
  driSwapBuffers(drawable.get());
  ASSERT_EQ(window.puts.size(), 1u);
  EXPECT_GE(window.puts[0].width, width);
  EXPECT_EQ(window.puts[0].height, height);
  EXPECT_EQ(shown_at(0, height - 1), green);
  EXPECT_EQ(shown_at(0, 0), white);
  EXPECT_EQ(shown_at(width - 1, height - 1), white);
  EXPECT_EQ(driSWRastQueryBufferAge(drawable.get()), 1);

  // Damage of any extent, even more rectangles than are followed, presents the frame.
  const struct {
    const char* what;
    std::vector<int> rectangles;
  } damages[] = {
      {"none", {}},
      {"one", {1, 1, 2, 2}},
      {"wider and taller than the window", {-4, 3, 100, 100}},
      {"65 rectangles", std::vector<int>(65 * 4, 1)},
  };
  for (const auto& damage : damages) {
    draw(width - 1, 0, 1, 1, green);
    window.puts.clear();
    driSwapBuffersWithDamage(drawable.get(), int(damage.rectangles.size() / 4), damage.rectangles.data());
    ASSERT_EQ(window.puts.size(), 1u) << damage.what;
    EXPECT_EQ(shown_at(width - 1, height - 1), green) << damage.what;
    EXPECT_EQ(shown_at(0, height - 1), white) << damage.what;
    EXPECT_EQ(driSWRastQueryBufferAge(drawable.get()), 1) << damage.what;
  }

  // A damage region announced before drawing changes nothing that a swap shows.
  const int region[] = {0, 0, 2, 2};
  dri_set_damage_region(drawable.get(), 1, region);
  draw(0, 0, 2, 2, black);
  dri_set_damage_region(drawable.get(), 0, nullptr);
  driSwapBuffers(drawable.get());
  EXPECT_EQ(shown_at(1, height - 2), black);
}

TEST_P(swaps, of_a_resized_window_start_from_an_undefined_buffer) {
  draw(0, 0, 1, 1, green);
  driSwapBuffers(drawable.get());
  ASSERT_EQ(driSWRastQueryBufferAge(drawable.get()), 1);
  window.width = 12;
  window.height = 9;
  dri_invalidate_drawable(drawable.get());
  draw(11, 8, 1, 1, green);
  EXPECT_EQ(drawn_at(11, 8), green);
  EXPECT_EQ(driSWRastQueryBufferAge(drawable.get()), 0);
  window.puts.clear();
  driSwapBuffers(drawable.get());
  ASSERT_EQ(window.puts.size(), 1u);
  EXPECT_EQ(window.puts[0].height, 9);
  EXPECT_EQ(shown_at(11, 0), green);
}

// A copy shows the frame as it stands and leaves the buffer's age and content alone.
TEST_P(swaps, copies_of_sub_buffers_show_without_swapping) {
  draw(0, 0, 1, 1, green);
  driSwapBuffers(drawable.get());
  draw(2, 1, 1, 1, black);
  window.puts.clear();
  driswCopySubBuffer(drawable.get(), 2, 1, 1, 1);
  ASSERT_EQ(window.puts.size(), 1u);
  EXPECT_EQ(shown_at(2, height - 2), black);
  EXPECT_EQ(driSWRastQueryBufferAge(drawable.get()), 1);
  EXPECT_EQ(drawn_at(2, 1), black);
}

// Flushes and throttles finish the drawing but show nothing: only swaps and copies reach a software window.
TEST_P(swaps, flushes_keep_the_frame_and_show_nothing) {
  draw(3, 3, 1, 1, green);
  window.puts.clear();
  dri_flush(context, drawable.get(), DRI_FLUSH_DRAWABLE | DRI_FLUSH_CONTEXT, DRI_THROTTLE_SWAP_BUFFERS);
  dri_flush(context, drawable.get(), DRI_FLUSH_INVALIDATE_ANCILLARY, DRI_THROTTLE_FULL_SCREEN);
  dri_flush(context, nullptr, DRI_FLUSH_CONTEXT, DRI_THROTTLE_NONE);
  dri_flush(nullptr, drawable.get(), DRI_FLUSH_DRAWABLE, DRI_THROTTLE_NONE);
  dri_throttle(context, drawable.get(), DRI_THROTTLE_FLUSH_FRONT);
  dri_flush_drawable(drawable.get());
  EXPECT_TRUE(window.puts.empty());
  EXPECT_EQ(drawn_at(3, 3), green);
  EXPECT_EQ(drawn_at(4, 3), white);
}

// After each swap the front buffer holds the frame that it showed.
TEST_P(swaps, leave_the_shown_frame_in_the_front_buffer) {
  draw(2, 1, 1, 1, green);
  driSwapBuffers(drawable.get());
  keep_shown();
  gl<void(unsigned)>("glReadBuffer")(GL_FRONT);
  EXPECT_EQ(drawn_at(2, 1), green);
  EXPECT_EQ(drawn_at(3, 3), white);

  draw(3, 3, 1, 1, black);
  driSwapBuffers(drawable.get());
  keep_shown();
  EXPECT_EQ(drawn_at(3, 3), black);
  EXPECT_EQ(drawn_at(2, 1), white);
}

// Without a current context, swaps, copies and flushes of the drawable do nothing.
TEST_P(swaps, need_a_current_context) {
  draw(0, 0, 1, 1, green);
  driSwapBuffers(drawable.get());
  ASSERT_TRUE(driUnbindContext(context));
  window.puts.clear();
  driSwapBuffers(drawable.get());
  const int damage[] = {0, 0, 1, 1};
  driSwapBuffersWithDamage(drawable.get(), 1, damage);
  driswCopySubBuffer(drawable.get(), 0, 0, 1, 1);
  dri_flush_drawable(drawable.get());
  EXPECT_TRUE(window.puts.empty());
  EXPECT_EQ(driSWRastQueryBufferAge(drawable.get()), 1);
}

INSTANTIATE_TEST_SUITE_P(drivers, swaps, testing::Values("lanepipe", "spanpipe"));

// A context with post-processing sizes the filters' targets to the back buffer when a drawable is bound, before any
// frame ends; PP_DEBUG tells it, and PP_DEBUG is read once a process.
TEST(post_processing, targets_are_sized_when_a_drawable_is_bound) {
  expect_in_fresh_process({{"PP_DEBUG", "1"}, {"pp_nored", "1"}, {"VORL_LOG", "null"}}, [] {
    const fake_screen screen("lanepipe");
    fake_window window{.width = width, .height = height};
    const owned_drawable drawable{dri_create_drawable(screen.handle(), double_buffered(screen), false, &window)};
    dri_context* context = driCreateNewContext(screen.handle(), double_buffered(screen), nullptr, nullptr);
    if (!context) return false;
    testing::internal::CaptureStderr();
    const bool bound = driBindContext(context, drawable.get(), drawable.get());
    const std::string told = testing::internal::GetCapturedStderr();
    driUnbindContext(context);
    driDestroyContext(context);
    return bound && told.find("Initializing FBOs, size 8x6\n") != told.npos;
  });
}

// Copying between contexts is not offered: it answers 0 and the destination keeps its state.
TEST(contexts, copy_nothing_between_them) {
  const fake_screen screen("spanpipe");
  ASSERT_TRUE(screen.handle());
  dri_context* source = driCreateNewContext(screen.handle(), nullptr, nullptr, nullptr);
  dri_context* destination = driCreateNewContext(screen.handle(), nullptr, nullptr, nullptr);
  ASSERT_TRUE(source && destination);
  const auto clear_color = gl<void(float, float, float, float)>("glClearColor");
  const auto get_floats = gl<void(unsigned, float*)>("glGetFloatv");
  ASSERT_TRUE(driBindContext(source, nullptr, nullptr));
  clear_color(1, 0, 1, 1);
  ASSERT_TRUE(driBindContext(destination, nullptr, nullptr));
  EXPECT_EQ(driCopyContext(destination, source, GL_ALL_ATTRIB_BITS), 0);
  float value[4] = {9, 9, 9, 9};
  get_floats(GL_COLOR_CLEAR_VALUE, value);
  EXPECT_EQ(value[0], 0.0f);
  EXPECT_EQ(value[2], 0.0f);
  driUnbindContext(destination);
  driDestroyContext(source);
  driDestroyContext(destination);
}

}  // namespace
}  // namespace brelind
