/*
 * Covers what happens between a context and its drawables: a window that grows while it is bound,
 * and a drawable whose config does not suit the context. The first test tells the framebuffer's
 * size by reading single pixels inside and outside it; the second checks the results of
 * driBindContext in turn on one context.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "brelind/context.h"
#include "brelind/drawable.h"
#include "fake_loader.h"
#include "khronos/gl.h"

namespace brelind {
namespace {

// Unbinds before destroying, so that the context is not current when it goes. The tests declare
// the context after its drawables and screen, so it is destroyed before them.
struct context_deleter {
  void operator()(dri_context* context) const {
    driUnbindContext(context);
    driDestroyContext(context);
  }
};

class resized_windows : public testing::TestWithParam<const char*> {};

// This loader never invalidates its drawables, so a new size is found when the application sets the viewport for it.
TEST_P(resized_windows, are_seen_at_the_next_viewport) {
  const fake_screen screen(GetParam());
  ASSERT_TRUE(screen.handle());
  fake_window window{.width = 8, .height = 6};
  const owned_drawable drawable = make_drawable(screen, window);
  ASSERT_TRUE(drawable);
  const std::unique_ptr<dri_context, context_deleter> context(
      driCreateNewContext(screen.handle(), screen.rgba8_config(), nullptr, nullptr));
  ASSERT_TRUE(context);
  ASSERT_TRUE(driBindContext(context.get(), drawable.get(), drawable.get()));
  const auto clear = gl<void(unsigned)>("glClear");
  const auto clear_color = gl<void(float, float, float, float)>("glClearColor");
  const auto viewport = gl<void(int, int, int, int)>("glViewport");
  const auto read_pixels = gl<void(int, int, int, int, unsigned, unsigned, void*)>("glReadPixels");
  const auto pixel_at = [&](int x, int y) {
    // glReadPixels leaves memory alone for pixels outside the framebuffer, so this value coming
    // back means that the position lies outside.
    uint32_t pixel = 0x12345678;
    read_pixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    return pixel;
  };

  clear_color(1, 1, 1, 1);
  clear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(pixel_at(7, 5), 0xffffffffu);
  // Column 15, row 8 is outside 8 by 6 but inside 20 by 10, so the same position tells the two
  // sizes apart.
  EXPECT_EQ(pixel_at(15, 8), 0x12345678u);

  window.width = 20;
  window.height = 10;
  // Changing the fields above notifies nobody; this call makes the new size take effect, so it has
  // to come before the clear.
  viewport(0, 0, 20, 10);
  clear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(pixel_at(15, 8), 0xffffffffu);
}

INSTANTIATE_TEST_SUITE_P(drivers, resized_windows, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind

namespace brelind {
namespace {

// A drawable that the context cannot draw to is refused, and the context stays bound to nothing.
TEST(bound_contexts, refuse_a_drawable_of_another_depth_and_draw_to_the_next_one) {
  const fake_screen screen("spanpipe");
  ASSERT_TRUE(screen.handle());
  const dri_config* good = screen.rgba8_config();
  const dri_config* shallow = nullptr;
  // Looks for a config with 16 depth bits and no multisampling; if several match, the last one is
  // kept.
  for (const dri_config* config : screen.configs()) {
    unsigned depth = 0, samples = 0;
    driGetConfigAttrib(config, DRI_ATTRIB_DEPTH_SIZE, &depth);
    driGetConfigAttrib(config, DRI_ATTRIB_SAMPLES, &samples);
    if (depth == 16 && samples == 0) shallow = config;
  }
  ASSERT_TRUE(shallow);
  fake_window window{.width = 4, .height = 4};
  const owned_drawable unsuitable(dri_create_drawable(screen.handle(), shallow, false, &window));
  const owned_drawable suitable = make_drawable(screen, window);
  const std::unique_ptr<dri_context, context_deleter> context(
      driCreateNewContext(screen.handle(), good, nullptr, nullptr));
  ASSERT_TRUE(context && unsuitable && suitable);
  // The refusal comes first, to show that it does not spoil the context for the bind that follows.
  EXPECT_FALSE(driBindContext(context.get(), unsuitable.get(), unsuitable.get()));
  EXPECT_TRUE(driBindContext(context.get(), suitable.get(), suitable.get()));
}

}  // namespace
}  // namespace brelind
