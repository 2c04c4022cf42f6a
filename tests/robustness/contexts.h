// An OpenGL ES 2 or 3 context, or a desktop one of the core or the compatibility profile, on a small pbuffer of its
// own, and a check that a triangle drawn in it came out.
#pragma once

#include <string>
#include <vector>

#include "egl_fixture.h"

namespace brelind {

enum class context_kind { es2, es3, core, compatibility };

struct pbuffer_context {
  static constexpr int width = 32, height = 24;

  // Sharing objects with `share`, unless that is EGL_NO_CONTEXT. Binds the API on the calling thread. A desktop
  // context is of the highest version that the driver gives.
  pbuffer_context(const egl_session& session, EGLContext share = EGL_NO_CONTEXT, context_kind kind = context_kind::es3);
  pbuffer_context(const pbuffer_context&) = delete;
  ~pbuffer_context();

  bool make_current() const;
  bool is_valid() const { return surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT; }

  EGLDisplay display;
  EGLSurface surface;
  EGLContext context;
};

// The drivers that can run here: zarn needs a Vulkan device, the CPU device that tools/setup unpacks.
std::vector<std::string> drivers();

// Draws the scene in the current context and tells whether its pixels are those of a triangle on the background.
bool draws_the_triangle(const triangle_scene& scene);

}  // namespace brelind
