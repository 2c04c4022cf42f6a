// The constant state objects: their creation from the driver interface's templates, and what binding each one
// changes in the pipeline key, the shader keys and the dynamic state of the next draw.
#include "drivers/zarn/draw/state_objects.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "drivers/zarn/context/context.h"
#include "drivers/zarn/draw/draw.h"
#include "drivers/zarn/program/program.h"
#include "drivers/zarn/query/query.h"
#include "drivers/zarn/render/framebuffer.h"
#include "drivers/zarn/screen/formats.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/shader/shader_key.h"
#include "drivers/zarn/vulkan/vk_dispatch.h"
#include "pipe/auxiliary/vertex_state_cache.h"
#include "util/debug/log.h"
#include "util/format/description.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"

namespace brelind {

namespace {

std::atomic<uint32_t> next_state_id = 1;  // 0 names no state; an id source, not a count

zarn_screen* screen_of(zarn_context* ctx) { return zarn_screen_of(ctx->screen); }

// Without this extension the cull mode, the front face and the depth-stencil state belong to the
// pipeline, so the bind functions below also set pipeline.dirty when one of them changes.
bool has_extended_dynamic_state(const zarn_screen* screen) { return screen->info.have_EXT_extended_dynamic_state; }
bool has_extended_dynamic_state3(const zarn_screen* screen) { return screen->info.have_EXT_extended_dynamic_state3; }

// Line widths no further apart than this, the gap between 1.0 and the next float, count as equal,
// so such a bind does not set the width again.
constexpr float line_width_epsilon = 1.1920929e-7f;

// Looks at the four factors alone. Whether blending is enabled is not tested here, so
// bind_blend_state checks blendEnable beside the result.
bool attachment_reads_src1(const pipe_rt_blend_state& rt) {
  const auto src1 = [](pipe_blendfactor f) {
    return f == PIPE_BLENDFACTOR_SRC1_COLOR || f == PIPE_BLENDFACTOR_SRC1_ALPHA ||
           f == PIPE_BLENDFACTOR_INV_SRC1_COLOR || f == PIPE_BLENDFACTOR_INV_SRC1_ALPHA;
  };
  return src1(rt.rgb_src_factor) || src1(rt.rgb_dst_factor) || src1(rt.alpha_src_factor) || src1(rt.alpha_dst_factor);
}

// With alpha-to-one the second source's alpha is 1.
pipe_blendfactor fix_src1_alpha(pipe_blendfactor factor, bool alpha_to_one) {
  // Just two factors change: the second source's alpha becomes ONE, and its inverse, 1 - 1,
  // becomes ZERO. The others pass through as they are.
  if (!alpha_to_one) return factor;
  if (factor == PIPE_BLENDFACTOR_SRC1_ALPHA) return PIPE_BLENDFACTOR_ONE;
  if (factor == PIPE_BLENDFACTOR_INV_SRC1_ALPHA) return PIPE_BLENDFACTOR_ZERO;
  return factor;
}

// The compare function is cast, so the pipe enum has to number its values as Vulkan does. The
// operations go through zarn_stencil_op instead, because their numbering differs.
VkStencilOpState stencil_op_state(const pipe_stencil_state& s) {
  return {.failOp = zarn_stencil_op(s.fail_op),
          .passOp = zarn_stencil_op(s.zpass_op),
          .depthFailOp = zarn_stencil_op(s.zfail_op),
          .compareOp = VkCompareOp(s.func),
          .compareMask = s.valuemask,
          .writeMask = s.writemask,
          .reference = 0};
}

// GL takes any width above 0, a NaN among them; the device takes only those of its range, and a NaN as GL's default.
float device_line_width(const zarn_screen* screen, float width) {
  constexpr float default_width = 1.0f;
  const VkPhysicalDeviceLimits& limits = screen->info.props.limits;
  if (std::isnan(width)) width = default_width;
  const float granularity = limits.lineWidthGranularity;
  // Snaps the width to the nearest multiple of the granularity: with 0.125, a width of 1.3 is 10.4
  // steps, which round to 10 and give 1.25. A granularity of 0 offers no steps and would divide by
  // zero, so the width is then left alone.
  if (granularity > 0) {
    const float steps = width / granularity;
    // From 8388608, which is 2^23, a float has no fraction bits left and rounding changes nothing.
    // An infinite width fails the test as well and is left to the clamp.
    if (std::fabs(steps) < 8388608.0f) width = std::round(steps) * granularity;
  }
  // std::clamp is undefined when its upper bound lies below the lower one, hence the inner max. A
  // tiny width that was rounded to 0 steps comes back up to the range's minimum here.
  return std::clamp(width, limits.lineWidthRange[0], std::max(limits.lineWidthRange[0], limits.lineWidthRange[1]));
}

// Reads the buffer features rather than the tiling ones, since vertices are fetched from buffers.
// The device is asked on each call, which suits the creation of a state better than a draw.
bool vertex_format_supported(zarn_screen* screen, VkFormat format) {
  if (format == VK_FORMAT_UNDEFINED) return false;
  VkFormatProperties props{};
  VK_CALL(screen->vk_physical, vkGetPhysicalDeviceFormatProperties)(screen->pdev, format, &props);
  return (props.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT) != 0;
}

template <class T>
T* state_of(auto handle) {
  // T has to be the type of the object that the matching create function released into the handle.
  return driver_cast<T>(handle);
}

// The frontend's handle gives the object back; nothing binds it any more.
template <class T, class Handle>
void delete_state(pipe_context*, Handle handle) {
  // The unique_ptr destroys the object on return. The Vulkan part of a blend, depth-stencil or
  // vertex-elements state is counted separately, so it lives on for as long as someone else holds
  // a reference to it.
  const std::unique_ptr<T> state(state_of<T>(handle));
}

// The key whose bit the clip-space depth range feeds: the last vertex stage's.
zarn_vs_flags& last_vertex_flags(zarn_context* ctx) {
  // Returns a reference into the key, so that the caller writes the flag in place. Marking the key
  // dirty is left to the caller.
  if (screen_of(ctx)->optimal_keys) return ctx->gfx_pipeline_state.shader_keys_optimal.vs_bits;
  return ctx->gfx_pipeline_state.shader_keys.last_vertex.key.vs.flags;
}

}  // namespace

VkBlendFactor zarn_blend_factor(pipe_blendfactor factor) {
  // PIPE_BLENDFACTOR_INV_SRC1_ALPHA has no case of its own and takes the default. A new factor
  // added without a case would silently map there too.
  switch (factor) {
    case PIPE_BLENDFACTOR_ONE: return VK_BLEND_FACTOR_ONE;
    case PIPE_BLENDFACTOR_SRC_COLOR: return VK_BLEND_FACTOR_SRC_COLOR;
    case PIPE_BLENDFACTOR_SRC_ALPHA: return VK_BLEND_FACTOR_SRC_ALPHA;
    case PIPE_BLENDFACTOR_DST_ALPHA: return VK_BLEND_FACTOR_DST_ALPHA;
    case PIPE_BLENDFACTOR_DST_COLOR: return VK_BLEND_FACTOR_DST_COLOR;
    case PIPE_BLENDFACTOR_SRC_ALPHA_SATURATE: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case PIPE_BLENDFACTOR_CONST_COLOR: return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case PIPE_BLENDFACTOR_CONST_ALPHA: return VK_BLEND_FACTOR_CONSTANT_ALPHA;
    case PIPE_BLENDFACTOR_SRC1_COLOR: return VK_BLEND_FACTOR_SRC1_COLOR;
    case PIPE_BLENDFACTOR_SRC1_ALPHA: return VK_BLEND_FACTOR_SRC1_ALPHA;
    case PIPE_BLENDFACTOR_ZERO: return VK_BLEND_FACTOR_ZERO;
    case PIPE_BLENDFACTOR_INV_SRC_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case PIPE_BLENDFACTOR_INV_SRC_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case PIPE_BLENDFACTOR_INV_DST_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case PIPE_BLENDFACTOR_INV_DST_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case PIPE_BLENDFACTOR_INV_CONST_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    case PIPE_BLENDFACTOR_INV_CONST_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
    case PIPE_BLENDFACTOR_INV_SRC1_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR;
    default: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
  }
}

// Vulkan numbers the logic operations with the bits of the GL ones reversed.
VkLogicOp zarn_logic_op(pipe_logicop op) {
  // The mask keeps the value within 0 to 15. For example 1 (0001) becomes 8 (1000) and 4 (0100)
  // becomes 2 (0010), while 0, 6, 9 and 15 read the same both ways and stay.
  const unsigned v = unsigned(op) & 0xf;
  return VkLogicOp(((v & 1) << 3) | ((v & 2) << 1) | ((v & 4) >> 1) | ((v & 8) >> 3));
}

VkStencilOp zarn_stencil_op(pipe_stencil_op op) {
  // Indexed by the pipe value. The two numberings part after the fifth entry: 5 is
  // increment-and-wrap here, but invert in Vulkan, so a cast would pick the wrong operation. The
  // mask with 7 keeps the index within the eight entries.
  static constexpr VkStencilOp ops[] = {
      VK_STENCIL_OP_KEEP,
      VK_STENCIL_OP_ZERO,
      VK_STENCIL_OP_REPLACE,
      VK_STENCIL_OP_INCREMENT_AND_CLAMP,
      VK_STENCIL_OP_DECREMENT_AND_CLAMP,
      VK_STENCIL_OP_INCREMENT_AND_WRAP,
      VK_STENCIL_OP_DECREMENT_AND_WRAP,
      VK_STENCIL_OP_INVERT,
  };
  return ops[unsigned(op) & 7];
}

// Does the translation once, so that bind_rasterizer_state has little more to do than copy and
// compare: hw_state goes into the pipeline key as a whole, and the other derived values are
// checked against the key or the previous state. The template is kept in base, changed just in its
// stipple pattern when stippling is off. Returns null when memory runs out.
std::unique_ptr<zarn_rasterizer_state> zarn_create_rasterizer(const zarn_screen* screen,
                                                              const pipe_rasterizer_state& templ) {
  auto state = std::unique_ptr<zarn_rasterizer_state>(new (std::nothrow) zarn_rasterizer_state{});
  if (!state) return nullptr;
  const zarn_workarounds& workarounds = screen->driver_workarounds;
  state->base = templ;
  // The template counts from 0: 0 stands for a factor of 1, and 255 for 256, which no longer fits
  // in 8 bits.
  state->line_stipple_factor = uint16_t(templ.line_stipple_factor + 1);

  zarn_pipeline_dynamic_state3& hw = state->hw_state;
  // Both casts rest on the pipe enums having the values of the Vulkan ones.
  VkPolygonMode polygon_mode = VkPolygonMode(templ.fill_front);
  VkCullModeFlags cull_mode = VkCullModeFlags(templ.cull_face);
  // Emulated points reach the device as filled primitives, so the fill mode replaces the point
  // mode. Culling is turned off with it, because the winding of those generated primitives need
  // not be that of the application's polygon, and culling could then drop them.
  if (templ.fill_front == PIPE_POLYGON_MODE_POINT && workarounds.no_hw_gl_point) {
    polygon_mode = VK_POLYGON_MODE_FILL;
    cull_mode = VK_CULL_MODE_NONE;
  }
  hw.polygon_mode = polygon_mode;
  hw.depth_clip = templ.depth_clip_near;
  hw.depth_clamp = templ.depth_clamp;
  hw.pv_last = !templ.flatshade_first;
  hw.line_stipple_enable = templ.line_stipple_enable && !workarounds.no_linestipple;
  hw.clip_halfz = templ.clip_halfz;
  state->cull_mode = cull_mode;
  state->front_face = templ.front_ccw ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;

  const VkPhysicalDeviceLineRasterizationFeaturesEXT& lines = screen->info.line_rast_feats;
  // hw.line_mode records the mode that is wanted, whatever the device can do. dynamic_line_mode
  // takes it only where the device has the feature, and otherwise keeps its initial value. The
  // rectangular flag is tested first, so a smooth line that is not rectangular still becomes a
  // Bresenham line.
  if (!templ.line_rectangular) {
    hw.line_mode = ZARN_LINE_MODE_BRESENHAM;
    if (lines.bresenhamLines) state->dynamic_line_mode = VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT;
  } else if (templ.line_smooth && !workarounds.no_linesmooth) {
    hw.line_mode = ZARN_LINE_MODE_RECTANGULAR_SMOOTH;
    if (lines.smoothLines) state->dynamic_line_mode = VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT;
  } else {
    hw.line_mode = ZARN_LINE_MODE_RECTANGULAR;
    if (lines.rectangularLines) state->dynamic_line_mode = VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT;
  }
  // With stippling off both values are made neutral, whatever the template held: a factor of 1,
  // and a pattern with all 16 bits set, which leaves no gaps.
  if (!templ.line_stipple_enable) {
    state->line_stipple_factor = 1;
    state->base.line_stipple_pattern = 0xffff;
  }

  // Follows the polygon mode as changed by the point workaround, not templ.fill_front: an emulated
  // point polygon is FILL by now and so takes offset_tri.
  switch (polygon_mode) {
    case VK_POLYGON_MODE_FILL: state->offset_fill = templ.offset_tri; break;
    case VK_POLYGON_MODE_LINE: state->offset_fill = templ.offset_line; break;
    case VK_POLYGON_MODE_POINT: state->offset_fill = templ.offset_point; break;
    default: state->offset_fill = false; break;
  }
  // GL's units are twice the minimum resolvable difference that Vulkan's constant factor counts.
  state->offset_units = templ.offset_units * 2;
  state->offset_clamp = templ.offset_clamp;
  state->offset_scale = templ.offset_scale;
  state->line_width = device_line_width(screen, templ.line_width);
  return state;
}

// Stores each attachment twice: whole, as a pipeline takes it, and split into enables, equations
// and write masks, as dynamic state takes it. enable_mask and write_mask_word sum up two of these
// lists, so that bind_blend_state finds a change in them with one compare each.
std::unique_ptr<zarn_blend_state> zarn_create_blend(const pipe_blend_state& templ) {
  auto state = std::unique_ptr<zarn_blend_state>(new (std::nothrow) zarn_blend_state);
  auto vk = ref<zarn_blend_state_vk>::adopt(new (std::nothrow) zarn_blend_state_vk);
  // Both allocations are tested together; if just one failed, the owner of the other frees it on
  // return.
  if (!state || !vk) return nullptr;
  // Vertex-elements states draw from the same counter, so an id is not shared between the two
  // kinds either, until the counter wraps. Relaxed order is enough, because the number has to be
  // distinct but orders no other memory access.
  vk->id = next_state_id.fetch_add(1, std::memory_order_relaxed);
  vk->logicop_enable = templ.logicop_enable;
  vk->logicop_func = zarn_logic_op(templ.logicop_func);
  vk->alpha_to_coverage = templ.alpha_to_coverage;
  vk->alpha_to_one = templ.alpha_to_one;
  // max_rt is the highest index and not a count: a max_rt of 3 gives four attachments.
  vk->num_rts = unsigned(templ.max_rt) + 1;
  for (unsigned i = 0; i < vk->num_rts && i < PIPE_MAX_COLOR_BUFS; ++i) {
    // Without independent blending, entry 0 of the template holds for each attachment.
    const pipe_rt_blend_state& rt = templ.rt[templ.independent_blend_enable ? i : 0];
    VkPipelineColorBlendAttachmentState& att = vk->attachments[i];
    // With blending off, the factors and operations keep their initial values, so leftovers in the
    // template have no effect. The write mask applies either way and is therefore stored outside
    // this branch.
    if (rt.blend_enable) {
      att.blendEnable = VK_TRUE;
      att.srcColorBlendFactor = zarn_blend_factor(fix_src1_alpha(rt.rgb_src_factor, templ.alpha_to_one));
      att.dstColorBlendFactor = zarn_blend_factor(fix_src1_alpha(rt.rgb_dst_factor, templ.alpha_to_one));
      att.colorBlendOp = VkBlendOp(rt.rgb_func);
      att.srcAlphaBlendFactor = zarn_blend_factor(fix_src1_alpha(rt.alpha_src_factor, templ.alpha_to_one));
      att.dstAlphaBlendFactor = zarn_blend_factor(fix_src1_alpha(rt.alpha_dst_factor, templ.alpha_to_one));
      att.alphaBlendOp = VkBlendOp(rt.alpha_func);
      vk->enable_mask |= bit<uint8_t>(i);
    }
    att.colorWriteMask = rt.colormask;
    vk->enables[i] = att.blendEnable;
    vk->equations[i] = {att.srcColorBlendFactor, att.dstColorBlendFactor, att.colorBlendOp,
                        att.srcAlphaBlendFactor, att.dstAlphaBlendFactor, att.alphaBlendOp};
    vk->write_masks[i] = att.colorWriteMask;
    // Four bits for each attachment: full writes to attachment 1 add 0xf0. Eight attachments fill
    // the 32 bits.
    vk->write_mask_word |= uint32_t(rt.colormask & 0xf) << (4 * i);
  }
  // Looks at attachment 0, and at the template's factors before fix_src1_alpha has replaced them.
  // With alpha-to-one, a factor of SRC1_ALPHA thus still counts as dual source, though the
  // attachment itself says ONE.
  vk->dual_src_blend = attachment_reads_src1(templ.rt[0]);
  state->vk = std::move(vk);
  return state;
}

std::unique_ptr<zarn_depth_stencil_alpha_state> zarn_create_depth_stencil_alpha(
    const pipe_depth_stencil_alpha_state& templ) {
  auto state = std::unique_ptr<zarn_depth_stencil_alpha_state>(new (std::nothrow) zarn_depth_stencil_alpha_state);
  auto vk = ref<zarn_depth_stencil_alpha_vk>::adopt(new (std::nothrow) zarn_depth_stencil_alpha_vk);
  if (!state || !vk) return nullptr;
  state->base = templ;
  zarn_depth_stencil_alpha_vk::tests& hw = vk->hw;
  // Here and in the tests below, the values of a disabled test are not copied. They stay at their
  // initial values, whatever the template holds for them.
  if (templ.depth_enabled) {
    hw.depth_test = VK_TRUE;
    hw.depth_compare_op = VkCompareOp(templ.depth_func);
  }
  if (templ.depth_bounds_test) {
    hw.depth_bounds_test = VK_TRUE;
    hw.min_depth_bounds = float(templ.depth_bounds_min);
    hw.max_depth_bounds = float(templ.depth_bounds_max);
  }
  if (templ.stencil[0].enabled) {
    hw.stencil_test = VK_TRUE;
    hw.stencil_front = stencil_op_state(templ.stencil[0]);
  }
  // Vulkan has one enable for both faces but wants a state for each, so back faces without a state
  // of their own follow the front. With the stencil test off altogether, both are left at the
  // initial values.
  hw.stencil_back = templ.stencil[1].enabled ? stencil_op_state(templ.stencil[1]) : hw.stencil_front;
  // Copied even without a depth test, since Vulkan writes no depth while the test is disabled.
  hw.depth_write = templ.depth_writemask;
  state->vk = std::move(vk);
  return state;
}

// Works in three passes. The first gives each element an attribute, and each vertex buffer a
// binding; the second appends the further channels of split attributes; the last writes the lists
// in the form that the device takes, either the structs of dynamic vertex input or those of a
// pipeline. Returns null for more than PIPE_MAX_ATTRIBS elements or when memory runs out.
std::unique_ptr<zarn_vertex_elements_state> zarn_create_vertex_elements(zarn_screen* screen,
                                                                        std::span<const pipe_vertex_element> elements) {
  if (elements.size() > PIPE_MAX_ATTRIBS) return nullptr;
  auto state = std::unique_ptr<zarn_vertex_elements_state>(new (std::nothrow) zarn_vertex_elements_state);
  auto vk = ref<zarn_vertex_elements_vk>::adopt(new (std::nothrow) zarn_vertex_elements_vk);
  if (!state || !vk) return nullptr;
  vk->id = next_state_id.fetch_add(1, std::memory_order_relaxed);
  const bool dynamic_input = screen->info.have_EXT_vertex_input_dynamic_state;
  // Without the extension Vulkan can advance instance data just once per instance, so the largest
  // divisor is 1.
  const uint32_t max_divisor = screen->info.have_EXT_vertex_attribute_divisor
                                   ? screen->info.EXT_vertex_attribute_divisor_props.maxVertexAttribDivisor
                                   : 1;

  // Bindings in order of first use of each vertex buffer.
  int binding_of_buffer[PIPE_MAX_ATTRIBS];
  // -1 marks a buffer that no element has used yet. Elements on buffers 5, 2 and 5 get bindings 0,
  // 1 and 0, and binding_map becomes {5, 2}.
  std::fill(std::begin(binding_of_buffer), std::end(binding_of_buffer), -1);
  uint32_t strides[PIPE_MAX_ATTRIBS] = {};
  unsigned num_bindings = 0;
  struct attribute {
    uint32_t binding, offset;
    VkFormat format;
    pipe_format source;
  };
  attribute attribs[PIPE_MAX_ATTRIBS];
  unsigned num_attribs = 0;
  // What the second pass needs to know of a split attribute: the location of its first channel,
  // the number of its channels and the bytes in each.
  struct split {
    unsigned first, channels, channel_size;
  };
  split splits[PIPE_MAX_ATTRIBS];
  unsigned num_splits = 0;

  for (unsigned i = 0; i < elements.size(); ++i) {
    const pipe_vertex_element& elem = elements[i];
    const unsigned buffer = elem.vertex_buffer_index % PIPE_MAX_ATTRIBS;
    if (binding_of_buffer[buffer] < 0) {
      const unsigned b = num_bindings++;
      binding_of_buffer[buffer] = int(b);
      vk->binding_map[b] = uint8_t(buffer);
      state->bindings[b].binding = uint8_t(b);
      // The first element on a buffer decides the rate and the divisor for its binding, and later
      // elements on that buffer share them. A divisor of 0 means data that advances per vertex,
      // which is the rate left in place here.
      if (elem.instance_divisor) {
        state->bindings[b].input_rate = VK_VERTEX_INPUT_RATE_INSTANCE;
        state->divisor[b] = std::min(elem.instance_divisor, max_divisor);
      }
    }
    const unsigned binding = unsigned(binding_of_buffer[buffer]);
    pipe_format source = elem.src_format;
    VkFormat format = zarn_get_format(screen, source);
    // A format that the device cannot fetch is replaced by that of a single component. The
    // element's own location then reads the first channel, and the split recorded here lets the
    // second pass add the others. A format of one channel has nothing to add.
    if (!vertex_format_supported(screen, format)) {
      const pipe_format single = zarn_vertex_component_format(elem.src_format);
      source = single;
      format = zarn_get_format(screen, single);
      const unsigned channels = format_channel_count(elem.src_format);
      if (single != PIPE_FORMAT_NONE && channels > 1) {
        splits[num_splits++] = {num_attribs, channels, format_block_bytes(single)};
        state->has_decomposed_attrs = true;
        // Four-channel attributes go into one mask, and those of two or three channels, which have
        // no w in the buffer, into the other. bind_vertex_elements_state copies both into the
        // vertex key.
        if (channels == 4)
          state->decomposed_attrs |= bit(i);
        else
          state->decomposed_attrs_without_w |= bit(i);
        // The bytes that a mask needs to reach bit i. As i only grows, the last split element
        // decides: one at index 9 needs 2 bytes, even if another sits at index 3.
        state->decomposed_attrs_size = i < 8 ? 1 : i < 16 ? 2 : 4;
      }
    }
    attribs[num_attribs++] = {binding, elem.src_offset, format, source};
    // A binding has a single stride, so elements on the same buffer are expected to agree on it;
    // the last one's is kept.
    strides[binding] = elem.src_stride;
    // The smallest stride that still holds each element of the binding: an offset of 8 and a
    // 12-byte format need 20. The size is that of the source format, so a split attribute counts
    // with all its channels. zarn_check_vertex_strides reads the result.
    if (!dynamic_input)
      state->min_stride[binding] =
          std::max(state->min_stride[binding], uint32_t(elem.src_offset) + format_block_bytes(elem.src_format));
  }
  // A split attribute's further channels take the next free locations, each one channel further on.
  for (unsigned s = 0; s < num_splits; ++s)
    for (unsigned c = 1; c < splits[s].channels && num_attribs < PIPE_MAX_ATTRIBS; ++c) {
      // Appending after the first pass keeps the location of each element equal to its index. Take
      // three elements, where element 1 has three 4-byte channels at offset 12 and is split:
      // location 1 stays at offset 12, and locations 3 and 4 read offsets 16 and 20.
      // split_locations marks just the added ones, here 3 and 4.
      attribute extra = attribs[splits[s].first];
      extra.offset += c * splits[s].channel_size;
      vk->split_locations |= bit(num_attribs);
      attribs[num_attribs++] = extra;
    }

  vk->num_attribs = num_attribs;
  vk->num_bindings = num_bindings;
  for (unsigned i = 0; i < num_attribs; ++i) {
    // The pipe format that is really fetched, so for a split attribute that of one component.
    vk->formats[i] = attribs[i].source;
    if (dynamic_input)
      vk->dynattribs[i] = {.sType = VK_STRUCTURE_TYPE_VERTEX_INPUT_ATTRIBUTE_DESCRIPTION_2_EXT,
                           .location = i,
                           .binding = attribs[i].binding,
                           .format = attribs[i].format,
                           .offset = attribs[i].offset};
    else
      vk->attribs[i] = {i, attribs[i].binding, attribs[i].format, attribs[i].offset};
  }
  for (unsigned b = 0; b < num_bindings; ++b) {
    const VkVertexInputRate rate = state->bindings[b].input_rate;
    if (dynamic_input) {
      // Vulkan accepts a divisor other than 1 only on a binding that advances per instance, so
      // per-vertex bindings are given 1.
      vk->dynbindings[b] = {.sType = VK_STRUCTURE_TYPE_VERTEX_INPUT_BINDING_DESCRIPTION_2_EXT,
                            .binding = b,
                            .stride = strides[b],
                            .inputRate = rate,
                            .divisor = rate == VK_VERTEX_INPUT_RATE_INSTANCE ? state->divisor[b] : 1};
    } else {
      vk->bindings[b] = {b, strides[b], rate};
      // A binding that is not listed advances once per instance anyway, so a divisor of 1 needs no
      // entry.
      if (rate == VK_VERTEX_INPUT_RATE_INSTANCE && state->divisor[b] != 1)
        vk->divisors[vk->num_divisors++] = {b, state->divisor[b]};
    }
  }
  state->vk = std::move(vk);
  return state;
}

// Freed with their last reference.
template <class T>
void acquire_state(const T* state) {
  state->reference.acquire();
}
template <class T>
void release_state(const T* state) {
  // Only the call that drops the last reference gets past this line, so the object is destroyed
  // once.
  if (!state->reference.release()) return;
  const std::unique_ptr<const T> owned(state);
}

void ref_acquire(const zarn_blend_state_vk* state) { acquire_state(state); }
void ref_release(const zarn_blend_state_vk* state) { release_state(state); }
void ref_acquire(const zarn_depth_stencil_alpha_vk* state) { acquire_state(state); }
void ref_release(const zarn_depth_stencil_alpha_vk* state) { release_state(state); }
void ref_acquire(const zarn_vertex_elements_vk* state) { acquire_state(state); }
void ref_release(const zarn_vertex_elements_vk* state) { release_state(state); }

namespace {

// Handed to the cache as its way to make an object; create_vertex_state asks the cache and does
// not call this itself. A user buffer, too many elements and a failed allocation give null.
pipe_vertex_state* create_vertex_state_object(pipe_screen* pscreen, const pipe_vertex_buffer& buffer,
                                              std::span<const pipe_vertex_element> elements, pipe_resource* indexbuf,
                                              uint32_t full_velem_mask) {
  if (buffer.is_user_buffer || elements.size() > PIPE_MAX_ATTRIBS) return nullptr;
  zarn_screen* screen = zarn_screen_of(pscreen);
  std::unique_ptr<zarn_vertex_elements_state> velems = zarn_create_vertex_elements(screen, elements);
  // Split attributes need a vertex shader variant of their own, which the bound shader of a draw need not have.
  if (!velems || velems->has_decomposed_attrs) return nullptr;
  auto state = std::unique_ptr<zarn_vertex_state>(new (std::nothrow) zarn_vertex_state);
  if (!state) {
    log_level(log_severity::error, "VORL", "ZARN: failed to allocate zstate!");
    return nullptr;
  }
  vertex_state_init(*pscreen, buffer, elements, indexbuf, full_velem_mask, *state);
  state->velems = std::move(velems);
  // Ownership leaves as a plain pointer. destroy_vertex_state_object takes it back, and its
  // downcast holds because the object was made here as a zarn_vertex_state.
  return state.release();
}

void destroy_vertex_state_object(pipe_screen*, pipe_vertex_state* pstate) {
  const std::unique_ptr<zarn_vertex_state> state(static_cast<zarn_vertex_state*>(pstate));
}

ref<pipe_vertex_state> create_vertex_state(pipe_screen* pscreen, const pipe_vertex_buffer& buffer,
                                           std::span<const pipe_vertex_element> elements, pipe_resource* indexbuf,
                                           uint32_t full_velem_mask) {
  return zarn_screen_of(pscreen)->vertex_state_cache->get(*pscreen, buffer, elements, indexbuf, full_velem_mask);
}

void vertex_state_destroy(pipe_screen* pscreen, pipe_vertex_state* state) {
  zarn_screen_of(pscreen)->vertex_state_cache->forget(*pscreen, state);
}

}  // namespace

void zarn_init_vertex_states(zarn_screen* screen) {
  // Vertex states are offered just at the levels where a draw can set its vertex input in the
  // command buffer. The two entries and the capability are set after the cache exists, because the
  // entries go through its pointer. If its allocation fails, the capability is left as it was.
  if (!zarn_level_has_vertex_input(zarn_screen_dynamic_state_level(screen))) return;
  screen->vertex_state_cache.reset(new (std::nothrow)
                                       vertex_state_cache(create_vertex_state_object, destroy_vertex_state_object));
  if (!screen->vertex_state_cache) return;
  screen->create_vertex_state = create_vertex_state;
  screen->vertex_state_destroy = vertex_state_destroy;
  screen->caps.draw_vertex_state = true;
}

// Call it when no vertex state is created or destroyed any more, since both screen entries use the
// cache.
void zarn_fini_vertex_states(zarn_screen* screen) { screen->vertex_state_cache.reset(); }

namespace {

rasterizer_handle create_rasterizer_state(pipe_context* pipe, const pipe_rasterizer_state& templ) {
  // The handle carries ownership until delete_state takes it back, and a failed creation gives a
  // handle of null. The other create functions below work in the same way.
  return rasterizer_handle::of(zarn_create_rasterizer(zarn_screen_of(pipe->screen), templ).release());
}

// Compares the new state with the one before and marks what differs: dirty flags for values that
// are set again, shader keys for what the shaders must do, and pipeline.dirty for what the
// pipeline has baked in. Without a previous state most values count as changed. Binding null
// clears just the pointer and leaves the pipeline key alone, so the next bind starts like a first
// one.
void bind_rasterizer_state(pipe_context* pipe, rasterizer_handle handle) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  const zarn_rasterizer_state* previous = ctx->fixed.rasterizer;
  zarn_rasterizer_state* state = state_of<zarn_rasterizer_state>(handle);
  ctx->fixed.rasterizer = state;
  if (!state) return;
  zarn_gfx_pipeline_state& pipeline = ctx->gfx_pipeline_state;
  const bool eds3 = has_extended_dynamic_state3(screen);

  // A copy, because the key is overwritten below while the comparisons still need its old values.
  const zarn_pipeline_dynamic_state3 old_hw = pipeline.dyn_state3;
  // A device that fixes the provoking vertex per render pass cannot change it inside the open one.
  if (old_hw.pv_last != state->hw_state.pv_last && screen->info.have_EXT_provoking_vertex &&
      !screen->info.EXT_provoking_vertex_props.provokingVertexModePerPipeline)
    zarn_end_rendering(ctx);
  pipeline.dyn_state3 = state->hw_state;
  ctx->mark_dirty(zarn_dirty::rasterizer);
  // Without the dynamic stipple enable the pipeline bakes it, even where the rest of this state is dynamic.
  const bool baked_stipple = !screen->info.EXT_extended_dynamic_state3_feats.extendedDynamicState3LineStippleEnable &&
                             old_hw.line_stipple_enable != state->hw_state.line_stipple_enable;
  // Without extended dynamic state 3 the pipeline holds these values itself, and a bind dirties it
  // without comparing them.
  if (!eds3 || baked_stipple) pipeline.dirty = true;

  const bool halfz = state->base.clip_halfz;
  // With EXT_depth_clip_control the device can take either clip-space depth range itself, and the
  // choice is part of the pipeline. Otherwise the last vertex stage has to convert the depth, so
  // its shader key carries the flag; while no stage is known to be the last, the vertex key is
  // marked. The viewports are marked in both cases.
  if (!previous || previous->base.clip_halfz != halfz) {
    if (screen->info.have_EXT_depth_clip_control) {
      pipeline.dirty = true;
    } else {
      last_vertex_flags(ctx).clip_depth_zero_one = halfz;
      ctx->mark_dirty(
          zarn_key_dirty(ctx->shaders.last_vertex_stage ? ctx->shaders.last_vertex_stage->stage : ZARN_STAGE_VERTEX));
    }
    ctx->mark_dirty(zarn_dirty::viewports);
  }

  if (eds3) {
    const zarn_pipeline_dynamic_state3& hw = state->hw_state;
    if (!screen->driver_workarounds.no_linestipple) {
      // A disabled stipple has no use for its pattern, so an update still pending is dropped.
      // Nothing is lost by that: the next state that enables stippling after a disabled one marks
      // the pattern again.
      if (!state->base.line_stipple_enable)
        ctx->clear_dirty(zarn_dirty::ds3_line_stipple);
      else if (!previous || !previous->base.line_stipple_enable ||
               previous->line_stipple_factor != state->line_stipple_factor ||
               previous->base.line_stipple_pattern != state->base.line_stipple_pattern)
        ctx->mark_dirty(zarn_dirty::ds3_line_stipple);
      if (!previous || (screen->info.EXT_extended_dynamic_state3_feats.extendedDynamicState3LineStippleEnable &&
                        old_hw.line_stipple_enable != hw.line_stipple_enable))
        ctx->mark_dirty(zarn_dirty::ds3_line_stipple_enable);
    }
    if (!previous) {
      ctx->mark_dirty(zarn_dirty::ds3_rasterizer_all);
    } else {
      if (old_hw.depth_clip != hw.depth_clip) ctx->mark_dirty(zarn_dirty::ds3_depth_clip);
      if (old_hw.depth_clamp != hw.depth_clamp) ctx->mark_dirty(zarn_dirty::ds3_depth_clamp);
      if (old_hw.polygon_mode != hw.polygon_mode) ctx->mark_dirty(zarn_dirty::ds3_polygon_mode);
      if (old_hw.clip_halfz != hw.clip_halfz) ctx->mark_dirty(zarn_dirty::ds3_clip_halfz);
      if (old_hw.pv_last != hw.pv_last) ctx->mark_dirty(zarn_dirty::ds3_provoking_vertex);
      // The dynamic line mode is not part of hw_state, so it is compared with the previous object
      // instead of the old key.
      if (previous->dynamic_line_mode != state->dynamic_line_mode)
        ctx->mark_dirty(zarn_dirty::ds3_line_rasterization_mode);
    }
  }

  // Without a previous state the width counts as GL's default of 1.0, so a first state of that
  // width marks nothing here.
  const float old_width = previous ? previous->line_width : 1.0f;
  if (std::fabs(old_width - state->line_width) > line_width_epsilon) ctx->mark_dirty(zarn_dirty::line_width);

  // Emulated GL points draw as filled primitives from a generated geometry shader.
  zarn_gs_key& gs = ctx->shaders.shader_keys[ZARN_STAGE_GEOMETRY].key.gs;
  const bool points_to_quads =
      state->base.fill_front == PIPE_POLYGON_MODE_POINT && screen->driver_workarounds.no_hw_gl_point;
  if (!screen->optimal_keys && gs.points_to_quads != points_to_quads) {
    gs.points_to_quads = points_to_quads;
    ctx->mark_dirty(zarn_dirty::geometry_key);
  }

  // Compared with the pipeline key and not with the previous object, so that a state which differs
  // elsewhere, or a null bind in between, does not dirty the pipeline.
  if (pipeline.dyn_state1.front_face != state->front_face || pipeline.dyn_state1.cull_mode != state->cull_mode) {
    pipeline.dyn_state1.front_face = uint8_t(state->front_face);
    pipeline.dyn_state1.cull_mode = uint8_t(state->cull_mode);
    if (!has_extended_dynamic_state(screen)) pipeline.dirty = true;
  }

  // While a primitives-generated query holds rasterization on, a change of discard moves the colour writes instead.
  if (!ctx->primitives_generated_active && !zarn_primitives_generated_suspended(ctx))
    zarn_set_rasterizer_discard(ctx, false);
  else if (!previous || previous->base.rasterizer_discard != state->base.rasterizer_discard)
    zarn_update_rasterizer_discard(ctx);

  const bool sprites = state->base.point_quad_rasterization;
  // The previous state matters too: when sprites are turned off, the mask and the flip that it
  // left in the fragment key have to be cleared.
  if (sprites || (previous && previous->base.point_quad_rasterization)) {
    zarn_fs_key& fs = zarn_fragment_key(ctx);
    // For primitives other than points both values are forced off, so the sprite settings do not
    // ask for another fragment shader there.
    const bool points = pipeline.rast_prim == ZARN_PRIM_POINTS;
    const uint8_t coord_mask = sprites && points ? uint8_t(state->base.sprite_coord_enable) : 0;
    const bool flip = sprites && points && state->base.sprite_coord_mode == PIPE_SPRITE_COORD_LOWER_LEFT;
    if (fs.point_sprite_coord_mask != coord_mask || fs.flip_point_coord_y != flip) {
      fs.point_sprite_coord_mask = coord_mask;
      fs.flip_point_coord_y = flip;
      ctx->mark_dirty(zarn_dirty::fragment_key);
    }
  }

  if (!previous || previous->base.scissor != state->base.scissor) ctx->mark_dirty(zarn_dirty::scissors);
  // Before the first state half-pixel centres count as on, so a first state that has them marks
  // nothing here.
  if ((previous ? previous->base.half_pixel_center : true) != state->base.half_pixel_center)
    ctx->mark_dirty(zarn_dirty::viewports);

  // Forced per-sample interpolation changes how the fragment shader reads its inputs and is part
  // of the pipeline state as well, so both are marked.
  if (pipeline.force_persample_interp != state->base.force_persample_interp) {
    pipeline.force_persample_interp = state->base.force_persample_interp;
    zarn_fragment_key(ctx).per_sample_inputs = state->base.force_persample_interp;
    ctx->mark_dirty(zarn_dirty::fragment_key);
    pipeline.dirty = true;
  }

  // Reads ctx->fixed.rasterizer, so it has to come after the new state was stored there.
  if (!screen->optimal_keys) zarn_update_gs_rast_key(ctx);
}

blend_handle create_blend_state(pipe_context*, const pipe_blend_state& templ) {
  return blend_handle::of(zarn_create_blend(templ).release());
}

// Accepts null, which leaves no blend state and an id of 0. Rebinding the same object returns
// early, before the pipeline is dirtied.
void bind_blend_state(pipe_context* pipe, blend_handle handle) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  zarn_blend_state* state = state_of<zarn_blend_state>(handle);
  if (ctx->fixed.blend == state) return;
  const zarn_blend_state* previous = ctx->fixed.blend;
  const zarn_blend_state_vk* old_vk = previous ? previous->vk.get() : nullptr;
  const zarn_blend_state_vk* vk = state ? state->vk.get() : nullptr;
  ctx->fixed.blend = state;
  zarn_gfx_pipeline_state& pipeline = ctx->gfx_pipeline_state;
  pipeline.blend_state = vk;

  // Without full dynamic state 3, blend_id tells the pipeline's blend state apart, and a new one
  // means another pipeline. With it, the ds3 flags at the end of this function carry the changes
  // instead.
  if (!screen->have_full_ds3) {
    pipeline.blend_id = vk ? vk->id : 0;
    pipeline.dirty = true;
  }
  // Second-source factors count just while attachment 0 really blends; with blending off the
  // fragment shader keeps its usual outputs.
  const bool dual_source =
      screen->driconf.dual_color_blend_by_location && vk && vk->dual_src_blend && vk->attachments[0].blendEnable;
  zarn_fs_key& fs = zarn_fragment_key(ctx);
  if (fs.dual_source_blend != dual_source) {
    fs.dual_source_blend = dual_source;
    ctx->mark_dirty(zarn_dirty::fragment_key);
  }
  ctx->mark_dirty(zarn_dirty::blend);
  // Whether the first colour output is kept where there is no buffer for it.
  if ((old_vk && old_vk->alpha_to_coverage) != (vk && vk->alpha_to_coverage)) zarn_update_fs_fragcolor_key(ctx);

  if (screen->have_full_ds3 && vk) {
    // With no old state there is nothing to compare with, so each value is marked.
    const bool all = !old_vk;
    if (all || old_vk->alpha_to_coverage != vk->alpha_to_coverage) ctx->mark_dirty(zarn_dirty::ds3_alpha_to_coverage);
    if (screen->info.EXT_extended_dynamic_state3_feats.extendedDynamicState3AlphaToOneEnable &&
        (all || old_vk->alpha_to_one != vk->alpha_to_one))
      ctx->mark_dirty(zarn_dirty::ds3_alpha_to_one);
    if (all || old_vk->enable_mask != vk->enable_mask) ctx->mark_dirty(zarn_dirty::ds3_blend_enable);
    if (all || old_vk->write_mask_word != vk->write_mask_word) ctx->mark_dirty(zarn_dirty::ds3_blend_write_mask);
    // The counts are compared first, so that both equation lists are read over the same number of
    // attachments. Vulkan's struct has no comparison of its own, hence the one by fields.
    if (all || old_vk->num_rts != vk->num_rts ||
        !std::equal(vk->equations, vk->equations + vk->num_rts, old_vk->equations,
                    [](const VkColorBlendEquationEXT& a, const VkColorBlendEquationEXT& b) {
                      return a.srcColorBlendFactor == b.srcColorBlendFactor &&
                             a.dstColorBlendFactor == b.dstColorBlendFactor && a.colorBlendOp == b.colorBlendOp &&
                             a.srcAlphaBlendFactor == b.srcAlphaBlendFactor &&
                             a.dstAlphaBlendFactor == b.dstAlphaBlendFactor && a.alphaBlendOp == b.alphaBlendOp;
                    }))
      ctx->mark_dirty(zarn_dirty::ds3_blend_equation);
    if (all || old_vk->logicop_enable != vk->logicop_enable) ctx->mark_dirty(zarn_dirty::ds3_logic_op_enable);
    if (all || old_vk->logicop_func != vk->logicop_func) ctx->mark_dirty(zarn_dirty::ds3_logic_op);
  }
}

depth_stencil_alpha_handle create_depth_stencil_alpha_state(pipe_context*,
                                                            const pipe_depth_stencil_alpha_state& templ) {
  return depth_stencil_alpha_handle::of(zarn_create_depth_stencil_alpha(templ).release());
}

void bind_depth_stencil_alpha_state(pipe_context* pipe, depth_stencil_alpha_handle handle) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_depth_stencil_alpha_state* state = state_of<zarn_depth_stencil_alpha_state>(handle);
  ctx->fixed.depth_stencil_alpha = state;
  zarn_gfx_pipeline_state& pipeline = ctx->gfx_pipeline_state;
  // The address of the shared Vulkan part tells states apart. Null leaves the key as it was, so
  // binding the same state again after null marks nothing.
  if (state && pipeline.dyn_state1.depth_stencil_alpha_state != state->vk.get()) {
    pipeline.dyn_state1.depth_stencil_alpha_state = state->vk.get();
    ctx->mark_dirty(zarn_dirty::depth_stencil_alpha);
    if (!has_extended_dynamic_state(screen_of(ctx))) pipeline.dirty = true;
  }
}

vertex_elements_handle create_vertex_elements_state(pipe_context* pipe, std::span<const pipe_vertex_element> elements) {
  return vertex_elements_handle::of(zarn_create_vertex_elements(zarn_screen_of(pipe->screen), elements).release());
}

void bind_vertex_elements_state(pipe_context* pipe, vertex_elements_handle handle) {
  zarn_context* ctx = zarn_context_of(pipe);
  zarn_screen* screen = screen_of(ctx);
  zarn_vertex_elements_state* state = state_of<zarn_vertex_elements_state>(handle);
  ctx->vertex_input.elements = state;
  zarn_gfx_pipeline_state& pipeline = ctx->gfx_pipeline_state;
  // Without elements no vertex buffer is read, so an update of the buffers that is still pending
  // is dropped.
  if (!state) {
    pipeline.element_state = nullptr;
    ctx->clear_dirty(zarn_dirty::vertex_buffers);
    return;
  }
  // Has to be tested before element_state is overwritten below. The flag for the elements is
  // raised on devices without dynamic vertex input, and the one for the buffers when the new state
  // has a binding to fill.
  if (pipeline.element_state != state->vk.get()) {
    ctx->set_dirty(zarn_dirty::vertex_elements, !screen->info.have_EXT_vertex_input_dynamic_state);
    ctx->set_dirty(zarn_dirty::vertex_buffers, state->vk->num_bindings > 0);
  }
  pipeline.element_state = state->vk.get();
  if (screen->optimal_keys) return;

  zarn_shader_key& key = ctx->shaders.shader_keys[ZARN_STAGE_VERTEX];
  zarn_vs_key& vs = key.key.vs;
  const uint32_t width = state->decomposed_attrs_size;
  bool changed = vs.split_mask_width != width;
  // Writes both masks in the word size of the view it is given, u8, u16 or u32, and notes whether
  // either differs. The casts lose no bits, because the width was chosen to reach the highest
  // split element.
  const auto store = [&](auto& masks) {
    using word = std::remove_reference_t<decltype(masks.split_attribs)>;
    if (masks.split_attribs != word(state->decomposed_attrs) ||
        masks.split_attribs_first_full != word(state->decomposed_attrs_without_w)) {
      masks.split_attribs = word(state->decomposed_attrs);
      masks.split_attribs_first_full = word(state->decomposed_attrs_without_w);
      changed = true;
    }
  };
  if (width == 1) store(vs.u8);
  if (width == 2) store(vs.u16);
  if (width == 4) store(vs.u32);
  if (changed) {
    vs.split_mask_width = width;
    // The key ends right after its two masks, so its size follows their width: masks of 2 bytes
    // add 4 to the fixed part, and a width of 0 adds nothing.
    key.size = uint32_t(offsetof(zarn_vs_key, u8)) + 2 * width;
    ctx->mark_dirty(zarn_dirty::vertex_key);
  }
}

}  // namespace

// Takes the discard flag from the bound rasterizer state, unless disable overrides it; without a
// bound state discard is off. Returns true only if the value changed. The pipeline is dirtied just
// where extended dynamic state 2 is missing.
bool zarn_set_rasterizer_discard(zarn_context* ctx, bool disable) {
  zarn_gfx_pipeline_state& pipeline = ctx->gfx_pipeline_state;
  const bool discard = !disable && ctx->fixed.rasterizer && ctx->fixed.rasterizer->base.rasterizer_discard;
  if (pipeline.dyn_state2.rasterizer_discard == discard) return false;
  pipeline.dyn_state2.rasterizer_discard = discard;
  if (!screen_of(ctx)->info.have_EXT_extended_dynamic_state2) pipeline.dirty = true;
  ctx->mark_dirty(zarn_dirty::rasterizer);  // the rasterizer-discard dynamic state is set again
  return true;
}

void zarn_update_gs_rast_key(zarn_context* ctx) {
  zarn_gs_key& gs = ctx->shaders.shader_keys[ZARN_STAGE_GEOMETRY].key.gs;
  const bool rectangular = ctx->fixed.rasterizer && ctx->fixed.rasterizer->base.line_rectangular;
  // Written only on a change, so that a bind with the same kind of lines does not mark the
  // geometry key. Without a rasterizer state lines count as not rectangular.
  if (gs.rectangular_lines != rectangular) {
    gs.rectangular_lines = rectangular;
    ctx->mark_dirty(zarn_dirty::geometry_key);
  }
}

// Tells whether the stride of each enabled buffer holds its elements. The limits in min_stride are
// recorded just for devices without dynamic vertex input. With no elements bound there is nothing
// to check, and the answer is true.
bool zarn_check_vertex_strides(zarn_context* ctx) {
  const zarn_vertex_elements_state* state = ctx->vertex_input.elements;
  if (!state) return true;
  const uint32_t enabled = ctx->vertex_input.enabled_mask;
  const zarn_vertex_elements_vk& vk = *state->vk;
  for (unsigned b = 0; b < vk.num_bindings; ++b) {
    // The enabled mask is numbered by vertex buffer and the loop by binding, so binding_map
    // translates between them.
    if (!(enabled & bit(vk.binding_map[b]))) continue;
    const uint32_t stride = vk.bindings[b].stride;
    // A stride of 0 passes, since each vertex then reads the same data. With a minimum of 20, a
    // stride of 16 fails and one of 20 passes.
    if (stride && stride < state->min_stride[b]) return false;
  }
  return true;
}

void zarn_init_state_functions(zarn_context* ctx) {
  // Create, bind and delete of a kind belong together: the type given to delete_state has to be
  // the one that create put into the handle.
  ctx->create_blend_state = create_blend_state;
  ctx->bind_blend_state = bind_blend_state;
  ctx->delete_blend_state = delete_state<zarn_blend_state>;
  ctx->create_rasterizer_state = create_rasterizer_state;
  ctx->bind_rasterizer_state = bind_rasterizer_state;
  ctx->delete_rasterizer_state = delete_state<zarn_rasterizer_state>;
  ctx->create_depth_stencil_alpha_state = create_depth_stencil_alpha_state;
  ctx->bind_depth_stencil_alpha_state = bind_depth_stencil_alpha_state;
  ctx->delete_depth_stencil_alpha_state = delete_state<zarn_depth_stencil_alpha_state>;
  ctx->create_vertex_elements_state = create_vertex_elements_state;
  ctx->bind_vertex_elements_state = bind_vertex_elements_state;
  ctx->delete_vertex_elements_state = delete_state<zarn_vertex_elements_state>;
}

}  // namespace brelind
