// Per-driver corrections that screen creation settles from the driver id, the device's features and ZARN_DEBUG.
// Read-only once the screen exists, except missing_a8_unorm (the format code) and io_opt (ZARN_DEBUG ioopt).
#pragma once

#include <cstdint>

namespace brelind {

struct zarn_workarounds {
  // From here through near_zero_w_quirk the fields are part of the disk-cache identity.
  bool lower_robust_image_access2 = false;  // robustImageAccess2 emulated from robustImageAccess
  bool zs_shader_swizzle = false;           // depth/stencil sampling swizzles in the shader
  bool clamp_layer = false;                 // shaders clamp the written layer index
  bool io_opt = false;
  bool compiler_quirk = false;     // copied into every variant's compile options
  bool near_zero_w_quirk = false;  // the clipper loses vertices whose w is near 0: the last vertex stage raises w

  bool broken_l4a4 = false;       // PIPE_FORMAT_L4A4_UNORM is emulated
  bool missing_a8_unorm = false;  // VK_FORMAT_A8_UNORM_KHR unusable; 8-bit alpha is emulated
  bool implicit_sync = false;     // presentation adds its own synchronisation for the window system
  bool no_optimized_compile = false;
  bool always_feedback_loop = false;
  bool always_feedback_loop_zs = false;
  bool track_renderpasses = false;  // drop needless load and store operations
  bool no_linestipple = false;      // emulated in shaders
  bool no_linesmooth = false;       // emulated in shaders
  bool no_hw_gl_point = false;      // GL points are emulated
  bool invalid_linear_modifier_ok = false;
  bool blit_rect_quirk = false;       // the blitter draws its rectangles with zarn's own operation
  bool general_layout_quirk = false;  // attachments use VK_IMAGE_LAYOUT_GENERAL in their special case

  // Turn a GL depth-bias units value into Vulkan's for 16-bit and 24-bit depth.
  uint32_t z16_unscaled_bias = 0;
  uint32_t z24_unscaled_bias = 0;
};

struct zarn_screen;

// Corrects the device information and fills screen->driver_workarounds, before the logical device is made.
// Aborts the process when ZARN_DEBUG names both rp and norp.
void zarn_init_driver_workarounds(zarn_screen* screen);

}  // namespace brelind
