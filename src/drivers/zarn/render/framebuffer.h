// The bound framebuffer and the rendering scope that draws and in-pass clears record into: dynamic rendering where
// the device has it, else classic render passes on imageless framebuffer objects. Rendering opens lazily, at the
// first draw or clear, and anything that records outside it (barriers, copies, queries, flushes) ends it first.
#pragma once

#include <cstdint>

#include "drivers/zarn/vulkan/vk_declarations.h"

namespace brelind {

struct pipe_context;
struct pipe_framebuffer_state;
struct pipe_resource;
struct pipe_surface;
struct tc_pass_usage;
struct zarn_context;
struct zarn_ctx_surface;
struct zarn_resource;

// The slots of pipe_context.
void zarn_set_framebuffer_state(pipe_context* pipe, const pipe_framebuffer_state& state);
void zarn_flush_resource(pipe_context* pipe, pipe_resource* resource);
void zarn_evaluate_depth_buffer(pipe_context* pipe);

// Opens the scope if needed and performs the pending clears; false when it could not be opened (a lost swapchain
// image), and the draw is to be dropped.
bool zarn_batch_begin_rendering(zarn_context* ctx);
void zarn_end_rendering(zarn_context* ctx);
// The same, first resetting the pass record that the threaded context tracks.
void zarn_end_rendering_for_tc(zarn_context* ctx);
void zarn_end_render_pass_if_open(zarn_context* ctx);

// The attachment's view, prepared for rendering into; a null surface stands for a dummy one. None when a swapchain
// image cannot be had.
VkImageView zarn_prep_fb_attachment(zarn_context* ctx, zarn_ctx_surface* surface, unsigned index);
// The layout that an attachment slot renders in, under dynamic rendering and in render passes alike: the one that its
// image's other uses (sampling, storage, framebuffer fetch, a feedback loop) can share.
VkImageLayout zarn_attachment_layout(zarn_context* ctx, const zarn_resource* res, unsigned slot);
// Follows the fragment shader's framebuffer fetch; true when rendering must restart.
bool zarn_update_fbfetch(zarn_context* ctx);
void zarn_update_feedback_loop_mask(zarn_context* ctx, unsigned slot, uint16_t mask);
void zarn_update_feedback_loop_dynamic_state(zarn_context* ctx);
// Before a draw or dispatch: the barriers that the side's bindings wait for. An image that is sampled over levels
// and layers that it is rendered to becomes a feedback loop.
void zarn_update_barriers(zarn_context* ctx, bool is_compute);
// The compact id of the attachment formats, which pipelines are made for.
uint16_t zarn_get_rendering_info_id(zarn_context* ctx);
// Layers that every attachment has, at least 1.
unsigned zarn_framebuffer_get_num_layers(const pipe_framebuffer_state& fb);
// The programmed locations that a context keeps, one byte (a 4-bit x and y) per sample of the pixel grid: grids that
// would hold more are made smaller (zarn_fit_sample_location_grid).
inline constexpr unsigned zarn_sample_locations_bytes = 1024;
// The largest grid that divides `grid` and holds at most zarn_sample_locations_bytes locations of `samples` each.
VkExtent2D zarn_fit_sample_location_grid(VkExtent2D grid, unsigned samples);
// Programmed locations apply where the framebuffer is multisampled at a count whose locations the device takes;
// elsewhere rasterisation keeps the standard ones. Follows set_sample_locations and the framebuffer's sample count.
void zarn_update_sample_locations_enabled(zarn_context* ctx);
void zarn_update_sample_locations(zarn_context* ctx);
void zarn_set_sample_locations_info(zarn_context* ctx, VkSampleLocationsInfoEXT* out);
// Fills the context's own pass record where the threaded context does not track passes.
void zarn_update_rp_info_without_tc(zarn_context* ctx);
// What a pass starts with: every colour buffer loaded, depth/stencil partly cleared, draws and query ends.
void zarn_reset_pass_usage(tc_pass_usage& usage);
// The depth/stencil attachment takes part in the pass.
bool zarn_pass_uses_zs(const tc_pass_usage& usage);
// The scope writes the bound depth/stencil attachment: the pass clears or writes it, a clear is pending on it, or it
// renders into a transient. One that is only read is attached, and sampled, in the read-only layout.
bool zarn_zs_attachment_written(const zarn_context* ctx);

// Acquires the images of the swapchain colour buffers and refreshes their views; true when there is one.
bool zarn_refresh_swapchain_attachments(zarn_context* ctx);
// Gives the framebuffer the size of a swapchain that acquisition replaced, and the window's depth buffer with it.
void zarn_check_swapchain_size(zarn_context* ctx);

// Render passes, for devices or states that dynamic rendering does not serve. Returns the clears still to record.
uint16_t zarn_begin_render_pass(zarn_context* ctx);
void zarn_end_render_pass(zarn_context* ctx);
void zarn_update_framebuffer_object(zarn_context* ctx);
bool zarn_init_render_pass_caches(zarn_context* ctx);
void zarn_destroy_render_pass_caches(zarn_context* ctx);

}  // namespace brelind
