// A GLX window on zarn and the CPU Vulkan device, under a virtual X server.
#include "egl_fixture.h"
#include "support/vulkan/vulkan_device.h"
#include "support/x11/xvfb.h"

// Xlib defines macros, such as None, that would change the names in the headers above.
#include <X11/Xlib-xcb.h>

#include "khronos/glx.h"

namespace brelind {
namespace {

constexpr const char* validation_log = "api_zarn_glx_windows";

TEST(zarn_glx_windows, swap_and_change_their_interval) {
  REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
  xvfb server;
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb";
  scoped_environment environment;
  environment.set("BRELIND_DRIVER", "zarn");
  environment.set("LIBGL_ALWAYS_SOFTWARE", "1");
  log_validation_to(validation_log);
  Display* display = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(display);
  const int wanted[] = {
      GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), wanted, &count);
  ASSERT_TRUE(configs && count > 0);
  const GLXFBConfig config = configs[0];
  XFree(configs);
  const GLXContext context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
  ASSERT_TRUE(context);

  XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
  const Window root = RootWindow(display, visual->screen);
  XSetWindowAttributes attributes = {};
  attributes.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
  const Window window = XCreateWindow(display, root, 0, 0, 64, 48, 0, visual->depth, InputOutput, visual->visual,
                                      CWColormap, &attributes);
  XFree(visual);
  XMapWindow(display, window);
  XSync(display, False);
  ASSERT_TRUE(glXMakeContextCurrent(display, window, window, context));
  xcb_connection_t* connection = XGetXCBConnection(display);

  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glXSwapBuffers(display, window);
  EXPECT_EQ(window_pixel_once(connection, window, 10, 10, 0xFF0000u), 0xFF0000u);

  glXSwapIntervalEXT(display, window, 0);
  unsigned interval = 1;
  glXQueryDrawable(display, window, GLX_SWAP_INTERVAL_EXT, &interval);
  EXPECT_EQ(interval, 0u);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glXSwapBuffers(display, window);
  EXPECT_EQ(window_pixel_once(connection, window, 60, 40, 0x00FF00u), 0x00FF00u);

  glXMakeContextCurrent(display, None, None, nullptr);
  glXDestroyContext(display, context);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  EXPECT_EQ(validation_log_text(validation_log), "");
}

// A multisampled window with depth: its multisampled colour and depth buffers follow the window when it grows, also
// when it grows after the frame was drawn and before it is shown, so that a depth-tested draw covers the new size.
TEST(zarn_glx_windows, multisampled_buffers_follow_a_growing_window) {
  REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
  xvfb server;
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb";
  scoped_environment environment;
  environment.set("BRELIND_DRIVER", "zarn");
  environment.set("LIBGL_ALWAYS_SOFTWARE", "1");
  log_validation_to(validation_log);
  Display* display = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(display);
  const int wanted[] = {GLX_DOUBLEBUFFER, True, GLX_DEPTH_SIZE, 24, GLX_SAMPLE_BUFFERS, 1, GLX_SAMPLES, 4, None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), wanted, &count);
  if (!configs || !count) GTEST_SKIP() << "no multisampled config";
  const GLXFBConfig config = configs[0];
  XFree(configs);
  int samples = 0;
  glXGetFBConfigAttrib(display, config, GLX_SAMPLES, &samples);
  EXPECT_GE(samples, 4);
  const GLXContext context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
  ASSERT_TRUE(context);

  XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
  const Window root = RootWindow(display, visual->screen);
  XSetWindowAttributes attributes = {};
  attributes.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
  const Window window = XCreateWindow(display, root, 0, 0, 64, 48, 0, visual->depth, InputOutput, visual->visual,
                                      CWColormap, &attributes);
  XFree(visual);
  XMapWindow(display, window);
  XSync(display, False);
  ASSERT_TRUE(glXMakeContextCurrent(display, window, window, context));
  xcb_connection_t* connection = XGetXCBConnection(display);

  // Cleared to red and far depth, then a blue square in front over the whole window: blue wherever depth was cleared.
  const auto draw_frame = [] {
    glClearColor(1, 0, 0, 1);
    glClearDepth(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glColor3f(0, 0, 1);
    glBegin(GL_QUADS);
    glVertex3f(-1, -1, 0);
    glVertex3f(1, -1, 0);
    glVertex3f(1, 1, 0);
    glVertex3f(-1, 1, 0);
    glEnd();
  };
  const auto grow = [&](uint32_t width, uint32_t height) {
    const uint32_t size[] = {width, height};
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    synchronize(connection);
  };
  draw_frame();
  glXSwapBuffers(display, window);
  EXPECT_EQ(window_pixel_once(connection, window, 60, 44, 0x0000FFu), 0x0000FFu);

  // Grown between frames.
  grow(80, 60);
  glViewport(0, 0, 80, 60);
  draw_frame();
  glXSwapBuffers(display, window);
  EXPECT_EQ(window_pixel_once(connection, window, 75, 55, 0x0000FFu), 0x0000FFu);

  // Grown after the frame was drawn: shown at the new size, and the next frame covers it.
  draw_frame();
  grow(96, 72);
  glXSwapBuffers(display, window);
  glViewport(0, 0, 96, 72);
  draw_frame();
  glXSwapBuffers(display, window);
  EXPECT_EQ(window_pixel_once(connection, window, 90, 70, 0x0000FFu), 0x0000FFu);
  EXPECT_EQ(window_pixel_once(connection, window, 2, 2, 0x0000FFu), 0x0000FFu);

  glXMakeContextCurrent(display, None, None, nullptr);
  glXDestroyContext(display, context);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  EXPECT_EQ(validation_log_text(validation_log), "");
}

}  // namespace
}  // namespace brelind
