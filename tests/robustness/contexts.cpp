/*
 * Builds the pbuffer and context that a test draws in, and judges the result from two pixels. The
 * constructor makes the surface first, then the context, and reports failure only through the
 * handles that is_valid compares. A caller must call make_current before draws_the_triangle, which
 * works on whatever context is current.
 */
#include "contexts.h"

#include "support/vulkan/vulkan_device.h"

namespace brelind {

std::vector<std::string> drivers() {
  std::vector<std::string> names = {"lanepipe", "spanpipe"};
  // An empty result from the call is what admits zarn to the list.
  if (use_unpacked_vulkan(test_vulkan_device::cpu).empty()) names.push_back("zarn");
  return names;
}

pbuffer_context::pbuffer_context(const egl_session& session, EGLContext share, context_kind kind)
    : display(session.display()) {
  const bool es = kind == context_kind::es2 || kind == context_kind::es3;
  const EGLint renderable = kind == context_kind::es2   ? EGL_OPENGL_ES2_BIT
                            : kind == context_kind::es3 ? EGL_OPENGL_ES3_BIT
                                                        : EGL_OPENGL_BIT;
  const EGLConfig config = session.config(EGL_PBUFFER_BIT, renderable);
  const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  surface = eglCreatePbufferSurface(display, config, size);
  // Must precede eglCreateContext, which makes a context for the API bound on this thread.
  eglBindAPI(es ? EGL_OPENGL_ES_API : EGL_OPENGL_API);
  if (es) {
    const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, kind == context_kind::es2 ? 2 : 3, EGL_NONE};
    context = eglCreateContext(display, config, share, version);
    return;
  }
  if (kind == context_kind::compatibility) {
    context = eglCreateContext(display, config, share, nullptr);
    return;
  }
  // Tried from highest to lowest: where 4.6 is refused and 4.5 accepted, the second pass returns.
  // If all four fail, context stays EGL_NO_CONTEXT.
  constexpr EGLint core_versions[][2] = {{4, 6}, {4, 5}, {4, 1}, {3, 3}};
  context = EGL_NO_CONTEXT;
  for (const auto [major, minor] : core_versions) {
    const EGLint version[] = {
        EGL_CONTEXT_MAJOR_VERSION,           major,   EGL_CONTEXT_MINOR_VERSION, minor, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    context = eglCreateContext(display, config, share, version);
    if (context != EGL_NO_CONTEXT) return;
  }
}

pbuffer_context::~pbuffer_context() {
  // EGL puts off destroying a context while it is current, so it is released first, on this thread
  // only.
  if (eglGetCurrentContext() == context) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
  eglDestroySurface(display, surface);
}

bool pbuffer_context::make_current() const { return eglMakeCurrent(display, surface, surface, context); }

bool draws_the_triangle(const triangle_scene& scene) {
  constexpr int width = pbuffer_context::width, height = pbuffer_context::height;
  scene.draw(width, height);
  const picture drawn = read_picture(width, height);
  // For 32 by 24 this is pixel (12, 9), which the triangle must cover opaquely, while (30, 22)
  // must remain background.
  const rgba8 inside = drawn.at(width * 2 / 5, height * 2 / 5);
  return glGetError() == GL_NO_ERROR && drawn.at(width - 2, height - 2) == triangle_scene::background &&
         inside != triangle_scene::background && inside.a == 255;
}

}  // namespace brelind
