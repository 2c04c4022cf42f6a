#include "contexts.h"

namespace brelind {

pbuffer_context::pbuffer_context(const egl_session& session, EGLContext share) : display(session.display()) {
  const EGLConfig config = session.config(EGL_PBUFFER_BIT, EGL_OPENGL_ES3_BIT);
  const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
  surface = eglCreatePbufferSurface(display, config, size);
  eglBindAPI(EGL_OPENGL_ES_API);
  context = eglCreateContext(display, config, share, version);
}

pbuffer_context::~pbuffer_context() {
  if (eglGetCurrentContext() == context) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
  eglDestroySurface(display, surface);
}

bool pbuffer_context::make_current() const { return eglMakeCurrent(display, surface, surface, context); }

bool draws_the_triangle(const triangle_scene& scene) {
  constexpr int width = pbuffer_context::width, height = pbuffer_context::height;
  scene.draw(width, height);
  const picture drawn = read_picture(width, height);
  const rgba8 inside = drawn.at(width * 2 / 5, height * 2 / 5);
  return glGetError() == GL_NO_ERROR && drawn.at(width - 2, height - 2) == triangle_scene::background &&
         inside != triangle_scene::background && inside.a == 255;
}

}  // namespace brelind
