// A test context whose calls go through the GL thread, or directly, drawing into a small RGBA8 framebuffer object.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <vector>

#include "gl/glthread/lifecycle.h"
#include "gl/glthread/state.h"
#include "gl/state_tracker/draw.h"
#include "support/gl/test_context.h"

namespace brelind {

inline constexpr GLsizei window_size = 16;

struct vertex {
  float x, y;
};

struct drawing_context {
  // Without a version the context gets the highest one.
  explicit drawing_context(bool threaded, const context_settings& settings = {}, unsigned version = 0)
      : context(settings, version) {
    // The interpreting driver does not claim thread-safe maps; the GL thread waits for its worker where it must.
    setenv("BRELIND_GLTHREAD_ANY_SCREEN", "1", 1);
    bind_drawing_window(window_size);
    if (threaded) glthread_init(context.ctx);
  }
  ~drawing_context() { glthread_destroy(context.ctx); }

  glthread_state& thread() { return *context.ctx.glthread; }

  std::vector<std::array<uint8_t, 4>> pixels() {
    std::vector<std::array<uint8_t, 4>> result(window_size * window_size);
    gl().ReadPixels(0, 0, window_size, window_size, GL_RGBA, GL_UNSIGNED_BYTE, result.data());
    return result;
  }

  test_context context;
};

// A fragment-only program, linked (the link may still be queued).
inline GLuint link_fragment_program(const GLchar* source) {
  const GLuint shader = gl().CreateShader(GL_FRAGMENT_SHADER);
  gl().ShaderSource(shader, 1, &source, nullptr);
  gl().CompileShader(shader);
  const GLuint program = gl().CreateProgram();
  gl().AttachShader(program, shader);
  gl().LinkProgram(program);
  return program;
}

// Runs `scene` without and with the GL thread and compares the pixels and errors.
inline void expect_same_as_direct(const std::function<void(drawing_context&)>& scene) {
  std::vector<std::array<uint8_t, 4>> pixels[2];
  std::vector<GLenum> errors[2];
  for (const bool threaded : {false, true}) {
    drawing_context context(threaded);
    gl().Clear(GL_COLOR_BUFFER_BIT);
    scene(context);
    for (GLenum error; (error = gl().GetError()) != GL_NO_ERROR;) errors[threaded].push_back(error);
    pixels[threaded] = context.pixels();
  }
  EXPECT_EQ(pixels[1], pixels[0]);
  EXPECT_EQ(errors[1], errors[0]);
}

}  // namespace brelind
