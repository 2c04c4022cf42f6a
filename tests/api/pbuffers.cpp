/*
 * Draws the triangle scene on pbuffers and compares the pictures read back. One test runs each way
 * of shading in a context of its own and holds it against the first; the others reuse one
 * fixed-function context, drawing without a surface or after another context has come and gone.
 * Each test makes its pbuffer before the scene, so the scene is destroyed first, while its context
 * still exists.
 */
#include <vector>

#include "egl_fixture.h"

namespace brelind {
namespace {

// Each way of shading the triangle, with the context that it needs.
struct shading_path {
  shading how;
  EGLenum api;
  EGLint renderable_type;
  // Attributes for eglCreateContext, which reads up to EGL_NONE, so each list must end with it.
  std::vector<EGLint> attributes;
};

// The fixed-function path has to stay first: its picture is the reference for the others, and the
// other tests take paths[0] as a fixed-function context.
const shading_path paths[] = {
    {shading::fixed_function, EGL_OPENGL_API, EGL_OPENGL_BIT, {EGL_NONE}},
    {shading::arb_programs, EGL_OPENGL_API, EGL_OPENGL_BIT, {EGL_NONE}},
    {shading::glsl,
     EGL_OPENGL_API,
     EGL_OPENGL_BIT,
     {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3, EGL_NONE}},
    {shading::glsl_es, EGL_OPENGL_ES_API, EGL_OPENGL_ES3_BIT, {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE}},
};

// Owns a pbuffer surface and a context for it, and gives both up at the end of its scope.
// Construction checks nothing and makes nothing current; the tests do that through `context` and
// make_current().
struct pbuffer {
  EGLDisplay display;
  EGLSurface surface;
  EGLContext context;

  pbuffer(const egl_session& session, const shading_path& path, int width, int height) : display(session.display()) {
    const EGLConfig config = session.config(EGL_PBUFFER_BIT, path.renderable_type);
    const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    surface = eglCreatePbufferSurface(display, config, size);
    // eglCreateContext makes a context of the API bound to the thread, so the binding must come
    // before it. It stays bound afterwards.
    eglBindAPI(path.api);
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, path.attributes.data());
  }
  ~pbuffer() {
    // EGL delays the destruction of what is current, so the context and surface are released
    // first.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    eglDestroySurface(display, surface);
  }
  bool make_current() const { return eglMakeCurrent(display, surface, surface, context); }
};

// Allows one step in each channel for rounding: 100 and 101 are near, 100 and 102 are not.
bool is_near(rgba8 a, rgba8 b) {
  const auto near = [](int x, int y) { return std::abs(x - y) <= 1; };
  return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b) && near(a.a, b.a);
}

using first_triangles = each_driver;

TEST_P(first_triangles, reach_glreadpixels_alike_whichever_way_they_are_shaded) {
  constexpr int width = 37, height = 23;  // Odd, so that no row is a whole number of tiles.
  std::optional<picture> fixed_function;
  for (const shading_path& path : paths) {
    SCOPED_TRACE(name_of(path.how));
    const pbuffer target(*session_, path, width, height);
    ASSERT_NE(target.context, EGL_NO_CONTEXT) << std::hex << eglGetError();
    ASSERT_TRUE(target.make_current());
    // Shows that the calls reach the GL under test and not another library of the system.
    ASSERT_STREQ(reinterpret_cast<const char*>(glGetString(GL_VENDOR)), "Vorl");

    const triangle_scene scene(path.how);
    scene.draw(width, height);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const picture drawn = read_picture(width, height);
    // Away from the edges, a point outside the triangle and one inside it.
    EXPECT_EQ(drawn.at(width - 2, height - 2), triangle_scene::background);
    // For 37 by 23 this is pixel (14, 9), while the background is taken at (35, 21).
    const rgba8 inside = drawn.at(width * 2 / 5, height * 2 / 5);
    EXPECT_NE(inside, triangle_scene::background);
    EXPECT_EQ(inside.a, 255);
    EXPECT_GT(inside.r + inside.g + inside.b, 200);

    // The first path sets the reference and is then compared with itself; the later ones must be
    // near it at every pixel.
    if (!fixed_function) fixed_function = drawn;
    for (size_t i = 0; i < drawn.pixels.size(); ++i)
      ASSERT_TRUE(is_near(drawn.pixels[i], fixed_function->pixels[i])) << "pixel " << i % width << ", " << i / width;
  }
}

TEST_P(first_triangles, are_the_same_on_a_pbuffer_and_in_a_framebuffer_object) {
  constexpr int width = 32, height = 32;
  const pbuffer target(*session_, paths[0], width, height);
  ASSERT_TRUE(target.make_current());
  const triangle_scene scene(shading::fixed_function);
  scene.draw(width, height);
  const picture on_pbuffer = read_picture(width, height);

  // Without a surface, the picture goes to a framebuffer object of the same size.
  ASSERT_TRUE(eglMakeCurrent(session_->display(), EGL_NO_SURFACE, EGL_NO_SURFACE, target.context));
  // The same context stays current, so the scene's objects are still valid; just the target of the
  // drawing changes.
  GLuint framebuffer, renderbuffer;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  scene.draw(width, height);
  // Nothing but the target differs, so the pictures must be equal, without the tolerance used
  // between ways of shading.
  EXPECT_EQ(read_picture(width, height), on_pbuffer);
}

// Tearing down a context makes it current for the time of the teardown; the caller's context and drawables come back.
TEST_P(first_triangles, still_reach_the_pbuffer_after_another_context_is_destroyed) {
  constexpr int width = 32, height = 32;
  const EGLDisplay display = session_->display();
  const pbuffer target(*session_, paths[0], width, height);
  ASSERT_TRUE(target.make_current());
  const triangle_scene scene(shading::fixed_function);
  scene.draw(width, height);
  const picture expected = read_picture(width, height);

  // The API bound for `target` is still OpenGL, so this makes a second OpenGL context.
  const EGLContext other = eglCreateContext(display, session_->config(EGL_PBUFFER_BIT, EGL_OPENGL_BIT), EGL_NO_CONTEXT,
                                            paths[0].attributes.data());
  ASSERT_NE(other, EGL_NO_CONTEXT);
  // The other context draws to the same pbuffer, so it has truly used these drawables before it is
  // destroyed.
  ASSERT_TRUE(eglMakeCurrent(display, target.surface, target.surface, other));
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(target.make_current());
  // Wipes out the red of the other context, so that it cannot be mistaken for a part of the
  // picture.
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  // `target` is current here, so the other context is torn down at once and not when it is
  // released.
  EXPECT_TRUE(eglDestroyContext(display, other));
  EXPECT_EQ(eglGetCurrentContext(), target.context);
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), target.surface);
  scene.draw(width, height);
  EXPECT_EQ(read_picture(width, height), expected);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(drivers, first_triangles, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
