// A GL context made by the state tracker on one of the drivers, with the limits, extensions and version that the
// driver's capabilities give. It is current while it lives, with a framebuffer object of its own bound for drawing.
#pragma once

#include <array>
#include <initializer_list>
#include <memory>
#include <vector>

#include "gl/glapi/dispatch_table.h"
#include "gl/records/context/context.h"
#include "gl/state_tracker/context.h"
#include "pipe/interface/frontend_options.h"
#include "pipe/interface/screen.h"
#include "pipe/interface/soft_winsys.h"

namespace brelind {

inline const gl_dispatch_table& gl() { return current_dispatch(); }

// A program of a vertex and a fragment shader, with attributes bound to locations before the link, which must succeed.
struct attrib_location {
  GLuint index;
  const char* name;
};
GLuint link_program(const char* vertex, const char* fragment, std::initializer_list<attrib_location> locations = {});

// spanpipe_compiled is spanpipe with its vertex and geometry shaders compiled by the draw module.
enum class driver_kind { spanpipe, lanepipe, spanpipe_compiled };

// What a test changes before the context is made.
struct driver_setup {
  void (*adjust_options)(frontend_options& options) = nullptr;
  void (*adjust_screen)(pipe_screen& screen) = nullptr;
};

class driver_context {
 public:
  explicit driver_context(driver_kind driver, gl_api api = gl_api::compat, const driver_setup& setup = {});
  // A context on the other's screen that shares its objects. Either may go first.
  driver_context(gl_api api, const driver_context& share);
  driver_context(const driver_context&) = delete;
  ~driver_context();

  gl_context& ctx() const { return *st_->ctx; }
  st_context& st() const { return *st_; }
  GLenum take_error() const { return std::exchange(ctx().error.value, GL_NO_ERROR); }

  // An RGBA8 colour buffer with a 24-bit depth and 8-bit stencil buffer, cleared to zero, far depth and stencil 0.
  void bind_framebuffer(unsigned width, unsigned height);
  // The colour buffer's pixels as RGBA bytes, bottom row first.
  std::vector<std::array<uint8_t, 4>> read_colors() const;
  std::vector<uint8_t> read_stencil() const;
  std::vector<float> read_depth() const;

  unsigned width = 0, height = 0;

 private:
  void create(pipe_screen& screen, gl_api api, st_context* share);

  std::shared_ptr<soft_winsys> winsys_;
  std::shared_ptr<pipe_screen> screen_;  // destroyed with the last context on it
  frontend_options options_;
  st_context* st_ = nullptr;
};

}  // namespace brelind
