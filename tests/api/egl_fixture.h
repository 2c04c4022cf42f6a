// What the API tests share: our EGL on a display of the test's choosing, with a driver of its choosing, and a small
// scene to draw.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "examples/common/picture.h"
#include "khronos/egl.h"
#include "khronos/gl_commands.h"
#include "support/main/scoped_environment.h"

namespace brelind {

// The build that this test program belongs to, with bin/ and lib/.
std::filesystem::path build_folder();

// Runs a shell command line, and returns its exit status and all that it wrote.
std::pair<int, std::string> run(const std::string& command);

// Whether eglGetDisplay comes from the libEGL beside the libbrelind of this build, and not from another.
bool is_our_egl();

// Whether the current context lists the extension.
bool has_extension(std::string_view name);

// An initialised display that is terminated at the end of the scope. The driver is named by BRELIND_DRIVER, which
// is read when the display is initialised.
class egl_session {
 public:
  egl_session(EGLDisplay display, const std::string& driver);
  egl_session(const egl_session&) = delete;
  ~egl_session();

  EGLDisplay display() const { return display_; }
  // RGBA8 with 24 bits of depth and 8 of stencil, and at least `samples`; null when there is none.
  EGLConfig config(EGLint surface_type, EGLint renderable_type, int samples = 0) const;

 private:
  scoped_environment environment_;
  EGLDisplay display_;
};

// The display without a window system. DISPLAY is left unset for the time of the scope.
EGLDisplay headless_display(scoped_environment& environment);

// Tests that run once for each driver. The test's display is headless.
class each_driver : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override;
  void TearDown() override;

  enum class context_api { desktop, core, es2, es3 };
  // Makes a desktop GL context (of the highest version, or of the core profile from OpenGL 3.2 on), or an OpenGL ES
  // context of at least the version asked for, current on a square pbuffer of `size` pixels, checking that it is ours;
  // both are released at the end of the test. Call it under ASSERT_NO_FATAL_FAILURE.
  void make_current_on_pbuffer(int size, context_api api = context_api::desktop);
  // Releases them before the end of the test, so that another can be made.
  void release_pbuffer_context();

  scoped_environment environment_;
  std::optional<egl_session> session_;
  EGLSurface surface_ = EGL_NO_SURFACE;
  EGLContext context_ = EGL_NO_CONTEXT;
};

// A framebuffer object whose one colour buffer is level 0 of a new 2D texture, of the current context.
struct texture_framebuffer {
  GLuint texture = 0, framebuffer = 0;
};
// Makes one of `width` x `height` texels of `internal_format`, given no texels, and leaves it bound. The caller
// deletes both names.
texture_framebuffer bind_texture_framebuffer(int width, int height, GLenum internal_format = GL_RGBA8,
                                             GLenum format = GL_RGBA, GLenum type = GL_UNSIGNED_BYTE);

// How a scene's triangle is shaded. The first two need a compatibility context, GLSL a 3.3 one, GLSL ES an ES 3.0 one.
enum class shading { fixed_function, arb_programs, glsl, glsl_es };
const char* name_of(shading how);

// A clear to a blue grey and one triangle of interpolated colours over part of the viewport. Its objects belong to
// the context that is current when it is made.
class triangle_scene {
 public:
  explicit triangle_scene(shading how);
  void draw(int width, int height) const;

  static constexpr rgba8 background = {51, 77, 102, 255};

 private:
  shading how_;
  GLuint programs_[2] = {};  // A GLSL program, or ARB vertex and fragment programs.
  GLuint vertex_array_ = 0;
};

// A shader of the kind compiled from the source, whether or not it compiled: the caller reads its status.
GLuint compiled_shader(GLenum kind, const std::string& source);

}  // namespace brelind
