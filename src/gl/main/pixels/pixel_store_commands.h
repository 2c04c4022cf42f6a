// Resetting the pixel-store parameters and checking those of compressed images.
// The record is in gl/records/pixels/pixel_store.h.
#pragma once

#include "gl/records/pixels/pixel_store.h"

namespace brelind {

// Also releases the buffer.
void reset_pixelstore_attrib(gl_context& ctx, pixelstore_attrib& store);

// Whether the skips are whole blocks. False after recording an error.
bool compressed_pixelstore_check(gl_context& ctx, unsigned dims, const pixelstore_attrib& store, const char* caller);

}  // namespace brelind
