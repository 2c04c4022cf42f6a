// Framebuffers: those that the application makes, and those that stand for a window-system drawable.
// They are held through ref<gl_framebuffer>.
#pragma once

#include "gl/main/framebuffers/visual.h"
#include "khronos/gl.h"
#include "util/ref.h"

namespace brelind {

struct gl_context;

// What a framebuffer without attachments renders to.
struct default_geometry {
  unsigned width = 0, height = 0, layers = 0, samples = 0;
  bool fixed_sample_locations = false;
  unsigned driver_samples = 0;  // `samples`, raised to a count that the driver has
};

struct gl_framebuffer : ref_counted<gl_framebuffer> {
  virtual ~gl_framebuffer() = default;

  bool is_window_system() const { return name == 0; }
  unsigned geometric_samples() const { return has_attachments ? visual.samples : defaults.driver_samples; }

  GLuint name = 0;
  framebuffer_visual visual;
  unsigned width = 0, height = 0;
  default_geometry defaults;
  bool has_attachments = true;
  uint32_t integer_buffers = 0;  // by colour attachment
  GLenum16 color_read_buffer = GL_NONE;
};

// Bound in place of a window-system framebuffer while a context has none.
gl_framebuffer& get_incomplete_framebuffer();

// Recomputes what is derived from the attachments of the context's draw and read framebuffers.
void update_draw_read_framebuffers(gl_context& ctx);

}  // namespace brelind
