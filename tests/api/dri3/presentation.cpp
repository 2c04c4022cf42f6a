// Windows of our EGL and GLX on a server that takes our buffers through DRI3 and Present (a server of the test's
// own), and on Xvfb, which has neither, where frames still reach the window by put-image.

#include <xcb/present.h>

#include <vector>

#include "egl_fixture.h"
#include "support/present/present_server.h"
#include "support/x11/xvfb.h"

// Xlib defines macros, such as None, that would change the names in the headers above.
#include <X11/Xlib-xcb.h>

#include "khronos/glx.h"

namespace brelind {
namespace {

constexpr int width = 40, height = 30;
constexpr uint32_t rgb = 0xffffff;  // Of a pixel, where the config has no alpha.

struct colour {
  float red, green, blue;
  uint32_t pixel;  // As the server reads it: 0xAARRGGBB.
};
// Channels are 0 or 1, which convert to exactly 0 or 255, so the tests can compare pixels for
// equality.
constexpr colour colours[] = {
    {1, 0, 0, 0xffff0000}, {0, 1, 0, 0xff00ff00}, {0, 0, 1, 0xff0000ff}, {1, 1, 1, 0xffffffff}};

void clear_to(const colour& to) {
  glClearColor(to.red, to.green, to.blue, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

// What the server has shown, once it has handled every request so far.
std::vector<present_server::presentation> shown(present_server& server, xcb_connection_t* connection) {
  synchronize(connection);
  return server.presentations();
}

// By driver, and by the samples of the config.
class dri3_egl_windows : public testing::TestWithParam<std::tuple<std::string, int>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(is_our_egl());
    ASSERT_FALSE(xcb_connection_has_error(server_.connection()));
    const auto [driver, samples] = GetParam();
    const EGLint screen[] = {EGL_PLATFORM_XCB_SCREEN_EXT, 0, EGL_NONE};
    // The EGL display borrows the server's connection, so the session has to end before `server_`
    // does.
    session_.emplace(eglGetPlatformDisplayEXT(EGL_PLATFORM_XCB_EXT, server_.connection(), screen), driver);
    config_ = session_->config(EGL_WINDOW_BIT | EGL_PBUFFER_BIT, EGL_OPENGL_BIT, samples);
    if (!config_ && samples) GTEST_SKIP() << "no config with " << samples << " samples";
    ASSERT_TRUE(config_);
    // The bound API decides which kind of context eglCreateContext makes, and EGL starts with
    // OpenGL ES bound.
    eglBindAPI(EGL_OPENGL_API);
    context_ = eglCreateContext(session_->display(), config_, EGL_NO_CONTEXT, nullptr);
    ASSERT_NE(context_, EGL_NO_CONTEXT);
    // The platform call takes the address of the window's id, not the id itself, hence a variable
    // to point at.
    xcb_window_t window = present_server::window;
    surface_ = eglCreatePlatformWindowSurfaceEXT(session_->display(), config_, &window, nullptr);
    ASSERT_NE(surface_, EGL_NO_SURFACE) << std::hex << eglGetError();
    ASSERT_TRUE(eglMakeCurrent(session_->display(), surface_, surface_, context_));
  }

  void TearDown() override {
    // TearDown also runs after SetUp has stopped early or skipped, when the session, the surface
    // or the context may not exist.
    if (session_) {
      // EGL puts off destroying a surface or context that is current, so both are released first.
      eglMakeCurrent(session_->display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      if (surface_ != EGL_NO_SURFACE) EXPECT_TRUE(eglDestroySurface(session_->display(), surface_));
      if (context_ != EGL_NO_CONTEXT) eglDestroyContext(session_->display(), context_);
    }
    // Ending the session here, and not in the member's destructor, terminates the display while
    // the connection is surely open.
    session_.reset();
  }

  int buffer_age() {
    // No buffer has an age of -1, so a failed query cannot pass for a real answer.
    EGLint age = -1;
    EXPECT_TRUE(eglQuerySurface(session_->display(), surface_, EGL_BUFFER_AGE_EXT, &age));
    return age;
  }

  void swap() { ASSERT_TRUE(eglSwapBuffers(session_->display(), surface_)); }
  std::vector<present_server::presentation> presented() { return shown(server_, server_.connection()); }

  present_server server_{width, height};
  std::optional<egl_session> session_;
  EGLConfig config_ = nullptr;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
};

TEST_P(dri3_egl_windows, present_each_frame_in_order_from_buffers_that_are_reused) {
  std::vector<int> ages;
  for (const colour& frame : colours) {
    clear_to(frame);
    // The age is asked before the swap, so it describes the back buffer that this frame is drawn
    // into.
    ages.push_back(buffer_age());
    swap();
  }
  const auto frames = presented();
  ASSERT_EQ(frames.size(), std::size(colours));
  for (size_t frame = 0; frame < frames.size(); ++frame) {
    SCOPED_TRACE(frame);
    // Serials count from 1, in the order of the swaps.
    EXPECT_EQ(frames[frame].serial, frame + 1);
    EXPECT_EQ(frames[frame].first_pixel, colours[frame].pixel);
    EXPECT_EQ(frames[frame].width, width);
    EXPECT_EQ(frames[frame].height, height);
  }
  // Copies on the server leave it two buffers, which take turns.
  EXPECT_EQ(server_.live_pixmaps(), 2u);
  // Frame 2 is drawn into the buffer of frame 0, and frame 3 into that of frame 1.
  EXPECT_EQ(frames[2].pixmap, frames[0].pixmap);
  EXPECT_EQ(frames[3].pixmap, frames[1].pixmap);
  // Age 0 means that the contents are undefined, as in a buffer's first use. Frame 2 finds what
  // was presented two swaps earlier, so its age is 2, and so is that of frame 3.
  EXPECT_EQ(ages, (std::vector{0, 0, 2, 2}));
}

TEST_P(dri3_egl_windows, follow_the_swap_interval) {
  clear_to(colours[0]);
  swap();
  // The interval applies to swaps made after it is set: frame 0 goes out at the default of 1,
  // frame 1 at 0 and frame 2 at 1 again.
  ASSERT_TRUE(eglSwapInterval(session_->display(), 0));
  clear_to(colours[1]);
  swap();
  ASSERT_TRUE(eglSwapInterval(session_->display(), 1));
  clear_to(colours[2]);
  swap();
  const auto frames = presented();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_FALSE(frames[0].options & XCB_PRESENT_OPTION_ASYNC);
  EXPECT_TRUE(frames[1].options & XCB_PRESENT_OPTION_ASYNC);
  // The target is the count at which the previous frame was shown plus the interval. If frame 0
  // was shown at count 10, frame 1 aims for 10; if that is shown at 10 too, frame 2 aims for 11.
  EXPECT_EQ(frames[1].target_msc, frames[0].msc);
  EXPECT_FALSE(frames[2].options & XCB_PRESENT_OPTION_ASYNC);
  EXPECT_EQ(frames[2].target_msc, frames[1].msc + 1);
}

TEST_P(dri3_egl_windows, draw_at_the_new_size_once_the_window_is_resized) {
  clear_to(colours[0]);
  swap();
  // The server handles the first frame before the resize, so that frame surely has the old size.
  synchronize(server_.connection());
  server_.resize(24, 16);
  // The configure notification is read at the swap, which invalidates the drawable.
  clear_to(colours[1]);
  // This frame was cleared before its swap learned of the new size, so the checks below leave its
  // size out and look at frames 0 and 2.
  swap();
  clear_to(colours[2]);
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  swap();
  const auto frames = presented();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].width, width);
  EXPECT_EQ(frames[2].width, 24);
  EXPECT_EQ(frames[2].height, 16);
  EXPECT_EQ(frames[2].first_pixel, colours[2].pixel);
  EGLint reported = 0;
  eglQuerySurface(session_->display(), surface_, EGL_WIDTH, &reported);
  EXPECT_EQ(reported, 24);
}

// Only windows take images from the loader; a pbuffer beside them allocates its own buffers.
TEST_P(dri3_egl_windows, leave_pbuffers_with_buffers_of_their_own) {
  const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
  const EGLSurface pbuffer = eglCreatePbufferSurface(session_->display(), config_, size);
  ASSERT_NE(pbuffer, EGL_NO_SURFACE);
  ASSERT_TRUE(eglMakeCurrent(session_->display(), pbuffer, pbuffer, context_));
  clear_to(colours[2]);
  uint8_t pixel[4] = {};
  // Pixel (7, 7) is the far corner of the 8 x 8 pbuffer. It is read without a swap, since a
  // pbuffer is never presented.
  glReadPixels(7, 7, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(pixel[0], 0);
  EXPECT_EQ(pixel[2], 255);
  // The window becomes current again before the pbuffer is destroyed, so that the pbuffer goes at
  // once and the next clear reaches the window.
  ASSERT_TRUE(eglMakeCurrent(session_->display(), surface_, surface_, context_));
  EXPECT_TRUE(eglDestroySurface(session_->display(), pbuffer));
  clear_to(colours[0]);
  swap();
  const auto frames = presented();
  // One frame, from the swap below the pbuffer's part: nothing drawn to the pbuffer reached the
  // server as a presentation.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].first_pixel, colours[0].pixel);
}

INSTANTIATE_TEST_SUITE_P(drivers, dri3_egl_windows,
                         testing::Combine(testing::Values("lanepipe"), testing::Values(0, 4)));

using dri3_egl_windows_without_import = dri3_egl_windows;

// spanpipe renders only into memory of its own, which it cannot share.
TEST_P(dri3_egl_windows_without_import, show_their_frames_by_put_image) {
  for (const colour& frame : colours) {
    clear_to(frame);
    swap();
    // The swap may return before the server has handled its requests, so the window is read only
    // after a round trip.
    synchronize(server_.connection());
    EXPECT_EQ(server_.window_pixel(width - 1, height - 1), frame.pixel);
  }
  // The frames were visible, yet none came through Present and no pixmap of ours is left on the
  // server.
  EXPECT_TRUE(presented().empty());
  EXPECT_EQ(server_.live_pixmaps(), 0u);
}

INSTANTIATE_TEST_SUITE_P(drivers, dri3_egl_windows_without_import,
                         testing::Combine(testing::Values("spanpipe"), testing::Values(0)));

// GLX reaches the server through Xlib, which opens the display by name.
class dri3_glx_windows : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display_name().empty());
    display_ = XOpenDisplay(server_.display_name().c_str());
    ASSERT_TRUE(display_);
    // GetParam() is a bool that becomes the value of GLX_DOUBLEBUFFER, 1 or 0. No alpha size is
    // asked for, so the tests mask the top byte of a pixel before they compare it.
    const int wanted[] = {GLX_DRAWABLE_TYPE,
                          GLX_WINDOW_BIT,
                          GLX_RENDER_TYPE,
                          GLX_RGBA_BIT,
                          GLX_DOUBLEBUFFER,
                          GetParam(),
                          GLX_RED_SIZE,
                          8,
                          None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display_, DefaultScreen(display_), wanted, &count);
    ASSERT_TRUE(configs && count > 0);
    config_ = configs[0];
    // This frees the array alone; the config handle copied from it stays valid.
    XFree(configs);
    context_ = glXCreateNewContext(display_, config_, GLX_RGBA_TYPE, nullptr, True);
    ASSERT_TRUE(context_);
    // GLX accepts a plain X window as a drawable, so no GLXWindow is made, and the tests pass the
    // same id to their swaps.
    ASSERT_TRUE(glXMakeContextCurrent(display_, present_server::window, present_server::window, context_));
  }

  void TearDown() override {
    // Without a display SetUp made nothing else. Otherwise the context has to go before
    // XCloseDisplay, which frees the display that the GLX calls use.
    if (!display_) return;
    glXMakeContextCurrent(display_, None, None, nullptr);
    if (context_) glXDestroyContext(display_, context_);
    XCloseDisplay(display_);
  }

  std::vector<present_server::presentation> presented() {
    // The round trip goes over Xlib's own connection, the one that carried the requests of GLX.
    XSync(display_, False);
    return server_.presentations();
  }

  present_server server_{width, height, present_server::transport::display};
  Display* display_ = nullptr;
  GLXFBConfig config_ = nullptr;
  GLXContext context_ = nullptr;
};

using dri3_glx_double_buffered = dri3_glx_windows;
using dri3_glx_single_buffered = dri3_glx_windows;

TEST_P(dri3_glx_double_buffered, present_each_swap_at_its_interval) {
  for (const colour& frame : colours) {
    // The address picks out the last colour, so interval 0 is in force for that swap alone: frame
    // 3 must be asynchronous and frames 0 to 2 not.
    if (&frame == &colours[std::size(colours) - 1]) glXSwapIntervalEXT(display_, present_server::window, 0);
    clear_to(frame);
    glXSwapBuffers(display_, present_server::window);
  }
  const auto frames = presented();
  ASSERT_EQ(frames.size(), std::size(colours));
  for (size_t frame = 0; frame < frames.size(); ++frame) {
    EXPECT_EQ(frames[frame].first_pixel & rgb, colours[frame].pixel & rgb) << frame;
    EXPECT_EQ(bool(frames[frame].options & XCB_PRESENT_OPTION_ASYNC), frame == frames.size() - 1) << frame;
  }
}

// After a swap the front buffer, which the server holds, shows the frame just presented.
TEST_P(dri3_glx_double_buffered, read_the_presented_frame_from_the_front_buffer) {
  clear_to(colours[1]);
  glXSwapBuffers(display_, present_server::window);
  // Blue goes to the back buffer, so a read that took the wrong buffer would return blue and not
  // the green that was presented.
  clear_to(colours[2]);
  glReadBuffer(GL_FRONT);
  uint8_t pixel[4] = {};
  glReadPixels(width - 1, height - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(pixel[0], 0);
  EXPECT_EQ(pixel[1], 255);
  EXPECT_EQ(pixel[2], 0);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Drawing to the front buffer draws to a buffer of ours, which a flush copies to the window.
TEST_P(dri3_glx_single_buffered, show_the_front_buffer_at_a_flush) {
  clear_to(colours[1]);
  glFlush();
  // glFlush sends the copy without waiting for the server to carry it out; XSync waits.
  XSync(display_, False);
  // Opposite corners are checked, so a copy of part of the buffer would be noticed.
  EXPECT_EQ(server_.window_pixel(0, 0) & rgb, colours[1].pixel & rgb);
  EXPECT_EQ(server_.window_pixel(width - 1, height - 1) & rgb, colours[1].pixel & rgb);
  EXPECT_TRUE(presented().empty());
  EXPECT_EQ(server_.live_pixmaps(), 1u) << "the front buffer of ours";
}

// What X drew into the window reaches that buffer once GL waits for X.
TEST_P(dri3_glx_single_buffered, read_what_x_drew_after_waiting_for_it) {
  clear_to(colours[0]);
  // The red must reach the window before X draws over it. A later flush would cover the blue.
  glFlush();
  server_.fill_window(colours[2].pixel);
  // Without this the read below would still find the red that GL drew itself.
  glXWaitX();
  uint8_t pixel[4] = {};
  glReadPixels(width - 1, height - 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(pixel[0], 0);
  EXPECT_EQ(pixel[1], 0);
  EXPECT_EQ(pixel[2], 255);
}

// The two aliases name one fixture class, so each test runs only with the buffering it was written
// for.
INSTANTIATE_TEST_SUITE_P(config, dri3_glx_double_buffered, testing::Values(true));
INSTANTIATE_TEST_SUITE_P(config, dri3_glx_single_buffered, testing::Values(false));

// Xvfb has neither DRI3 nor Present, so the window is shown by put-image, as the frame was drawn.
TEST(dri3_fallback, shows_frames_on_a_server_without_dri3) {
  ASSERT_TRUE(is_our_egl());
  const xvfb server;
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb";
  xcb_connection_t* connection = xcb_connect(server.name().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(connection));
  {
    // The session lives in an inner scope so that the display is terminated before xcb_disconnect
    // closes the connection under it.
    const egl_session session(eglGetPlatformDisplayEXT(EGL_PLATFORM_XCB_EXT, connection, nullptr), "lanepipe");
    const EGLConfig config = session.config(EGL_WINDOW_BIT, EGL_OPENGL_BIT);
    ASSERT_TRUE(config);
    // The window is created with the visual of the config, because EGL refuses a window whose
    // visual does not match.
    EGLint visual = 0;
    eglGetConfigAttrib(session.display(), config, EGL_NATIVE_VISUAL_ID, &visual);
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, root->root_depth, window, root->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, 0, nullptr);
    xcb_map_window(connection, window);
    synchronize(connection);
    eglBindAPI(EGL_OPENGL_API);
    const EGLContext context = eglCreateContext(session.display(), config, EGL_NO_CONTEXT, nullptr);
    const EGLSurface surface = eglCreatePlatformWindowSurfaceEXT(session.display(), config, &window, nullptr);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    ASSERT_TRUE(eglMakeCurrent(session.display(), surface, surface, context));
    for (const colour& frame : colours) {
      clear_to(frame);
      ASSERT_TRUE(eglSwapBuffers(session.display(), surface));
      // The alpha byte is masked on both sides: a window of the root's depth need not store it.
      EXPECT_EQ(window_pixel_once(connection, window, width - 1, height - 1, frame.pixel & 0xffffff),
                frame.pixel & 0xffffff);
    }
    EGLint age = 0;
    eglQuerySurface(session.display(), surface, EGL_BUFFER_AGE_EXT, &age);
    // With a single back buffer the contents are those of the swap just made, hence 1, where the
    // two buffers of the DRI3 path give 2.
    EXPECT_EQ(age, 1) << "the library's own swap keeps one back buffer";
    eglMakeCurrent(session.display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(session.display(), surface);
    eglDestroyContext(session.display(), context);
  }
  xcb_disconnect(connection);
}

}  // namespace
}  // namespace brelind
