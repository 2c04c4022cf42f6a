#include <gtest/gtest.h>

#include "fake_loader.h"
#include "pipe/auxiliary/mapping.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// A front buffer that mirrors its window reads the window when it is mapped, and writes it back when it is unmapped.
TEST(front_buffers, read_no_more_of_a_window_than_they_hold) {
  const fake_screen screen("spanpipe");
  ASSERT_TRUE(screen.handle());
  pipe_screen* driver = dri_get_pipe_screen(screen.handle());
  ASSERT_TRUE(driver->resource_create_front);
  fake_window window{.width = 8, .height = 6};
  const owned_drawable drawable = make_drawable(screen, window);
  const pipe_resource templ = {.target = PIPE_TEXTURE_2D,
                               .format = PIPE_FORMAT_B8G8R8A8_UNORM,
                               .width0 = 8,
                               .height0 = 6,
                               .depth0 = 1,
                               .array_size = 1,
                               .bind = PIPE_BIND_RENDER_TARGET | PIPE_BIND_DISPLAY_TARGET};
  const auto front = ref<pipe_resource>::adopt(driver->resource_create_front(driver, templ, drawable.get()));
  ASSERT_TRUE(front);
  pipe_context* pipe = driver->context_create(driver, nullptr, 0);

  window.width = 300;  // The window grew, and the texture has yet to follow.
  window.height = 2;
  {
    const scoped_mapping mapping(*pipe, *front, 0, PIPE_MAP_READ_WRITE, box_2d(0, 0, 8, 6));
    ASSERT_TRUE(mapping);
    ASSERT_EQ(window.gets.size(), 1u);
    const fake_window::access get = window.gets[0];
    EXPECT_EQ(get.width, 8);
    EXPECT_EQ(get.height, 2);
    EXPECT_EQ(get.stride, int(mapping.transfer().stride));
  }
  ASSERT_EQ(window.puts.size(), 1u);
  EXPECT_EQ(window.puts[0].width, 8);
  EXPECT_EQ(window.puts[0].height, 6);
  pipe->destroy(pipe);
}

}  // namespace
}  // namespace brelind
