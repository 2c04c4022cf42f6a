// A window of the window system for the state tracker's tests: a double-buffered RGBA8 drawable whose colour
// buffers the driver makes, with an accumulation buffer when a format is given for one.
#pragma once

#include <span>

#include "driver_context.h"
#include "gl/manager/manager.h"
#include "pipe/interface/screen.h"

namespace brelind {

struct test_screen final : frontend_screen {
  bool validate_egl_image(void*) override { return false; }
  bool get_egl_image(void*, st_egl_image&) override { return false; }
};

// It counts the state tracker's calls.
struct test_drawable final : frontend_drawable {
  explicit test_drawable(test_screen& owner, unsigned window_size = 8, pipe_format accum_format = PIPE_FORMAT_NONE)
      : size(window_size) {
    id = 1;
    screen = &owner;
    visual = {.buffer_mask = bit(ST_ATTACHMENT_FRONT_LEFT) | bit(ST_ATTACHMENT_BACK_LEFT),
              .color_format = PIPE_FORMAT_R8G8B8A8_UNORM,
              .accum_format = accum_format};
  }
  bool validate(st_context&, std::span<const st_attachment> attachments, st_drawable_textures& textures) override {
    pipe_screen* driver = screen->screen;
    for (st_attachment attachment : attachments) {
      const pipe_resource templ{.target = PIPE_TEXTURE_2D,
                                .format = visual.color_format,
                                .width0 = size,
                                .height0 = uint16_t(size),
                                .depth0 = 1,
                                .array_size = 1,
                                .bind = PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW};
      textures.attachments[attachment] = ref<pipe_resource>::adopt(driver->resource_create(driver, templ));
    }
    return true;
  }
  bool flush_front(st_context&, st_attachment) override { return true; }
  void flush_swapbuffers(st_context&) override { ++swapbuffer_flushes; }

  unsigned size;
  unsigned swapbuffer_flushes = 0;
};

// The drawable, current for drawing and reading in the context while this lives.
struct current_window {
  explicit current_window(driver_context& context, unsigned window_size = 8,
                          pipe_format accum_format = PIPE_FORMAT_NONE)
      : st(context.st()), drawable(screen, window_size, accum_format) {
    screen.screen = st.screen;
    st.frontend = &screen;
    made_current = st_make_current_drawables(&st, &drawable, &drawable);
  }
  ~current_window() { st_make_current_drawables(&st, nullptr, nullptr); }
  current_window(const current_window&) = delete;

  st_context& st;
  test_screen screen;
  test_drawable drawable;
  bool made_current;
};

}  // namespace brelind
