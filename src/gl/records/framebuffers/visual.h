// The channel sizes and buffers of a framebuffer,
// or of the configuration that a context was created for.
#pragma once

#include <cstdint>

namespace brelind {

struct framebuffer_visual {
  bool float_mode = false;
  bool double_buffered = false;
  bool stereo = false;
  int red_bits = 0, green_bits = 0, blue_bits = 0, alpha_bits = 0;
  uint32_t red_mask = 0, green_mask = 0, blue_mask = 0, alpha_mask = 0;
  int red_shift = 0, green_shift = 0, blue_shift = 0, alpha_shift = 0;
  int rgb_bits = 0;  // of all four channels
  int accum_red_bits = 0, accum_green_bits = 0, accum_blue_bits = 0, accum_alpha_bits = 0;
  int depth_bits = 0, stencil_bits = 0;
  unsigned samples = 0;
  bool srgb_capable = false;
};

}  // namespace brelind
