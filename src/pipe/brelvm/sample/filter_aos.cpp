// Texels of four bytes are filtered as two vectors of 16-bit lanes, one of their even bytes and one of their odd
// bytes. Each texel stays in its own 32 bits throughout, so nothing is shuffled, and floats are made only once.
#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/convert.h"
#include "pipe/brelvm/arith/normalized.h"
#include "pipe/brelvm/arith/rounding.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/format/decoder.h"
#include "pipe/brelvm/format/gather.h"
#include "pipe/brelvm/sample/filter.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

constexpr unsigned byte_bits = 8;

// Bytes stay in memory order until the end where the format allows.
bool is_read_raw(const format_description& format) { return format_is_rgba8_variant(format); }

filtered_color read_texel(const sample_context& context, const texel_layout& layout, const texel_coords& at) {
  const brelvm_texel_address address = layout.address(at);
  const static_texture_key& key = context.texture_key;
  const jit_value bytes = key.layout_from_record ? brelvm_decode_rgba8(context.texture.get(&brelvm_jit_texture::format),
                                                                       key.format, address)
                          : is_read_raw(layout.format()) ? brelvm_gather(jit_u32, address.base, address.offsets)
                                                         : brelvm_fetch_rgba8(layout.format(), address);
  const jit_value pairs = bytes.as(bytes.type().to_narrow());
  return {pairs & UINT8_MAX, pairs >> byte_bits};
}

// `steps` of the way from the first colour to the second, in 256ths.
filtered_color lerp(const jit_value& steps, const filtered_color& first, const filtered_color& second) {
  const jit_value doubled = brelvm_swizzle_repeat(steps.as(first[0].type()), {0, 0});
  return {brelvm_lerp_wide(doubled, first[0], second[0]), brelvm_lerp_wide(doubled, first[1], second[1])};
}

jit_value in_steps(const sample_context& context, const jit_value& weight) {
  return weight.broadcast(context.request.length) * (1 << byte_bits);
}

// The texels of a level are weighed by a coordinate in 8.8 fixed point, to the nearest 256th.
filtered_color blend_texels(const sample_context& context, const jit_value& weight, const filtered_color& first,
                            const filtered_color& second) {
  return lerp(brelvm_vec_iround(in_steps(context, weight)), first, second);
}

// Two levels by their fraction truncated to 256ths, so that below 1/256 the second level is left out.
filtered_color blend_levels(const sample_context& context, const jit_value& weight, const filtered_color& first,
                            const filtered_color& second) {
  return lerp(brelvm_vec_itrunc(in_steps(context, weight)), first, second);
}

filtered_color sample(const sample_context& context, const texel_layout& layout, const footprint& print) {
  std::vector<filtered_color> texels;
  for (const texel_coords& at : print.texels) texels.push_back(read_texel(context, layout, at));
  return reduce_footprint(std::move(texels), print.weights,
                          [&](const auto&... operands) { return blend_texels(context, operands...); });
}

jit_vec4 finish(const sample_context& context, const filtered_color& color) {
  const jit_vec4 channels = jit_vec4_of([&](unsigned byte) {
    const jit_value pair = color[byte % 2].as(color[0].type().to_wide());
    return brelvm_unorm_to_float(brelvm_vec_bit_field(pair, byte / 2 * 16, 16), byte_bits);
  });
  // Naming the constant components again lets the filtering of them fall away.
  swizzle4 swizzle = context.format().swizzle;
  if (!is_read_raw(context.format()))
    for (uint8_t c = 0; c < 4; ++c)
      if (swizzle[c] <= FORMAT_SWIZZLE_W) swizzle[c] = c;
  return brelvm_swizzle_soa(channels, swizzle);
}

}  // namespace

const texel_filter brelvm_aos_filter = {sample, blend_levels, finish};

bool brelvm_byte_filter_fits(const static_sampler_key& key, const static_texture_key& texture) {
  const pipe_tex_wrap wraps[] = {key.wrap_s, key.wrap_t, key.wrap_r};
  for (unsigned axis = 0; axis < target_dimensions(texture.target); ++axis)
    if (wraps[axis] != PIPE_TEX_WRAP_REPEAT && wraps[axis] != PIPE_TEX_WRAP_CLAMP_TO_EDGE) return false;
  const bool any_linear = key.min_img_filter == PIPE_TEX_FILTER_LINEAR || key.mag_img_filter == PIPE_TEX_FILTER_LINEAR;
  return format_fits_8unorm(pixel_format_description(texture.format)) && !key.compare_mode && !key.aniso &&
         key.reduction_mode == PIPE_TEX_REDUCTION_WEIGHTED_AVERAGE && !(key.seamless_cube_map && any_linear) &&
         !texture.tiled;
}

bool brelvm_can_filter_aos(const sample_context& context) {
  const static_texture_key& key = context.texture_key;
  // Texels that the decoder gives as bytes, or in their own code.
  return brelvm_byte_filter_fits(context.sampler_key, key) && (!key.decode_from_record || key.layout_from_record) &&
         !context.is_gather() && !(context.state.perf_flags & BRELVM_PERF_NO_AOS_SAMPLING);
}

}  // namespace brelind
