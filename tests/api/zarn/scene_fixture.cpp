/*
 * Draws a scene callback into an offscreen pbuffer under a named driver and compares zarn's bytes
 * with lanepipe's. Set-up directs the validation layer to a log before a test draws, and tear-down
 * fails the test on unexpected messages or dropped work. A comparison runs zarn first, so on a
 * device that returns no data the scene still reaches the log before the pixel checks are left
 * out.
 */
#include "zarn/scene_fixture.h"

#include <cstdlib>
#include <string_view>

#include "support/vulkan/vulkan_device.h"

namespace brelind {
namespace {

constexpr int size = scene_size;
constexpr const char* validation_log = scene_validation_log;

}  // namespace

pixels draw_on(const std::string& driver, const std::function<void()>& scene, int contexts, const scene_context& kind) {
  scoped_environment environment;
  egl_session session(headless_display(environment), driver);
  const EGLDisplay display = session.display();
  const EGLConfig config = session.config(EGL_PBUFFER_BIT, kind.renderable);
  EXPECT_TRUE(config);
  if (!config) return {};
  const EGLint extent[] = {EGL_WIDTH, size, EGL_HEIGHT, size, EGL_NONE};
  const EGLSurface surface = eglCreatePbufferSurface(display, config, extent);
  eglBindAPI(kind.api);
  // Zero-filled, 64 * 64 * 4 = 16384 bytes: if a later context fails, the previous one's pixels
  // remain.
  pixels out(size_t(size * size * 4));
  for (int made = 0; made < contexts; ++made) {
    const EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, kind.attributes.data());
    EXPECT_NE(context, EGL_NO_CONTEXT);
    if (context == EGL_NO_CONTEXT) break;
    if (eglMakeCurrent(display, surface, surface, context)) {
      glViewport(0, 0, size, size);
      scene();
      glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
      // GL keeps an error until it is queried, so this also catches one raised by the scene's own
      // calls.
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
      // A context that is still current would only be marked for deletion, and would outlive the
      // destroy call below.
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display, context);
  }
  if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
  return out;
}

void zarn_scenes::SetUp() {
  ASSERT_TRUE(is_our_egl());
  REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
  if (!vulkan_device_returns_no_data()) environment_.set("LIBGL_ALWAYS_SOFTWARE", "1");
  log_validation_to(validation_log);
}

void zarn_scenes::TearDown() {
  // Fetched before the skip check, so a skipped test's record is taken here too.
  const std::string dropped = dropped_work_since_last_call();
  if (IsSkipped()) return;
  EXPECT_EQ(unexpected_validation_messages(validation_log_text(validation_log)), "");
  EXPECT_EQ(dropped, "");
}

void zarn_scenes::expect_same_pixels(const std::function<void()>& scene, int tolerance, bool clear_only, int contexts,
                                     const scene_context& kind) {
  const pixels drawn = draw_on("zarn", scene, contexts, kind);
  // The mock device draws nothing: there only what the validation layer sees of the draws counts.
  if (vulkan_device_returns_no_data()) return;
  const pixels expected = draw_on("lanepipe", scene, 1, kind);
  ASSERT_EQ(expected.size(), drawn.size());
  bool one_colour = true;
  // Compares each byte with the same channel of the first pixel: byte 9 with byte 1, both green.
  for (size_t i = 4; i < expected.size() && one_colour; ++i) one_colour = expected[i] == expected[i % 4];
  EXPECT_EQ(one_colour, clear_only);
  int differing = 0;
  for (size_t i = 0; i < drawn.size(); ++i)
    if (std::abs(int(drawn[i]) - int(expected[i])) > tolerance) {
      // Details stop after eight mismatches while the count goes on. Byte 4106 is pixel 1026,
      // reported as (2, 16) channel 2.
      if (differing++ < 8)
        ADD_FAILURE() << "pixel (" << (i / 4) % size << ", " << (i / 4) / size << ") channel " << i % 4 << ": "
                      << int(drawn[i]) << ", lanepipe " << int(expected[i]);
    }
  EXPECT_EQ(differing, 0);
}

void clear_to(float r, float g, float b) {
  glClearColor(r, g, b, 1);
  glClearDepth(1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void rectangle(float x0, float y0, float x1, float y1, float z) {
  // With x0 < x1 and y0 < y1, this corner order winds both triangles counter-clockwise.
  glBegin(GL_TRIANGLE_STRIP);
  glTexCoord2f(0, 0);
  glVertex3f(x0, y0, z);
  glTexCoord2f(1, 0);
  glVertex3f(x1, y0, z);
  glTexCoord2f(0, 1);
  glVertex3f(x0, y1, z);
  glTexCoord2f(1, 1);
  glVertex3f(x1, y1, z);
  glEnd();
}

}  // namespace brelind
