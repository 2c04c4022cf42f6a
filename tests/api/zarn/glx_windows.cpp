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

}  // namespace
}  // namespace brelind
