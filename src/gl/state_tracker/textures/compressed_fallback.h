// Compressed formats that the driver cannot sample. The image keeps the application's blocks, which is what mappings
// show, and its resource holds them decoded or transcoded.
#pragma once

#include "gl/pixels/client_image.h"
#include "util/format/pipe_format.h"

namespace brelind {

struct st_context;

bool st_compressed_format_fallback(const st_context& st, pipe_format format);

// The format of the resource behind an image of this format.
pipe_format st_gl_format_to_pipe_format(const st_context& st, pipe_format format);

// Writes texels of the resource from the blocks that cover them.
void store_fallback_blocks(pixel_rows dst, pipe_format dst_format, const_pixel_rows blocks, pipe_format format,
                           unsigned width, unsigned height);

}  // namespace brelind
