/*
 * Builds a GL context from the bottom up: window system, screen, pipe context, state tracker
 * context, which is then made current. A sharing context takes over the first three members of
 * another and repeats only the last steps. The framebuffer and read functions, like link_program,
 * call through gl() and so act on whichever context is current, not necessarily on the object they
 * are called on.
 */
#include "driver_context.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "drivers/lanepipe/lanepipe.h"
#include "drivers/spanpipe/resource.h"
#include "drivers/spanpipe/spanpipe.h"
#include "gl/main/context/lifecycle.h"
#include "gl/manager/context.h"
#include "gl/manager/manager.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "support/pipe/no_window_system.h"

namespace brelind {

driver_context::driver_context(driver_kind driver, gl_api api, const driver_setup& setup)
    : winsys_(create_no_window_system()) {
  // As the frontend's configuration has it by default.
  options_.allow_compressed_fallback = true;
  if (setup.adjust_options) setup.adjust_options(options_);
  pipe_screen* screen =
      driver == driver_kind::lanepipe ? lanepipe_create_screen(*winsys_) : spanpipe_create_screen(*winsys_);
  if (!screen) throw std::runtime_error("the driver has no screen");
  // The cast holds because every kind but lanepipe gets a spanpipe screen above. Flag and
  // adjustments come before create(), so that the context is made from the changed screen.
  if (driver == driver_kind::spanpipe_compiled) static_cast<spanpipe_screen*>(screen)->use_llvm = true;
  if (setup.adjust_screen) setup.adjust_screen(*screen);
  screen_.reset(screen, [](pipe_screen* screen) { screen->destroy(screen); });
  create(*screen, api, nullptr);
}

driver_context::driver_context(gl_api api, const driver_context& share)
    : winsys_(share.winsys_), screen_(share.screen_), options_(share.options_) {
  // The options and the screen arrive already adjusted, so no setup is applied again.
  create(*screen_, api, share.st_);
}

void driver_context::create(pipe_screen& screen, gl_api api, st_context* share) {
  pipe_context* pipe = screen.context_create(&screen, nullptr, 0);
  if (!pipe) throw std::runtime_error("the driver has no context");
  st_ = st_create_context(api, *pipe, nullptr, share, options_, false);
  if (!st_) {
    // No state tracker context has taken the pipe context, and a throwing constructor never
    // reaches the destructor, so it is destroyed here while its screen still exists.
    pipe->destroy(pipe);
    throw std::runtime_error("the state tracker made no context");
  }
  // As the frontend makes a context current without a drawable.
  gl_framebuffer* incomplete = &get_incomplete_framebuffer();
  if (!make_current(st_->ctx, incomplete, incomplete)) throw std::runtime_error("the context cannot be made current");
}

// The body runs before the members are released, so the context goes first, then this object's
// hold on the screen, then on the window system.
driver_context::~driver_context() { st_api_destroy_context(st_); }

void driver_context::bind_framebuffer(unsigned w, unsigned h) {
  width = w;
  height = h;
  GLuint framebuffer = 0, buffers[2] = {};
  gl().GenFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl().GenRenderbuffers(2, buffers);
  gl().BindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
  gl().RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, GLsizei(w), GLsizei(h));
  gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
  gl().BindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
  gl().RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GLsizei(w), GLsizei(h));
  gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
  if (gl().CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    throw std::runtime_error("the framebuffer is incomplete");
  // The context was first made current without a drawable, so its viewport has not been sized to
  // this framebuffer.
  gl().Viewport(0, 0, GLsizei(w), GLsizei(h));
  gl().ClearColor(0, 0, 0, 0);
  gl().ClearDepth(1);
  gl().ClearStencil(0);
  gl().Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

std::vector<std::array<uint8_t, 4>> driver_context::read_colors() const {
  // Pixel (x, y) lands at y * width + x: with a width of 4, (1, 2) is element 9.
  std::vector<std::array<uint8_t, 4>> pixels(width * height);
  gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl().ReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

std::vector<uint8_t> driver_context::read_stencil() const {
  std::vector<uint8_t> values(width * height);
  // Rows of single bytes must be packed tightly. At the default alignment of 4, a 3x3 read would
  // span 4 + 4 + 3 = 11 bytes and overrun the 9 allocated.
  gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl().ReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, values.data());
  return values;
}

std::vector<float> driver_context::read_depth() const {
  std::vector<float> values(width * height);
  gl().ReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_DEPTH_COMPONENT, GL_FLOAT, values.data());
  return values;
}

GLuint link_program(const char* vertex, const char* fragment, std::initializer_list<attrib_location> locations) {
  const GLuint program = gl().CreateProgram();
  for (const auto [type, text] : {std::pair{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}}) {
    const GLuint shader = gl().CreateShader(type);
    gl().ShaderSource(shader, 1, &text, nullptr);
    gl().CompileShader(shader);
    gl().AttachShader(program, shader);
  }
  // Bindings take effect only at the next link, so they must precede it.
  for (const attrib_location& location : locations) gl().BindAttribLocation(program, location.index, location.name);
  gl().LinkProgram(program);
  GLint linked = 0;
  gl().GetProgramiv(program, GL_LINK_STATUS, &linked);
  // A failed link marks the test as failed but does not stop it; the program's name is still
  // returned.
  EXPECT_TRUE(linked);
  return program;
}

}  // namespace brelind
