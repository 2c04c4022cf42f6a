// Copying between resources through mappings, and telling when a blit is no more than such a copy.
#pragma once

#include "pipe/interface/context.h"

namespace brelind {

// Copies whole blocks, unconverted. The sizes count texels.
void util_copy_image_box(pipe_format format, unsigned width, unsigned height, unsigned depth, void* dst,
                         ptrdiff_t dst_stride, uint64_t dst_layer_stride, const void* src, ptrdiff_t src_stride,
                         uint64_t src_layer_stride);

// A resource_copy_region.
void util_resource_copy_region(pipe_context* pipe, pipe_resource* dst, unsigned dst_level, unsigned dst_x,
                               unsigned dst_y, unsigned dst_z, pipe_resource* src, unsigned src_level,
                               const pipe_box& src_box);

// With `tight_format_check` the two formats must be the same; otherwise copy-compatible will do.
bool util_blit_is_plain_copy(const pipe_blit_info& blit, bool tight_format_check, bool render_condition_bound);
// Does the blit with resource_copy_region if it can, and says whether it did.
bool util_blit_as_copy_region(pipe_context& pipe, const pipe_blit_info& blit, bool render_condition_bound);

// Makes each level after `base_level` by a blit from the one before. False when the driver cannot render the format.
bool util_generate_mipmap_by_blit(pipe_context& pipe, pipe_resource& resource, pipe_format format, unsigned base_level,
                                  unsigned last_level, unsigned first_layer, unsigned last_layer,
                                  pipe_tex_filter filter);

}  // namespace brelind
