/*
 * Checks that threads drawing at the same time, each with a pbuffer and context of its own on one
 * shared display, get the picture a single thread gets. The main thread draws the reference first,
 * then the workers repeat that drawing and count the pictures that differ. The counts are compared
 * only once the workers have been joined.
 */
#include <string_view>
#include <thread>
#include <vector>

#include "egl_fixture.h"

namespace brelind {
namespace {

// Draws the fixed-function triangle into a pbuffer of its own, with a context of its own, on the calling thread.
// The picture is empty when that fails, or when the context is not ours.
picture draw_alone(EGLDisplay display, EGLConfig config, int width, int height) {
  const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  const EGLSurface surface = eglCreatePbufferSurface(display, config, size);
  // The bound API is per-thread state that starts as OpenGL ES, so each worker must bind OpenGL
  // before it creates a context.
  eglBindAPI(EGL_OPENGL_API);
  const EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  picture drawn{};
  if (surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT && eglMakeCurrent(display, surface, surface, context) &&
      std::string_view(reinterpret_cast<const char*>(glGetString(GL_VENDOR))) == "Vorl") {
    triangle_scene(shading::fixed_function).draw(width, height);
    drawn = read_picture(width, height);
  }
  // Reached after a failure too. Unbinding comes first because EGL puts off destroying what is
  // still current.
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
  eglDestroySurface(display, surface);
  return drawn;
}

using threads = each_driver;

TEST_P(threads, each_with_its_own_context_draw_what_one_thread_draws) {
  const EGLDisplay display = session_->display();
  const EGLConfig config = session_->config(EGL_PBUFFER_BIT, EGL_OPENGL_BIT);
  ASSERT_TRUE(config);
  constexpr int width = 29, height = 19;
  const picture expected = draw_alone(display, config, width, height);
  // A failed draw gives an empty picture, so without this check of 29 * 19 = 551 pixels, failing
  // workers would match a failed reference.
  ASSERT_EQ(expected.pixels.size(), size_t(width) * height);

  constexpr int thread_count = 4, rounds = 8;
  // Each worker adds only to its own element, so no lock is needed.
  std::vector<int> mismatches(thread_count);
  std::vector<std::thread> workers;
  for (int thread = 0; thread < thread_count; ++thread)
    workers.emplace_back([&, thread] {
      for (int round = 0; round < rounds; ++round)
        mismatches[thread] += draw_alone(display, config, width, height) != expected;
      eglReleaseThread();
    });
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(mismatches, std::vector<int>(thread_count));
}

INSTANTIATE_TEST_SUITE_P(drivers, threads, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
