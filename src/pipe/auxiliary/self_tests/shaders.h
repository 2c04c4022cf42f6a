// The programs that the self tests draw and compute with, beyond the simple shaders that blits and clears share.
#pragma once

#include "compiler/tgsi/tokens.h"

namespace brelind {

// Copies what the sampler view at unit 0 gives at generic input 0: sampled from a 2-D view, or fetched from a
// buffer view at the coordinate taken as an integer.
tgsi_tokens self_test_view_fs_tokens(bool buffer);
// Writes constant 0 of buffer 0 to colour 0.
tgsi_tokens self_test_constant_fs_tokens();
// Adds {0.1, 0.2, 0.3, 0.4} to the colour that the render target holds at the fragment: read by framebuffer fetch,
// or fetched from the target's own view at unit 0 (at the sample being shaded when it is multisampled).
tgsi_tokens self_test_feedback_fs_tokens(bool fbfetch, bool multisampled);
// Stores opaque red into every texel of the RGBA8 2-D image at unit 0, in blocks of 8 x 8 invocations.
tgsi_tokens self_test_clear_image_cs_tokens();

// The block that self_test_clear_image_cs_tokens declares.
inline constexpr unsigned self_test_clear_block_size = 8;

}  // namespace brelind
