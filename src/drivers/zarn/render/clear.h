// Deferred clears of the bound attachments: `clear` records what is to be cleared, and the next rendering scope does
// it, as a load operation where one record covers the whole attachment, else explicitly once rendering is open.
// Anything that reads or writes an attachment's image in another way first performs or drops its pending clears.
#pragma once

#include <cstdint>

#include "pipe/interface/state.h"
#include "util/format/pipe_format.h"

namespace brelind {

struct pipe_box;
struct pipe_context;
struct pipe_resource;
struct pipe_surface;
struct zarn_context;
struct zarn_resource;

// Aspects of a depth/stencil record.
enum zarn_clear_aspects : uint8_t {
  ZARN_CLEAR_ASPECT_DEPTH = 1 << 0,
  ZARN_CLEAR_ASPECT_STENCIL = 1 << 1,
};

struct zarn_clear_record {
  color_union color{};  // converted for the attachment's format
  float depth = 0.0f;
  uint32_t stencil = 0;
  uint8_t aspects = 0;  // zarn_clear_aspects, depth/stencil slot only
  pipe_scissor_state scissor{};
  bool has_scissor = false;
  bool conditional = false;  // made under conditional rendering: always recorded explicitly, on its own

  bool same_region(const zarn_clear_record& other) const {
    return has_scissor == other.has_scissor && (!has_scissor || scissor == other.scissor);
  }
};

// The slots of pipe_context.
void zarn_clear(pipe_context* pipe, uint32_t buffers, const pipe_scissor_state* scissor, const color_union& color,
                double depth, unsigned stencil);
void zarn_clear_render_target(pipe_context* pipe, pipe_surface* dst, const color_union& color, unsigned dstx,
                              unsigned dsty, unsigned width, unsigned height, bool render_condition_enabled);
void zarn_clear_depth_stencil(pipe_context* pipe, pipe_surface* dst, uint32_t clear_flags, double depth,
                              unsigned stencil, unsigned dstx, unsigned dsty, unsigned width, unsigned height,
                              bool render_condition_enabled);
void zarn_clear_texture(pipe_context* pipe, pipe_resource* resource, unsigned level, const pipe_box& box,
                        const void* data);
void zarn_clear_buffer(pipe_context* pipe, pipe_resource* resource, uint32_t offset, uint32_t size,
                       const void* clear_value, unsigned clear_value_size);

// Records the clears of the slots in `mask` (zarn_attachment_bits) that the load operations did not do; rendering
// is open.
void zarn_clear_framebuffer(zarn_context* ctx, uint16_t mask);
// A slot's list needs vkCmdClearAttachments: more than one record, or a scissored or conditional first one.
bool zarn_fb_clear_needs_explicit(const zarn_context* ctx, unsigned slot);
// The slot's single record clears the whole attachment.
bool zarn_fb_clear_is_full(const zarn_context* ctx, unsigned slot);

// The subresources of an image that an access reaches: one level, and a range of its layers (of its depth slices in
// a 3D image).
struct zarn_image_layers {
  unsigned level;
  int first_layer, last_layer;
};
zarn_image_layers zarn_image_layers_of(const zarn_resource* res, unsigned level, const pipe_box& box);

// Before other accesses to an attachment's image: perform the clears of one slot, or of every slot bound to the
// resource; drop them; perform or drop them around a write to `region` of `layers` (discard only: never perform);
// perform them before a read of `region` of `layers`, leaving clears that miss it pending. A slot that renders to
// other layers or another level is not touched by the access.
void zarn_fb_clears_apply(zarn_context* ctx, zarn_resource* res, unsigned slot);
void zarn_fb_clears_apply_resource(zarn_context* ctx, zarn_resource* res);
void zarn_fb_clears_discard(zarn_context* ctx, zarn_resource* res);
void zarn_fb_clears_apply_or_discard(zarn_context* ctx, zarn_resource* res, const zarn_image_layers& layers,
                                     const pipe_scissor_state& region, bool discard_only);
void zarn_fb_clears_apply_region(zarn_context* ctx, zarn_resource* res, const zarn_image_layers& layers,
                                 const pipe_scissor_state& region);
// When conditional rendering starts or stops: the clears made under it are recorded now.
void zarn_fb_clears_apply_conditional(zarn_context* ctx);
// The slot's surface keeps its image but changes format: its pending values follow.
void zarn_fb_clears_convert_format(zarn_context* ctx, unsigned slot, pipe_format old_format, pipe_format new_format);

}  // namespace brelind
