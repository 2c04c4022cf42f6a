// The colour-buffer group: clear values, write masks, alpha test, blending,
// logic operations and colour clamping.
#pragma once

#include <array>

#include "compiler/program/gl_maxima.h"
#include "compiler/types/shader_enums.h"
#include "gl/records/state/matrix.h"
#include "khronos/gl.h"

namespace brelind {

struct gl_context;
struct gl_framebuffer;

struct blend_function {
  GLenum16 src_rgb = GL_ONE, dst_rgb = GL_ZERO, src_alpha = GL_ONE, dst_alpha = GL_ZERO;
  GLenum16 equation_rgb = GL_FUNC_ADD, equation_alpha = GL_FUNC_ADD;
};

struct color_state {
  GLuint clear_index = 0;
  vec4f clear_color{};
  GLuint index_mask = ~0u;
  uint32_t color_mask = ~0u;                             // four bits for each draw buffer, red lowest
  std::array<GLenum16, MAX_DRAW_BUFFERS> draw_buffer{};  // those of the window-system framebuffer

  bool alpha_enabled = false;
  GLenum16 alpha_func = GL_ALWAYS;
  float alpha_ref_unclamped = 0, alpha_ref = 0;

  uint32_t blend_enabled = 0;  // by draw buffer
  vec4f blend_color_unclamped{}, blend_color{};
  std::array<blend_function, MAX_DRAW_BUFFERS> blend;
  uint32_t dual_source_blend = 0;  // by draw buffer
  bool blend_func_per_buffer = false, blend_equation_per_buffer = false;
  gl_advanced_blend_mode advanced_blend_mode = BLEND_NONE;  // that of the first draw buffer, which alone can have one
  uint32_t advanced_blend_buffers = 0;                      // by draw buffer, those given an advanced equation
  bool blend_coherent = true;

  bool index_logic_op_enabled = false, color_logic_op_enabled = false;
  GLenum16 logic_op = GL_COPY;
  bool dither = true;

  GLenum16 clamp_fragment_color = GL_FALSE, clamp_read_color = GL_FIXED_ONLY;
  bool effective_clamp_fragment_color = false;
  bool srgb_enabled = false;
};

inline constexpr unsigned COLOR_MASK_BITS = 4;

// The write mask of one draw buffer, red lowest.
constexpr unsigned color_mask_of(const color_state& color, unsigned draw_buffer) {
  return color.color_mask >> COLOR_MASK_BITS * draw_buffer & ((1u << COLOR_MASK_BITS) - 1);
}

// The operation's truth table, which is also its pipe_logicop.
constexpr unsigned logic_op_truth_table(GLenum op) { return __builtin_bitreverse8(uint8_t(op - GL_CLEAR)) >> 4; }

// Whether a clamp control (GL_TRUE, GL_FALSE or GL_FIXED_ONLY) clamps with a framebuffer, which may be null.
bool clamp_control_applies(GLenum control, const gl_framebuffer* framebuffer);

// What GL_FIXED_ONLY comes to with a framebuffer, which may be null.
bool get_clamp_fragment_color(const color_state& color, const gl_framebuffer* draw);
bool get_clamp_read_color(const color_state& color, const gl_framebuffer* read);

}  // namespace brelind
