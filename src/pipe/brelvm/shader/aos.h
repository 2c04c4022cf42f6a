// Translates the simplest fragment shaders into arithmetic on whole pixels. A value is one vector of 16 normalised
// bytes, the four channels of four pixels, each pixel in the order in which the caller's colour buffer keeps them.
// Only moves, vectors, products, constants, inputs, outputs, constant buffer 0 and plain texture samples are
// translated, in a function of one block; anything else fails the module.
#pragma once

#include <vector>

#include "pipe/brelvm/core/module.h"
#include "util/function_ref.h"

namespace brelind {

struct nir_shader;
struct nir_tex_instr;

struct brelvm_aos_params {
  brelvm_vec_type type = jit_unorm(8).lanes(16);
  std::array<uint8_t, 4> swizzles = {0, 1, 2, 3};  // the byte of a pixel that holds red, green, blue and alpha
  jit_value constants;                             // one byte for each 32-bit word of constant buffer 0
  unsigned constant_count = 0;                     // words beyond it read as zero
  std::span<const jit_value> inputs;               // by driver location; those beyond the end read as zero
  // The four texels of a sample, in the pixels' order. The coordinate is the translated source.
  function_ref<jit_value(const nir_tex_instr& tex, const jit_value& coordinate)> fetch_texel;
};

// Outputs by driver location; one that the shader does not declare does not exist. `shader` is not changed.
std::vector<jit_value> nir_to_llvm_aos(jit_module_state& state, const nir_shader& shader,
                                       const brelvm_aos_params& params);

// A constant as a normalised byte: 0 for NaN and below, 255 from 1.0 on, else rounded to nearest even.
uint8_t brelvm_float_to_unorm8(float value);

}  // namespace brelind
