// The X connection that a window's presents go on, under a virtual X server: what the server sends back about the
// presentation engine's requests is read and dropped there, so that nothing piles up over a program's frames.
#include "drivers/zarn/present/x11_presentation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support/x11/xvfb.h"

namespace brelind {
namespace {

constexpr uint16_t window_size = 16;

// Copies between drawables, as an engine that presents with core requests does, through a GC that asks for
// graphics exposures (the default): each copy makes the server send a NoExpose event.
void copy_as_an_engine_would(xcb_connection_t* connection, xcb_window_t window, xcb_pixmap_t image, xcb_gcontext_t gc) {
  xcb_copy_area(connection, image, window, gc, 0, 0, 0, 0, window_size, window_size);
}

TEST(x11_presentation, drops_what_the_server_sends_back_about_each_present) {
  xvfb server;
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb";
  xcb_connection_t* program = xcb_connect(server.name().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(program));
  const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(program)).data;
  const xcb_window_t window = xcb_generate_id(program);
  xcb_create_window(program, XCB_COPY_FROM_PARENT, window, root->root, 0, 0, window_size, window_size, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, root->root_visual, 0, nullptr);
  xcb_map_window(program, window);
  synchronize(program);

  {
    x11_presentation presentation(program, window);
    xcb_connection_t* own = presentation.connection();
    ASSERT_NE(own, program) << "no connection of its own";
    const xcb_pixmap_t image = xcb_generate_id(own);
    xcb_create_pixmap(own, root->root_depth, image, window, window_size, window_size);
    const xcb_gcontext_t gc = xcb_generate_id(own);
    xcb_create_gc(own, gc, image, 0, nullptr);

    constexpr int presents = 200;
    for (int present = 0; present < presents; ++present) {
      copy_as_an_engine_would(own, window, image, gc);
      presentation.wait(false);
      const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> left(xcb_poll_for_queued_event(own), &std::free);
      ASSERT_EQ(left, nullptr) << "present " << present << " left an event of type " << int(left->response_type);
    }
    xcb_free_gc(own, gc);
    xcb_free_pixmap(own, image);
  }
  xcb_disconnect(program);
}

}  // namespace
}  // namespace brelind
