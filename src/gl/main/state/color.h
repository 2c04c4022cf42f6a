// The colour-buffer group: clear values, write masks, alpha test, blending,
// logic operations and colour clamping.
#pragma once

#include <array>

#include "compiler/program/gl_maxima.h"
#include "gl/main/state/matrix.h"
#include "khronos/gl.h"

namespace brelind {

struct blend_function {
  GLenum16 src_rgb = GL_ONE, dst_rgb = GL_ZERO, src_alpha = GL_ONE, dst_alpha = GL_ZERO;
  GLenum16 equation_rgb = GL_FUNC_ADD, equation_alpha = GL_FUNC_ADD;
};

struct color_state {
  GLuint clear_index = 0;
  vec4f clear_color{};
  GLuint index_mask = ~0u;
  uint32_t color_mask = ~0u;  // four bits for each draw buffer, red lowest
  std::array<GLenum16, MAX_DRAW_BUFFERS> draw_buffer{};

  bool alpha_enabled = false;
  GLenum16 alpha_func = GL_ALWAYS;
  float alpha_ref_unclamped = 0, alpha_ref = 0;

  uint32_t blend_enabled = 0;  // by draw buffer
  vec4f blend_color_unclamped{}, blend_color{};
  std::array<blend_function, MAX_DRAW_BUFFERS> blend;
  uint32_t dual_source_blend = 0;  // by draw buffer
  bool blend_func_per_buffer = false, blend_equation_per_buffer = false;
  uint8_t advanced_blend_mode = 0;  // 0: none
  bool blend_coherent = true;

  bool index_logic_op_enabled = false, color_logic_op_enabled = false;
  GLenum16 logic_op = GL_COPY;
  bool dither = true;

  GLenum16 clamp_fragment_color = GL_FALSE, clamp_read_color = GL_FIXED_ONLY;
  bool effective_clamp_fragment_color = false;
  bool srgb_enabled = false;
};

}  // namespace brelind
