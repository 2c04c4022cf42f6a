/*
 * Tests rendering to X11 windows through EGL's XCB platform, on an X server that the fixture holds
 * for itself. The fixture connects to the server, opens an EGL session on that connection, and
 * makes one config and one context that serve windows and pbuffers alike. A test makes a window
 * and wraps it in an EGL surface. The first then compares three pictures at each size: the back
 * buffer, the window after the swap, and the same scene on a pbuffer. The second checks the errors
 * for bad or reused handles.
 */
#include "egl_fixture.h"
#include "support/x11/xvfb.h"

namespace brelind {
namespace {

// By driver, and by the samples of the config.
class windows : public testing::TestWithParam<std::tuple<std::string, int>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(is_our_egl());
    if (server_.name().empty()) GTEST_SKIP() << "no Xvfb";
    connection_ = xcb_connect(server_.name().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection_)) << server_.name();
    // Screen 0 is also the first root that create_window takes from the connection's setup, so
    // windows and display agree.
    const EGLint screen[] = {EGL_PLATFORM_XCB_SCREEN_EXT, 0, EGL_NONE};
    const auto [driver, samples] = GetParam();
    session_.emplace(eglGetPlatformDisplayEXT(EGL_PLATFORM_XCB_EXT, connection_, screen), driver);
    config_ = session_->config(EGL_WINDOW_BIT | EGL_PBUFFER_BIT, EGL_OPENGL_BIT, samples);
    // A missing multisampled config only skips the test; with 0 samples the next line makes it a
    // failure.
    if (!config_ && samples) GTEST_SKIP() << "no config with " << samples << " samples";
    ASSERT_TRUE(config_);
    eglBindAPI(EGL_OPENGL_API);
    const EGLint version[] = {EGL_NONE};  // Compatibility, for the fixed-function scene.
    context_ = eglCreateContext(session_->display(), config_, EGL_NO_CONTEXT, version);
    ASSERT_NE(context_, EGL_NO_CONTEXT);
  }

  void TearDown() override {
    // GoogleTest also runs this after SetUp has failed or skipped, when there may be no session
    // yet.
    if (session_) {
      eglMakeCurrent(session_->display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(session_->display(), context_);
    }
    // The display works over the connection, so the session ends before the disconnect.
    session_.reset();
    if (connection_) xcb_disconnect(connection_);
  }

  // A mapped window of the config's visual.
  xcb_window_t create_window(int width, int height) {
    EGLint visual = 0;
    eglGetConfigAttrib(session_->display(), config_, EGL_NATIVE_VISUAL_ID, &visual);
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const xcb_window_t window = xcb_generate_id(connection_);
    const uint32_t background = 0;
    xcb_create_window(connection_, root->root_depth, window, root->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, XCB_CW_BACK_PIXEL, &background);
    xcb_map_window(connection_, window);
    synchronize(connection_);
    return window;
  }

  void resize(xcb_window_t window, int width, int height) {
    // X reads the values in the order of the mask's bits, lowest first: width, then height.
    const uint32_t size[] = {uint32_t(width), uint32_t(height)};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    synchronize(connection_);
  }

  // Leaves the context current on the pbuffer, which EGL therefore frees only once another surface
  // or none is made current. Callers must bind their own surface again before drawing.
  picture draw_on_pbuffer(const triangle_scene& scene, int width, int height) {
    const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    const EGLSurface pbuffer = eglCreatePbufferSurface(session_->display(), config_, size);
    EXPECT_TRUE(eglMakeCurrent(session_->display(), pbuffer, pbuffer, context_));
    scene.draw(width, height);
    picture drawn = read_picture(width, height);
    eglDestroySurface(session_->display(), pbuffer);
    return drawn;
  }

  // Declared first and so destroyed last, after everything that uses the server.
  xvfb server_;
  xcb_connection_t* connection_ = nullptr;
  std::optional<egl_session> session_;
  EGLConfig config_ = nullptr;
  EGLContext context_ = EGL_NO_CONTEXT;
};

TEST_P(windows, show_what_a_pbuffer_holds_also_after_a_resize) {
  const EGLDisplay display = session_->display();
  xcb_window_t window = create_window(61, 37);
  const EGLSurface surface = eglCreatePlatformWindowSurfaceEXT(display, config_, &window, nullptr);
  ASSERT_NE(surface, EGL_NO_SURFACE) << std::hex << eglGetError();
  ASSERT_TRUE(eglMakeCurrent(display, surface, surface, context_));
  ASSERT_STREQ(reinterpret_cast<const char*>(glGetString(GL_VENDOR)), "Vorl");
  const triangle_scene scene(shading::fixed_function);

  // The first size is the window's own, the second grows both sides and the third shrinks them.
  for (const auto [width, height] : {std::pair{61, 37}, std::pair{83, 45}, std::pair{30, 20}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    resize(window, width, height);
    // From the second pass on, the context is still on the pbuffer of the pass before.
    ASSERT_TRUE(eglMakeCurrent(display, surface, surface, context_));
    EGLint reported[2] = {};
    eglQuerySurface(display, surface, EGL_WIDTH, &reported[0]);
    eglQuerySurface(display, surface, EGL_HEIGHT, &reported[1]);
    EXPECT_EQ(reported[0], width);
    EXPECT_EQ(reported[1], height);

    scene.draw(width, height);
    // Read before the swap, which leaves the back buffer's contents undefined.
    const picture drawn = read_picture(width, height);
    // Starts at a value that neither check accepts, so a query that writes nothing fails.
    EGLint age = -1;
    eglQuerySurface(display, surface, EGL_BUFFER_AGE_EXT, &age);
    EXPECT_EQ(age, 0) << "the buffers are new at this size";
    ASSERT_TRUE(eglSwapBuffers(display, surface));
    eglQuerySurface(display, surface, EGL_BUFFER_AGE_EXT, &age);
    // Age 1 means that the back buffer now holds the frame just swapped.
    EXPECT_EQ(age, 1);
    EXPECT_EQ(read_window(connection_, window, drawn), drawn);
    EXPECT_EQ(draw_on_pbuffer(scene, width, height), drawn);
  }
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  EXPECT_TRUE(eglDestroySurface(display, surface));
}

TEST_P(windows, that_do_not_exist_give_egl_errors) {
  const EGLDisplay display = session_->display();
  // This only reserves an id on the client; no window is created under it.
  xcb_window_t missing = xcb_generate_id(connection_);
  EXPECT_EQ(eglCreatePlatformWindowSurfaceEXT(display, config_, &missing, nullptr), EGL_NO_SURFACE);
  EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_WINDOW);
  xcb_window_t window = create_window(16, 16);
  const EGLSurface surface = eglCreatePlatformWindowSurfaceEXT(display, config_, &window, nullptr);
  ASSERT_NE(surface, EGL_NO_SURFACE);
  // EGL allows one window surface per native window at a time.
  EXPECT_EQ(eglCreatePlatformWindowSurfaceEXT(display, config_, &window, nullptr), EGL_NO_SURFACE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
  EXPECT_TRUE(eglDestroySurface(display, surface));
  // The surface was never current, so the first call destroyed it at once and its handle is no
  // longer valid.
  EXPECT_FALSE(eglDestroySurface(display, surface));
  EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
}

INSTANTIATE_TEST_SUITE_P(drivers, windows,
                         testing::Combine(testing::Values("lanepipe", "spanpipe"), testing::Values(0, 4)));

}  // namespace
}  // namespace brelind
