/*
 * Generates the code that merges shaded colours into a colour buffer, and the masks for alpha
 * testing and alpha to coverage. fs_blend_and_store works out whether the result depends on what
 * is stored. If not, it packs the source and reads the buffer only for groups with lanes left out.
 * Otherwise it loads the old words for lp_blend_words, which blends unpacked floats, packs them,
 * and applies the logic operation and a plain format's write mask to the packed bits. Lanes are
 * merged last, so one that is left out gets its old words back.
 */
#include "drivers/lanepipe/codegen/blend.h"

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/compare.h"
#include "pipe/brelvm/arith/convert.h"
#include "pipe/brelvm/core/flow.h"
#include "pipe/brelvm/format/channels.h"
#include "util/format/queries.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr unsigned alpha = 3, word_bits = 32;

struct blender {
  lp_blend_inputs inputs;
  jit_vec4 destination;
  bool is_signed_normalised;  // whose factors, unlike its values, may leave [-1, 1] by their complements

  jit_value factor(pipe_blendfactor code, unsigned c) const {
    // A complement is taken from its plain factor, so each pair shares one case. Zero is the
    // complement of one: with the bit cleared it reaches the default below and gives 1 - 1 = 0.
    if (code & PIPE_BLENDFACTOR_INVERT_BIT)
      return 1.0 - factor(pipe_blendfactor(code ^ PIPE_BLENDFACTOR_INVERT_BIT), c);
    const jit_value one = destination[c].like(1.0);
    switch (code) {
      case PIPE_BLENDFACTOR_SRC_COLOR: return inputs.source[c];
      case PIPE_BLENDFACTOR_SRC_ALPHA: return inputs.source[alpha];
      case PIPE_BLENDFACTOR_DST_COLOR: return destination[c];
      case PIPE_BLENDFACTOR_DST_ALPHA: return destination[alpha];
      case PIPE_BLENDFACTOR_CONST_COLOR: return inputs.constant[c];
      case PIPE_BLENDFACTOR_CONST_ALPHA: return inputs.constant[alpha];
      case PIPE_BLENDFACTOR_SRC1_COLOR: return inputs.second_source[c];
      case PIPE_BLENDFACTOR_SRC1_ALPHA: return inputs.second_source[alpha];
      case PIPE_BLENDFACTOR_SRC_ALPHA_SATURATE:
        // Source alpha 0.75 over destination alpha 0.5 gives the colours min(0.75, 1 - 0.5) = 0.5.
        return c == alpha ? one : brelvm_vec_min(inputs.source[alpha], one - destination[alpha]);
      default: return one;
    }
  }

  // A fixed-point buffer clamps its factors as it does its values (OpenGL 4.6, section 17.3.6.1).
  jit_value clamped_factor(pipe_blendfactor code, unsigned c) const {
    const jit_value value = factor(code, c);
    // A signed source alpha of -1 has the complement 1 - -1 = 2, which is brought down to 1 here.
    // Unsigned normalised inputs lie in [0, 1] and so do their complements, and float formats are
    // not clamped.
    return is_signed_normalised ? brelvm_vec_min(brelvm_vec_max(value, -1.0), 1.0) : value;
  }

  jit_value blend(const pipe_rt_blend_state& rt, unsigned c) const {
    const jit_value source = inputs.source[c] * clamped_factor(c == alpha ? rt.alpha_src_factor : rt.rgb_src_factor, c);
    const jit_value weight = clamped_factor(c == alpha ? rt.alpha_dst_factor : rt.rgb_dst_factor, c);
    switch (c == alpha ? rt.alpha_func : rt.rgb_func) {
      case PIPE_BLEND_SUBTRACT: return source - destination[c] * weight;
      case PIPE_BLEND_REVERSE_SUBTRACT: return destination[c] * weight - source;
      case PIPE_BLEND_MIN: return brelvm_vec_min(source, destination[c] * weight);
      case PIPE_BLEND_MAX: return brelvm_vec_max(source, destination[c] * weight);
      default: return brelvm_vec_mad(destination[c], weight, source);
    }
  }
};

// What enters the blend of a fixed-point buffer is first brought into its range.
jit_vec4 clamp_for(const format_description& format, const jit_vec4& color) {
  // The first real channel decides for all four components. Formats that are not normalised pass
  // through unchanged.
  const format_channel& channel = format.first_real();
  if (!channel.normalized) return color;
  const double lowest = channel.type == FORMAT_TYPE_SIGNED ? -1 : 0;
  return jit_vec4_of([&](unsigned c) { return brelvm_vec_min(brelvm_vec_max(color[c], lowest), 1.0); });
}

// Each set bit of the table adds one combination of input bits, where row = 2 * source +
// destination. Table 6 (binary 0110) has rows 1 and 2, giving (~s & d) | (s & ~d), an exclusive
// or. Table 0 has no rows and leaves zero.
jit_value lp_gen_logicop(pipe_logicop truth_table, const jit_value& source, const jit_value& destination) {
  jit_value result = source.like(0);
  for (unsigned row : set_bits(unsigned(truth_table)))
    result |= (row & 2 ? source : ~source) & (row & 1 ? destination : ~destination);
  return result;
}

// The bits of one word of a plain format that the colour mask protects.
uint32_t protected_bits(const format_description& format, unsigned colormask, unsigned word) {
  uint32_t bits = 0;
  for (unsigned i = 0; i < format.channel_count; ++i) {
    const format_channel& channel = format.channel[i];
    const int component = format.component_of_channel(i);
    // A channel that maps to no component is not protected. The others count wholly towards the
    // word in which they start: 8 bits at shift 56 protect bits 24 to 31 of word 1.
    if (component >= 0 && !(colormask & bit(component)) && channel.shift / word_bits == word)
      bits |= bit_range(channel.shift % word_bits, channel.size);
  }
  return bits;
}

}  // namespace

std::vector<jit_value> lp_blend_words(const lp_fs_state_key& key, unsigned index, const format_description& format,
                                      const lp_blend_inputs& inputs, jit_list<jit_value> old) {
  const pipe_rt_blend_state& rt = key.rt[index];
  const bool is_plain = format.layout == FORMAT_LAYOUT_PLAIN;
  // Logic operations combine stored bits, so other formats ignore them. fs_blend_and_store makes
  // the same test to decide whether it may skip this function; if the two differed, an operation
  // could be lost.
  const bool takes_logicop =
      key.logicop_enable && is_plain && !format_is_float(format.format) && !format_is_srgb(format.format);
  jit_vec4 color = inputs.source;
  if (rt.blend_enable) {
    const blender mixer = {
        {clamp_for(format, inputs.source), clamp_for(format, inputs.second_source), clamp_for(format, inputs.constant)},
        brelvm_unpack_rgba_soa(format, old),
        format.first_real().normalized && format.first_real().type == FORMAT_TYPE_SIGNED};
    color = jit_vec4_of([&](unsigned c) { return mixer.blend(rt, c); });
  }
  // Without a plain layout a component has no bit range of its own to protect in the words, so the
  // old components are put back before packing.
  if (!is_plain && rt.colormask != format_color_mask(format)) {
    const jit_vec4 unpacked = brelvm_unpack_rgba_soa(format, old);
    for (unsigned c : set_bits(PIPE_MASK_RGBA & ~unsigned(rt.colormask))) color[c] = unpacked[c];
  }

  std::vector<jit_value> words = brelvm_pack_rgba_soa(format, color);
  for (unsigned i = 0; i < words.size(); ++i) {
    // The mask has to come after the logic operation, since protected bits must end up as they
    // were whatever the operation made of them.
    if (takes_logicop) words[i] = lp_gen_logicop(key.logicop_func, words[i], old[i]);
    if (const uint32_t kept = is_plain ? protected_bits(format, rt.colormask, i) : 0)
      words[i] = brelvm_vec_select_bitwise(old[i].like(kept), old[i], words[i]);
  }
  return words;
}

void fs_blend_and_store(const lp_fs_state_key& key, unsigned index, const lp_stored_pixels& buffer,
                        const lp_blend_inputs& inputs, const jit_value& lanes) {
  const format_description& format = buffer.format();
  const pipe_rt_blend_state& rt = key.rt[index];
  const bool is_plain = format.layout == FORMAT_LAYOUT_PLAIN;
  const bool takes_logicop =
      key.logicop_enable && is_plain && !format_is_float(format.format) && !format_is_srgb(format.format);
  // A partial word counts as a whole one: 16 bits give one word.
  const unsigned word_count = div_round_up(format.block_bits, word_bits);
  bool keeps_bits = false;
  for (unsigned i = 0; i < word_count; ++i) keeps_bits |= is_plain && protected_bits(format, rt.colormask, i) != 0;
  const bool keeps_channels = !is_plain && rt.colormask != format_color_mask(format);

  // Where nothing but the lanes that are left out needs what is stored, a group whose lanes are all written is
  // stored without reading it first.
  if (!rt.blend_enable && !takes_logicop && !keeps_bits && !keeps_channels) {
    const std::vector<jit_value> words = brelvm_pack_rgba_soa(format, inputs.source);
    if (words.empty()) return lanes.state().fail("the format of a colour buffer cannot be written");
    if (jit_if whole{lanes.all(), jit_odds::likely}) {
      buffer.store(words);
      whole.otherwise();
      const std::vector<jit_value> old = buffer.words();
      std::vector<jit_value> merged;
      for (unsigned i = 0; i < words.size(); ++i) merged.push_back(brelvm_vec_select(lanes, words[i], old[i]));
      buffer.store(merged);
    }
    return;
  }

  const std::vector<jit_value> old = buffer.words();
  std::vector<jit_value> words = lp_blend_words(key, index, format, inputs, old);
  if (words.empty()) return lanes.state().fail("the format of a colour buffer cannot be written");
  for (unsigned i = 0; i < words.size(); ++i) words[i] = brelvm_vec_select(lanes, words[i], old[i]);
  buffer.store(words);
}

jit_value lp_gen_alpha_test(const lp_fs_state_key& key, const jit_value& value, const jit_value& reference) {
  // For such formats both sides are rounded to bytes, so that values the buffer could not tell
  // apart compare as equal: 0.502 and 0.503 both become 128. Otherwise the floats are compared as
  // they are.
  const bool in_bytes = format_is_rgba8_variant(pixel_format_description(key.cbuf_format[0]));
  const auto compared = [&](const jit_value& x) {
    return in_bytes ? brelvm_float_to_unorm(brelvm_vec_saturate(x), 8).as_int() : x;
  };
  return brelvm_vec_compare(key.alpha_func, compared(value), compared(value.like(reference)));
}

jit_value lp_gen_alpha_to_coverage(const lp_fs_state_key& key, const lp_pixel_group& group, const jit_value& shaded) {
  // The four thresholds average 0.5, so a quad as a whole keeps about the coverage that its alpha
  // asks for. Divided by the sample count, they shift a lane by less than one sample's step.
  constexpr double quad_thresholds[] = {0.125, 0.625, 0.875, 0.375};
  const unsigned samples = key.multisample ? key.samples : 1;
  jit_value value = shaded;
  if (key.alpha_to_coverage_dither)
    value -= group.per_lane(jit_f32, [&](unsigned lane) { return quad_thresholds[lane % 4] / samples; });
  // Without multisampling the answer is a mask for the whole lane. Dithering has already
  // subtracted the lane's threshold, which leaves zero to compare with; otherwise the threshold is
  // one half.
  if (!key.multisample) return (value > (key.alpha_to_coverage_dither ? 0.0 : 0.5)).to_mask();

  jit_value kept;
  // Alpha 0.6 with four samples exceeds 0, 0.25 and 0.5 but not 0.75, so it keeps binary 0111.
  // Zero keeps no sample and one, undithered, keeps all. Dithered, the second lane of a quad
  // compares 0.6 - 0.625 / 4 = 0.444 and keeps two.
  for (unsigned sample = 0; sample < samples; ++sample)
    kept |= brelvm_vec_select(value > double(sample) / samples, 1 << sample, 0);
  return kept;
}

}  // namespace brelind
