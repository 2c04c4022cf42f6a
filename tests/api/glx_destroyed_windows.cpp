/*
 * Creates mapped X windows for GLX and checks that a destroyed one refuses new binds while the
 * context drawing into it goes on working. Each case draws, destroys the window with the server in
 * step, then tries to bind it again. The third case does this across two threads, which share a
 * few atomic flags.
 */
#include "glx_destroyed_windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "khronos/gl_commands.h"

namespace brelind {
namespace {

constexpr int width = 24, height = 16;

// A frame into whatever is current: a clear, a read back and a swap, which must raise no GL error. The window may
// be gone, when what the frame leaves is undefined, but the context's own buffers still hold the clear.
void draw_frame(Display* display, GLXDrawable drawable, float red) {
  // Blue is 1 in each frame, so texel[2] must read 255 whichever red the caller passes. The read
  // comes before the swap, which leaves the back buffer undefined.
  glClearColor(red, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  uint8_t texel[4] = {};
  glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  EXPECT_EQ(texel[2], 255);
  glXSwapBuffers(display, drawable);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

void destroy_window(Display* display, Window window) {
  XDestroyWindow(display, window);
  // Waits until the server has handled the destruction; otherwise the request could still sit in
  // Xlib's buffer when the next bind is tried.
  XSync(display, False);
}

}  // namespace

Window create_glx_window(Display* display, GLXFBConfig config, int width, int height) {
  XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
  const Window root = RootWindow(display, visual->screen);
  XSetWindowAttributes attributes = {};
  // A window's colormap must belong to its visual, and the one inherited from the root need not.
  attributes.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
  const Window window = XCreateWindow(display, root, 0, 0, width, height, 0, visual->depth, InputOutput, visual->visual,
                                      CWColormap, &attributes);
  XFree(visual);
  XMapWindow(display, window);
  XSync(display, False);
  return window;
}

void expect_no_bind_to_destroyed_windows(Display* display, GLXFBConfig config, GLXContext context) {
  const GLXContext other = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
  ASSERT_TRUE(other);

  {
    SCOPED_TRACE("a bare window destroyed while current");
    const Window window = create_glx_window(display, config, width, height);
    ASSERT_TRUE(glXMakeCurrent(display, window, context));
    draw_frame(display, window, 0);
    destroy_window(display, window);
    EXPECT_FALSE(glXMakeCurrent(display, window, context));
    EXPECT_FALSE(glXMakeContextCurrent(display, window, window, context));
    EXPECT_FALSE(glXMakeCurrent(display, window, other));
    // A failed bind leaves what was current.
    EXPECT_EQ(glXGetCurrentContext(), context);
    EXPECT_EQ(glXGetCurrentDrawable(), window);
    draw_frame(display, window, 1);
  }
  {
    SCOPED_TRACE("the window of a GLX window destroyed while current");
    const Window window = create_glx_window(display, config, width, height);
    const GLXWindow glx_window = glXCreateWindow(display, config, window, nullptr);
    ASSERT_TRUE(glx_window);
    // This also moves the context off the destroyed window of the case before, which was still
    // current.
    ASSERT_TRUE(glXMakeContextCurrent(display, glx_window, glx_window, context));
    draw_frame(display, glx_window, 0);
    destroy_window(display, window);
    EXPECT_FALSE(glXMakeContextCurrent(display, glx_window, glx_window, context));
    EXPECT_FALSE(glXMakeContextCurrent(display, glx_window, glx_window, other));
    draw_frame(display, glx_window, 1);
    ASSERT_TRUE(glXMakeContextCurrent(display, None, None, nullptr));
    glXDestroyWindow(display, glx_window);
  }
  {
    SCOPED_TRACE("a window destroyed while another thread draws into it");
    const Window window = create_glx_window(display, config, width, height);
    std::atomic<int> frames = 0;
    // A thread that cannot bind clears drawing, which ends the wait below. bound_again starts
    // true, so the last check passes only when the second bind ran and failed.
    std::atomic<bool> destroyed = false, drawing = true, bound_again = true;
    std::thread drawer([&] {
      if (!glXMakeCurrent(display, window, other)) return void(drawing = false);
      constexpr int frames_after = 3;
      // Adds 0 per frame until the window is destroyed and 1 after that, so the loop ends three
      // counted frames later.
      for (int after = 0; after < frames_after; after += destroyed) {
        draw_frame(display, window, float(frames % 2));
        ++frames;
      }
      bound_again = glXMakeCurrent(display, window, other);
      glXMakeCurrent(display, None, nullptr);
    });
    constexpr int frames_before = 3;
    while (frames < frames_before && drawing) std::this_thread::yield();
    destroy_window(display, window);
    destroyed = true;
    EXPECT_FALSE(glXMakeCurrent(display, window, context));
    // Joined before the next ASSERT, whose early return would otherwise destroy a joinable
    // std::thread and end the process.
    drawer.join();
    ASSERT_TRUE(drawing);
    EXPECT_FALSE(bound_again);
  }
  glXMakeCurrent(display, None, nullptr);
  glXDestroyContext(display, other);
}

}  // namespace brelind
