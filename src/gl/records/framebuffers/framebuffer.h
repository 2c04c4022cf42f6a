// Framebuffers: those that the application makes, and those that stand for a window-system drawable.
// They are held through ref<gl_framebuffer>. The state tracker derives its own record for the second kind.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "compiler/program/gl_maxima.h"
#include "gl/records/framebuffers/renderbuffer.h"
#include "gl/records/framebuffers/visual.h"
#include "gl/records/textures/texture_state.h"
#include "util/threads/simple_mutex.h"

namespace brelind {

struct multisample_state;
struct scissor_state;

// The attachment slots. Masks of buffers have bit n for slot n.
enum buffer_index : int8_t {
  BUFFER_NONE = -1,
  BUFFER_FRONT_LEFT,
  BUFFER_BACK_LEFT,
  BUFFER_FRONT_RIGHT,
  BUFFER_BACK_RIGHT,
  BUFFER_DEPTH,
  BUFFER_STENCIL,
  BUFFER_ACCUM,
  BUFFER_COLOR0,
  BUFFER_COUNT = BUFFER_COLOR0 + MAX_COLOR_ATTACHMENTS,
};

constexpr uint32_t buffer_bit(int index) { return uint32_t{1} << index; }

struct framebuffer_attachment : attached_layers {
  GLenum16 type = GL_NONE;  // or GL_TEXTURE or GL_RENDERBUFFER
  bool complete = true;
  ref<gl_renderbuffer> renderbuffer;  // for a texture, its wrapper
  ref<gl_texture_object> texture;
  unsigned level = 0;
};

// What a framebuffer without attachments renders to.
struct default_geometry {
  unsigned width = 0, height = 0, layers = 0, samples = 0;
  bool fixed_sample_locations = false;
  unsigned driver_samples = 0;  // `samples`, raised by the state tracker to a count that the driver has
};

// Which of some colour buffers have formats that need special treatment.
struct color_buffer_classes {
  uint32_t integer = 0;
  uint32_t alpha_to_one = 0;  // blending must take the destination alpha as 1, whatever is stored
  uint32_t rgb = 0;
  uint32_t fp32 = 0;
};

inline constexpr unsigned MAX_SAMPLE_LOCATIONS = 512;

struct gl_framebuffer : ref_counted<gl_framebuffer> {
  explicit gl_framebuffer(GLuint name = 0);
  explicit gl_framebuffer(const framebuffer_visual& window_visual);
  virtual ~gl_framebuffer();

  bool is_window_system() const { return name == 0; }
  bool is_complete() const { return status == GL_FRAMEBUFFER_COMPLETE; }
  gl_renderbuffer* renderbuffer(int index) const {
    return index == BUFFER_NONE ? nullptr : attachments[index].renderbuffer.get();
  }

  unsigned geometric_width() const { return has_attachments ? width : defaults.width; }
  unsigned geometric_height() const { return has_attachments ? height : defaults.height; }
  unsigned geometric_layers() const { return has_attachments ? max_num_layers : defaults.layers; }
  unsigned geometric_samples() const { return has_attachments ? visual.samples : defaults.driver_samples; }

  GLuint name = 0;
  // The context that made the object, which alone updates its attachments when their images change: another context
  // that has it bound picks up such a change when it attaches the image again, as GL has it.
  const gl_context* owner = nullptr;
  std::string label;
  simple_mutex mutex;  // held while attachments change
  std::array<framebuffer_attachment, BUFFER_COUNT> attachments;
  ref<pipe_resource> resolve;
  default_geometry defaults;
  bool flip_y = false;

  bool programmable_sample_locations = false, sample_location_pixel_grid = false;
  std::unique_ptr<std::array<float, 2 * MAX_SAMPLE_LOCATIONS>> sample_location_table;  // null: all in the centre

  // The selected buffers. One enumerant may stand for several draw buffers.
  std::array<GLenum16, MAX_DRAW_BUFFERS> color_draw_buffer{};
  GLenum16 color_read_buffer = GL_NONE;
  unsigned num_color_draw_buffers = 0;
  std::array<buffer_index, MAX_DRAW_BUFFERS> color_draw_buffer_indexes;
  buffer_index color_read_buffer_index = BUFFER_NONE;

  // Found by check_framebuffer_completeness.
  GLenum16 status = 0;  // 0: not tested since the last change
  framebuffer_visual visual;
  unsigned width = 0, height = 0;
  unsigned max_num_layers = 0;  // 0: not layered
  bool has_attachments = true;
  bool all_color_fixed_point = true, has_snorm_or_float_color = false;
  color_buffer_classes attachment_classes;   // by colour attachment
  color_buffer_classes draw_buffer_classes;  // by draw buffer
  uint32_t depth_max = 0;
  float depth_max_float = 0, depth_min_resolvable = 0;

  // Kept by update_color_buffer_lists and update_draw_buffer_bounds.
  std::array<gl_renderbuffer*, MAX_DRAW_BUFFERS> color_draw_renderbuffers{};
  gl_renderbuffer* color_read_renderbuffer = nullptr;
  int xmin = 0, xmax = 0, ymin = 0, ymax = 0;  // what the first scissor box leaves; the maxima are outside
};

// Bound in place of a window-system framebuffer while a context has none.
gl_framebuffer& get_incomplete_framebuffer();

// For window-system framebuffers.
void attach_window_renderbuffer(gl_framebuffer& framebuffer, buffer_index index, ref<gl_renderbuffer> renderbuffer);

void update_depth_max(gl_framebuffer& framebuffer);
bool depth_stencil_same_image(const gl_framebuffer& framebuffer);

void update_draw_buffer_bounds(const scissor_state& scissor, gl_framebuffer& framebuffer);

// Whether multisampling is on and the draw framebuffer, which may be null, has samples.
bool is_multisample_draw_buffer(const multisample_state& multisample, const gl_framebuffer* draw);

}  // namespace brelind
