// A GL context for tests of state and of errors, with the state tracker on the interpreting driver behind it, so
// that whatever a command validates reaches a real driver context. Limits and extensions are the test's, not the
// driver's. It is current while it lives; `gl()` calls through the dispatch table, as an application does.
#pragma once

#include <cctype>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gl/glapi/dispatch_table.h"
#include "gl/main/context/lifecycle.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/state_tracker/context.h"
#include "pipe/interface/context.h"
#include "pipe/interface/frontend_options.h"
#include "pipe/interface/screen.h"
#include "pipe/interface/soft_winsys.h"
#include "support/gl/message_log.h"

namespace brelind {

// The points that a context's draws have drawn since a test last set this to 0, for tests that make `count_points`
// the context's draw hook.
inline uint64_t points_drawn = 0;
inline void count_points(gl_context&, const pipe_draw_info& info, unsigned, const pipe_draw_indirect_info*,
                         std::span<const pipe_draw_start_count_bias> ranges) {
  if (info.mode == GL_POINTS)
    for (const pipe_draw_start_count_bias& range : ranges) points_drawn += range.count;
}

inline const gl_dispatch_table& gl() { return current_dispatch(); }

// A double-buffered window with 8-bit colour, 24-bit depth and a stencil buffer.
ref<gl_framebuffer> make_test_window(unsigned width, unsigned height);

// Sets every flag, and the limits that OpenGL 4.5 and OpenGL ES 3.2 ask for.
void enable_everything(context_extensions& extensions, context_constants& constants);

// A spanpipe screen without a window system, destroyed with the last context on it.
struct test_screen;

// A context on a spanpipe screen: a new screen, or, for a context that shares another's objects, the other's screen,
// since objects shared between contexts must belong to one screen.
struct test_driver {
  explicit test_driver(pipe_screen* shared_screen = nullptr);
  ~test_driver();
  test_driver(const test_driver&) = delete;

  std::shared_ptr<test_screen> owner;
  pipe_screen* screen;
  pipe_context* pipe;
};

// A kind of context and its version, named for the cases that run on it; version 0 is the highest.
struct context_version {
  const char* name;
  gl_api api;
  unsigned version;
};

struct test_context {
  // Without a version it gets the highest one.
  explicit test_context(const context_settings& settings = {}, unsigned version = 0);
  explicit test_context(gl_api api, unsigned version = 0) : test_context({.api = api}, version) {}
  explicit test_context(const context_version& kind) : test_context(kind.api, kind.version) {}
  ~test_context();

  GLenum take_error() { return std::exchange(ctx.error.value, GL_NO_ERROR); }
  void forget_changes() { ctx.new_state = ctx.new_driver_state = ctx.changed_attrib_groups = 0; }

  test_driver driver;
  pipe_screen& screen = *driver.screen;
  pipe_context& pipe = *driver.pipe;
  frontend_options options;
  st_context st;
  ref<gl_framebuffer> window = make_test_window(64, 48);
  gl_context ctx;
};

// While it lives, the context's driver maps no buffer, as one that has run out of address space.
class scoped_unmappable_buffers {
 public:
  explicit scoped_unmappable_buffers(test_context& c);
  ~scoped_unmappable_buffers();
  scoped_unmappable_buffers(const scoped_unmappable_buffers&) = delete;
  scoped_unmappable_buffers& operator=(const scoped_unmappable_buffers&) = delete;

 private:
  pipe_context& pipe_;
  decltype(pipe_context::buffer_map) buffer_map_;
};

// A case's description as a test name: every character that a name cannot hold becomes '_'.
inline std::string test_name_of(std::string_view text) {
  std::string name(text);
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// A call that is to record one error, or none.
struct expected_error {
  const char* what;
  std::function<void()> call;
  GLenum error;
  const char* message;  // the end of the debug message; none for no error
};

// Runs the calls in order, each after the errors of the one before have been taken.
void expect_refusals(test_context& c, const std::vector<expected_error>& rows);

// A new framebuffer bound to `target` whose attachment is a new renderbuffer of the format, which stays bound.
void bind_renderbuffer_framebuffer(GLenum target, GLenum format, GLenum attachment = GL_COLOR_ATTACHMENT0,
                                   GLsizei width = 4, GLsizei height = 4);

// Makes the current context draw through the driver, into a new framebuffer object bound for drawing, of one `size` by
// `size` RGBA8 renderbuffer that the viewport covers: the test window has no storage.
void bind_drawing_window(GLsizei size);

}  // namespace brelind
