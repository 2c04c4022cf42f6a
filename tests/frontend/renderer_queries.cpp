#include <gtest/gtest.h>

#include "fake_loader.h"
#include "support/main/scoped_environment.h"

namespace brelind {
namespace {

TEST(renderer_queries, answer_what_a_window_system_asks_of_a_lanepipe_screen) {
  const fake_screen screen("lanepipe");
  ASSERT_TRUE(screen.handle());
  unsigned values[3] = {};
  ASSERT_EQ(dri_query_renderer_integer(screen.handle(), DRI_RENDERER_VERSION, values), 0);
  EXPECT_EQ(values[0], 1u);
  EXPECT_EQ(values[1], 0u);
  EXPECT_EQ(values[2], 0u);
  ASSERT_EQ(dri_query_renderer_integer(screen.handle(), DRI_RENDERER_VENDOR_ID, values), 0);
  EXPECT_EQ(values[0], ~0u);  // No PCI device.
  ASSERT_EQ(dri_query_renderer_integer(screen.handle(), DRI_RENDERER_UNIFIED_MEMORY, values), 0);
  EXPECT_EQ(values[0], 1u);
  ASSERT_EQ(dri_query_renderer_integer(screen.handle(), DRI_RENDERER_PREFERRED_PROFILE, values), 0);
  EXPECT_EQ(values[0], 1u << DRI_API_OPENGL_CORE);
  ASSERT_EQ(dri_query_renderer_integer(screen.handle(), DRI_RENDERER_GLES1_VERSION, values), 0);
  EXPECT_EQ(values[0], 1u);
  EXPECT_EQ(values[1], 1u);
  EXPECT_EQ(dri_query_renderer_integer(screen.handle(), DRI_RENDERER_GLES2_VERSION + 1, values), -1);

  const char* name = nullptr;
  ASSERT_EQ(dri_query_renderer_string(screen.handle(), DRI_RENDERER_VENDOR_NAME, &name), 0);
  EXPECT_STREQ(name, "Vorl");
  EXPECT_EQ(dri_query_renderer_string(screen.handle(), DRI_RENDERER_DEVICE_NAME + 1, &name), -1);
}

TEST(renderer_queries, allow_the_swap_intervals_of_the_vblank_mode) {
  const fake_screen screen("spanpipe");
  ASSERT_TRUE(screen.handle());
  // The default mode: the interval starts at 1, and the application may choose any.
  EXPECT_EQ(dri_get_initial_swap_interval(screen.handle()), 1);
  EXPECT_TRUE(dri_valid_swap_interval(screen.handle(), 0));
  EXPECT_TRUE(dri_valid_swap_interval(screen.handle(), 3));
  int mode = -1;
  EXPECT_EQ(dri2BrelindConfigQueryi(screen.handle(), "vblank_mode", &mode), 0);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(dri2BrelindConfigQueryi(screen.handle(), "no_such_option", &mode), -1);
  EXPECT_EQ(mode, 2);

  // The environment overrides the option.
  scoped_environment environment;
  environment.set("vblank_mode", "0");
  const fake_screen never("spanpipe");
  EXPECT_EQ(dri_get_initial_swap_interval(never.handle()), 0);
  EXPECT_TRUE(dri_valid_swap_interval(never.handle(), 0));
  EXPECT_FALSE(dri_valid_swap_interval(never.handle(), 1));
  environment.set("vblank_mode", "3");
  const fake_screen always("spanpipe");
  EXPECT_EQ(dri_get_initial_swap_interval(always.handle()), 1);
  EXPECT_FALSE(dri_valid_swap_interval(always.handle(), 0));
  EXPECT_TRUE(dri_valid_swap_interval(always.handle(), 2));
}

}  // namespace
}  // namespace brelind
