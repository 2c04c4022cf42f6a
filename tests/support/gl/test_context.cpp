/*
 * Builds a whole GL context on the spanpipe driver for a test and takes it down again, with
 * helpers that record debug messages, make buffer mapping fail and bind framebuffers. A context
 * first finds or makes its screen, then a pipe context on it; the state tracker and GL context are
 * wired to these before init_context, and the context is made current last. Contexts that share a
 * screen own it together. The helpers that call through gl() need a current context.
 */
#include "support/gl/test_context.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "drivers/spanpipe/spanpipe.h"
#include "gl/main/context/dispatch_table_setup.h"
#include "gl/main/context/version.h"
#include "gl/state_tracker/clear_state.h"
#include "gl/state_tracker/draw.h"
#include "gl/state_tracker/shaders/variant.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/auxiliary/upload_throttle.h"
#include "support/pipe/no_window_system.h"

namespace brelind {

struct test_screen {
  test_screen() : screen(spanpipe_create_screen(*winsys)) {
    if (!screen) throw std::runtime_error("the driver has no screen");
  }
  ~test_screen() { screen->destroy(screen); }
  test_screen(const test_screen&) = delete;
  test_screen& operator=(const test_screen&) = delete;

  // Declared before `screen`, whose initialiser dereferences it. It is also destroyed after the
  // destructor's body has destroyed the screen.
  std::unique_ptr<soft_winsys> winsys = create_no_window_system();
  pipe_screen* screen;
};

namespace {

// The screen of `shared`, which a live context made, or a new one.
std::shared_ptr<test_screen> screen_for(pipe_screen* shared) {
  static std::mutex lock;
  // The pointers are weak so that the table keeps no screen alive. An entry outlasts its screen
  // until a new screen at the same address replaces it.
  static std::map<pipe_screen*, std::weak_ptr<test_screen>> screens;
  const std::lock_guard guard(lock);
  if (shared) {
    // For an unknown pointer the lookup adds an empty entry, whose lock() is null, so unknown and
    // dead screens both reach the throw.
    if (std::shared_ptr<test_screen> owner = screens[shared].lock()) return owner;
    throw std::runtime_error("a shared context's screen is gone");
  }
  auto owner = std::make_shared<test_screen>();
  screens[owner->screen] = owner;
  return owner;
}

}  // namespace

test_driver::test_driver(pipe_screen* shared_screen) : owner(screen_for(shared_screen)), screen(owner->screen) {
  pipe = screen->context_create(screen, nullptr, 0);
  if (!pipe) throw std::runtime_error("the driver has no context");
}

// The body runs before the members go, so the pipe context is destroyed before `owner` can let go
// of the screen.
test_driver::~test_driver() { pipe->destroy(pipe); }

ref<gl_framebuffer> make_test_window(unsigned width, unsigned height) {
  auto window = make_ref<gl_framebuffer>(framebuffer_visual{.double_buffered = true,
                                                            .red_bits = 8,
                                                            .green_bits = 8,
                                                            .blue_bits = 8,
                                                            .alpha_bits = 8,
                                                            .depth_bits = 24,
                                                            .stencil_bits = 8});
  window->width = width;
  window->height = height;
  return window;
}

void enable_everything(context_extensions& extensions, context_constants& constants) {
  extensions.flags.fill(true);
  extensions.srgb_rendering = true;
  constants.glsl_version = constants.glsl_version_compat = 450;
  constants.max_samples = 4;
  constants.max_array_texture_layers = 2048;
  constants.max_clip_planes = MAX_CLIP_PLANES;
  constants.max_viewports = MAX_VIEWPORTS;
  constants.max_compute_work_group_invocations = 1024;
  constants.max_compute_shared_memory_size = 32768;
  constants.max_combined_shader_output_resources = 16;
  constants.max_image_units = 8;
  for (stage_limits& stage : constants.stage) {
    stage.max_uniform_blocks = 14;
    stage.max_atomic_buffers = stage.max_image_uniforms = 8;
  }
}

test_context::test_context(const context_settings& settings, unsigned version)
    : driver(settings.share ? settings.share->screen : nullptr) {
  // The two contexts point at each other and at members of this object, so it must stay where it
  // was constructed.
  st.ctx = &ctx;
  st.screen = ctx.screen = &screen;
  st.pipe = ctx.pipe = &pipe;
  st.options = &options;
  st.cso = std::make_unique<cso_binding_context>(pipe);
  st.clear = std::make_unique<st_clear_state>(*st.cso);
  st.throttle = std::make_unique<upload_throttle>(pipe, 0);
  ctx.st = &st;
  if (!init_context(ctx, settings)) throw std::runtime_error("init_context failed");
  enable_everything(ctx.extensions, ctx.consts);
  // There is no driver to flush.
  ctx.consts.context_release_behavior = GL_NONE;
  ctx.version = ctx.extensions.version = uint8_t(version);
  compute_context_version(ctx);
  if (!init_dispatch_tables(ctx) || !make_current(&ctx, window.get(), window.get()))
    throw std::runtime_error("the context cannot be made current");
}

// After this body the members go in reverse order of declaration: ctx, window, st and at last
// driver. The pipe context is therefore still there when the cso, clear and throttle objects of
// `st` are destroyed.
test_context::~test_context() {
  st.cso->unbind_all();
  st_release_context_variants(st);
  st.bound = {};
  free_context_data(ctx);
  st_free_zombie_objects(st);
}

message_log::message_log(bool errors_only) : errors_only_(errors_only) {
  gl().Enable(GL_DEBUG_OUTPUT);
  // GL takes a plain function pointer, so the lambda captures nothing and the log arrives as the
  // user pointer.
  gl().DebugMessageCallback(
      [](GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void* log) {
        auto& self = *static_cast<message_log*>(const_cast<void*>(log));
        if (self.errors_only_ && type != GL_DEBUG_TYPE_ERROR) return;
        // A message is cut to 511 characters and a null, so for a longer one took() compares the
        // end of what was kept.
        std::snprintf(self.text_, sizeof self.text_, "%s", message);
        if (!self.first_[0]) std::snprintf(self.first_, sizeof self.first_, "%s", message);
      },
      this);
}

// No earlier callback is restored: a log made while another lives leaves the outer one without
// messages. The log's own context must be current here.
message_log::~message_log() { gl().DebugMessageCallback(nullptr, nullptr); }

scoped_unmappable_buffers::scoped_unmappable_buffers(test_context& c)
    : pipe_(*c.ctx.pipe), buffer_map_(c.ctx.pipe->buffer_map) {
  // The initialisers have already saved the driver's function, which the destructor puts back.
  pipe_.buffer_map = [](pipe_context*, pipe_resource*, unsigned, uint32_t, const pipe_box&, pipe_transfer**) -> void* {
    return nullptr;
  };
}

scoped_unmappable_buffers::~scoped_unmappable_buffers() { pipe_.buffer_map = buffer_map_; }

void expect_refusals(test_context& c, const std::vector<expected_error>& rows) {
  message_log log;
  // A failed ASSERT returns from the function, so an error left over from earlier stops the run
  // before the first row.
  ASSERT_EQ(c.take_error(), GL_NO_ERROR) << log.last();
  for (const expected_error& row : rows) {
    log.clear();
    row.call();
    EXPECT_EQ(c.take_error(), row.error) << row.what << ": " << log.last();
    if (row.message) EXPECT_TRUE(log.took(row.message)) << row.what << ": " << log.last();
    // One error each: a call that goes on after its first refusal records a second one.
    EXPECT_EQ(log.first(), log.last()) << row.what;
  }
}

void bind_renderbuffer_framebuffer(GLenum target, GLenum format, GLenum attachment, GLsizei width, GLsizei height) {
  // The names are neither returned nor deleted, so both objects stay with the context.
  GLuint renderbuffer, framebuffer;
  gl().GenRenderbuffers(1, &renderbuffer);
  gl().BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  gl().RenderbufferStorage(GL_RENDERBUFFER, format, width, height);
  gl().GenFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(target, framebuffer);
  gl().FramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, renderbuffer);
}

void bind_drawing_window(GLsizei size) {
  // The test context skips the state tracker's set-up, which installs this.
  current_context().draw.hook = st_draw_through_cso;
  bind_renderbuffer_framebuffer(GL_FRAMEBUFFER, GL_RGBA8, GL_COLOR_ATTACHMENT0, size, size);
  gl().Viewport(0, 0, size, size);
}

}  // namespace brelind
