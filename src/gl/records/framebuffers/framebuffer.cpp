/*
 * Sets up framebuffer records and keeps the values derived from them. Both constructors select a
 * single colour buffer for drawing and reading, then derive the depth range from the visual. The
 * draw bounds depend on the scissor and the framebuffer's size, so update_draw_buffer_bounds has
 * to run again when either changes.
 */
#include "gl/records/framebuffers/framebuffer.h"

#include <algorithm>

#include "gl/records/state/multisample.h"
#include "gl/records/state/scissor.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

// Fills every index with BUFFER_NONE first, because the array has no initializer of its own. The
// count becomes 0 when no buffer is selected, and 1 otherwise.
void select_only_buffer(gl_framebuffer& framebuffer, GLenum buffer, buffer_index index) {
  framebuffer.color_draw_buffer[0] = framebuffer.color_read_buffer = buffer;
  framebuffer.color_draw_buffer_indexes.fill(BUFFER_NONE);
  framebuffer.color_draw_buffer_indexes[0] = framebuffer.color_read_buffer_index = index;
  framebuffer.num_color_draw_buffers = index != BUFFER_NONE;
}

}  // namespace

gl_framebuffer::gl_framebuffer(GLuint name) : name(name) {
  if (name)
    select_only_buffer(*this, GL_COLOR_ATTACHMENT0, BUFFER_COLOR0);
  else
    select_only_buffer(*this, GL_NONE, BUFFER_NONE);
  update_depth_max(*this);
}

// A window's framebuffer starts out complete, with no completeness test, and its colour flags
// follow from float_mode alone.
gl_framebuffer::gl_framebuffer(const framebuffer_visual& window_visual)
    : flip_y(true),
      status(GL_FRAMEBUFFER_COMPLETE),
      visual(window_visual),
      all_color_fixed_point(!visual.float_mode),
      has_snorm_or_float_color(visual.float_mode) {
  if (visual.double_buffered)
    select_only_buffer(*this, GL_BACK, BUFFER_BACK_LEFT);
  else
    select_only_buffer(*this, GL_FRONT, BUFFER_FRONT_LEFT);
  update_depth_max(*this);
}

gl_framebuffer::~gl_framebuffer() = default;

gl_framebuffer& get_incomplete_framebuffer() {
  // Never destroyed: contexts may still refer to it while the process exits.
  static gl_framebuffer& framebuffer = *new gl_framebuffer;
  return framebuffer;
}

void update_depth_max(gl_framebuffer& framebuffer) {
  // Without a depth buffer, fog and the viewport still need a range.
  constexpr unsigned default_depth_bits = 16;
  // 24 depth bits give 16777215, and no depth buffer gives 65535. The smallest resolvable step is
  // the reciprocal, so the maximum must not be 0.
  framebuffer.depth_max = bit_mask(framebuffer.visual.depth_bits ? framebuffer.visual.depth_bits : default_depth_bits);
  framebuffer.depth_max_float = float(framebuffer.depth_max);
  framebuffer.depth_min_resolvable = 1 / framebuffer.depth_max_float;
}

void attach_window_renderbuffer(gl_framebuffer& framebuffer, buffer_index index, ref<gl_renderbuffer> renderbuffer) {
  framebuffer_attachment& slot = framebuffer.attachments[index];
  slot.type = GL_RENDERBUFFER;
  slot.complete = true;
  slot.renderbuffer = std::move(renderbuffer);
}

void update_draw_buffer_bounds(const scissor_state& scissor, gl_framebuffer& framebuffer) {
  const bool scissored = scissor.enabled & 1;
  // The sum is taken in 64 bits, so a large start plus size cannot overflow an int. The maximum is
  // found first because the minimum is clamped to it, which keeps min <= max. With an extent of
  // 100, a start of -10 and size of 50 leave 0 to 40, while a start of 150 leaves the empty range
  // 100 to 100.
  const auto clip = [&](int64_t start, int64_t size, int64_t extent, int& min, int& max) {
    max = scissored ? std::clamp<int64_t>(start + size, 0, extent) : extent;
    min = scissored ? std::clamp<int64_t>(start, 0, max) : 0;
  };
  const scissor_rect& box = scissor.rects[0];
  clip(box.x, box.width, framebuffer.width, framebuffer.xmin, framebuffer.xmax);
  clip(box.y, box.height, framebuffer.height, framebuffer.ymin, framebuffer.ymax);
}

bool is_multisample_draw_buffer(const multisample_state& multisample, const gl_framebuffer* draw) {
  return multisample.enabled && draw && draw->geometric_samples() != 0;
}

bool depth_stencil_same_image(const gl_framebuffer& framebuffer) {
  const framebuffer_attachment& depth = framebuffer.attachments[BUFFER_DEPTH];
  const framebuffer_attachment& stencil = framebuffer.attachments[BUFFER_STENCIL];
  // Without a depth texture, two empty slots do not count as the same image.
  if (!depth.texture) return depth.renderbuffer && depth.renderbuffer == stencil.renderbuffer;
  // The cast limits the comparison to the face, layer, sample and view fields that both slots
  // inherit.
  return depth.texture == stencil.texture && depth.level == stencil.level &&
         static_cast<const attached_layers&>(depth) == stencil;
}

}  // namespace brelind
