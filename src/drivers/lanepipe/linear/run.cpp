#include "drivers/lanepipe/linear/run.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>

#include "compiler/nir/core/shader.h"
#include "drivers/lanepipe/codegen/linear_span.h"
#include "drivers/lanepipe/codegen/variant.h"
#include "drivers/lanepipe/debug.h"
#include "drivers/lanepipe/linear/interpolator.h"
#include "drivers/lanepipe/linear/sampler.h"
#include "drivers/lanepipe/raster/commands.h"
#include "pipe/auxiliary/blit/cpu_clear.h"
#include "pipe/brelvm/shader/aos.h"
#include "util/memory/streaming_copy.h"

namespace brelind {
namespace {

constexpr uint32_t opaque_red = 0xffff0000, rejected_color = 0x808000ff;

// What shades one stretch of a rectangle's columns, at most LP_LINEAR_MAX_WIDTH of them.
struct linear_stretch {
  lp_linear_span_context context;
  std::array<lp_linear_interp, LP_LINEAR_MAX_INPUTS> interpolators;
  std::array<lp_linear_sampler, LP_LINEAR_MAX_TEXTURES> samplers;
  unsigned width;
};

void fill(uint8_t* color, unsigned stride, unsigned x, unsigned y, unsigned width, unsigned height, uint32_t value) {
  util_rect_fill(color + size_t{y} * stride + size_t{x} * sizeof value, stride, width, height, &value, sizeof value);
}

// Runs the span function once on stand-ins, to learn which inputs it fetches.
uint16_t fetched_inputs(jit_entry<lp_linear_span_function> span, unsigned input_count) {
  struct counting_input : lp_linear_elem {
    alignas(LP_LINEAR_ROW_ALIGNMENT) uint8_t used[LP_LINEAR_MAX_WIDTH * LP_LINEAR_PIXEL_BYTES] = {};
  };
  struct idle_texture : lp_linear_elem {
    alignas(LP_LINEAR_ROW_ALIGNMENT) uint8_t row[LP_LINEAR_MAX_WIDTH * LP_LINEAR_PIXEL_BYTES] = {};
  };
  std::array<counting_input, LP_LINEAR_MAX_INPUTS> inputs;
  std::array<idle_texture, LP_LINEAR_MAX_TEXTURES> textures;
  alignas(LP_LINEAR_ROW_ALIGNMENT) uint8_t scratch[LP_LINEAR_GROUP * LP_LINEAR_PIXEL_BYTES] = {};
  lp_linear_span_context context = {.color0 = scratch};
  const uint8_t no_constants[LP_LINEAR_MAX_CONSTANTS] = {};
  context.constants = no_constants;
  for (unsigned i = 0; i < LP_LINEAR_MAX_TEXTURES; ++i) {
    textures[i].fetch = [](lp_linear_elem* self) -> const uint8_t* { return static_cast<idle_texture*>(self)->row; };
    context.tex[i] = &textures[i];
  }
  for (unsigned i = 0; i < std::min(input_count, LP_LINEAR_MAX_INPUTS); ++i) {
    inputs[i].fetch = [](lp_linear_elem* self) -> const uint8_t* {
      counting_input& input = *static_cast<counting_input*>(self);
      input.used[0] = 1;
      return input.used;
    };
    context.inputs[i] = &inputs[i];
  }
  span(&context, 0, 0, 0);
  uint16_t mask = 0;
  for (unsigned i = 0; i < LP_LINEAR_MAX_INPUTS; ++i) mask |= uint16_t(inputs[i].used[0] << i);
  return mask;
}

}  // namespace

void lp_linear_report_refusal(const lp_fs_shader_state& shader) {
  if (lp_debug(LP_DEBUG_LINEAR)) lp_variant_debug_print(shader);
}

bool lp_fs_is_linear_capable(const shader_info& shader, const lp_fs_state_key& key) {
  const bool one_buffer = std::ranges::count(key.cbuf_format, PIPE_FORMAT_NONE) == PIPE_MAX_COLOR_BUFS - 1;
  return lp_linear_is_byte_format(key.cbuf_format[0]) && one_buffer && !key.depth_enabled && !key.stencil[0].enabled &&
         !shader.fs.uses_discard && !key.logicop_enable && !key.alpha_to_coverage && !key.alpha_to_one &&
         !key.occlusion_count && !key.invocation_count && key.samples == 1 && !key.multisample;
}

bool lp_linear_refuses(const lp_fs_variant_key& key, const lp_fs_shader_state& shader) {
  // It does more than sample and multiply.
  if (shader.linear.kind != lp_shader_kind::linear) return true;
  // It reads the position or the facing.
  for (const lp_shader_input& input : shader.inputs)
    if (input.interp == lp_interp::position || input.interp == lp_interp::facing) return true;
  // In bytes a product or a filtered sample may differ from the general code's by a unit, and so pass the alpha test
  // where it fails, or fail where it passes.
  if (key.state.alpha_enabled && shader.linear.multiplies) return true;
  // It samples in a way that the linear path does not.
  const std::vector<static_sampler_unit>& units = key.resources.units;
  return std::ranges::any_of(shader.linear.textures, [&](const lp_linear_texture_op& op) {
    return shader.inputs[op.input].interp != lp_interp::perspective || op.sampler_unit >= units.size() ||
           !lp_linear_sampler_ok(units[op.sampler_unit]);
  });
}

void lp_linear_qualify(lp_fs_variant& variant, const lp_fs_shader_state& shader) {
  lp_linear_plan& plan = variant.linear_plan;
  // Too many constants or inputs for the span context.
  if (shader.linear.max_constant >= int(LP_LINEAR_MAX_CONSTANTS) || shader.inputs.size() > LP_LINEAR_MAX_INPUTS)
    return lp_linear_report_refusal(shader);
  if (variant.linear) return;  // the filler
  if (lp_linear_refuses(variant.key, shader)) return lp_linear_report_refusal(shader);
  plan.span = jit_entry<lp_linear_span_function>(variant.code.function(LP_LINEAR_SPAN_ENTRY));
  if (!plan.span) return lp_linear_report_refusal(shader);

  plan.textures = shader.linear.textures;
  std::ranges::copy(shader.inputs, plan.inputs.begin());
  plan.constant_count = unsigned(shader.linear.max_constant + 1);
  plan.input_mask = fetched_inputs(plan.span, unsigned(shader.inputs.size()));
  plan.value_mask = plan.input_mask & shader.linear.inputs_read_as_values;
  // Else the span function reads the colour buffer: to blend, to test alpha, or to keep what the mask leaves out.
  plan.replaces = variant.opaque && variant.key.state.rt[0].colormask == PIPE_MASK_RGBA;
  variant.linear = lp_fs_linear_run;
}

bool lp_fs_linear_run(const lp_fragment_state& state, unsigned x, unsigned y, unsigned width, unsigned height,
                      const lp_vec4* a0, const lp_vec4* dadx, const lp_vec4* dady, uint8_t* color, unsigned stride,
                      bool streams) {
  const lp_fs_variant& variant = *state.variant;
  const lp_linear_plan& plan = variant.linear_plan;
  const pipe_format format = variant.key.state.cbuf_format[0];
  const std::array<uint8_t, 4> swizzles = lp_linear_channel_order(format);
  // A rectangle across tiles is declined quietly, for its tiles are then tried one by one.
  const auto declined = [&] {
    if (!lp_debug(LP_DEBUG_LINEAR) || width > LP_LINEAR_MAX_WIDTH) return false;
    fill(color, stride, x, y, width, height, rejected_color);
    return true;
  };
  if (dadx[LP_LINEAR_POSITION_ATTRIBUTE][LP_LINEAR_W_CHANNEL] != 0 ||
      dady[LP_LINEAR_POSITION_ATTRIBUTE][LP_LINEAR_W_CHANNEL] != 0)
    return declined();

  // Only the words that the shader reads count.
  uint8_t constants[LP_LINEAR_MAX_CONSTANTS] = {};
  if (!state.constants.empty()) {
    const brelvm_jit_buffer& buffer = state.constants[0];
    const float* values = static_cast<const float*>(buffer.data);
    for (unsigned i = 0; i < std::min(plan.constant_count, buffer.num_elements); ++i) {
      if (!(values[i] >= 0 && values[i] <= 1)) return declined();
      constants[i] = uint8_t(values[i] * 255);
    }
  }

  lp_linear_span_context context = {.constants = constants};
  for (unsigned c = 0; c < 4; ++c)
    context.blend_color |= uint32_t{brelvm_float_to_unorm8(state.context.blend_color[c])} << 8 * swizzles[c];
  context.alpha_ref_value = brelvm_float_to_unorm8(state.context.alpha_ref_value);
  const float oow = 1 / a0[LP_LINEAR_POSITION_ATTRIBUTE][LP_LINEAR_W_CHANNEL];

  // The interpolators and samplers of each stretch are set up where those of a tile's rectangle would be, so that a
  // rectangle shaded across tiles gets the pixels that it gets tile by tile.
  const auto set_up = [&](linear_stretch& stretch, unsigned column, unsigned stretch_width) {
    stretch.context = context;
    stretch.width = stretch_width;
    for (unsigned i : set_bits(unsigned(plan.input_mask))) {
      const lp_shader_input& input = plan.inputs[i];
      const bool perspective = input.resolved(variant.key.state.flatshade) == lp_interp::perspective;
      const unsigned attribute = i + LP_LINEAR_FIRST_INPUT_ATTRIBUTE;
      if (!stretch.interpolators[i].setup(column, y, stretch_width, height, input.usage_mask, oow, perspective,
                                          a0[attribute], dadx[attribute], dady[attribute], swizzles,
                                          plan.value_mask & bit(i)))
        return false;
      stretch.context.inputs[i] = &stretch.interpolators[i];
    }
    for (unsigned j = 0; j < plan.textures.size(); ++j) {
      const lp_linear_texture_op& op = plan.textures[j];
      if (op.texture_unit >= state.textures.size() ||
          !stretch.samplers[j].setup(op, variant.key.resources.units[op.sampler_unit], state.textures[op.texture_unit],
                                     column, y, stretch_width, height, a0, dadx, dady, lp_linear_is_red_first(format),
                                     variant.key.state.alpha_enabled))
        return false;
      stretch.context.tex[j] = &stretch.samplers[j];
    }
    return true;
  };
  const unsigned stretch_count = div_round_up(width, LP_LINEAR_MAX_WIDTH);
  linear_stretch one;
  std::unique_ptr<linear_stretch[]> many;
  if (stretch_count > 1) many = std::make_unique_for_overwrite<linear_stretch[]>(stretch_count);
  const std::span<linear_stretch> stretches(many ? many.get() : &one, stretch_count);
  for (unsigned k = 0; k < stretch_count; ++k)
    if (!set_up(stretches[k], x + k * LP_LINEAR_MAX_WIDTH,
                std::min(width - k * LP_LINEAR_MAX_WIDTH, LP_LINEAR_MAX_WIDTH)))
      return declined();

  // Row by row across the stretches, so that the rectangle's memory is read and written in long runs.
  uint8_t* row = color + size_t{y} * stride + size_t{x} * LP_LINEAR_PIXEL_BYTES;
  constexpr size_t stretch_bytes = size_t{LP_LINEAR_MAX_WIDTH} * LP_LINEAR_PIXEL_BYTES;
  if (!streams || !plan.replaces) {
    for (unsigned r = 0; r < height; ++r, row += stride)
      for (unsigned k = 0; k < stretch_count; ++k) {
        stretches[k].context.color0 = row + k * stretch_bytes;
        plan.span(&stretches[k].context, 0, 0, int32_t(stretches[k].width));
      }
    return true;
  }
  // Each stretch is shaded where it stays in the nearest cache, then stored past the caches.
  alignas(PIPE_CACHE_LINE_SIZE) uint8_t shaded[stretch_bytes];
  for (linear_stretch& stretch : stretches) stretch.context.color0 = shaded;
  for (unsigned r = 0; r < height; ++r, row += stride)
    for (unsigned k = 0; k < stretch_count; ++k) {
      plan.span(&stretches[k].context, 0, 0, int32_t(stretches[k].width));
      memcpy_streaming_store(row + k * stretch_bytes, shaded, stretches[k].width * LP_LINEAR_PIXEL_BYTES);
    }
  return true;
}

bool lp_linear_red_fill(const lp_fragment_state&, unsigned x, unsigned y, unsigned width, unsigned height,
                        const lp_vec4*, const lp_vec4*, const lp_vec4*, uint8_t* color, unsigned stride, bool) {
  fill(color, stride, x, y, width, height, opaque_red);
  return true;
}

}  // namespace brelind
