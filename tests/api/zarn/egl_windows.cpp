// An EGL window on zarn and the CPU Vulkan device, under a virtual X server: its frames reach X through zarn's
// swapchain, as an application presents them.
#include <cstdlib>

#include "egl_fixture.h"
#include "support/vulkan/vulkan_device.h"
#include "support/x11/xvfb.h"

namespace brelind {
namespace {

constexpr const char* validation_log = "api_zarn_windows";

void clear_to(float red, float green, float blue) {
  glClearColor(red, green, blue, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

TEST(zarn_egl_windows, swap_resize_and_change_their_interval) {
  ASSERT_TRUE(is_our_egl());
  REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
  xvfb server;
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb";
  scoped_environment environment;
  environment.set("LIBGL_ALWAYS_SOFTWARE", "1");
  log_validation_to(validation_log);
  xcb_connection_t* connection = xcb_connect(server.name().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(connection));
  {
    const EGLint screen[] = {EGL_PLATFORM_XCB_SCREEN_EXT, 0, EGL_NONE};
    const egl_session session(eglGetPlatformDisplayEXT(EGL_PLATFORM_XCB_EXT, connection, screen), "zarn");
    const EGLConfig config = session.config(EGL_WINDOW_BIT, EGL_OPENGL_BIT);
    ASSERT_TRUE(config);
    EGLint visual = 0;
    eglGetConfigAttrib(session.display(), config, EGL_NATIVE_VISUAL_ID, &visual);
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, root->root_depth, window, root->root, 0, 0, 64, 48, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      visual, 0, nullptr);
    xcb_map_window(connection, window);
    synchronize(connection);

    eglBindAPI(EGL_OPENGL_API);
    const EGLContext context = eglCreateContext(session.display(), config, EGL_NO_CONTEXT, nullptr);
    ASSERT_NE(context, EGL_NO_CONTEXT);
    const EGLSurface surface = eglCreateWindowSurface(session.display(), config, window, nullptr);
    ASSERT_NE(surface, EGL_NO_SURFACE);
    ASSERT_TRUE(eglMakeCurrent(session.display(), surface, surface, context));

    clear_to(1, 0, 0);
    EXPECT_TRUE(eglSwapBuffers(session.display(), surface));
    EXPECT_EQ(window_pixel_once(connection, window, 10, 10, 0xFF0000u), 0xFF0000u);

    const uint32_t size[] = {96, 72};
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    synchronize(connection);
    glViewport(0, 0, 96, 72);  // asks for the drawable's size again
    clear_to(0, 1, 0);
    EXPECT_TRUE(eglSwapBuffers(session.display(), surface));
    EXPECT_EQ(window_pixel_once(connection, window, 95, 71, 0x00FF00u), 0x00FF00u);

    EXPECT_TRUE(eglSwapInterval(session.display(), 0));
    clear_to(0, 0, 1);
    EXPECT_TRUE(eglSwapBuffers(session.display(), surface));
    EXPECT_EQ(window_pixel_once(connection, window, 50, 40, 0x0000FFu), 0x0000FFu);
    EGLint age = -1;
    EXPECT_TRUE(eglQuerySurface(session.display(), surface, EGL_BUFFER_AGE_EXT, &age));
    EXPECT_GE(age, 0);

    eglMakeCurrent(session.display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(session.display(), surface);
    eglDestroyContext(session.display(), context);
  }
  xcb_disconnect(connection);
  EXPECT_EQ(validation_log_text(validation_log), "");
}

}  // namespace
}  // namespace brelind
