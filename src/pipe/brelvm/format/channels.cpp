/*
 * Converts between the packed words of a pixel format and four colour vectors with one lane per
 * pixel. Unpacking picks a source for each component by the swizzle, cuts the field out of its
 * 32-bit word and turns it into a float or a pure integer. Packing does the reverse channel by
 * channel and joins the fields with OR, so each encoder must leave the bits outside its field
 * clear. Formats of four unsigned normalised bytes take a shorter path through the x86 pack
 * instructions where the CPU and the vector length allow it.
 */
#include "pipe/brelvm/format/channels.h"

#include <array>
#include <optional>

#include "pipe/brelvm/arith/arithmetic.h"
#include "pipe/brelvm/arith/convert.h"
#include "pipe/brelvm/arith/rounding.h"
#include "pipe/brelvm/arith/shuffle.h"
#include "pipe/brelvm/arith/small_float.h"
#include "pipe/brelvm/core/intrinsic.h"
#include "pipe/brelvm/format/srgb.h"

namespace brelind {
namespace {

constexpr unsigned word_bits = 32;
// Here 1.0 is stored as 65536.
constexpr brelvm_vec_type fixed_16_16{.fixed = true, .sign = true, .width = word_bits};

// The channel that feeds alpha stays linear even in an sRGB format.
bool is_srgb_channel(const format_description& format, unsigned index) {
  return format.colorspace == FORMAT_COLORSPACE_SRGB && index != format.swizzle[3];
}

// Low and high words are interleaved so that each pair forms one 64-bit lane, low word first as on
// a little-endian machine. The result is narrowed to 32 bits, the width of the other components.
jit_value extract_64_bit_channel(const format_channel& channel, const jit_value& low, const jit_value& high) {
  const brelvm_vec_type type = channel.type == FORMAT_TYPE_FLOAT    ? jit_f64
                               : channel.type == FORMAT_TYPE_SIGNED ? jit_i64
                                                                    : jit_u64;
  return brelvm_conv(brelvm_soa_to_aos({low, high}).as(type.lanes(low.length())), type.with_width(word_bits));
}

// Gives the channel's integer in a 32-bit lane, not yet cut to its size: a negative value still
// has its sign bits above the field, which brelvm_insert_soa_chan removes.
jit_value encode_integer(const format_channel& channel, const jit_value& value) {
  const bool is_signed = channel.type == FORMAT_TYPE_SIGNED;
  const brelvm_vec_type range = is_signed ? jit_sint(channel.size) : jit_uint(channel.size);
  if (channel.normalized)
    return is_signed ? brelvm_float_to_snorm(value.as_float(), channel.size)
                     : brelvm_float_to_unorm(brelvm_vec_saturate(value.as_float()), channel.size);
  const brelvm_vec_type lanes = range.with_width(word_bits).lanes(value.length());
  const jit_value integer = channel.pure_integer ? value.as(lanes) : brelvm_conv(value.as_float(), lanes);
  // An unsigned channel of 10 bits holds 0 to 1023, so 1500 is stored as 1023; a signed one holds
  // -512 to 511. A channel of 32 bits fills the lane and needs no clamp.
  return channel.size < word_bits ? brelvm_vec_clamp(integer, range.min(), range.max()) : integer;
}

// Four unsigned normalised bytes, channel i in byte i, as the RGBA8 and BGRA8 targets hold them.
bool is_four_unorm_bytes(const format_description& format) {
  constexpr unsigned byte_bits = 8, channels = 4;
  if (format.layout != FORMAT_LAYOUT_PLAIN || format.block_bits != word_bits || format.channel_count != channels ||
      format.colorspace == FORMAT_COLORSPACE_SRGB)
    return false;
  for (unsigned i = 0; i < channels; ++i) {
    // A channel that no component feeds rules the format out, because pack_unorm_bytes indexes the
    // colour with the component number without testing it.
    const format_channel& channel = format.channel[i];
    if (channel.type != FORMAT_TYPE_UNSIGNED || !channel.normalized || channel.pure_integer ||
        channel.size != byte_bits || channel.shift != i * byte_bits || format.component_of_channel(i) < 0)
      return false;
  }
  return true;
}

// The x86 instructions that narrow two vectors of signed integers to one of half the width, with unsigned
// saturation, for each vector length in 32-bit lanes. Each works within 128-bit lanes. As for the other instructions
// of 512 bits, only a module of wide vectors uses them.
struct unsigned_packs {
  // The number of 32-bit lanes in each input of `words`, and the length of the pieces into which
  // longer vectors are split.
  unsigned lanes;
  const char *words, *bytes;
};

// Tries the widest instructions first and wants the length to be a whole number of pieces. Sixteen
// lanes with only AVX2 become two pieces of 8, and a length such as 1 or 2 gives nothing, which
// sends the caller to the general path.
std::optional<unsigned_packs> packs_for(const jit_module_state& state, unsigned length) {
  const util_cpu_caps& cpu = state.cpu;
  if (state.wide_vectors && cpu.has_avx512bw && length % 16 == 0)
    return unsigned_packs{16, "llvm.x86.avx512.packusdw.512", "llvm.x86.avx512.packuswb.512"};
  if (cpu.has_avx2 && length % 8 == 0) return unsigned_packs{8, "llvm.x86.avx2.packusdw", "llvm.x86.avx2.packuswb"};
  if (cpu.has_sse4_1 && cpu.has_ssse3 && length % 4 == 0)
    return unsigned_packs{4, "llvm.x86.sse41.packusdw", "llvm.x86.sse2.packuswb.128"};
  return {};
}

// The words of a format that is_four_unorm_bytes, with each byte as encode_integer gives it: the channel times 255,
// rounded, and 0 for NaN. The smaller of 255 and the product keeps a NaN product, which the conversion makes the one
// negative integer that it gives for what it cannot represent; the packs' saturation then takes every negative
// integer to 0 in the instructions that gather the bytes, so that the clamp below the range costs nothing.
std::optional<jit_value> pack_unorm_bytes(const format_description& format, const jit_vec4& color) {
  jit_module_state& state = color[0].state();
  const std::optional<unsigned_packs> packs = packs_for(state, color[0].length());
  if (!packs) return {};
  std::array<std::vector<jit_value>, 4> integers;
  for (unsigned i = 0; i < integers.size(); ++i) {
    // For example, 0.5 gives 127.5 and rounds to 128, 1.5 gives 382.5 and is cut to 255, and -0.2
    // gives -51, which the first pack turns into 0.
    const jit_value scaled = color[format.component_of_channel(i)].as_float() * double(UINT8_MAX);
    integers[i] = brelvm_split_vector(brelvm_vec_iround(brelvm_vec_min(double(UINT8_MAX), scaled)), packs->lanes);
  }
  std::vector<jit_value> words;
  for (unsigned piece = 0; piece < integers[0].size(); ++piece) {
    const auto pack = [&](const char* name, const jit_value& low, const jit_value& high) {
      return brelvm_call_intrinsic(state, name, {low, high});
    };
    // Within each 128 bits, this holds four pixels of channel 0 followed by four of channel 1.
    // After this pack everything lies in 0 to 255, so the second one narrows without changing a
    // value.
    const jit_value low = pack(packs->words, integers[0][piece], integers[1][piece]);
    const jit_value high = pack(packs->words, integers[2][piece], integers[3][piece]);
    // Each 16 bytes hold four pixels' first bytes, then their second, third and fourth.
    const jit_value bytes =
        brelvm_swizzle_repeat(pack(packs->bytes, low, high), {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15});
    words.push_back(bytes.as(jit_u32.lanes(packs->lanes)));
  }
  // The pieces are joined in the order in which they were split, so lane n is still pixel n.
  return brelvm_concat_vectors(words);
}

}  // namespace

// Depth is always held as float, even if stencil shares the format; only pure integer channels
// keep an integer type, with their own signedness.
brelvm_vec_type brelvm_vec_type_for_format(const format_description& format, unsigned length) {
  const format_channel& channel = format.first_real();
  if (format.has_depth() || !channel.pure_integer) return jit_f32.lanes(length);
  return (channel.type == FORMAT_TYPE_SIGNED ? jit_i32 : jit_u32).lanes(length);
}

// A depth or stencil format has one value to give, which is repeated in the first three components
// with 1 in the fourth. Depth wins where the format has both.
swizzle4 brelvm_format_swizzle(const format_description& format) {
  if (format.colorspace != FORMAT_COLORSPACE_ZS) return format.swizzle;
  const uint8_t channel = format.swizzle[format.has_depth() ? 0 : 1];
  return {channel, channel, channel, FORMAT_SWIZZLE_1};
}

// The word is first read with the channel's signedness, so that the bit field is sign-extended
// where needed: a signed byte 0xff comes out as -1. The shift counts from the start of the block,
// hence the remainder: shift 48 is bit 16 of word 1, which the caller has picked.
jit_value brelvm_extract_soa_chan(const format_channel& channel, const jit_value& word, bool srgb) {
  const bool is_signed = channel.type == FORMAT_TYPE_SIGNED;
  const unsigned size = channel.size;
  const jit_value field =
      brelvm_vec_bit_field(is_signed ? word.as_int() : word.as_uint(), channel.shift % word_bits, size);
  if (channel.type == FORMAT_TYPE_FLOAT) return size == 16 ? brelvm_half_to_float(field.to(jit_u16)) : field.as_float();
  if (channel.type == FORMAT_TYPE_FIXED) return brelvm_conv(field.as(fixed_16_16.lanes(field.length())), jit_f32);
  if (channel.pure_integer) return field;
  // This test must come before the one for normalised channels, which would decode the same field
  // linearly.
  if (srgb) return brelvm_srgb_to_linear(field, size);
  if (channel.normalized) return is_signed ? brelvm_snorm_to_float(field, size) : brelvm_unorm_to_float(field, size);
  // A field of fewer than 32 bits is below 2^31 even when unsigned, so the signed conversion,
  // which x86 has had the longest, gives the same number.
  return (size < word_bits ? field.as_int() : field).to_float();
}

// Returns the word with this channel's bits in place and the others zero, ready to be combined
// with OR.
jit_value brelvm_insert_soa_chan(const format_channel& channel, const jit_value& value, bool srgb) {
  jit_value field;
  if (channel.type == FORMAT_TYPE_FLOAT)
    field = channel.size == 16 ? brelvm_float_to_half(value.as_float()).to(jit_u32) : value;
  else if (channel.type == FORMAT_TYPE_FIXED)
    field = brelvm_conv(value.as_float(), fixed_16_16);
  else
    field = srgb ? brelvm_linear_to_srgb(value.as_float(), channel.size) : encode_integer(channel, value);
  // Without this cut, -1 in a signed byte would be 0xffffffff and overwrite the channels above it;
  // with it, the field is 0xff.
  if (channel.type == FORMAT_TYPE_SIGNED) field = brelvm_vec_bit_field(field.as_uint(), 0, channel.size);
  return field.as_uint() << channel.shift % word_bits;
}

// Ask this before brelvm_unpack_rgba_soa, which treats whatever is not one of these two packed
// float formats as plain channels.
bool brelvm_can_unpack(const format_description& format) {
  return format.layout == FORMAT_LAYOUT_PLAIN || format.format == PIPE_FORMAT_R11G11B10_FLOAT ||
         format.format == PIPE_FORMAT_R9G9B9E5_FLOAT;
}

// Expects one vector for each 32 bits of the block, in order, with one lane per pixel.
jit_vec4 brelvm_unpack_rgba_soa(const format_description& format, jit_list<jit_value> words) {
  if (format.format == PIPE_FORMAT_R11G11B10_FLOAT) return brelvm_r11g11b10_to_float(words[0]);
  if (format.format == PIPE_FORMAT_R9G9B9E5_FLOAT) return brelvm_rgb9e5_to_float(words[0]);

  const brelvm_vec_type type = brelvm_vec_type_for_format(format, words[0].length());
  const swizzle4 swizzle = brelvm_format_swizzle(format);
  return jit_vec4_of([&](unsigned c) {
    // Swizzle values beyond W name no channel: one of them stands for the constant 1, and the rest
    // give 0.
    if (swizzle[c] > FORMAT_SWIZZLE_W) return words[0].state().constant(type, swizzle[c] == FORMAT_SWIZZLE_1);
    const format_channel& channel = format.channel[swizzle[c]];
    const unsigned word = channel.shift / word_bits;
    // A 64-bit channel spans two words, so one at shift 64 reads words 2 and 3.
    if (channel.size > word_bits) return extract_64_bit_channel(channel, words[word], words[word + 1]);
    return brelvm_extract_soa_chan(channel, words[word], is_srgb_channel(format, swizzle[c]));
  });
}

// An empty result means that the format cannot be packed here, as with depth, other layouts or
// 64-bit channels; the caller has to check for it.
std::vector<jit_value> brelvm_pack_rgba_soa(const format_description& format, const jit_vec4& color) {
  if (format.format == PIPE_FORMAT_R11G11B10_FLOAT)
    return {brelvm_float_to_r11g11b10({color[0].as_float(), color[1].as_float(), color[2].as_float()})};
  if (format.layout != FORMAT_LAYOUT_PLAIN || !format.is_color() || format.first_real().size > word_bits) return {};
  if (is_four_unorm_bytes(format))
    if (const std::optional<jit_value> word = pack_unorm_bytes(format, color)) return {*word};

  // The count is rounded up, so a 48-bit block takes two words. Starting from zero leaves bits
  // that no component feeds at 0.
  std::vector<jit_value> words((format.block_bits + word_bits - 1) / word_bits, color[0].as_uint().like(0));
  for (unsigned i = 0; i < format.channel_count; ++i)
    if (const int component = format.component_of_channel(i); component >= 0)
      words[format.channel[i].shift / word_bits] |=
          brelvm_insert_soa_chan(format.channel[i], color[component], is_srgb_channel(format, i));
  return words;
}

// Takes one pixel per 32-bit lane with red in the lowest byte: 0xff000000 becomes 0, 0, 0 and an
// alpha of 1.0.
jit_vec4 brelvm_rgba8_to_soa(const jit_value& packed) {
  return brelvm_unpack_rgba_soa(pixel_format_description(PIPE_FORMAT_R8G8B8A8_UNORM), {packed});
}

}  // namespace brelind
