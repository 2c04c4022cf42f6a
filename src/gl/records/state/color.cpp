/*
 * Decides whether colours are clamped, with one rule shared by fragment and read colours.
 */
#include "gl/records/state/color.h"

#include "gl/records/framebuffers/framebuffer.h"

namespace brelind {

bool clamp_control_applies(GLenum control, const gl_framebuffer* framebuffer) {
  // With GL_FIXED_ONLY, a null framebuffer clamps; otherwise the framebuffer is ignored and only
  // GL_TRUE does.
  return control == GL_FIXED_ONLY ? !framebuffer || framebuffer->all_color_fixed_point : control == GL_TRUE;
}

bool get_clamp_fragment_color(const color_state& color, const gl_framebuffer* draw) {
  return clamp_control_applies(color.clamp_fragment_color, draw);
}

bool get_clamp_read_color(const color_state& color, const gl_framebuffer* read) {
  return clamp_control_applies(color.clamp_read_color, read);
}

}  // namespace brelind
