// Copies between resources, blits and the debug labels around recorded work. A blit tries, in turn, a plain copy,
// vkCmdBlitImage, vkCmdResolveImage and the blitter.
#pragma once

#include <cstdint>
#include <string_view>

#include "drivers/zarn/vk_declarations.h"

namespace brelind {

struct pipe_blit_info;
struct pipe_box;
struct pipe_context;
struct pipe_resource;
struct pipe_scissor_state;
struct zarn_context;
struct zarn_resource;

// What zarn_blit_begin saves in the blitter.
enum zarn_blit_save_flags : uint32_t {
  ZARN_BLIT_SAVE_FRAGMENT_STATE =
      1 << 1,  // blend, depth/stencil/alpha, stencil reference, sample mask, fragment shader
  ZARN_BLIT_SAVE_FRAMEBUFFER = 1 << 2,
  ZARN_BLIT_SAVE_TEXTURES = 1 << 3,  // fragment samplers and views
  ZARN_BLIT_NO_COND_RENDER = 1 << 4,
  ZARN_BLIT_SAVE_FS_CONST_BUF = 1 << 5,
};
inline constexpr uint32_t zarn_blit_save_blit =
    ZARN_BLIT_SAVE_FRAGMENT_STATE | ZARN_BLIT_SAVE_FRAMEBUFFER | ZARN_BLIT_SAVE_TEXTURES;

void zarn_resource_copy_region(pipe_context* pipe, pipe_resource* dst, unsigned dst_level, unsigned dstx, unsigned dsty,
                               unsigned dstz, pipe_resource* src, unsigned src_level, const pipe_box& src_box);
void zarn_blit(pipe_context* pipe, const pipe_blit_info& info);
void zarn_emit_string_marker(pipe_context* pipe, std::string_view text);

void zarn_blit_begin(zarn_context* ctx, uint32_t save_flags);
// Barriers for drawing into `dst` while sampling `src`; false when a swapchain image cannot be had.
bool zarn_blit_barriers(zarn_context* ctx, zarn_resource* src, zarn_resource* dst, bool whole_dst);
// The rectangle between x0, x1 and y0, y1 (each pair in any order) is valid and covers all of 0..width x 0..height.
bool zarn_blit_region_fills(int x0, int x1, int y0, int y1, unsigned width, unsigned height);
// Both are valid, they intersect, and `outer` contains `region`.
bool zarn_blit_region_covers(const pipe_scissor_state& region, const pipe_scissor_state& outer);

// A label around the commands that follow, on `cmdbuf` or the batch's main command buffer, when the instance has
// debug labels; returns whether one was opened.
[[gnu::format(printf, 3, 4)]] bool zarn_begin_debug_label(zarn_context* ctx, VkCommandBuffer cmdbuf, const char* format,
                                                          ...);
void zarn_end_debug_label(zarn_context* ctx, VkCommandBuffer cmdbuf, bool opened);

}  // namespace brelind
