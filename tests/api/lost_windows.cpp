/*
 * Draws and swaps frames on windows of a private Xvfb server, then destroys the window or kills
 * the server and checks what later swaps do. The EGL side runs within the test process and
 * compares each swap's result and error. GLX has no such result, so its side runs in a child
 * process, which prints one of two lines that the parent looks for in the output. Both sides swap
 * one good frame before each loss, so that a later failure can be put down to the loss.
 */
#include "lost_windows.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "egl_fixture.h"
#include "support/x11/xvfb.h"

// Xlib defines macros, such as None, that would change the names in the headers above.
#include "glx_destroyed_windows.h"

namespace brelind {
namespace {

constexpr int width = 32, height = 24;
// More than one frame, because the error has to come back at each swap and not just at the first.
constexpr int frames_after_the_loss = 3;

// The window takes the visual of the EGL config but the depth of the root, so the two must agree
// or the X server refuses the window.
xcb_window_t create_window(xcb_connection_t* connection, EGLDisplay display, EGLConfig config) {
  EGLint visual = 0;
  eglGetConfigAttrib(display, config, EGL_NATIVE_VISUAL_ID, &visual);
  const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, root->root_depth, window, root->root, 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, 0, nullptr);
  xcb_map_window(connection, window);
  synchronize(connection);
  return window;
}

// A frame: a clear and a swap. Gives what the swap returned and the error that it left.
std::pair<EGLBoolean, EGLint> swap_frame(EGLDisplay display, EGLSurface surface, float red) {
  glClearColor(red, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  const EGLBoolean swapped = eglSwapBuffers(display, surface);
  // eglGetError tells of the latest EGL call and resets the error, so it is read directly after
  // the swap.
  return {swapped, eglGetError()};
}

using swap_result = std::pair<EGLBoolean, EGLint>;
const swap_result shown{EGL_TRUE, EGL_SUCCESS};

// The child prints one of these two lines, and expect_glx_losses_to_end_well searches for them:
// the first if the swaps all returned, the second if Xlib called the handler.
constexpr const char* swapped_on_line = "swapped on after the losses";
constexpr const char* reported_line = "the lost connection was reported";

// Xlib ends the program itself if this handler returns, so it leaves first, with the status 0 that
// the parent expects. _exit does not flush stdio, hence the fflush, and it runs no exit handlers
// over the dead connection.
int report_lost_connection(Display*) {
  std::printf("%s\n", reported_line);
  std::fflush(stdout);
  _exit(0);
}

void glx_frame(Display* display, GLXDrawable drawable, float red) {
  glClearColor(red, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glXSwapBuffers(display, drawable);
}

}  // namespace

void expect_swaps_to_fail_once_windows_are_lost(const std::string& driver, bool gl_thread) {
  scoped_environment environment;
  if (gl_thread) {
    environment.set("vorl_glthread", "true");
    environment.set("BRELIND_GLTHREAD_ANY_SCREEN", "1");
  }
  xvfb server;
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb";
  xcb_connection_t* connection = xcb_connect(server.name().c_str(), nullptr);
  // xcb_connect gives a connection object even on failure, so the error has to be asked for.
  ASSERT_FALSE(xcb_connection_has_error(connection));
  {
    const EGLint screen[] = {EGL_PLATFORM_XCB_SCREEN_EXT, 0, EGL_NONE};
    // The session lives in an inner block, so it is destroyed before the connection that its
    // display was made from is closed.
    const egl_session session(eglGetPlatformDisplayEXT(EGL_PLATFORM_XCB_EXT, connection, screen), driver);
    const EGLDisplay display = session.display();
    const EGLConfig config = session.config(EGL_WINDOW_BIT, EGL_OPENGL_BIT);
    ASSERT_TRUE(config);
    eglBindAPI(EGL_OPENGL_API);
    const EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    ASSERT_NE(context, EGL_NO_CONTEXT);
    // Gives the window's id back through the reference, since the caller destroys that window
    // itself. On the XCB platform EGL takes a pointer to the id, not the id.
    const auto make_window_current = [&](xcb_window_t& window) {
      window = create_window(connection, display, config);
      const EGLSurface surface = eglCreatePlatformWindowSurfaceEXT(display, config, &window, nullptr);
      EXPECT_NE(surface, EGL_NO_SURFACE);
      EXPECT_TRUE(eglMakeCurrent(display, surface, surface, context));
      return surface;
    };
    const auto release = [&](EGLSurface surface) {
      // Unbinding comes first, because EGL puts off the destruction of a surface while it is
      // current. It also frees the context for the next window.
      EXPECT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
      EXPECT_TRUE(eglDestroySurface(display, surface));
    };

    {
      SCOPED_TRACE("a destroyed window");
      xcb_window_t window = 0;
      const EGLSurface surface = make_window_current(window);
      EXPECT_EQ(swap_frame(display, surface, 0), shown);
      // Only the X window goes; the EGL surface on it stays current, which is the state that the
      // swaps must report.
      xcb_destroy_window(connection, window);
      synchronize(connection);
      for (int frame = 0; frame < frames_after_the_loss; ++frame)
        EXPECT_EQ(swap_frame(display, surface, float(frame % 2)), swap_result(EGL_FALSE, EGL_BAD_NATIVE_WINDOW));
      // The context is unharmed, and draws on.
      uint8_t texel[4] = {};
      // Every frame clears blue to 1, whatever its red, so 255 in the third byte shows that the
      // clears still reach the back buffer.
      glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
      EXPECT_EQ(texel[2], 255);
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
      release(surface);
    }
    {
      SCOPED_TRACE("a server that has gone");
      xcb_window_t window = 0;
      const EGLSurface surface = make_window_current(window);
      EXPECT_EQ(swap_frame(display, surface, 0), shown);
      // The surface is current and has shown a frame by now, so the connection breaks in the
      // middle of ordinary use.
      server.kill_now();
      for (int frame = 0; frame < frames_after_the_loss; ++frame)
        EXPECT_EQ(swap_frame(display, surface, float(frame % 2)), swap_result(EGL_FALSE, EGL_CONTEXT_LOST));
      release(surface);
    }
    EXPECT_TRUE(eglDestroyContext(display, context));
  }
  // A broken connection still owns memory, which xcb_disconnect frees.
  xcb_disconnect(connection);
}

void swap_through_glx_losses(const std::string& driver, bool gl_thread) {
  scoped_environment environment;
  environment.set("BRELIND_DRIVER", driver);
  if (gl_thread) {
    environment.set("vorl_glthread", "true");
    environment.set("BRELIND_GLTHREAD_ANY_SCREEN", "1");
  }
  xvfb server;
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb";
  Display* display = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(display);
  // The handler holds for the whole process, which is one reason for this function to run in a
  // child.
  XSetIOErrorHandler(report_lost_connection);
  const int wanted[] = {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True, None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), wanted, &count);
  ASSERT_TRUE(configs && count > 0);
  // XFree releases the array and not the configs that it lists, so the handle stays valid after
  // it.
  const GLXFBConfig config = configs[0];
  XFree(configs);
  const GLXContext context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
  ASSERT_TRUE(context);

  const Window destroyed = create_glx_window(display, config, width, height);
  ASSERT_TRUE(glXMakeCurrent(display, destroyed, context));
  glx_frame(display, destroyed, 0);
  XDestroyWindow(display, destroyed);
  // The round trip makes sure that the server has destroyed the window before the next swap.
  XSync(display, False);
  for (int frame = 0; frame < frames_after_the_loss; ++frame) glx_frame(display, destroyed, float(frame % 2));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  const Window window = create_glx_window(display, config, width, height);
  ASSERT_TRUE(glXMakeCurrent(display, window, context));
  glx_frame(display, window, 0);
  // From here on Xlib may call report_lost_connection within any call, and then the lines below
  // are not reached.
  server.kill_now();
  for (int frame = 0; frame < frames_after_the_loss; ++frame) glx_frame(display, window, float(frame % 2));
  std::printf("%s\n", swapped_on_line);
  std::fflush(stdout);
  // The connection is gone, so the display is not closed.
}

void expect_glx_losses_to_end_well(const std::string& filter) {
  // The program ends with its server gone, from the connection's own handler or before it can release what the
  // window system's and the device's libraries hold: their records stay, so its leaks are not looked for.
  const std::string command = std::string("timeout 120 env ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" ") +
                              glx_loss_variable + "=1 " + std::filesystem::canonical("/proc/self/exe").string() +
                              " --gtest_filter='" + filter + "'";
  // The command names this program by its resolved path, since /proc/self/exe means another
  // program in each process. A child that hangs is ended by timeout, whose status then fails the
  // check below.
  const auto [status, output] = run(command);
  // A child that found no Xvfb has tested nothing, so this test counts as skipped too.
  if (output.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << output;
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(output.find(swapped_on_line) != std::string::npos || output.find(reported_line) != std::string::npos)
      << output;
  // The handler ends the child with status 0 even if an expectation failed earlier, so the output
  // is searched for failures as well.
  EXPECT_EQ(output.find("[  FAILED  ]"), std::string::npos) << output;
}

}  // namespace brelind
