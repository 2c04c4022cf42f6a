// Copies between resources, blits and the debug labels around recorded work. A blit tries, in turn, a plain copy,
// vkCmdBlitImage, vkCmdResolveImage and the blitter.
#pragma once

#include <cstdint>
#include <string_view>

#include "drivers/zarn/vulkan/vk_declarations.h"
#include "pipe/auxiliary/blit/blitter.h"

namespace brelind {

struct blitter_saved_state;
struct pipe_blit_info;
struct pipe_box;
struct pipe_context;
struct pipe_resource;
struct pipe_scissor_state;
struct zarn_context;
struct zarn_resource;

void zarn_resource_copy_region(pipe_context* pipe, pipe_resource* dst, unsigned dst_level, unsigned dstx, unsigned dsty,
                               unsigned dstz, pipe_resource* src, unsigned src_level, const pipe_box& src_box);
void zarn_blit(pipe_context* pipe, const pipe_blit_info& info);
void zarn_emit_string_marker(pipe_context* pipe, std::string_view text);

// The context state that the blitter disturbs, for it to bind again afterwards: state objects, shaders, vertex
// buffers, stream-output targets, viewport, scissor, sample mask, stencil reference, framebuffer, the first fragment
// samplers, views and constant buffer. Unless `honour_condition`, an active render condition is lifted for the
// blitter's draws and set again after them.
blitter_saved_state zarn_blit_begin(zarn_context* ctx, bool honour_condition);
// Performs the clears pending on the blit's destination over what it writes (its box, cut by the scissor), or, when
// `may_discard` and the blit replaces every written texel, drops those that it covers whole.
void zarn_blit_apply_dst_clears(zarn_context* ctx, const pipe_blit_info& info, bool may_discard);
// Barriers for drawing into `dst` while sampling `src`; false when a swapchain image cannot be had.
bool zarn_blit_barriers(zarn_context* ctx, zarn_resource* src, zarn_resource* dst, bool whole_dst);
// The rectangle between x0, x1 and y0, y1 (each pair in any order) is valid and covers all of 0..width x 0..height.
bool zarn_blit_region_fills(int x0, int x1, int y0, int y1, unsigned width, unsigned height);
// The blitter's rectangle on devices with the blit rectangle workaround: a scissored nearest blit draws a rectangle
// grown left and up by its own size, its coordinates extrapolated to match, and lets the scissor cut it back.
void zarn_blit_draw_rectangle(pipe_context& pipe, pipe_box& box, blitter_context::corner_values& values);
// Both are valid, they intersect, and `outer` contains `region`.
bool zarn_blit_region_covers(const pipe_scissor_state& region, const pipe_scissor_state& outer);

// A format's short name in labels, "???" for one without.
const char* zarn_format_label_name(pipe_format format);
// A label around the commands that follow, on `cmdbuf` or the batch's main command buffer, when debug labels are on
// (zarn_debug_labels_enabled); returns whether one was opened.
[[gnu::format(printf, 3, 4)]] bool zarn_begin_debug_label(zarn_context* ctx, VkCommandBuffer cmdbuf, const char* format,
                                                          ...);
void zarn_end_debug_label(zarn_context* ctx, VkCommandBuffer cmdbuf, bool opened);

}  // namespace brelind
