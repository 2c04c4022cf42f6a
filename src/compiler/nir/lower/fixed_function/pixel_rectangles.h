// Makes the variants of a fragment shader that draw glBitmap and glDrawPixels rectangles from a texture.
#pragma once

#include "compiler/nir/core/shader.h"

namespace brelind {

struct bitmap_options {
  unsigned bitmap_sampler = 0;
  bool use_x_channel = false;  // rather than w
};

// Discards the fragments whose texel is not zero.
bool nir_lower_bitmap(nir_shader* shader, const bitmap_options& options);

struct drawpixels_options {
  nir_state_token raster_texcoord_state = {};
  nir_state_token scale_state = {};
  nir_state_token bias_state = {};
  unsigned image_sampler = 0;
  unsigned map_sampler = 0;
  bool use_pixel_maps = false;
  bool use_scale_bias = false;
};

// The colour input becomes the image's texel, and the first texture coordinate that of the raster position.
bool nir_lower_drawpixels(nir_shader* shader, const drawpixels_options& options);

struct raster_input_options {
  nir_state_token fog_state = {};
  nir_state_token secondary_color_state = {};
};

// The fog coordinate and secondary colour inputs become those of the raster position, which the fragments of pixel
// rectangles and bitmaps take.
bool nir_lower_raster_inputs(nir_shader* shader, const raster_input_options& options);

}  // namespace brelind
