// An EGL context on a pbuffer, current on the calling thread for as long as it lives.
#pragma once

#include <stdexcept>
#include <vector>

#include "khronos/egl.h"
#include "khronos/gl_commands.h"

namespace brelind {

enum class gl_profile { compatibility, core, es };

struct context_options {
  gl_profile profile = gl_profile::core;
  int width = 64;
  int height = 64;
  int samples = 0;
  EGLContext shared = EGL_NO_CONTEXT;
  std::vector<EGLint> attributes;  // Further context attributes, in pairs.
};

// Thrown when the driver offers no context of the profile and version asked for.
struct context_unavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// RGBA8 with 24 bits of depth and 8 of stencil, at the highest version of the profile.
// Throws context_unavailable when the driver offers no such context, and std::runtime_error when it cannot be made
// or is not Brelind's.
class headless_context {
 public:
  explicit headless_context(const context_options& options = {});
  headless_context(const headless_context&) = delete;
  ~headless_context();

  void make_current() const;

  EGLDisplay display() const { return display_; }
  EGLConfig config() const { return config_; }
  EGLSurface surface() const { return surface_; }
  EGLContext context() const { return context_; }

 private:
  EGLDisplay display_;
  EGLConfig config_;
  EGLSurface surface_;
  EGLContext context_;
};

// Throws std::runtime_error unless the current context is Brelind's.
void require_brelind();

}  // namespace brelind
