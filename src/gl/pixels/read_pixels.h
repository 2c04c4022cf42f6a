// Reading framebuffers on the CPU, which the state tracker falls back on when the driver cannot do it.
// The arguments have been validated. These map the pack buffer, and record their own errors.
#pragma once

#include <cstdint>

#include "gl/pixels/clipping.h"
#include "util/format/pipe_format.h"

namespace brelind {

// Those of the state, and TRANSFER_CLAMP where the conversion to `type` would not see to that.
uint32_t readpixels_transfer_ops(const gl_context& ctx, pipe_format source, GLenum format, GLenum type);
// Whether the read is more than a conversion between formats.
bool readpixels_needs_transfer(gl_context& ctx, GLenum format, GLenum type);

// `rect` has been clipped.
void readpixels_generic(gl_context& ctx, const pixel_rect& rect, GLenum format, GLenum type,
                        const pixelstore_attrib& pack, void* pixels);

// GL_RGBA for GL_BGRA_INTEGER, and so on.
GLenum base_format_for_readback(GLenum format);

}  // namespace brelind
