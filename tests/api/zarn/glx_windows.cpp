// A GLX window on zarn and the CPU Vulkan device, under a virtual X server.
#include "egl_fixture.h"
#include "glx_destroyed_windows.h"
#include "support/main/hang_watchdog.h"
#include "support/main/temporary_folder.h"
#include "support/vulkan/vulkan_device.h"
#include "support/x11/xvfb.h"

// Xlib defines macros, such as None, that would change the names in the headers above.
#include <X11/Xlib-xcb.h>

#include "khronos/glx.h"

namespace brelind {
namespace {

constexpr const char* validation_log = "api_zarn_glx_windows";

// A 64 x 48 window of the first config that the attributes choose, with a context current on it, under a virtual X
// server; the validation layer must stay silent.
class zarn_glx_windows : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
    if (server_.name().empty()) GTEST_SKIP() << "no Xvfb";
    environment_.set("BRELIND_DRIVER", "zarn");
    environment_.set("LIBGL_ALWAYS_SOFTWARE", "1");
    log_validation_to(validation_log);
    display_ = XOpenDisplay(server_.name().c_str());
    ASSERT_TRUE(display_);
    connection_ = XGetXCBConnection(display_);
  }
  void TearDown() override {
    if (!display_) return;
    glXMakeContextCurrent(display_, None, None, nullptr);
    if (context_) glXDestroyContext(display_, context_);
    if (window_) XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
    EXPECT_EQ(validation_log_text(validation_log), "");
  }

  // The config, or none when no config matches.
  GLXFBConfig open_window(const int* wanted) {
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display_, DefaultScreen(display_), wanted, &count);
    if (!configs || !count) return nullptr;
    const GLXFBConfig config = configs[0];
    XFree(configs);
    context_ = glXCreateNewContext(display_, config, GLX_RGBA_TYPE, nullptr, True);
    EXPECT_TRUE(context_);
    XVisualInfo* visual = glXGetVisualFromFBConfig(display_, config);
    const Window root = RootWindow(display_, visual->screen);
    XSetWindowAttributes attributes = {};
    attributes.colormap = XCreateColormap(display_, root, visual->visual, AllocNone);
    window_ = XCreateWindow(display_, root, 0, 0, 64, 48, 0, visual->depth, InputOutput, visual->visual, CWColormap,
                            &attributes);
    XFree(visual);
    XMapWindow(display_, window_);
    XSync(display_, False);
    EXPECT_TRUE(glXMakeContextCurrent(display_, window_, window_, context_));
    return config;
  }
  uint32_t pixel(int16_t x, int16_t y, uint32_t expected) {
    return window_pixel_once(connection_, window_, x, y, expected);
  }

  xvfb server_;
  scoped_environment environment_;
  Display* display_ = nullptr;
  xcb_connection_t* connection_ = nullptr;
  GLXContext context_ = nullptr;
  Window window_ = 0;
};

TEST_F(zarn_glx_windows, swap_and_change_their_interval) {
  const int wanted[] = {
      GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, None};
  ASSERT_TRUE(open_window(wanted));

  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glXSwapBuffers(display_, window_);
  EXPECT_EQ(pixel(10, 10, 0xFF0000u), 0xFF0000u);

  glXSwapIntervalEXT(display_, window_, 0);
  unsigned interval = 1;
  glXQueryDrawable(display_, window_, GLX_SWAP_INTERVAL_EXT, &interval);
  EXPECT_EQ(interval, 0u);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glXSwapBuffers(display_, window_);
  EXPECT_EQ(pixel(60, 40, 0x00FF00u), 0x00FF00u);
}

// A multisampled window with depth: its multisampled colour and depth buffers follow the window when it grows, also
// when it grows after the frame was drawn and before it is shown, so that a depth-tested draw covers the new size.
// The swapchain's requests go on a connection of the driver's own: what the server answers them, such as the
// NoExpose of a copy, never reaches the program, which may take that for its window being hidden.
TEST_F(zarn_glx_windows, send_the_program_no_events_of_their_presents) {
  const int wanted[] = {
      GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, None};
  ASSERT_TRUE(open_window(wanted));
  constexpr int frames = 5;
  for (int frame = 0; frame < frames; ++frame) {
    glClearColor(0, 0, float(frame) / frames, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glXSwapBuffers(display_, window_);
  }
  glFinish();
  EXPECT_EQ(pixel(10, 10, 0x0000CCu), 0x0000CCu);  // the last frame's blue, 0.8
  // The window selected no events, so none may come.
  XSync(display_, False);
  int events = 0;
  for (XEvent event; XPending(display_); ++events) XNextEvent(display_, &event);
  EXPECT_EQ(events, 0);
}

// A window destroyed while current: each later frame draws and reads back as an ordinary image would, and none
// waits for ever. A watchdog ends the program should one hang.
TEST_F(zarn_glx_windows, keep_drawing_after_their_window_is_destroyed) {
  const int wanted[] = {
      GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, None};
  ASSERT_TRUE(open_window(wanted));
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glXSwapBuffers(display_, window_);
  const Window gone = std::exchange(window_, 0);
  XDestroyWindow(display_, gone);
  XSync(display_, False);

  const hang_watchdog watchdog(std::chrono::seconds(60));
  constexpr int frames = 8;
  for (int frame = 0; frame < frames; ++frame) {
    const uint8_t red = frame % 2 ? 255 : 0;
    glClearColor(red / 255.0f, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    uint8_t texel[4] = {};
    glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    EXPECT_EQ(texel[0], red) << "frame " << frame;
    EXPECT_EQ(texel[2], 255) << "frame " << frame;
    glXSwapBuffers(display_, gone);
  }
}

TEST_F(zarn_glx_windows, bind_no_window_that_the_server_destroyed) {
  const int wanted[] = {
      GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, None};
  const GLXFBConfig config = open_window(wanted);
  ASSERT_TRUE(config);
  const hang_watchdog watchdog(std::chrono::seconds(120));
  expect_no_bind_to_destroyed_windows(display_, config, context_);
}

TEST_F(zarn_glx_windows, multisampled_buffers_follow_a_growing_window) {
  const int wanted[] = {GLX_DOUBLEBUFFER, True, GLX_DEPTH_SIZE, 24, GLX_SAMPLE_BUFFERS, 1, GLX_SAMPLES, 4, None};
  const GLXFBConfig config = open_window(wanted);
  if (!config) GTEST_SKIP() << "no multisampled config";
  int samples = 0;
  glXGetFBConfigAttrib(display_, config, GLX_SAMPLES, &samples);
  EXPECT_GE(samples, 4);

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
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    synchronize(connection_);
  };
  draw_frame();
  glXSwapBuffers(display_, window_);
  EXPECT_EQ(pixel(60, 44, 0x0000FFu), 0x0000FFu);

  // Grown between frames.
  grow(80, 60);
  glViewport(0, 0, 80, 60);
  draw_frame();
  glXSwapBuffers(display_, window_);
  EXPECT_EQ(pixel(75, 55, 0x0000FFu), 0x0000FFu);
  EXPECT_EQ(pixel(2, 2, 0x0000FFu), 0x0000FFu);

  // Grown after the frame was drawn: shown at the new size, and the next frame covers it.
  draw_frame();
  grow(96, 72);
  glXSwapBuffers(display_, window_);
  glViewport(0, 0, 96, 72);
  draw_frame();
  glXSwapBuffers(display_, window_);
  EXPECT_EQ(pixel(90, 70, 0x0000FFu), 0x0000FFu);
  EXPECT_EQ(pixel(2, 2, 0x0000FFu), 0x0000FFu);
}

// A device without swapchains gives windows no swapchain textures: the window's buffers are ordinary textures, its
// frames are drawn and read back but not shown, and nothing asks the screen for a swapchain texture it cannot make.
class zarn_glx_windows_without_swapchains : public zarn_glx_windows {
 protected:
  void SetUp() override {
    zarn_glx_windows::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const auto& [name, value] :
         vulkan_feature_shim_environment({"VK_KHR_swapchain", "VK_KHR_swapchain_mutable_format"}, false))
      environment_.set(name, value);
  }
};

TEST_F(zarn_glx_windows_without_swapchains, draw_into_ordinary_textures) {
  const int wanted[] = {GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, None};
  if (!open_window(wanted)) GTEST_SKIP() << "no window config without swapchains";
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  uint8_t texel[4] = {};
  glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  EXPECT_EQ(texel[1], 255);
  EXPECT_EQ(texel[0], 0);
  glXSwapBuffers(display_, window_);
  glClear(GL_COLOR_BUFFER_BIT);
  glXSwapBuffers(display_, window_);
}

// The debugging screens wrap a window's screen too: its frames, sizes and interval reach zarn's own swapchain through
// them, and under the no-op screen, which keeps textures of its own, nothing reaches zarn at all.
struct wrapper_case {
  const char* name;
  const char* variable;
  const char* value;  // null: a trace file in the test's folder
  bool shows;         // the frames reach the window
};

class zarn_wrapped_glx_windows : public zarn_glx_windows, public testing::WithParamInterface<wrapper_case> {
 protected:
  void SetUp() override {
    const wrapper_case& c = GetParam();
    wrapper_environment_.set("HOME", folder_.path());  // where the driver debugger writes its dumps
    wrapper_environment_.set(c.variable, c.value ? std::string(c.value) : folder_.path() + "/window.trace");
    zarn_glx_windows::SetUp();
  }
  temporary_folder folder_;
  scoped_environment wrapper_environment_;
};

TEST_P(zarn_wrapped_glx_windows, present_resize_and_change_their_interval) {
  const int wanted[] = {GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, None};
  ASSERT_TRUE(open_window(wanted));
  const bool shows = GetParam().shows;
  const auto frame = [&](float red, float green, int16_t x, int16_t y) {
    glClearColor(red, green, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glXSwapBuffers(display_, window_);
    const uint32_t expected = (red ? 0xFF0000u : 0) | (green ? 0x00FF00u : 0);
    if (shows) EXPECT_EQ(pixel(x, y, expected), expected);
  };
  frame(1, 0, 10, 10);

  const uint32_t size[] = {80, 60};
  xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  synchronize(connection_);
  glViewport(0, 0, 80, 60);
  frame(0, 1, 75, 55);

  glXSwapIntervalEXT(display_, window_, 0);
  unsigned interval = 1;
  glXQueryDrawable(display_, window_, GLX_SWAP_INTERVAL_EXT, &interval);
  if (shows) EXPECT_EQ(interval, 0u);
  frame(1, 1, 40, 30);
}

INSTANTIATE_TEST_SUITE_P(wrappers, zarn_wrapped_glx_windows,
                         testing::Values(wrapper_case{"trace", "BRELIND_TRACE", nullptr, true},
                                         wrapper_case{"ddebug", "BRELIND_DDEBUG", "0 always", true},
                                         // a long timeout: only a wait that never ends is taken for a hang
                                         wrapper_case{"ddebug_hang_detection", "BRELIND_DDEBUG", "10000", true},
                                         wrapper_case{"noop", "BRELIND_NOOP", "1", false}),
                         [](const testing::TestParamInfo<wrapper_case>& info) { return info.param.name; });

}  // namespace
}  // namespace brelind
