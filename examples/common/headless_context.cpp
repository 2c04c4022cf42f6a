/*
 * Opens a GL context that needs no window. The constructor goes from display to config, context
 * and pbuffer, since each step uses handles from the ones before, then makes the context current
 * so that its vendor can be checked. EGL failures become exceptions, with a refused profile or
 * version kept apart as its own type. The destructor releases the surface and the context.
 */
#include "examples/common/headless_context.h"

#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace brelind {
namespace {

void check(bool succeeded, const char* call) {
  if (succeeded) return;
  char message[64];
  std::snprintf(message, sizeof message, "%s failed with EGL error %#x", call, eglGetError());
  throw std::runtime_error(message);
}

EGLConfig choose_config(EGLDisplay display, const context_options& options) {
  const EGLint api = options.profile == gl_profile::es ? EGL_OPENGL_ES2_BIT : EGL_OPENGL_BIT;
  // EGL reads a flat list of names and values. The pairs lie end to end in memory, so a pointer to
  // the first will do, and EGL_NONE ends the list.
  const EGLint wanted[][2] = {{EGL_SURFACE_TYPE, EGL_PBUFFER_BIT},
                              {EGL_RENDERABLE_TYPE, api},
                              {EGL_RED_SIZE, 8},
                              {EGL_ALPHA_SIZE, 8},
                              {EGL_DEPTH_SIZE, 24},
                              {EGL_STENCIL_SIZE, 8},
                              {EGL_SAMPLES, options.samples},
                              {EGL_NONE}};
  EGLConfig config;
  EGLint count = 0;
  // The call also succeeds when no config matches, with a count of 0, so the count is tested too.
  check(eglChooseConfig(display, wanted[0], &config, 1, &count) && count == 1, "eglChooseConfig");
  return config;
}

// Each asks for the lowest version of its profile, and so gets the highest.
std::vector<EGLint> context_attributes(const context_options& options) {
  std::vector<EGLint> attributes = options.attributes;
  if (options.profile == gl_profile::es) attributes.insert(attributes.begin(), {EGL_CONTEXT_MAJOR_VERSION, 2});
  // Without a version EGL assumes 1.0, which is what the compatibility profile asks for. Profiles
  // begin with 3.2, where core is the default.
  if (options.profile == gl_profile::core)
    attributes.insert(attributes.begin(), {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2});
  attributes.push_back(EGL_NONE);
  return attributes;
}

}  // namespace

headless_context::headless_context(const context_options& options) : display_(eglGetDisplay(EGL_DEFAULT_DISPLAY)) {
  check(eglInitialize(display_, nullptr, nullptr), "eglInitialize");
  // eglCreateContext makes a context for the API bound to this thread, so the binding comes first.
  eglBindAPI(options.profile == gl_profile::es ? EGL_OPENGL_ES_API : EGL_OPENGL_API);
  config_ = choose_config(display_, options);
  context_ = eglCreateContext(display_, config_, options.shared, context_attributes(options).data());
  if (context_ == EGL_NO_CONTEXT) {
    // Reading the error also resets it, so one reading serves both the test and the message.
    const EGLint error = eglGetError();
    if (error == EGL_BAD_MATCH) throw context_unavailable("the driver offers no context of that profile and version");
    char message[64];
    std::snprintf(message, sizeof message, "eglCreateContext failed with EGL error %#x", error);
    throw std::runtime_error(message);
  }
  const EGLint size[] = {EGL_WIDTH, options.width, EGL_HEIGHT, options.height, EGL_NONE};
  surface_ = eglCreatePbufferSurface(display_, config_, size);
  check(surface_ != EGL_NO_SURFACE, "eglCreatePbufferSurface");
  make_current();
  require_brelind();
}

headless_context::~headless_context() {
  // EGL puts off destroying a context that is still current, so this one is unbound first. Some
  // other current context is left alone.
  if (eglGetCurrentContext() == context_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroySurface(display_, surface_);
  eglDestroyContext(display_, context_);
}

void headless_context::make_current() const {
  check(eglMakeCurrent(display_, surface_, surface_, context_), "eglMakeCurrent");
}

void require_brelind() {
  const auto* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
  if (!vendor || std::string_view(vendor) != "Vorl") throw std::runtime_error("the GL context is not Brelind's");
}

}  // namespace brelind
