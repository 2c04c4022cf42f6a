// Clears done by writing memory: packed values, the fills, and the clear operations of pipe_context built on them.
#pragma once

#include "pipe/interface/context.h"

namespace brelind {

// One texel, in its first bytes.
struct packed_texel {
  alignas(8) std::byte bytes[32];
};

packed_texel util_pack_color(pipe_format format, const color_union& color);
uint64_t util_pack_depth_stencil(pipe_format format, double depth, uint8_t stencil);
// The bits of a packed value that a clear of these pipe_clear_flags writes: all ones when it leaves nothing to keep.
uint64_t util_depth_stencil_clear_mask(pipe_format format, uint32_t clear_flags);

// These fill `width` by `height` texels of `texel_size` bytes.
void util_rect_fill(void* dst, size_t stride, unsigned width, unsigned height, const void* texel, unsigned texel_size);
void util_fill_depth_stencil_rect(void* dst, size_t stride, unsigned width, unsigned height, uint64_t packed,
                                  uint64_t mask, unsigned texel_size);

// A clear_render_target and a clear_depth_stencil, over all layers of the surface, that ignore the render condition.
void util_clear_render_target(pipe_context& pipe, const pipe_surface& surface, const color_union& color, unsigned x,
                              unsigned y, unsigned width, unsigned height);
void util_clear_depth_stencil(pipe_context& pipe, const pipe_surface& surface, uint32_t clear_flags, double depth,
                              unsigned stencil, unsigned x, unsigned y, unsigned width, unsigned height);

// Two forms of clear_texture. The second uses the driver's surface clears where it can.
void util_clear_texture_cpu(pipe_context* pipe, pipe_resource* resource, unsigned level, const pipe_box& box,
                            const void* texel);
void util_clear_texture_default(pipe_context* pipe, pipe_resource* resource, unsigned level, const pipe_box& box,
                                const void* texel);

}  // namespace brelind
