#include "pipe/brelvm/format/channels.h"

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/convert.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/arith/small_float.h"
#include "pipe/brelvm/format/srgb.h"

namespace brelind {
namespace {

constexpr unsigned word_bits = 32;
constexpr brelvm_vec_type fixed_16_16{.fixed = true, .sign = true, .width = word_bits};

bool is_srgb_channel(const format_description& format, unsigned index) {
  return format.colorspace == FORMAT_COLORSPACE_SRGB && index != format.swizzle[3];
}

jit_value extract_64_bit_channel(const format_channel& channel, const jit_value& low, const jit_value& high) {
  const brelvm_vec_type type = channel.type == FORMAT_TYPE_FLOAT    ? jit_f64
                               : channel.type == FORMAT_TYPE_SIGNED ? jit_i64
                                                                    : jit_u64;
  return brelvm_conv(brelvm_soa_to_aos({low, high}).as(type.lanes(low.length())), type.with_width(word_bits));
}

jit_value encode_integer(const format_channel& channel, const jit_value& value) {
  const bool is_signed = channel.type == FORMAT_TYPE_SIGNED;
  const brelvm_vec_type range = is_signed ? jit_sint(channel.size) : jit_uint(channel.size);
  if (channel.normalized)
    return is_signed ? brelvm_float_to_snorm(value.as_float(), channel.size)
                     : brelvm_float_to_unorm(brelvm_vec_saturate(value.as_float()), channel.size);
  const brelvm_vec_type lanes = range.with_width(word_bits).lanes(value.length());
  const jit_value integer = channel.pure_integer ? value.as(lanes) : brelvm_conv(value.as_float(), lanes);
  return channel.size < word_bits ? brelvm_vec_clamp(integer, range.min(), range.max()) : integer;
}

}  // namespace

brelvm_vec_type brelvm_vec_type_for_format(const format_description& format, unsigned length) {
  const format_channel& channel = format.first_real();
  if (format.has_depth() || !channel.pure_integer) return jit_f32.lanes(length);
  return (channel.type == FORMAT_TYPE_SIGNED ? jit_i32 : jit_u32).lanes(length);
}

swizzle4 brelvm_format_swizzle(const format_description& format) {
  if (format.colorspace != FORMAT_COLORSPACE_ZS) return format.swizzle;
  const uint8_t channel = format.swizzle[format.has_depth() ? 0 : 1];
  return {channel, channel, channel, FORMAT_SWIZZLE_1};
}

jit_value brelvm_extract_soa_chan(const format_channel& channel, const jit_value& word, bool srgb) {
  const bool is_signed = channel.type == FORMAT_TYPE_SIGNED;
  const unsigned size = channel.size;
  const jit_value field =
      brelvm_vec_bit_field(is_signed ? word.as_int() : word.as_uint(), channel.shift % word_bits, size);
  if (channel.type == FORMAT_TYPE_FLOAT) return size == 16 ? brelvm_half_to_float(field.to(jit_u16)) : field.as_float();
  if (channel.type == FORMAT_TYPE_FIXED) return brelvm_conv(field.as(fixed_16_16.lanes(field.length())), jit_f32);
  if (channel.pure_integer) return field;
  if (srgb) return brelvm_srgb_to_linear(field, size);
  if (channel.normalized) return is_signed ? brelvm_snorm_to_float(field, size) : brelvm_unorm_to_float(field, size);
  return (size < word_bits ? field.as_int() : field).to_float();
}

jit_value brelvm_insert_soa_chan(const format_channel& channel, const jit_value& value, bool srgb) {
  jit_value field;
  if (channel.type == FORMAT_TYPE_FLOAT)
    field = channel.size == 16 ? brelvm_float_to_half(value.as_float()).to(jit_u32) : value;
  else if (channel.type == FORMAT_TYPE_FIXED)
    field = brelvm_conv(value.as_float(), fixed_16_16);
  else
    field = srgb ? brelvm_linear_to_srgb(value.as_float(), channel.size) : encode_integer(channel, value);
  if (channel.type == FORMAT_TYPE_SIGNED) field = brelvm_vec_bit_field(field.as_uint(), 0, channel.size);
  return field.as_uint() << channel.shift % word_bits;
}

bool brelvm_can_unpack(const format_description& format) {
  return format.layout == FORMAT_LAYOUT_PLAIN || format.format == PIPE_FORMAT_R11G11B10_FLOAT ||
         format.format == PIPE_FORMAT_R9G9B9E5_FLOAT;
}

jit_vec4 brelvm_unpack_rgba_soa(const format_description& format, jit_list<jit_value> words) {
  if (format.format == PIPE_FORMAT_R11G11B10_FLOAT) return brelvm_r11g11b10_to_float(words[0]);
  if (format.format == PIPE_FORMAT_R9G9B9E5_FLOAT) return brelvm_rgb9e5_to_float(words[0]);

  const brelvm_vec_type type = brelvm_vec_type_for_format(format, words[0].length());
  const swizzle4 swizzle = brelvm_format_swizzle(format);
  return jit_vec4_of([&](unsigned c) {
    if (swizzle[c] > FORMAT_SWIZZLE_W) return words[0].state().constant(type, swizzle[c] == FORMAT_SWIZZLE_1);
    const format_channel& channel = format.channel[swizzle[c]];
    const unsigned word = channel.shift / word_bits;
    if (channel.size > word_bits) return extract_64_bit_channel(channel, words[word], words[word + 1]);
    return brelvm_extract_soa_chan(channel, words[word], is_srgb_channel(format, swizzle[c]));
  });
}

std::vector<jit_value> brelvm_pack_rgba_soa(const format_description& format, const jit_vec4& color) {
  if (format.format == PIPE_FORMAT_R11G11B10_FLOAT)
    return {brelvm_float_to_r11g11b10({color[0].as_float(), color[1].as_float(), color[2].as_float()})};
  if (format.layout != FORMAT_LAYOUT_PLAIN || !format.is_color() || format.first_real().size > word_bits) return {};

  std::vector<jit_value> words((format.block_bits + word_bits - 1) / word_bits, color[0].as_uint().like(0));
  for (unsigned i = 0; i < format.channel_count; ++i)
    if (const int component = format.component_of_channel(i); component >= 0)
      words[format.channel[i].shift / word_bits] |=
          brelvm_insert_soa_chan(format.channel[i], color[component], is_srgb_channel(format, i));
  return words;
}

jit_vec4 brelvm_rgba8_to_soa(const jit_value& packed) {
  return brelvm_unpack_rgba_soa(pixel_format_description(PIPE_FORMAT_R8G8B8A8_UNORM), {packed});
}

}  // namespace brelind
