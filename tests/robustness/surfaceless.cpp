/*
 * Makes a context current with no surface and follows framebuffer name 0 through the stages:
 * undefined without a surface, complete on a pbuffer, undefined again once the surface is gone.
 * Between these checks the same scene is drawn into a framebuffer object, so the rebinding is
 * tested by drawing as well as by status. One context, scene and framebuffer object last through
 * the whole sequence, and each step relies on the bindings that the one before it left.
 */
#include <tuple>

#include "contexts.h"

namespace brelind {
namespace {

using without_a_surface = each_driver;

// Name 0 is then a framebuffer that is never complete; binding it, before and after a framebuffer object, and after
// the context has had a surface, must leave the context working.
TEST_P(without_a_surface, a_context_binds_framebuffer_zero_and_draws_into_its_own) {
  constexpr int width = pbuffer_context::width, height = pbuffer_context::height;
  const EGLDisplay display = session_->display();
  eglBindAPI(EGL_OPENGL_ES_API);
  const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
  // Without a config the context is not tied to one, so it can later be made current on the
  // pbuffer too.
  const EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, version);
  ASSERT_NE(context, EGL_NO_CONTEXT);
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context));

  // Leaves 0 bound for both drawing and reading, so a caller must bind the framebuffer object
  // again before drawing into it.
  const auto zero_is_undefined = [] {
    for (GLenum target : {GL_FRAMEBUFFER, GL_DRAW_FRAMEBUFFER, GL_READ_FRAMEBUFFER}) glBindFramebuffer(target, 0);
    return glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_UNDEFINED &&
           glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_UNDEFINED && glGetError() == GL_NO_ERROR;
  };
  EXPECT_TRUE(zero_is_undefined());

  GLuint framebuffer = 0, renderbuffers[2] = {};
  glGenFramebuffers(1, &framebuffer);
  glGenRenderbuffers(2, renderbuffers);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // Only the first element names std::tuple; the second is converted to the type deduced from it.
  for (auto [renderbuffer, format, attachment] :
       {std::tuple{renderbuffers[0], GL_RGBA8, GL_COLOR_ATTACHMENT0},
        {renderbuffers[1], GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL_ATTACHMENT}}) {
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, renderbuffer);
  }
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  const triangle_scene scene(shading::glsl_es);
  EXPECT_TRUE(draws_the_triangle(scene));
  EXPECT_TRUE(zero_is_undefined());

  // On a surface name 0 is the surface, and without one again it is the incomplete framebuffer, not the old surface.
  const pbuffer_context on_surface(*session_);
  ASSERT_TRUE(on_surface.is_valid());
  // Only the surface is borrowed from on_surface, not its context. Name 0 is still bound from the
  // check above, so the scene now goes to the pbuffer.
  ASSERT_TRUE(eglMakeCurrent(display, on_surface.surface, on_surface.surface, context));
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  EXPECT_TRUE(draws_the_triangle(scene));
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
  EXPECT_TRUE(zero_is_undefined());
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  EXPECT_TRUE(draws_the_triangle(scene));

  // Deleting the bound framebuffer object makes the binding fall back to 0, which the next check
  // then starts from.
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteRenderbuffers(2, renderbuffers);
  EXPECT_TRUE(zero_is_undefined());
  // A context that is still current is only marked for destruction, so it is released first.
  EXPECT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
  EXPECT_TRUE(eglDestroyContext(display, context));
}

INSTANTIATE_TEST_SUITE_P(drivers, without_a_surface, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
