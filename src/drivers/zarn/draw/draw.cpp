// The draw and dispatch entries. One body records a draw_vbo call at every dynamic-state level, with and without
// multi-draw, and as the first draw of a batch or not: each is a constant of its instance, so the per-draw path
// tests no device feature. The first draw of a batch sets every state the new command buffer lacks and installs the
// entries that set only what changed.
#include "drivers/zarn/draw/draw.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <span>
#include <vector>

#include "drivers/zarn/batch/batch.h"
#include "drivers/zarn/context/context.h"
#include "drivers/zarn/descriptors/descriptors.h"
#include "drivers/zarn/draw/push_constants.h"
#include "drivers/zarn/draw/state_objects.h"
#include "drivers/zarn/memory/barriers.h"
#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/memory/transfer.h"
#include "drivers/zarn/pipeline/pipeline.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/query/query.h"
#include "drivers/zarn/render/blit.h"
#include "drivers/zarn/render/clear.h"
#include "drivers/zarn/render/framebuffer.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader.h"
#include "drivers/zarn/views/views.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"
#include "pipe/auxiliary/primitives/prim_converter.h"
#include "pipe/auxiliary/upload_manager.h"
#include "pipe/interface/draw.h"
#include "util/debug/log.h"
#include "util/format/description.h"
#include "util/numeric/bits.h"

namespace brelind {

namespace {

zarn_screen* screen_of(const zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

constexpr bool has_eds1(zarn_dynamic_state_level level) { return level >= ZARN_DYNAMIC_STATE_EXTENDED; }
constexpr bool has_eds2(zarn_dynamic_state_level level) { return level >= ZARN_DYNAMIC_STATE_EXTENDED2; }
constexpr bool has_eds3(zarn_dynamic_state_level level) { return level >= ZARN_DYNAMIC_STATE_EXTENDED3; }
constexpr bool has_vertex_input(zarn_dynamic_state_level level) { return zarn_level_has_vertex_input(level); }

constexpr unsigned max_viewports = 16;
// Without half-pixel centres GL samples pixel corners: shift by a little under half a pixel.
constexpr float pixel_corner_offset = 63.0f / 128.0f;

bool not_blitting(const zarn_context* ctx) { return !(ctx->context_flags & ZARN_CONTEXT_BLITTING); }
bool unordered_blitting(const zarn_context* ctx) { return ctx->context_flags & ZARN_CONTEXT_UNORDERED_BLIT; }

// Keeps later transfers from being moved ahead of this draw.
void order_after(zarn_context* ctx, zarn_resource* res, bool write) {
  if (unordered_blitting(ctx)) return;
  res->obj->unordered_read = false;
  if (write) res->obj->unordered_write = false;
}

void buffer_barrier(zarn_context* ctx, zarn_resource* res, VkAccessFlags access, VkPipelineStageFlags stages) {
  screen_of(ctx)->buffer_barrier(ctx, res, access, stages);
  order_after(ctx, res, zarn_access_has_write(access));
}

VkIndexType index_type(unsigned index_size) {
  switch (index_size) {
    case 1: return VK_INDEX_TYPE_UINT8_EXT;
    case 2: return VK_INDEX_TYPE_UINT16;
    default: return VK_INDEX_TYPE_UINT32;
  }
}

bool is_line_mode(unsigned mode) {
  switch (mode) {
    case VORL_PRIM_LINES:
    case VORL_PRIM_LINE_LOOP:
    case VORL_PRIM_LINE_STRIP:
    case VORL_PRIM_LINES_ADJACENCY:
    case VORL_PRIM_LINE_STRIP_ADJACENCY: return true;
    default: return false;
  }
}

// The class of primitive that the last vertex stage puts out, or that the mode draws: a polygon stays a polygon
// however it is filled, and so takes the polygon offset of its fill mode. A generated geometry stage follows the
// draw, so its previous stage decides.
uint8_t primitive_class(const zarn_context* ctx, unsigned mode) {
  const zarn_shader* last = ctx->shaders.last_vertex_stage;
  const uint8_t prim =
      last && last->is_generated ? zarn_rasterized_primitive(last->parent) : ctx->gfx_pipeline_state.shader_rast_prim;
  if (prim != ZARN_PRIM_UNKNOWN) return prim;
  return mode == VORL_PRIM_POINTS ? ZARN_PRIM_POINTS : is_line_mode(mode) ? ZARN_PRIM_LINES : ZARN_PRIM_TRIANGLES;
}

// The class of primitive that reaches the rasteriser: polygons drawn as lines or points are lines or points there.
uint8_t rasterized_class(const zarn_context* ctx, unsigned mode) {
  const uint8_t prim = primitive_class(ctx, mode);
  if (prim != ZARN_PRIM_TRIANGLES || !ctx->fixed.rasterizer) return prim;
  switch (ctx->fixed.rasterizer->hw_state.polygon_mode) {
    case VK_POLYGON_MODE_LINE: return ZARN_PRIM_LINES;
    case VK_POLYGON_MODE_POINT: return ZARN_PRIM_POINTS;
    default: return ZARN_PRIM_TRIANGLES;
  }
}

// Sprite coordinates replace the rasteriser's enabled inputs only while points are drawn as quads: when drawing
// turns to points or away from them, the fragment key follows.
void update_sprite_coordinates(zarn_context* ctx, bool points) {
  const zarn_rasterizer_state* rast = ctx->fixed.rasterizer;
  if (!rast || !rast->base.point_quad_rasterization) return;
  zarn_fs_key& fs = zarn_fragment_key(ctx);
  const uint8_t coord_mask = points ? uint8_t(rast->base.sprite_coord_enable) : 0;
  const bool flip = points && rast->base.sprite_coord_mode == PIPE_SPRITE_COORD_LOWER_LEFT;
  if (fs.point_sprite_coord_mask == coord_mask && fs.flip_point_coord_y == flip) return;
  fs.point_sprite_coord_mask = coord_mask;
  fs.flip_point_coord_y = flip;
  ctx->mark_dirty(zarn_dirty::fragment_key);
}

// The vertex shader's own key flags, where its variant reads the draw-index flag.
zarn_vs_flags& vertex_flags(zarn_context* ctx) {
  if (screen_of(ctx)->optimal_keys) return ctx->gfx_pipeline_state.shader_keys_optimal.vs_bits;
  return ctx->shaders.shader_keys[ZARN_STAGE_VERTEX].key.vs.flags;
}

bool vertex_shader_reads(const zarn_context* ctx, gl_system_value value) {
  const zarn_shader* vs = ctx->shaders.gfx_stages[ZARN_STAGE_VERTEX];
  return vs && vs->info.system_values_read.test(value);
}

unsigned viewport_count(const zarn_context* ctx) {
  constexpr uint64_t viewport_outputs = bit64(VARYING_SLOT_VIEWPORT) | bit64(VARYING_SLOT_VIEWPORT_MASK);
  const zarn_shader* last = ctx->shaders.last_vertex_stage;
  if (!last || !(last->info.outputs_written & viewport_outputs)) return 1;
  return std::min(screen_of(ctx)->info.props.limits.maxViewports, max_viewports);
}

// A value that is not a number reaches the device as `instead`.
float number_or(float value, float instead) { return std::isnan(value) ? instead : value; }
float unit_depth(float depth) { return std::clamp(number_or(depth, 0.0f), 0.0f, 1.0f); }

// One axis of a viewport, `origin` and its signed `extent`, made one that the device takes: the size within `most`,
// both corners within `bounds`. GL bounds the size by the device's, and the bounds reach twice the largest size on
// either side, so a corner outside them belongs to a viewport that covers no pixel centre of any framebuffer (a
// viewport placed to a fraction of a pixel may reach one in the last column of the largest): it becomes the part of
// it within the bounds, or one pixel on their edge when none is, which covers none either.
void fit_viewport_axis(float& origin, float& extent, float most, const float (&bounds)[2]) {
  extent = std::copysign(std::min(std::fabs(extent), most), extent);
  const float far = origin + extent;
  if (std::min(origin, far) >= bounds[0] && std::max(origin, far) <= bounds[1]) return;
  float start = std::clamp(origin, bounds[0], bounds[1]), end = std::clamp(far, bounds[0], bounds[1]);
  if (start == end) {
    const float inside = start == bounds[1] ? start - 1 : start + 1;
    const bool flipped = extent < 0;
    start = flipped ? std::max(start, inside) : std::min(start, inside);
    end = flipped ? std::min(end, inside) : std::max(end, inside);
  }
  origin = start;
  extent = end - start;
}

VkViewport vk_viewport(const pipe_viewport_state& vp, const zarn_rasterizer_state* rast,
                       const VkPhysicalDeviceLimits& limits) {
  const float width = vp.scale[0] * 2;
  VkViewport out{
      .x = number_or(vp.translate[0] - vp.scale[0], 0.0f),
      .y = number_or(vp.translate[1] - vp.scale[1], 0.0f),
      .width = width >= 1.0f ? width : 1.0f,  // also when it is not a number
      .height = number_or(vp.scale[1] * 2, 1.0f),
      .minDepth = unit_depth(rast && rast->base.clip_halfz ? vp.translate[2] : vp.translate[2] - vp.scale[2]),
      .maxDepth = unit_depth(vp.translate[2] + vp.scale[2]),
  };
  if (rast && !rast->base.half_pixel_center) {
    out.x += pixel_corner_offset;
    out.y += out.height < 0 ? pixel_corner_offset : -pixel_corner_offset;
  }
  fit_viewport_axis(out.x, out.width, float(limits.maxViewportDimensions[0]), limits.viewportBoundsRange);
  fit_viewport_axis(out.y, out.height, float(limits.maxViewportDimensions[1]), limits.viewportBoundsRange);
  return out;
}

void set_viewports_and_scissors(zarn_context* ctx, VkCommandBuffer cmdbuf, bool eds1, bool force) {
  zarn_screen* screen = screen_of(ctx);
  const unsigned count = viewport_count(ctx);
  const bool viewports = force || ctx->is_dirty(zarn_dirty::viewports);
  if (viewports) {
    VkViewport vps[max_viewports];
    for (unsigned i = 0; i < count; ++i)
      vps[i] = vk_viewport(ctx->fixed.viewports[i], ctx->fixed.rasterizer, screen->info.props.limits);
    if (eds1)
      VK_CALL(screen->vk, vkCmdSetViewportWithCount)(cmdbuf, count, vps);
    else
      VK_CALL(screen->vk, vkCmdSetViewport)(cmdbuf, 0, count, vps);
  }
  if (viewports || ctx->is_dirty(zarn_dirty::scissors)) {
    VkRect2D rects[max_viewports];
    const bool scissor = ctx->fixed.rasterizer && ctx->fixed.rasterizer->base.scissor;
    for (unsigned i = 0; i < count; ++i) {
      const pipe_scissor_state& s = ctx->fixed.scissors[i];
      rects[i] =
          scissor ? VkRect2D{{int32_t(s.minx), int32_t(s.miny)}, {uint32_t(s.maxx - s.minx), uint32_t(s.maxy - s.miny)}}
                  : VkRect2D{{0, 0}, {ctx->targets.fb_state->width, ctx->targets.fb_state->height}};
    }
    if (eds1)
      VK_CALL(screen->vk, vkCmdSetScissorWithCount)(cmdbuf, count, rects);
    else
      VK_CALL(screen->vk, vkCmdSetScissor)(cmdbuf, 0, count, rects);
  }
  ctx->clear_dirty(zarn_dirty::viewports);
  ctx->clear_dirty(zarn_dirty::scissors);
}

// The depth and stencil tests without a pipeline to bake them: all off when no state is bound.
void set_depth_stencil(zarn_context* ctx, VkCommandBuffer cmdbuf) {
  zarn_screen* screen = screen_of(ctx);
  const zarn_depth_stencil_alpha_vk::tests off{};
  const zarn_depth_stencil_alpha_vk::tests& t =
      ctx->fixed.depth_stencil_alpha ? ctx->fixed.depth_stencil_alpha->vk->hw : off;
  const auto& vk = screen->vk;
  VK_CALL(vk, vkCmdSetDepthBoundsTestEnable)(cmdbuf, t.depth_bounds_test);
  if (t.depth_bounds_test) VK_CALL(vk, vkCmdSetDepthBounds)(cmdbuf, t.min_depth_bounds, t.max_depth_bounds);
  VK_CALL(vk, vkCmdSetDepthTestEnable)(cmdbuf, t.depth_test);
  VK_CALL(vk, vkCmdSetDepthCompareOp)(cmdbuf, t.depth_compare_op);
  // Under rasterizer discard that a primitives-generated query keeps rasterising, nothing may reach the
  // depth/stencil attachment either.
  const bool discarded = ctx->disable_color_writes;
  VK_CALL(vk, vkCmdSetDepthWriteEnable)(cmdbuf, t.depth_write && !discarded);
  VK_CALL(vk, vkCmdSetStencilTestEnable)(cmdbuf, t.stencil_test);
  const auto set_face = [&](VkStencilFaceFlags face, const VkStencilOpState& s) {
    VK_CALL(vk, vkCmdSetStencilOp)(cmdbuf, face, s.failOp, s.passOp, s.depthFailOp, s.compareOp);
    VK_CALL(vk, vkCmdSetStencilCompareMask)(cmdbuf, face, s.compareMask);
    VK_CALL(vk, vkCmdSetStencilWriteMask)(cmdbuf, face, discarded ? 0 : s.writeMask);
  };
  if (t.stencil_test) {
    set_face(VK_STENCIL_FACE_FRONT_BIT, t.stencil_front);
    set_face(VK_STENCIL_FACE_BACK_BIT, t.stencil_back);
  } else {
    set_face(VK_STENCIL_FACE_FRONT_AND_BACK, VkStencilOpState{.failOp = VK_STENCIL_OP_KEEP,
                                                              .passOp = VK_STENCIL_OP_KEEP,
                                                              .depthFailOp = VK_STENCIL_OP_KEEP,
                                                              .compareOp = VK_COMPARE_OP_ALWAYS});
  }
}

// The bound rasteriser state's line stipple; every line unstippled without one.
void set_line_stipple(zarn_context* ctx, VkCommandBuffer cmdbuf) {
  constexpr uint16_t solid = 0xFFFF;
  const zarn_rasterizer_state* rast = ctx->fixed.rasterizer;
  VK_CALL(screen_of(ctx)->vk, vkCmdSetLineStippleEXT)(cmdbuf, rast ? rast->line_stipple_factor : 1,
                                                      rast ? uint16_t(rast->base.line_stipple_pattern) : solid);
}

// The rasteriser states of extended dynamic state 3 that are due: each that its setter marked, all in a new batch.
void set_rasterizer_ds3(zarn_context* ctx, VkCommandBuffer cmdbuf) {
  zarn_screen* screen = screen_of(ctx);
  const auto& vk = screen->vk;
  const zarn_pipeline_dynamic_state3& d = ctx->gfx_pipeline_state.dyn_state3;
  const auto due = [&](zarn_dirty state) { return ctx->is_dirty(state); };
  const bool stipple = !screen->driver_workarounds.no_linestipple;
  if (stipple && due(zarn_dirty::ds3_line_stipple)) set_line_stipple(ctx, cmdbuf);
  if (due(zarn_dirty::ds3_depth_clip)) VK_CALL(vk, vkCmdSetDepthClipEnableEXT)(cmdbuf, d.depth_clip);
  if (due(zarn_dirty::ds3_depth_clamp)) VK_CALL(vk, vkCmdSetDepthClampEnableEXT)(cmdbuf, d.depth_clamp);
  if (due(zarn_dirty::ds3_polygon_mode)) VK_CALL(vk, vkCmdSetPolygonModeEXT)(cmdbuf, VkPolygonMode(d.polygon_mode));
  if (due(zarn_dirty::ds3_clip_halfz)) VK_CALL(vk, vkCmdSetDepthClipNegativeOneToOneEXT)(cmdbuf, !d.clip_halfz);
  // Without VK_EXT_provoking_vertex the geometry shader puts the last vertex first, for the device's own order.
  if (due(zarn_dirty::ds3_provoking_vertex))
    VK_CALL(vk, vkCmdSetProvokingVertexModeEXT)(cmdbuf, d.pv_last && screen->info.have_EXT_provoking_vertex
                                                            ? VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT
                                                            : VK_PROVOKING_VERTEX_MODE_FIRST_VERTEX_EXT);
  if (due(zarn_dirty::ds3_line_rasterization_mode))
    VK_CALL(vk, vkCmdSetLineRasterizationModeEXT)(cmdbuf, ctx->fixed.rasterizer
                                                              ? ctx->fixed.rasterizer->dynamic_line_mode
                                                              : VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT);
  if (stipple && screen->info.EXT_extended_dynamic_state3_feats.extendedDynamicState3LineStippleEnable &&
      due(zarn_dirty::ds3_line_stipple_enable))
    VK_CALL(vk, vkCmdSetLineStippleEnableEXT)(cmdbuf, d.line_stipple_enable);
}

// The sample count and mask of full extended dynamic state 3.
void set_samples_ds3(zarn_context* ctx, VkCommandBuffer cmdbuf) {
  const auto& vk = screen_of(ctx)->vk;
  const zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  const auto samples = VkSampleCountFlagBits(state.rast_samples + 1);  // the state keeps the count less one
  VK_CALL(vk, vkCmdSetRasterizationSamplesEXT)(cmdbuf, samples);
  VK_CALL(vk, vkCmdSetSampleMaskEXT)(cmdbuf, samples, &state.sample_mask);
}

// The output states of full extended dynamic state 3 that are due, from the bound blend state.
void set_output_ds3(zarn_context* ctx, VkCommandBuffer cmdbuf) {
  zarn_screen* screen = screen_of(ctx);
  const auto& vk = screen->vk;
  const zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  const zarn_blend_state_vk* blend = state.blend_state;
  if (!blend) return;
  const auto due = [&](zarn_dirty output) { return ctx->is_dirty(output); };
  if (due(zarn_dirty::ds3_alpha_to_coverage)) {
    const bool writes_color0 = zarn_fs_writes_color0(ctx->shaders.gfx_stages[ZARN_STAGE_FRAGMENT]);
    VK_CALL(vk, vkCmdSetAlphaToCoverageEnableEXT)(cmdbuf, blend->alpha_to_coverage && writes_color0);
  }
  if (screen->info.feats.features.alphaToOne && due(zarn_dirty::ds3_alpha_to_one))
    VK_CALL(vk, vkCmdSetAlphaToOneEnableEXT)(cmdbuf, blend->alpha_to_one);
  if (const uint32_t count = state.rendering_info.colorAttachmentCount) {
    if (due(zarn_dirty::ds3_blend_enable)) VK_CALL(vk, vkCmdSetColorBlendEnableEXT)(cmdbuf, 0, count, blend->enables);
    if (due(zarn_dirty::ds3_blend_write_mask))
      VK_CALL(vk, vkCmdSetColorWriteMaskEXT)(cmdbuf, 0, count, blend->write_masks);
    if (due(zarn_dirty::ds3_blend_equation))
      VK_CALL(vk, vkCmdSetColorBlendEquationEXT)(cmdbuf, 0, count, blend->equations);
  }
  if (due(zarn_dirty::ds3_logic_op_enable)) VK_CALL(vk, vkCmdSetLogicOpEnableEXT)(cmdbuf, blend->logicop_enable);
  if (due(zarn_dirty::ds3_logic_op)) VK_CALL(vk, vkCmdSetLogicOpEXT)(cmdbuf, blend->logicop_func);
}

// The context's vertex buffers, by the element state's bindings; an empty slot takes the dummy buffer.
template <zarn_dynamic_state_level Level>
void bind_vertex_buffers(zarn_context* ctx, VkCommandBuffer cmdbuf) {
  zarn_screen* screen = screen_of(ctx);
  ctx->clear_dirty(zarn_dirty::vertex_buffers | zarn_dirty::vertex_buffer_contents);
  static const zarn_vertex_elements_vk no_elements;
  const zarn_vertex_elements_vk& vk = ctx->vertex_input.elements ? *ctx->vertex_input.elements->vk : no_elements;
  VkBuffer buffers[PIPE_MAX_ATTRIBS];
  VkDeviceSize offsets[PIPE_MAX_ATTRIBS];
  for (unsigned i = 0; i < vk.num_bindings; ++i) {
    const pipe_vertex_buffer& vb = ctx->vertex_input.buffers[vk.binding_map[i]];
    if (vb.buffer.resource && !vb.is_user_buffer) {
      buffers[i] = zarn_resource_of(vb.buffer.resource.get())->obj->buffer;
      offsets[i] = vb.buffer_offset;
    } else {
      buffers[i] = zarn_resource_of(ctx->dummy_vertex_buffer.get())->obj->buffer;
      offsets[i] = 0;
    }
  }
  if constexpr (has_vertex_input(Level)) {
    if (vk.num_bindings) VK_CALL(screen->vk, vkCmdBindVertexBuffers)(cmdbuf, 0, vk.num_bindings, buffers, offsets);
    VK_CALL(screen->vk, vkCmdSetVertexInputEXT)(cmdbuf, vk.num_bindings, vk.dynbindings, vk.num_attribs, vk.dynattribs);
  } else if (!vk.num_bindings) {
    return;
  } else if (has_eds1(Level) && ctx->gfx_pipeline_state.uses_dynamic_stride) {
    VkDeviceSize strides[PIPE_MAX_ATTRIBS];
    for (unsigned i = 0; i < vk.num_bindings; ++i) strides[i] = vk.bindings[i].stride;
    VK_CALL(screen->vk, vkCmdBindVertexBuffers2)(cmdbuf, 0, vk.num_bindings, buffers, offsets, nullptr, strides);
  } else {
    // The pipeline holds the strides: at this level, or where they are below what a binding's attributes read.
    VK_CALL(screen->vk, vkCmdBindVertexBuffers)(cmdbuf, 0, vk.num_bindings, buffers, offsets);
  }
}

// A vertex state's buffer and the vertex input of the elements that the vertex shader reads, which take the
// locations 0, 1, ... in element order. The context's own vertex buffers are left as they are.
void bind_vertex_state(zarn_context* ctx, VkCommandBuffer cmdbuf, const zarn_vertex_state& state,
                       uint32_t partial_velem_mask) {
  if (!state.vbuffer.buffer.resource) return;
  zarn_screen* screen = screen_of(ctx);
  const zarn_vertex_elements_vk& vk = *state.velems->vk;
  if (partial_velem_mask == state.full_velem_mask) {
    VK_CALL(screen->vk, vkCmdSetVertexInputEXT)(cmdbuf, vk.num_bindings, vk.dynbindings, vk.num_attribs, vk.dynattribs);
  } else {
    VkVertexInputAttributeDescription2EXT attribs[PIPE_MAX_ATTRIBS];
    uint32_t count = 0;
    for (const unsigned element : set_bits(partial_velem_mask & state.full_velem_mask)) {
      const unsigned attrib = unsigned(std::popcount(state.full_velem_mask & bit_mask(element)));
      if (attrib >= vk.num_attribs) break;
      attribs[count] = vk.dynattribs[attrib];
      attribs[count].location = count;
      ++count;
    }
    VK_CALL(screen->vk, vkCmdSetVertexInputEXT)(cmdbuf, vk.num_bindings, vk.dynbindings, count, attribs);
  }
  // The batch holds the buffer too: the state may be destroyed while the draw is in flight.
  zarn_resource* res = zarn_resource_of(state.vbuffer.buffer.resource.get());
  zarn_batch_use_resource(ctx, res, false);
  VkBuffer buffers[PIPE_MAX_ATTRIBS];
  VkDeviceSize offsets[PIPE_MAX_ATTRIBS];
  std::fill_n(buffers, vk.num_bindings, res->obj->buffer);
  std::fill_n(offsets, vk.num_bindings, VkDeviceSize(state.vbuffer.buffer_offset));
  if (vk.num_bindings) VK_CALL(screen->vk, vkCmdBindVertexBuffers)(cmdbuf, 0, vk.num_bindings, buffers, offsets);
}

// The bound stream-output targets as transform-feedback buffers; an empty slot takes the dummy buffer.
void bind_xfb_targets(zarn_context* ctx, VkCommandBuffer cmdbuf) {
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  VkBuffer buffers[zarn_max_stream_outputs];
  VkDeviceSize offsets[zarn_max_stream_outputs], sizes[zarn_max_stream_outputs];
  for (unsigned i = 0; i < di.num_so_targets; ++i) {
    zarn_so_target* target = di.so_targets[i].get();
    if (!target) {
      buffers[i] = zarn_resource_of(ctx->dummy_xfb_buffer.get())->obj->buffer;
      offsets[i] = 0;
      sizes[i] = 1;
      continue;
    }
    zarn_resource* res = zarn_resource_of(target->base.buffer.get());
    if (!res->so_valid) target->counter_buffer_valid = false;
    zarn_batch_use_resource(ctx, res, true);
    buffers[i] = res->obj->buffer;
    offsets[i] = target->base.buffer_offset;
    sizes[i] = target->base.buffer_size;
    res->so_valid = true;
    if (!unordered_blitting(ctx)) {
      res->obj->unordered_read = res->obj->unordered_write = false;
      // What later barriers wait for: the data that transform feedback writes, not its counter.
      res->obj->access = VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT;
      res->obj->access_stage = VK_PIPELINE_STAGE_TRANSFORM_FEEDBACK_BIT_EXT;
    }
    zarn_resource_extend_valid_range(res, target->base.buffer_offset,
                                     target->base.buffer_offset + target->base.buffer_size);
  }
  VK_CALL(screen->vk, vkCmdBindTransformFeedbackBuffersEXT)(cmdbuf, 0, di.num_so_targets, buffers, offsets, sizes);
  ctx->clear_dirty(zarn_dirty::stream_output_targets);
}

void push_draw_id(zarn_context* ctx, VkCommandBuffer cmdbuf, uint32_t draw_id) {
  VK_CALL(screen_of(ctx)->vk, vkCmdPushConstants)(cmdbuf, ctx->shaders.curr_program->layout,
                                                  VK_SHADER_STAGE_ALL_GRAPHICS,
                                                  offsetof(zarn_gfx_push_constant, draw_id), sizeof draw_id, &draw_id);
}

// What the index buffer of a draw is, once uploaded or referenced. A draw that reads past the end of its buffer
// reads a copy instead, with its ranges cut to fit.
struct index_source {
  zarn_resource* res = nullptr;
  uint32_t offset = 0;
  ref<pipe_resource> copy;
  std::vector<pipe_draw_start_count_bias> cut_draws;
};

// Zeros after the indices that a buffer holds, in its copy for a draw that reads past its end: every primitive that
// starts among or after them (a patch has at most 32 vertices) reads only zeros, as every later one would.
constexpr uint32_t overrun_zero_indices = 32;

// Positions past the end of an index buffer read as index 0, and the device never reads outside the buffer: for ranges
// that run past it, the draw reads a copy of the buffer's indices followed by zeros, and each range is cut where the
// rest of it would name vertex 0 alone. False when the copy cannot be made.
bool bound_index_ranges(zarn_context* ctx, const pipe_draw_info& info,
                        std::span<const pipe_draw_start_count_bias> draws, index_source& out) {
  const uint64_t held = out.res->width0 / info.index_size;
  bool overruns = false;
  for (const pipe_draw_start_count_bias& draw : draws) overruns |= uint64_t(draw.start) + draw.count > held;
  if (!overruns) return true;
  const uint64_t positions = held + overrun_zero_indices;
  out.cut_draws.assign(draws.begin(), draws.end());
  for (pipe_draw_start_count_bias& draw : out.cut_draws) {
    if (uint64_t(draw.start) + draw.count <= held) continue;
    if (draw.start >= held) draw.start = uint32_t(held);
    draw.count = uint32_t(std::min<uint64_t>(draw.count, positions - draw.start));
  }
  const auto bytes = uint32_t(positions * info.index_size);
  out.copy = zarn_create_buffer(ctx->screen, bytes, PIPE_BIND_INDEX_BUFFER);
  if (!out.copy) return false;
  zarn_resource* copy = zarn_resource_of(out.copy.get());
  constexpr uint32_t zero = 0;
  zarn_clear_buffer(ctx, copy, 0, bytes, &zero, sizeof zero);
  if (held) zarn_copy_buffer(ctx, copy, out.res, 0, 0, uint32_t(held * info.index_size));
  zarn_resource_extend_valid_range(copy, 0, bytes);  // so that a map for reading waits for the copy
  out.res = copy;
  return true;
}

// The indices that a draw reads are, like what a copy reads, a range that a later write must wait for, whether it
// held data or not: the ranges' span, or the whole buffer when the counts are the device's to read.
void mark_indices_read(zarn_resource* res, const pipe_draw_info& info,
                       std::span<const pipe_draw_start_count_bias> draws, bool indirect) {
  if (indirect) return zarn_resource_extend_valid_range(res, 0, res->width0);
  uint64_t start = UINT64_MAX, end = 0;
  for (const pipe_draw_start_count_bias& draw : draws) {
    if (!draw.count) continue;
    start = std::min<uint64_t>(start, uint64_t(draw.start) * info.index_size);
    end = std::max<uint64_t>(end, (uint64_t(draw.start) + draw.count) * info.index_size);
  }
  end = std::min<uint64_t>(end, res->width0);
  if (start < end) zarn_resource_extend_valid_range(res, uint32_t(start), uint32_t(end));
}

// Where a draw's indices are read from; false when user indices cannot be uploaded, or a buffer that the draw reads
// past the end of cannot be copied.
bool prepare_indices(zarn_context* ctx, const pipe_draw_info& info, std::span<const pipe_draw_start_count_bias> draws,
                     bool indirect, index_source& out) {
  if (!info.has_user_indices) {
    out.res = zarn_resource_of(info.index.resource.get());
    mark_indices_read(out.res, info, draws, indirect);
    if (!bound_index_ranges(ctx, info, draws, out)) return false;
    zarn_batch_use_resource(ctx, out.res, false);
    return true;
  }
  // Several ranges: one upload that spans them all.
  pipe_draw_start_count_bias span = draws[0];
  uint32_t end = draws[0].start + draws[0].count;
  for (const pipe_draw_start_count_bias& draw : draws.subspan(1)) {
    if (!draw.count) continue;
    span.start = std::min(span.start, draw.start);
    end = std::max(end, draw.start + draw.count);
  }
  span.count = end - span.start;
  upload_piece piece = util_upload_user_index_buffer(*ctx, info, span, 4);
  if (!piece) return false;
  out.res = zarn_resource_of(piece.buffer.get());
  out.offset = piece.offset;
  zarn_batch_reference_resource(ctx, out.res);
  return true;
}

// The draw command itself.
template <bool Multidraw>
void record_draws(zarn_context* ctx, VkCommandBuffer cmdbuf, const pipe_draw_info& info, unsigned drawid_offset,
                  const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> draws,
                  bool push_id) {
  zarn_screen* screen = screen_of(ctx);
  const auto& vk = screen->vk;
  const bool indexed = info.index_size != 0;
  const auto push = [&](uint32_t id) {
    if (push_id) push_draw_id(ctx, cmdbuf, id);
  };
  if (indirect && indirect->buffer) {
    push(drawid_offset);
    zarn_resource* buffer = zarn_resource_of(indirect->buffer.get());
    zarn_batch_use_resource(ctx, buffer, false);
    if (indirect->indirect_draw_count) {
      zarn_resource* count = zarn_resource_of(indirect->indirect_draw_count.get());
      zarn_batch_use_resource(ctx, count, false);
      (indexed ? VK_CALL(vk, vkCmdDrawIndexedIndirectCount) : VK_CALL(vk, vkCmdDrawIndirectCount))(
          cmdbuf, buffer->obj->buffer, indirect->offset, count->obj->buffer, indirect->indirect_draw_count_offset,
          indirect->draw_count, indirect->stride);
    } else {
      (indexed ? VK_CALL(vk, vkCmdDrawIndexedIndirect) : VK_CALL(vk, vkCmdDrawIndirect))(
          cmdbuf, buffer->obj->buffer, indirect->offset, indirect->draw_count, indirect->stride);
    }
    return;
  }
  if (!indexed && indirect && indirect->count_from_stream_output) {
    // The entry reads the counter back where the device cannot draw from it (draw_captured_vertices).
    zarn_so_target* source = zarn_so_target_of(indirect->count_from_stream_output.get());
    if (!source->counter_buffer_valid) return;
    push(drawid_offset);
    zarn_batch_use_resource(ctx, zarn_resource_of(source->base.buffer.get()), false);
    zarn_resource* counter = zarn_resource_of(source->counter_buffer.get());
    zarn_batch_use_resource(ctx, counter, true);
    VK_CALL(vk, vkCmdDrawIndirectByteCountEXT)(cmdbuf, info.instance_count, info.start_instance, counter->obj->buffer,
                                               0, 0, source->base.vertex_stride);
    return;
  }
  if (info.increment_draw_id && push_id) {
    for (size_t k = 0; k < draws.size(); ++k) {
      if (!draws[k].count) continue;
      push(uint32_t(drawid_offset + k));
      if (indexed)
        VK_CALL(vk, vkCmdDrawIndexed)(cmdbuf, draws[k].count, info.instance_count, draws[k].start, draws[k].index_bias,
                                      info.start_instance);
      else
        VK_CALL(vk, vkCmdDraw)(cmdbuf, draws[k].count, info.instance_count, draws[k].start, info.start_instance);
    }
    return;
  }
  push(drawid_offset);
  static_assert(sizeof(pipe_draw_start_count_bias) == sizeof(VkMultiDrawIndexedInfoEXT));
  if constexpr (Multidraw) {
    if (indexed) {
      const int32_t bias = draws[0].index_bias;
      VK_CALL(vk, vkCmdDrawMultiIndexedEXT)(
          cmdbuf, uint32_t(draws.size()), reinterpret_cast<const VkMultiDrawIndexedInfoEXT*>(draws.data()),
          info.instance_count, info.start_instance, sizeof(pipe_draw_start_count_bias),
          info.index_bias_varies ? nullptr : &bias);
    } else {
      VK_CALL(vk, vkCmdDrawMultiEXT)(cmdbuf, uint32_t(draws.size()),
                                     reinterpret_cast<const VkMultiDrawInfoEXT*>(draws.data()), info.instance_count,
                                     info.start_instance, sizeof(pipe_draw_start_count_bias));
    }
  } else {
    for (const pipe_draw_start_count_bias& draw : draws) {
      if (!draw.count) continue;
      if (indexed)
        VK_CALL(vk, vkCmdDrawIndexed)(cmdbuf, draw.count, info.instance_count, draw.start,
                                      info.index_bias_varies ? draw.index_bias : draws[0].index_bias,
                                      info.start_instance);
      else
        VK_CALL(vk, vkCmdDraw)(cmdbuf, draw.count, info.instance_count, draw.start, info.start_instance);
    }
  }
}

// Rebinds what other contexts gave new storage since this one last looked: before any pass begins.
void catch_up_rebinds(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;
  const uint32_t buffers = screen->buffer_rebind_counter.load(std::memory_order_relaxed);
  if (di.buffer_rebind_counter < buffers) {
    di.buffer_rebind_counter = buffers;
    zarn_rebind_every_buffer(ctx);
  }
  const uint32_t images = screen->image_rebind_counter.load(std::memory_order_relaxed);
  if (di.image_rebind_counter < images) {
    di.image_rebind_counter = images;
    zarn_rebind_every_image(ctx);
  }
}

// Under ZARN_DEBUG=sync every draw and dispatch waits for all earlier work, outside any pass.
void full_barrier(zarn_context* ctx) {
  zarn_end_render_pass_if_open(ctx);
  const VkMemoryBarrier all{.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
                            .srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT,
                            .dstAccessMask = VK_ACCESS_MEMORY_READ_BIT};
  VK_CALL(screen_of(ctx)->vk, vkCmdPipelineBarrier)(ctx->bs->main_cmdbuf, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                                    VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &all, 0, nullptr, 0,
                                                    nullptr);
}

void flush_if_full(zarn_context* ctx) {
  if (unordered_blitting(ctx)) return;
  if (ctx->draws_in_batch >= zarn_max_draws_per_batch || ctx->oom_flush) ctx->flush(ctx, nullptr, 0);
}

// Binds the pipeline of the current program for the draw: false when there is none, and the draw is dropped.
template <bool BatchChanged>
bool update_program_and_pipeline(zarn_context* ctx, VkCommandBuffer cmdbuf, unsigned mode) {
  zarn_screen* screen = screen_of(ctx);
  if (screen->optimal_keys &&
      !(ctx->shaders.gfx_stages[ZARN_STAGE_GEOMETRY] && ctx->shaders.gfx_stages[ZARN_STAGE_GEOMETRY]->is_generated))
    zarn_select_gfx_program_optimal(ctx);
  else
    zarn_select_gfx_program(ctx);
  zarn_gfx_program* prog = ctx->shaders.curr_program;
  if (!prog || !zarn_gfx_program_is_complete(prog)) return false;  // a stage without a variant draws nothing
  return zarn_bind_program_pipeline(ctx, cmdbuf, prog, uint8_t(mode), BatchChanged);
}

// Whether the device cannot take the draw as it is: its type, its restart or its index size.
bool needs_conversion(const zarn_context* ctx, const pipe_draw_info& info) {
  if (!(ctx->draw_prim_mask & bit(info.mode))) return true;
  if (info.index_size == 1 && !ctx->byte_indices) return true;
  if (!info.index_size || !info.primitive_restart) return false;
  const uint32_t all_ones = bit_mask(info.index_size * 8);
  return !(ctx->restart_prim_mask & bit(info.mode)) || info.restart_index != all_ones;
}

// Opens the draw's debug label: what a blit draws from and to, or the targets of an ordinary draw; with viewport 0's
// size.
bool begin_draw_label(zarn_context* ctx) {
  if (!zarn_debug_labels_enabled()) return false;
  const pipe_viewport_state& vp = ctx->fixed.viewports[0];
  const int width = int(std::lround(std::max(vp.scale[0] * 2, 1.0f)));
  const int height = int(std::lround(vp.scale[1] * 2));
  const pipe_framebuffer_state& fb = *ctx->targets.fb_state;
  if (!not_blitting(ctx)) {
    const pipe_sampler_view* view = ctx->di->sampler_views[VORL_SHADER_FRAGMENT][0].get();
    const pipe_format src = view ? view->format : PIPE_FORMAT_NONE;
    const format_description& desc = pixel_format_description(src);
    const bool depth_stencil = desc.has_depth() || desc.has_stencil();
    const pipe_surface* dst = (depth_stencil ? fb.zsbuf : fb.cbufs[0]).get();
    return zarn_begin_debug_label(ctx, VK_NULL_HANDLE, "blitter(%s->%s, %dx%d)", zarn_format_label_name(src),
                                  zarn_format_label_name(dst ? dst->format : PIPE_FORMAT_NONE), width, height);
  }
  return zarn_begin_debug_label(ctx, VK_NULL_HANDLE, "draw(%u cbufs|%s, %dx%d)", unsigned(fb.nr_cbufs),
                                fb.zsbuf ? "zsbuf" : "", width, height);
}

// The values that the driver's line-stipple, smooth-line and point emulations read: viewport 0's scale, the
// stipple pattern with its repeat count above it, and for smooth lines the width asked for. Where the last vertex
// stage raises a w near 0 it reads the scale too, which is then pushed whenever the viewports or the command buffer
// changed.
void push_emulation_constants(zarn_context* ctx, VkCommandBuffer cmdbuf, VkPipelineLayout layout,
                              bool viewports_changed) {
  zarn_screen* screen = screen_of(ctx);
  const auto push = [&](uint32_t offset, uint32_t size, const void* values) {
    VK_CALL(screen->vk, vkCmdPushConstants)(cmdbuf, layout, VK_SHADER_STAGE_ALL_GRAPHICS, offset, size, values);
  };
  const zarn_rasterizer_state* rast = ctx->fixed.rasterizer;
  const zarn_fs_key& fs = ctx->shaders.shader_keys[ZARN_STAGE_FRAGMENT].key.fs;
  const zarn_gs_key& gs = ctx->shaders.shader_keys[ZARN_STAGE_GEOMETRY].key.gs;
  const bool emulates = !screen->optimal_keys && rast && (fs.stipple_lines || fs.smooth_lines || gs.points_to_quads);
  if (emulates || (screen->driver_workarounds.near_zero_w_quirk && viewports_changed))
    push(offsetof(zarn_gfx_push_constant, viewport_scale), sizeof(zarn_gfx_push_constant::viewport_scale),
         ctx->fixed.viewports[0].scale);
  if (!emulates) return;
  const uint32_t stipple = uint32_t(rast->base.line_stipple_pattern) | uint32_t(rast->line_stipple_factor) << 16;
  push(offsetof(zarn_gfx_push_constant, line_stipple_pattern), sizeof stipple, &stipple);
  if (fs.smooth_lines)
    push(offsetof(zarn_gfx_push_constant, line_width), sizeof rast->base.line_width, &rast->base.line_width);
}

// What a vertex-state draw takes its vertex input from.
struct vertex_state_input {
  const zarn_vertex_state* state;
  uint32_t partial_velem_mask;
};

// Why a draw records nothing. Each cause is logged once per process, so that a program that draws the same way every
// frame says it once.
enum class dropped_draw : uint8_t {
  vertex_state_conversion,  // the converter would draw from the context's vertex buffers, not the vertex state's
  indices,                  // user indices could not be uploaded, or a buffer read past its end could not be copied
  rendering,                // the rendering scope could not be opened
  program,                  // a bound stage has no variant, or the pipeline could not be made
  descriptors,              // the descriptor sets could not be written
  count,
};

void log_dropped_draw(dropped_draw cause) {
  static constexpr const char* reasons[] = {
      "a vertex-state draw needs its primitives converted",
      "its indices could not be uploaded or copied",
      "its rendering scope could not be opened",
      "the bound program has a stage without a variant, or no pipeline",
      "its descriptor sets could not be written",
  };
  static_assert(std::size(reasons) == size_t(dropped_draw::count));
  static std::atomic<bool> logged[size_t(dropped_draw::count)];
  if (!logged[size_t(cause)].exchange(true, std::memory_order_relaxed))
    log_level(log_severity::warning, "zarn", "a draw was dropped: %s", reasons[size_t(cause)]);
}

// A draw that has nothing to draw, before any state is touched.
bool draws_nothing(const pipe_draw_info& info, const pipe_draw_indirect_info* indirect,
                   std::span<const pipe_draw_start_count_bias> draws) {
  if (indirect && (indirect->buffer || indirect->count_from_stream_output)) return false;
  return draws.empty() || !info.instance_count || (draws.size() == 1 && !draws[0].count);
}

// The barriers for what the draw reads outside the descriptors (indices, indirect parameters, a stream-output
// counter, a vertex state's buffer) and for the stream-output targets that it writes.
void draw_input_barriers(zarn_context* ctx, const pipe_draw_indirect_info* indirect, const index_source& indices,
                         const zarn_vertex_state* vertex_state) {
  zarn_context_descriptors& di = *ctx->di;
  if (di.num_so_targets) {
    zarn_xfb_counter_barriers(ctx);
    if (ctx->is_dirty(zarn_dirty::stream_output_targets))
      for (unsigned i = 0; i < di.num_so_targets; ++i)
        if (zarn_so_target* target = di.so_targets[i].get())
          buffer_barrier(ctx, zarn_resource_of(target->base.buffer.get()), VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT,
                         VK_PIPELINE_STAGE_TRANSFORM_FEEDBACK_BIT_EXT);
  }
  if (indices.res) buffer_barrier(ctx, indices.res, VK_ACCESS_INDEX_READ_BIT, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT);
  if (indirect && indirect->buffer) {
    buffer_barrier(ctx, zarn_resource_of(indirect->buffer.get()), VK_ACCESS_INDIRECT_COMMAND_READ_BIT,
                   VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT);
    if (indirect->indirect_draw_count)
      buffer_barrier(ctx, zarn_resource_of(indirect->indirect_draw_count.get()), VK_ACCESS_INDIRECT_COMMAND_READ_BIT,
                     VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT);
  }
  zarn_so_target* so_source =
      indirect && !indirect->buffer ? zarn_so_target_of(indirect->count_from_stream_output.get()) : nullptr;
  if (so_source && so_source->counter_buffer_valid)
    buffer_barrier(ctx, zarn_resource_of(so_source->counter_buffer.get()),
                   VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT);
  if (vertex_state)
    if (pipe_resource* buffer = vertex_state->vbuffer.buffer.resource.get())
      buffer_barrier(ctx, zarn_resource_of(buffer), VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT,
                     VK_PIPELINE_STAGE_VERTEX_INPUT_BIT);
}

// Whether gl_DrawID goes through the push constants: for draws whose ranges do not each get their own command.
// Without multi-draw every command's own index is 0, so incrementing ranges push theirs too. A change selects
// another vertex shader variant.
template <bool Multidraw>
bool update_draw_id_source(zarn_context* ctx, const pipe_draw_info& info, unsigned drawid_offset,
                           const pipe_draw_indirect_info* indirect, size_t draw_count) {
  const bool has_indirect = indirect && (indirect->buffer || indirect->count_from_stream_output);
  const bool push_id = vertex_shader_reads(ctx, SYSTEM_VALUE_DRAW_ID) && !has_indirect && draw_count > 0 &&
                       (drawid_offset != 0 || (draw_count > 1 && (!info.increment_draw_id || !Multidraw)));
  zarn_vs_flags& vflags = vertex_flags(ctx);
  if (vflags.draw_id_push_constant != push_id) {
    vflags.draw_id_push_constant = push_id;
    ctx->mark_dirty(zarn_dirty::vertex_key);
  }
  return push_id;
}

// A layer written into a framebuffer of one layer selects none, and Vulkan leaves the result of writing one there
// undefined: the last vertex stage that writes one leaves it out there. A change selects another variant.
void update_layer_output(zarn_context* ctx) {
  const zarn_shader* last = ctx->shaders.last_vertex_stage;
  if (!last) return;
  const bool unlayered = (last->info.outputs_written & bit64(VARYING_SLOT_LAYER)) &&
                         zarn_framebuffer_get_num_layers(*ctx->targets.fb_state) <= 1;
  zarn_vs_flags& flags = screen_of(ctx)->optimal_keys ? ctx->gfx_pipeline_state.shader_keys_optimal.vs_bits
                                                      : ctx->shaders.shader_keys[last->stage].key.vs.flags;
  if (flags.unlayered_framebuffer == unlayered) return;
  flags.unlayered_framebuffer = unlayered;
  ctx->mark_dirty(zarn_key_dirty(last->stage));
}

// How the draw's primitives differ from the last draw's.
struct primitive_change {
  uint8_t rast_prim;  // the rasterized class: points, lines or triangles
  bool rast_prim_changed;
  bool mode_changed;
  bool stages_changed;  // another stage may put out another class of primitive
};

// Follows the draw's mode into the pipeline state: the rasterized class, the emulations' keys and, without
// extended dynamic state 2, primitive restart.
template <zarn_dynamic_state_level Level>
primitive_change update_primitive_state(zarn_context* ctx, const pipe_draw_info& info) {
  zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
  primitive_change change{.rast_prim = rasterized_class(ctx, info.mode)};
  change.rast_prim_changed = change.rast_prim != state.rast_prim;
  if (change.rast_prim_changed) {
    const bool to_points = change.rast_prim == ZARN_PRIM_POINTS;
    if (to_points != (state.rast_prim == ZARN_PRIM_POINTS)) update_sprite_coordinates(ctx, to_points);
    state.rast_prim = change.rast_prim;
    if constexpr (!has_eds1(Level)) state.dirty = true;
  }
  change.mode_changed = state.gfx_prim_mode != info.mode;
  change.stages_changed = ctx->is_dirty(zarn_dirty::gfx_shaders);
  if (change.mode_changed || change.rast_prim_changed || ctx->is_dirty(zarn_dirty::rasterizer) ||
      change.stages_changed) {
    // The emulations follow the mode; the lookup then finds the pipeline for it whatever it found before.
    state.gfx_prim_mode = uint8_t(info.mode);
    state.modules_changed = true;
    zarn_set_primitive_emulation_keys(ctx);
  }
  if constexpr (!has_eds2(Level)) {
    if (state.dyn_state2.primitive_restart != bool(info.primitive_restart)) {
      state.dyn_state2.primitive_restart = info.primitive_restart;
      state.dirty = true;
    }
  }
  return change;
}

// A switch to rectangular lines that the device cannot draw so (it draws them in another form): said once a draw
// variant, which checks nothing more once it has met such a switch, whatever the quiet flag made of it.
template <zarn_dynamic_state_level Level, bool Multidraw, bool BatchChanged, bool VertexState>
void warn_unsupported_rectangular_lines(const zarn_context* ctx, const primitive_change& prim) {
  static std::atomic<bool> met;
  if (!prim.rast_prim_changed || prim.rast_prim != ZARN_PRIM_LINES || met.load(std::memory_order_relaxed)) return;
  const zarn_rasterizer_state* rast = ctx->fixed.rasterizer;
  if (!rast || rast->hw_state.line_mode != ZARN_LINE_MODE_RECTANGULAR) return;
  met.store(true, std::memory_order_relaxed);
  if (!screen_of(ctx)->info.line_rast_feats.rectangularLines) zarn_log_missing_feature("rectangularLines");
}

// The dynamic states of the fragment tests and outputs, which a pipeline without fragment shader state ignores.
constexpr zarn_dirty fragment_state_groups =
    zarn_dirty::stencil_ref | zarn_dirty::depth_stencil_alpha | zarn_dirty::blend_color;

// Without extended dynamic state 2, rasterizer discard is baked into the pipeline, which then has no fragment shader
// state: the draw must not set that state's dynamic states, and sets them again after the next pipeline that has it.
template <zarn_dynamic_state_level Level>
bool has_fragment_state(zarn_context* ctx) {
  if constexpr (has_eds2(Level)) return true;
  if (!ctx->gfx_pipeline_state.dyn_state2.rasterizer_discard) return true;
  ctx->mark_dirty(fragment_state_groups);
  return false;
}

// Stencil reference, depth/stencil, face culling, topology and primitive restart: what changed, or everything on a
// new batch.
template <zarn_dynamic_state_level Level, bool BatchChanged>
void emit_depth_stencil_and_topology(zarn_context* ctx, VkCommandBuffer cmdbuf, const pipe_draw_info& info,
                                     const primitive_change& prim, bool fragment_state) {
  zarn_screen* screen = screen_of(ctx);
  const auto& vk = screen->vk;
  if (fragment_state && (BatchChanged || ctx->is_dirty(zarn_dirty::stencil_ref))) {
    VK_CALL(vk, vkCmdSetStencilReference)(cmdbuf, VK_STENCIL_FACE_FRONT_BIT, ctx->fixed.stencil_ref[0]);
    VK_CALL(vk, vkCmdSetStencilReference)(cmdbuf, VK_STENCIL_FACE_BACK_BIT, ctx->fixed.stencil_ref[1]);
    ctx->clear_dirty(zarn_dirty::stencil_ref);
  }

  if constexpr (has_eds1(Level)) {
    if (fragment_state && (BatchChanged || ctx->is_dirty(zarn_dirty::depth_stencil_alpha)))
      set_depth_stencil(ctx, cmdbuf);
    if (BatchChanged || ctx->is_dirty(zarn_dirty::rasterizer)) {
      VK_CALL(vk, vkCmdSetFrontFace)(
          cmdbuf, ctx->fixed.rasterizer ? ctx->fixed.rasterizer->front_face : VK_FRONT_FACE_COUNTER_CLOCKWISE);
      VK_CALL(vk, vkCmdSetCullMode)(cmdbuf,
                                    ctx->fixed.rasterizer ? ctx->fixed.rasterizer->cull_mode : VK_CULL_MODE_NONE);
    }
    if (BatchChanged || prim.mode_changed)
      VK_CALL(vk, vkCmdSetPrimitiveTopology)(cmdbuf, zarn_primitive_topology(info.mode));
  }
  if (fragment_state) ctx->clear_dirty(zarn_dirty::depth_stencil_alpha);

  if constexpr (has_eds2(Level)) {
    zarn_gfx_pipeline_state& state = ctx->gfx_pipeline_state;
    if (BatchChanged || state.dyn_state2.primitive_restart != bool(info.primitive_restart)) {
      state.dyn_state2.primitive_restart = info.primitive_restart;
      VK_CALL(vk, vkCmdSetPrimitiveRestartEnable)(cmdbuf, info.primitive_restart);
    }
    if (BatchChanged || ctx->is_dirty(zarn_dirty::rasterizer))
      VK_CALL(vk, vkCmdSetRasterizerDiscardEnable)(cmdbuf, state.dyn_state2.rasterizer_discard);
    if constexpr (BatchChanged)
      if (screen->info.EXT_extended_dynamic_state2_feats.extendedDynamicState2PatchControlPoints)
        VK_CALL(vk, vkCmdSetPatchControlPointsEXT)(cmdbuf, ctx->patch_vertices);
  }
}

// The rasterizer's and the outputs' dynamic state of extended dynamic state 3, line width, depth bias and the blend
// constants: what changed, or everything on a new batch.
template <zarn_dynamic_state_level Level, bool BatchChanged>
void emit_rasterizer_and_blend(zarn_context* ctx, VkCommandBuffer cmdbuf, const pipe_draw_info& info,
                               const primitive_change& prim, bool fragment_state) {
  zarn_screen* screen = screen_of(ctx);
  const auto& vk = screen->vk;
  if constexpr (!has_eds3(Level)) {
    if ((BatchChanged || ctx->is_dirty(zarn_dirty::rasterizer)) && zarn_line_stipple_is_dynamic(screen))
      set_line_stipple(ctx, cmdbuf);
  }
  if constexpr (has_eds3(Level)) {
    // Each state by the flag that its setter raised; a new batch raises all that the device sets dynamically.
    set_rasterizer_ds3(ctx, cmdbuf);
    if (screen->have_full_ds3) {
      if (BatchChanged || ctx->is_dirty(zarn_dirty::sample_mask)) {
        set_samples_ds3(ctx, cmdbuf);
        ctx->clear_dirty(zarn_dirty::sample_mask);
      }
      set_output_ds3(ctx, cmdbuf);
    }
  }
  ctx->clear_dirty(zarn_dirty::ds3_states);

  if ((BatchChanged || ctx->is_dirty(zarn_dirty::line_width) || prim.rast_prim_changed) &&
      prim.rast_prim == ZARN_PRIM_LINES) {
    VK_CALL(vk, vkCmdSetLineWidth)(cmdbuf, ctx->fixed.rasterizer ? ctx->fixed.rasterizer->line_width : 1.0f);
    ctx->clear_dirty(zarn_dirty::line_width);
  } else if constexpr (BatchChanged) {
    VK_CALL(vk, vkCmdSetLineWidth)(cmdbuf, ctx->fixed.rasterizer ? ctx->fixed.rasterizer->line_width : 1.0f);
  }

  if (BatchChanged || prim.mode_changed || prim.rast_prim_changed || prim.stages_changed ||
      ctx->is_dirty(zarn_dirty::rasterizer)) {
    const zarn_rasterizer_state* rast = ctx->fixed.rasterizer;
    if (rast && rast->offset_fill && primitive_class(ctx, info.mode) == ZARN_PRIM_TRIANGLES) {
      VK_CALL(vk, vkCmdSetDepthBias)(cmdbuf, rast->offset_units, rast->offset_clamp, rast->offset_scale);
    } else {
      VK_CALL(vk, vkCmdSetDepthBias)(cmdbuf, 0, 0, 0);
    }
  }
  ctx->clear_dirty(zarn_dirty::rasterizer);

  if constexpr (has_eds1(Level)) {
    // Pipelines leave programmed sample locations dynamic.
    if (ctx->gfx_pipeline_state.sample_locations_enabled && screen->info.have_EXT_sample_locations &&
        (BatchChanged || ctx->is_dirty(zarn_dirty::sample_locations))) {
      zarn_update_sample_locations(ctx);
      VkSampleLocationsInfoEXT locations;
      zarn_set_sample_locations_info(ctx, &locations);
      VK_CALL(vk, vkCmdSetSampleLocationsEXT)(cmdbuf, &locations);
    }
    ctx->clear_dirty(zarn_dirty::sample_locations);
  }

  if (fragment_state && (BatchChanged || ctx->is_dirty(zarn_dirty::blend_color))) {
    VK_CALL(vk, vkCmdSetBlendConstants)(cmdbuf, ctx->fixed.blend_color);
    ctx->clear_dirty(zarn_dirty::blend_color);
  }
  ctx->clear_dirty(zarn_dirty::blend);
}

// The push constants that follow the draw: the default tessellation levels for a generated control shader, the
// emulations' values, whether the draw is indexed for a vertex shader that reads the base vertex, whether the
// framebuffer is layered where the device's shaders clamp the layer that they write, and with optimal keys the
// samplers magnified up to half a level, when they changed or the command buffer did.
void push_draw_constants(zarn_context* ctx, VkCommandBuffer cmdbuf, const zarn_gfx_program* prog,
                         const pipe_draw_info& info, bool batch_changed, bool viewports_changed) {
  const auto& vk = screen_of(ctx)->vk;
  if (screen_of(ctx)->optimal_keys && (batch_changed || ctx->is_dirty(zarn_dirty::half_lod_magnification))) {
    const auto& masks = ctx->shaders.half_lod_magnification_masks;
    VK_CALL(vk, vkCmdPushConstants)(cmdbuf, prog->layout, VK_SHADER_STAGE_ALL_GRAPHICS,
                                    offsetof(zarn_gfx_push_constant, half_lod_magnification_masks), sizeof masks,
                                    masks);
    ctx->clear_dirty(zarn_dirty::half_lod_magnification);
  }
  if (screen_of(ctx)->driver_workarounds.clamp_layer) {
    const uint32_t layered = zarn_framebuffer_get_num_layers(*ctx->targets.fb_state) > 1;
    VK_CALL(vk, vkCmdPushConstants)(cmdbuf, prog->layout, VK_SHADER_STAGE_ALL_GRAPHICS,
                                    offsetof(zarn_gfx_push_constant, framebuffer_is_layered), sizeof layered, &layered);
  }
  // A program of an evaluation shader alone has the control shader generated for it, which no stage binds.
  const zarn_shader* tcs = prog->shaders[ZARN_STAGE_TESS_CTRL] ? prog->shaders[ZARN_STAGE_TESS_CTRL]
                                                               : ctx->shaders.gfx_stages[ZARN_STAGE_TESS_CTRL];
  if (tcs && tcs->is_generated) {
    float levels[6];
    std::copy_n(ctx->default_inner_level, 2, levels);
    std::copy_n(ctx->default_outer_level, 4, levels + 2);
    VK_CALL(vk, vkCmdPushConstants)(cmdbuf, prog->layout, VK_SHADER_STAGE_ALL_GRAPHICS,
                                    offsetof(zarn_gfx_push_constant, default_inner_level), sizeof levels, levels);
  }
  push_emulation_constants(ctx, cmdbuf, prog->layout, viewports_changed);
  if (vertex_shader_reads(ctx, SYSTEM_VALUE_BASE_VERTEX)) {
    const uint32_t indexed = info.index_size != 0;
    VK_CALL(vk, vkCmdPushConstants)(cmdbuf, prog->layout, VK_SHADER_STAGE_ALL_GRAPHICS,
                                    offsetof(zarn_gfx_push_constant, draw_mode_is_indexed), sizeof indexed, &indexed);
  }
}

// The stream-output counters of a draw that captures: begun before its commands, ended after them.
struct xfb_counters {
  VkBuffer buffers[zarn_max_stream_outputs] = {};
  VkDeviceSize offsets[zarn_max_stream_outputs] = {};
};

// Begins capture into the bound targets; a target resumes from its counter once it has captured.
void begin_xfb(zarn_context* ctx, VkCommandBuffer cmdbuf, xfb_counters& counters) {
  zarn_context_descriptors& di = *ctx->di;
  for (unsigned i = 0; i < di.num_so_targets; ++i) {
    zarn_so_target* target = di.so_targets[i].get();
    if (!target || !target->counter_buffer) continue;
    if (const zarn_shader* last = ctx->shaders.last_vertex_stage)
      target->base.vertex_stride = last->info.xfb_stride[i] * 4;
    zarn_resource* counter = zarn_resource_of(target->counter_buffer.get());
    zarn_batch_use_resource(ctx, counter, true);
    order_after(ctx, counter, true);
    counters.buffers[i] = counter->obj->buffer;
  }
  VkBuffer valid[zarn_max_stream_outputs] = {};
  for (unsigned i = 0; i < di.num_so_targets; ++i)
    if (di.so_targets[i] && di.so_targets[i]->counter_buffer_valid) valid[i] = counters.buffers[i];
  VK_CALL(screen_of(ctx)->vk, vkCmdBeginTransformFeedbackEXT)(cmdbuf, 0, di.num_so_targets, valid, counters.offsets);
}

void end_xfb(zarn_context* ctx, VkCommandBuffer cmdbuf, xfb_counters& counters) {
  zarn_context_descriptors& di = *ctx->di;
  VK_CALL(screen_of(ctx)->vk, vkCmdEndTransformFeedbackEXT)(cmdbuf, 0, di.num_so_targets, counters.buffers,
                                                            counters.offsets);
  for (unsigned i = 0; i < di.num_so_targets; ++i)
    if (di.so_targets[i] && di.so_targets[i]->counter_buffer) di.so_targets[i]->counter_buffer_valid = true;
}

// One draw, from the context's vertex buffers or, with VertexState, from a vertex state's.
template <zarn_dynamic_state_level Level, bool Multidraw, bool BatchChanged, bool VertexState>
void record_draw(zarn_context* ctx, const pipe_draw_info& info, unsigned drawid_offset,
                 const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> draws,
                 const vertex_state_input* vertex_state) {
  // Without conditional rendering on the device the CPU has decided the condition: a failing one draws nothing.
  if (!zarn_render_condition_passes(ctx)) return;
  if (needs_conversion(ctx, info)) {
    if constexpr (VertexState) {
      log_dropped_draw(dropped_draw::vertex_state_conversion);
    } else {
      // The converter draws through this entry again, with draws that need no conversion.
      if (ctx->fixed.rasterizer) ctx->primconvert->save_rasterizer_flag(ctx->fixed.rasterizer->base.flatshade_first);
      ctx->primconvert->draw_vbo(info, drawid_offset, indirect, draws);
    }
    return;
  }
  if (draws_nothing(info, indirect, draws)) return;
  // The CPU can count only the draws whose counts it has.
  if (!indirect) zarn_count_draw_primitives(ctx, info, draws);
  zarn_screen* screen = screen_of(ctx);
  zarn_context_descriptors& di = *ctx->di;

  if (not_blitting(ctx)) {
    if (ctx->memory_barrier) zarn_flush_memory_barrier(ctx, false);
    catch_up_rebinds(ctx);
  }
  index_source indices;
  if (info.index_size && !prepare_indices(ctx, info, draws, indirect && indirect->buffer, indices))
    return log_dropped_draw(dropped_draw::indices);
  if (!indices.cut_draws.empty()) draws = indices.cut_draws;
  ctx->queries->line_loop_draw = info.was_line_loop;
  draw_input_barriers(ctx, indirect, indices, VertexState ? vertex_state->state : nullptr);
  if (not_blitting(ctx)) zarn_update_barriers(ctx, false);
  zarn_update_active_query_states(ctx);
  if (zarn_debug.load(std::memory_order_relaxed) & ZARN_DEBUG_SYNC) full_barrier(ctx);

  if constexpr (BatchChanged) {
    if (screen->info.have_EXT_color_write_enable) zarn_set_color_write_enables(ctx);
    zarn_update_feedback_loop_dynamic_state(ctx);
  }
  if (!zarn_batch_begin_rendering(ctx) || !ctx->targets.in_rp) return log_dropped_draw(dropped_draw::rendering);
  VkCommandBuffer cmdbuf = ctx->bs->main_cmdbuf;
  if constexpr (BatchChanged)
    for (unsigned stage = 0; stage < ZARN_GFX_STAGES; ++stage) zarn_update_stage_resource_refs(ctx, stage);
  if (BatchChanged || ctx->is_dirty(zarn_dirty::new_batch)) zarn_update_resource_usage(ctx, false);

  const bool push_id = update_draw_id_source<Multidraw>(ctx, info, drawid_offset, indirect, draws.size());
  update_layer_output(ctx);
  const primitive_change prim = update_primitive_state<Level>(ctx, info);
  if constexpr (has_eds3(Level))
    warn_unsupported_rectangular_lines<Level, Multidraw, BatchChanged, VertexState>(ctx, prim);
  if (indices.res)
    VK_CALL(screen->vk, vkCmdBindIndexBuffer)(cmdbuf, indices.res->obj->buffer, indices.offset,
                                              index_type(info.index_size));
  if (di.num_so_targets && ctx->is_dirty(zarn_dirty::stream_output_targets)) bind_xfb_targets(ctx, cmdbuf);
  if (ctx->is_dirty(zarn_dirty::vertex_buffer_slots)) {
    ctx->clear_dirty(zarn_dirty::vertex_buffer_slots);
    if constexpr (!has_vertex_input(Level)) ctx->mark_dirty(zarn_dirty::vertex_elements);
    ctx->mark_dirty(zarn_dirty::vertex_buffers);
  }
  if (!update_program_and_pipeline<BatchChanged>(ctx, cmdbuf, info.mode)) {
    // Without a vertex shader there is nothing to draw, and so no draw is lost.
    if (ctx->shaders.gfx_stages[ZARN_STAGE_VERTEX]) log_dropped_draw(dropped_draw::program);
    return;
  }

  const bool viewports_changed = BatchChanged || ctx->is_dirty(zarn_dirty::viewports);
  set_viewports_and_scissors(ctx, cmdbuf, has_eds1(Level), BatchChanged);
  const bool fragment_state = has_fragment_state<Level>(ctx);
  emit_depth_stencil_and_topology<Level, BatchChanged>(ctx, cmdbuf, info, prim, fragment_state);
  emit_rasterizer_and_blend<Level, BatchChanged>(ctx, cmdbuf, info, prim, fragment_state);
  if constexpr (VertexState)
    bind_vertex_state(ctx, cmdbuf, *vertex_state->state, vertex_state->partial_velem_mask);
  else if (BatchChanged || ctx->is_dirty(zarn_dirty::vertex_buffers | zarn_dirty::vertex_buffer_contents))
    bind_vertex_buffers<Level>(ctx, cmdbuf);

  if constexpr (BatchChanged) {
    ctx->pipe_context::draw_vbo = ctx->draw_vbo[0];
    if (ctx->draw_state[0]) ctx->pipe_context::draw_vertex_state = ctx->draw_state[0];
    ctx->draw_variant = 0;
  }
  ctx->clear_dirty(zarn_dirty::new_batch);

  zarn_gfx_program* prog = ctx->shaders.curr_program;
  if (!zarn_descriptors_update(ctx, false)) return log_dropped_draw(dropped_draw::descriptors);
  if (prog->bindless && ctx->is_dirty(zarn_dirty::bindless_textures | zarn_dirty::bindless_images))
    zarn_descriptors_update_bindless(ctx);
  push_draw_constants(ctx, cmdbuf, prog, info, BatchChanged, viewports_changed);

  xfb_counters counters;
  if (di.num_so_targets) begin_xfb(ctx, cmdbuf, counters);
  const bool labelled = begin_draw_label(ctx);
  record_draws<Multidraw>(ctx, cmdbuf, info, drawid_offset, indirect, draws, push_id);
  if (di.num_so_targets) end_xfb(ctx, cmdbuf, counters);
  zarn_end_debug_label(ctx, VK_NULL_HANDLE, labelled);

  ctx->bs->has_work = true;
  ctx->clear_dirty(zarn_dirty::last_was_compute);
  ctx->draws_in_batch += uint32_t(draws.size());
  flush_if_full(ctx);
}

// Whether the device draws a target's captured vertices from its counter itself: it needs the byte-count draw and
// a stride it takes (a smaller one would draw more vertices than were captured).
bool draws_from_counter(const zarn_screen* screen, const zarn_so_target* source) {
  const VkPhysicalDeviceTransformFeedbackPropertiesEXT& xfb = screen->info.EXT_transform_feedback_props;
  return screen->info.have_EXT_transform_feedback && xfb.transformFeedbackDraw &&
         source->base.vertex_stride <= xfb.maxTransformFeedbackBufferDataStride;
}

// Elsewhere the captured byte count is read back from the counter (waiting for the capture) and the vertices it
// holds are drawn as one ordinary range; a counter that no capture has written draws nothing.
void draw_captured_vertices(zarn_context* ctx, const pipe_draw_info& info, unsigned drawid_offset,
                            zarn_so_target* source) {
  if (!source->base.vertex_stride) return;
  const pipe_draw_start_count_bias range{
      0, zarn_stream_output_target_offset(ctx, &source->base) / source->base.vertex_stride, 0};
  if (!range.count) return;
  // Through the entry installed now: the read may have flushed the batch.
  ctx->pipe_context::draw_vbo(ctx, info, drawid_offset, nullptr, std::span(&range, 1));
}

template <zarn_dynamic_state_level Level, bool Multidraw, bool BatchChanged>
void draw_vbo(pipe_context* pipe, const pipe_draw_info& info, unsigned drawid_offset,
              const pipe_draw_indirect_info* indirect, std::span<const pipe_draw_start_count_bias> draws) {
  zarn_context* ctx = zarn_context_of(pipe);
  if (indirect && !indirect->buffer && indirect->count_from_stream_output && !info.index_size) {
    zarn_so_target* source = zarn_so_target_of(indirect->count_from_stream_output.get());
    // The converter can only take the count as a range.
    if (!draws_from_counter(screen_of(ctx), source) || needs_conversion(ctx, info)) {
      draw_captured_vertices(ctx, info, drawid_offset, source);
      return;
    }
  }
  record_draw<Level, Multidraw, BatchChanged, false>(ctx, info, drawid_offset, indirect, draws, nullptr);
}

// A draw of 32-bit indices, one instance, from a vertex state's buffers.
template <zarn_dynamic_state_level Level, bool Multidraw, bool BatchChanged>
void draw_vertex_state(pipe_context* pipe, pipe_vertex_state* pstate, uint32_t partial_velem_mask,
                       pipe_draw_vertex_state_info vinfo, std::span<const pipe_draw_start_count_bias> draws) {
  static_assert(has_vertex_input(Level), "vertex states set their vertex input dynamically");
  zarn_context* ctx = zarn_context_of(pipe);
  const auto* state = static_cast<const zarn_vertex_state*>(pstate);
  pipe_draw_info info{};
  info.mode = vinfo.mode;
  info.index_size = 4;
  info.instance_count = 1;
  info.index.resource = state->indexbuf;
  const vertex_state_input input{state, partial_velem_mask};
  if (state->indexbuf) record_draw<Level, Multidraw, BatchChanged, true>(ctx, info, 0, nullptr, draws, &input);
  ctx->mark_dirty(zarn_dirty::vertex_buffers);  // the next draw_vbo binds the context's own buffers again
}

template <bool BatchChanged>
void launch_grid(pipe_context* pipe, const pipe_grid_info& info) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  const auto& vk = screen->vk;
  zarn_compute_program* comp = ctx->shaders.curr_compute;
  if (!comp) return;

  // Dispatches are recorded outside render passes: the pass ends before conditional rendering begins, since
  // ending a pass stops it.
  zarn_end_render_pass_if_open(ctx);
  if (info.indirect)
    buffer_barrier(ctx, zarn_resource_of(info.indirect.get()), VK_ACCESS_INDIRECT_COMMAND_READ_BIT,
                   VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT);
  zarn_update_barriers(ctx, true);
  if (ctx->memory_barrier) zarn_flush_memory_barrier(ctx, true);
  catch_up_rebinds(ctx);
  if (zarn_debug.load(std::memory_order_relaxed) & ZARN_DEBUG_SYNC) full_barrier(ctx);
  if (!zarn_render_condition_passes(ctx)) return;
  VkCommandBuffer cmdbuf = ctx->bs->main_cmdbuf;

  update_compute_pipeline_state(ctx, comp, info);
  if constexpr (BatchChanged) zarn_update_stage_resource_refs(ctx, ZARN_STAGE_COMPUTE);
  zarn_update_resource_usage(ctx, true);
  update_cs_shader_module(ctx, comp);
  zarn_compute_pipeline_state& state = ctx->compute_pipeline_state;
  const VkPipeline previous = state.pipeline;
  const VkPipeline pipeline = zarn_get_compute_pipeline(screen, comp, &state);
  if (!pipeline) return;
  if (BatchChanged || pipeline != previous)
    VK_CALL(vk, vkCmdBindPipeline)(cmdbuf, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  if constexpr (BatchChanged) {
    ctx->pipe_context::launch_grid = ctx->launch_grid[0];
    ctx->grid_variant = 0;
  }
  if (!zarn_descriptors_update(ctx, true)) return;
  if (comp->bindless && ctx->is_dirty(zarn_dirty::bindless_textures | zarn_dirty::bindless_images))
    zarn_descriptors_update_bindless(ctx);

  if (!zarn_queries_disabled(ctx)) zarn_resume_cs_queries(ctx);
  zarn_begin_conditional_render(ctx);
  if (info.indirect) {
    zarn_resource* buffer = zarn_resource_of(info.indirect.get());
    VK_CALL(vk, vkCmdDispatchIndirect)(cmdbuf, buffer->obj->buffer, info.indirect_offset);
    zarn_batch_use_resource(ctx, buffer, false);
  } else {
    VK_CALL(vk, vkCmdDispatch)(cmdbuf, info.grid[0], info.grid[1], info.grid[2]);
  }
  zarn_stop_conditional_render(ctx);
  ctx->bs->has_work = true;
  ctx->mark_dirty(zarn_dirty::last_was_compute);
  ctx->draws_in_batch += 1;
  flush_if_full(ctx);
}

// Every draw entry, [multidraw][level][batch changed].
template <bool Multidraw, zarn_dynamic_state_level Level>
constexpr std::array<zarn_draw_vbo_fn, 2> draw_pair() {
  return {draw_vbo<Level, Multidraw, false>, draw_vbo<Level, Multidraw, true>};
}

template <bool Multidraw, size_t... Levels>
constexpr std::array<std::array<zarn_draw_vbo_fn, 2>, ZARN_DYNAMIC_STATE_LEVELS> draw_pairs(
    std::index_sequence<Levels...>) {
  return {draw_pair<Multidraw, zarn_dynamic_state_level(Levels)>()...};
}

constexpr std::array<std::array<std::array<zarn_draw_vbo_fn, 2>, ZARN_DYNAMIC_STATE_LEVELS>, 2> draw_table = {
    draw_pairs<false>(std::make_index_sequence<ZARN_DYNAMIC_STATE_LEVELS>()),
    draw_pairs<true>(std::make_index_sequence<ZARN_DYNAMIC_STATE_LEVELS>()),
};

// The vertex-state entries, [multidraw][level][batch changed]: only at the levels with dynamic vertex input.
template <bool Multidraw, zarn_dynamic_state_level Level>
constexpr std::array<zarn_draw_vertex_state_fn, 2> vertex_state_pair() {
  if constexpr (has_vertex_input(Level))
    return {draw_vertex_state<Level, Multidraw, false>, draw_vertex_state<Level, Multidraw, true>};
  else
    return {};
}

template <bool Multidraw, size_t... Levels>
constexpr std::array<std::array<zarn_draw_vertex_state_fn, 2>, ZARN_DYNAMIC_STATE_LEVELS> vertex_state_pairs(
    std::index_sequence<Levels...>) {
  return {vertex_state_pair<Multidraw, zarn_dynamic_state_level(Levels)>()...};
}

constexpr std::array<std::array<std::array<zarn_draw_vertex_state_fn, 2>, ZARN_DYNAMIC_STATE_LEVELS>, 2>
    vertex_state_table = {
        vertex_state_pairs<false>(std::make_index_sequence<ZARN_DYNAMIC_STATE_LEVELS>()),
        vertex_state_pairs<true>(std::make_index_sequence<ZARN_DYNAMIC_STATE_LEVELS>()),
};

}  // namespace

zarn_dynamic_state_level zarn_screen_dynamic_state_level(const zarn_screen* screen) {
  const zarn_device_info& info = screen->info;
  if (!info.have_EXT_extended_dynamic_state) return ZARN_DYNAMIC_STATE_NONE;
  if (!info.have_EXT_extended_dynamic_state2) return ZARN_DYNAMIC_STATE_EXTENDED;
  const unsigned vertex_input = info.have_EXT_vertex_input_dynamic_state ? 1 : 0;
  if (!info.have_EXT_extended_dynamic_state3)
    return zarn_dynamic_state_level(ZARN_DYNAMIC_STATE_EXTENDED2 + vertex_input);
  return zarn_dynamic_state_level(ZARN_DYNAMIC_STATE_EXTENDED3 + vertex_input);
}

void zarn_init_draw_functions(zarn_context* ctx) {
  zarn_screen* screen = screen_of(ctx);
  const bool multidraw = screen->info.have_EXT_multi_draw && screen->info.EXT_multi_draw_feats.multiDraw;
  const zarn_dynamic_state_level level = zarn_screen_dynamic_state_level(screen);
  const auto& pair = draw_table[multidraw][level];
  ctx->draw_vbo[0] = pair[0];
  ctx->draw_vbo[1] = pair[1];
  // Vertex states exist only where the screen makes them.
  if (screen->create_vertex_state) {
    const auto& states = vertex_state_table[multidraw][level];
    ctx->draw_state[0] = states[0];
    ctx->draw_state[1] = states[1];
  }
  ctx->draw_prim_mask = screen->caps.supported_prim_modes;
  ctx->restart_prim_mask = screen->caps.supported_restart_prim_modes;
  ctx->byte_indices = screen->info.have_EXT_index_type_uint8 && screen->info.EXT_index_type_uint8_feats.indexTypeUint8;
  ctx->primconvert =
      std::make_unique<prim_converter>(*ctx, prim_converter_config{.prim_mask = ctx->draw_prim_mask,
                                                                   .restart_prim_mask = ctx->restart_prim_mask,
                                                                   .fixed_restart_only = true});
  ctx->launch_grid[0] = launch_grid<false>;
  ctx->launch_grid[1] = launch_grid<true>;
}

}  // namespace brelind
