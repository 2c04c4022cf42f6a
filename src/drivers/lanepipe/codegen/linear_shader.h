// Whether a fragment shader is simple enough for the linear path: its colour a product of at most two plain 2-D
// samples at interpolated coordinates and of constants in [0, 1], written to one colour output. Such a shader can be
// run in normalised bytes, four pixels at a time, along the rows of a rectangle.
#pragma once

#include <cstdint>
#include <vector>

namespace brelind {

struct nir_shader;

inline constexpr unsigned LP_LINEAR_MAX_TEXTURES = 2, LP_LINEAR_MAX_INPUTS = 8, LP_LINEAR_MAX_CONSTANTS = 16;

enum class lp_shader_kind : uint8_t { general, linear };

// One sample of a linear shader, in the order of the shader's instructions.
struct lp_linear_texture_op {
  uint32_t input;         // the driver location of the input that holds both coordinates
  uint8_t components[2];  // of that input, for s and t
  uint8_t sampler_unit, texture_unit;
};

struct lp_linear_shader_info {
  lp_shader_kind kind = lp_shader_kind::general;
  std::vector<lp_linear_texture_op> textures;  // only for a linear shader
  int max_constant = -1;                       // the last word of constant buffer 0 that it reads
  bool multiplies = false;                     // the colour may be a product, not a texel or constant as it is
  // By driver location, the inputs whose values it reads, and not only as coordinates: a sample is taken where its
  // sampler has stepped to, whatever the coordinate holds.
  uint32_t inputs_read_as_values = 0;
};

lp_linear_shader_info lp_analyse_linear_shader(const nir_shader& shader);

}  // namespace brelind
