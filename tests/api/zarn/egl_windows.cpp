// An EGL window on zarn and the CPU Vulkan device, under a virtual X server: its frames reach X through zarn's
// swapchain, as an application presents them.
#include <xcb/present.h>
#include <xcb/xcbext.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "egl_fixture.h"
#include "lost_windows.h"
#include "support/vulkan/vulkan_device.h"
#include "support/x11/xvfb.h"

namespace brelind {
namespace {

constexpr const char* validation_log = "api_zarn_windows";

void clear_to(float red, float green, float blue) {
  glClearColor(red, green, blue, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

// The window's media stream counter, which the server advances at each of its retraces, through Present.
class msc_reader {
 public:
  msc_reader(xcb_connection_t* connection, xcb_window_t window)
      : connection_(connection), window_(window), event_id_(xcb_generate_id(connection)) {
    xcb_present_select_input(connection_, event_id_, window_, XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
    events_ = xcb_register_for_special_xge(connection_, &xcb_present_id, event_id_, nullptr);
  }
  ~msc_reader() { xcb_unregister_for_special_event(connection_, events_); }

  uint64_t now() {
    const uint32_t serial = ++serial_;
    xcb_present_notify_msc(connection_, window_, serial, 0, 0, 0);
    xcb_flush(connection_);
    for (;;) {
      const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(
          xcb_wait_for_special_event(connection_, events_), &std::free);
      if (!event) return 0;
      const auto* complete = reinterpret_cast<const xcb_present_complete_notify_event_t*>(event.get());
      if (complete->kind == XCB_PRESENT_COMPLETE_KIND_NOTIFY_MSC && complete->serial == serial) return complete->msc;
    }
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_;
  uint32_t event_id_;
  xcb_special_event_t* events_;
  uint32_t serial_ = 0xC0FFEE;  // apart from the serials of the driver's own notifications
};

// A compatibility context current on a mapped window of the given size.
class zarn_egl_window : public testing::Test {
 protected:
  static constexpr int width = 64, height = 48;

  void SetUp() override {
    ASSERT_TRUE(is_our_egl());
    REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
    if (server_.name().empty()) GTEST_SKIP() << "no Xvfb";
    environment_.set("LIBGL_ALWAYS_SOFTWARE", "1");
    log_validation_to(validation_log);
    connection_ = xcb_connect(server_.name().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection_));
    const EGLint screen[] = {EGL_PLATFORM_XCB_SCREEN_EXT, 0, EGL_NONE};
    session_.emplace(eglGetPlatformDisplayEXT(EGL_PLATFORM_XCB_EXT, connection_, screen), "zarn");
    const EGLConfig config = session_->config(EGL_WINDOW_BIT, EGL_OPENGL_BIT);
    ASSERT_TRUE(config);
    EGLint visual = 0;
    eglGetConfigAttrib(display(), config, EGL_NATIVE_VISUAL_ID, &visual);
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, root->root_depth, window_, root->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, 0, nullptr);
    xcb_map_window(connection_, window_);
    synchronize(connection_);

    eglBindAPI(EGL_OPENGL_API);
    context_ = eglCreateContext(display(), config, EGL_NO_CONTEXT, nullptr);
    ASSERT_NE(context_, EGL_NO_CONTEXT);
    surface_ = eglCreateWindowSurface(display(), config, window_, nullptr);
    ASSERT_NE(surface_, EGL_NO_SURFACE);
    ASSERT_TRUE(eglMakeCurrent(display(), surface_, surface_, context_));
  }

  void TearDown() override {
    if (session_) {
      eglMakeCurrent(display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display(), surface_);
      if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display(), context_);
      session_.reset();
    }
    if (connection_) xcb_disconnect(connection_);
    if (!IsSkipped()) EXPECT_EQ(validation_log_text(validation_log), "");
  }

  EGLDisplay display() const { return session_->display(); }

  xvfb server_;
  scoped_environment environment_;
  xcb_connection_t* connection_ = nullptr;
  std::optional<egl_session> session_;
  xcb_window_t window_ = 0;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
};

TEST_F(zarn_egl_window, swaps_resizes_and_changes_its_interval) {
  clear_to(1, 0, 0);
  EXPECT_TRUE(eglSwapBuffers(display(), surface_));
  EXPECT_EQ(window_pixel_once(connection_, window_, 10, 10, 0xFF0000u), 0xFF0000u);

  const uint32_t size[] = {96, 72};
  xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  synchronize(connection_);
  glViewport(0, 0, 96, 72);  // asks for the drawable's size again
  clear_to(0, 1, 0);
  EXPECT_TRUE(eglSwapBuffers(display(), surface_));
  EXPECT_EQ(window_pixel_once(connection_, window_, 95, 71, 0x00FF00u), 0x00FF00u);

  EXPECT_TRUE(eglSwapInterval(display(), 0));
  clear_to(0, 0, 1);
  EXPECT_TRUE(eglSwapBuffers(display(), surface_));
  EXPECT_EQ(window_pixel_once(connection_, window_, 50, 40, 0x0000FFu), 0x0000FFu);
  EGLint age = -1;
  EXPECT_TRUE(eglQuerySurface(display(), surface_, EGL_BUFFER_AGE_EXT, &age));
  EXPECT_GE(age, 0);
}

// Each frame is cleared to red and then covered, many times over, in green or blue. The server must only ever show
// finished frames: never the red of a frame still being drawn, however the window is read between presents.
TEST_F(zarn_egl_window, shows_only_finished_frames) {
  constexpr int frames = 40, layers = 40;
  constexpr uint32_t unfinished = 0xFF0000u;
  EXPECT_TRUE(eglSwapInterval(display(), 0));
  const auto draw_frame = [&](int frame) {
    clear_to(1, 0, 0);
    glBegin(GL_QUADS);
    for (int layer = 0; layer < layers; ++layer) {
      glColor3f(0, frame % 2 ? 0 : 1, frame % 2 ? 1 : 0);
      glVertex2f(-1, -1), glVertex2f(1, -1), glVertex2f(1, 1), glVertex2f(-1, 1);
    }
    glEnd();
    EXPECT_TRUE(eglSwapBuffers(display(), surface_));
  };
  draw_frame(0);
  ASSERT_EQ(window_pixel_once(connection_, window_, 1, 1, 0x00FF00u), 0x00FF00u);

  // Read on a connection of its own, as another client would.
  std::atomic<int> reads = 0, unfinished_reads = 0;
  std::jthread reader([&](std::stop_token stop) {
    xcb_connection_t* viewer = xcb_connect(server_.name().c_str(), nullptr);
    while (!stop.stop_requested()) {
      const std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
          xcb_get_image_reply(
              viewer, xcb_get_image(viewer, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0, width, height, ~0u), nullptr),
          &std::free);
      if (!image) break;
      const auto* pixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image.get()));
      bool seen = false;
      for (int i = 0; i < width * height; ++i) seen |= (pixels[i] & 0xFFFFFF) == unfinished || !(pixels[i] & 0xFFFFFF);
      ++reads;
      unfinished_reads += seen;
    }
    xcb_disconnect(viewer);
  });
  for (int frame = 1; frame < frames; ++frame) draw_frame(frame);
  glFinish();
  reader.request_stop();
  reader.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(unfinished_reads, 0) << "of " << reads << " reads";
}

// At interval 1 each present waits for the window's next retrace, which the server counts; at 0 none does.
TEST_F(zarn_egl_window, waits_for_a_retrace_at_each_present_of_interval_one) {
  constexpr int swaps = 30;
  msc_reader msc(connection_, window_);
  ASSERT_NE(msc.now(), 0u) << "the server has no Present";
  EXPECT_TRUE(eglSwapInterval(display(), 1));
  const uint64_t before = msc.now();
  for (int swap = 0; swap < swaps; ++swap) {
    clear_to(0, swap % 2, 1);
    EXPECT_TRUE(eglSwapBuffers(display(), surface_));
  }
  glFinish();
  // The last present may still be on its way; every earlier one has waited for its retrace.
  EXPECT_GE(msc.now() - before, uint64_t(swaps - 2));
}

// A program that initialises and terminates its display over and over, as a test suite does for each case: every
// round gets a working display, and the device's library never runs out of devices.
// With the GL thread or without.
class zarn_lost_window_swaps : public testing::TestWithParam<bool> {};

TEST_P(zarn_lost_window_swaps, fail_with_the_error_of_the_loss) {
  ASSERT_TRUE(is_our_egl());
  REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
  scoped_environment environment;
  environment.set("LIBGL_ALWAYS_SOFTWARE", "1");
  log_validation_to(validation_log);
  ASSERT_NO_FATAL_FAILURE(expect_swaps_to_fail_once_windows_are_lost("zarn", GetParam()));
  if (!IsSkipped()) EXPECT_EQ(validation_log_text(validation_log), "");
}

INSTANTIATE_TEST_SUITE_P(gl_thread, zarn_lost_window_swaps, testing::Bool());

// With the GL thread or without.
class zarn_glx_losses : public testing::TestWithParam<bool> {};

TEST_P(zarn_glx_losses, run_as_a_program_of_its_own) {
  if (!std::getenv(glx_loss_variable)) GTEST_SKIP() << "run by zarn_glx_losses.end_the_program_well";
  ASSERT_NO_FATAL_FAILURE(swap_through_glx_losses("zarn", GetParam()));
}

TEST_P(zarn_glx_losses, end_the_program_well) {
  if (std::getenv(glx_loss_variable)) GTEST_SKIP();
  REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
  scoped_environment environment;
  environment.set("LIBGL_ALWAYS_SOFTWARE", "1");
  const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
  expect_glx_losses_to_end_well("*zarn_glx_losses.run_as_a_program_of_its_own" + name.substr(name.find('/')));
}

INSTANTIATE_TEST_SUITE_P(gl_thread, zarn_glx_losses, testing::Bool());

TEST(zarn_egl_display, initialises_again_after_each_termination) {
  ASSERT_TRUE(is_our_egl());
  REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
  scoped_environment environment;
  environment.set("LIBGL_ALWAYS_SOFTWARE", "1");
  environment.set("BRELIND_DRIVER", "zarn");
  const EGLDisplay display = headless_display(environment);
  constexpr int rounds = 1200;
  for (int round = 0; round < rounds; ++round) {
    ASSERT_TRUE(eglInitialize(display, nullptr, nullptr))
        << "round " << round << std::hex << ", error " << eglGetError();
    ASSERT_TRUE(eglTerminate(display)) << "round " << round;
  }
}

}  // namespace
}  // namespace brelind
