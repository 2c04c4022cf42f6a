// The row routines of the plain colour formats: one template over the description, so that every position, mask and
// factor is a constant. `T` is the type of a component: float, uint32_t, int32_t, or uint8_t for 8-bit normalized.
#pragma once

#include "util/format/describe.h"
#include "util/format/half_rows.h"
#include "util/format/texel/channel.h"
#include "util/format/texel/routines.h"

namespace brelind {

// Holds the description as a compile-time constant, which the concepts, shifts and masks below
// need.
template <pipe_format Format>
inline constexpr format_description plain_row = describe::layout_of(Format);

template <pipe_format Format>
concept plain_color_format = plain_row<Format>.layout == FORMAT_LAYOUT_PLAIN && plain_row<Format>.block_bits > 0 &&
                             plain_row<Format>.is_color();

// `first_real` is asked only once the format is known to be a plain colour format, because a
// conjunction of concepts stops at the first that fails.
template <pipe_format Format>
concept integer_color_format = plain_color_format<Format> && plain_row<Format>.first_real().pure_integer;

template <pipe_format Format>
concept real_color_format = plain_color_format<Format> && !integer_color_format<Format>;

// The narrowest unsigned type that holds `Bits` bits: 10 bits take a uint16_t.
template <unsigned Bits>
using unsigned_of =
    std::conditional_t<Bits <= 8, uint8_t,
                       std::conditional_t<Bits <= 16, uint16_t, std::conditional_t<Bits <= 32, uint32_t, uint64_t>>>;

// Moves one texel between its stored words and four components. Unpacking goes by component and
// asks the swizzle for its channel; packing goes by channel and asks which component feeds it. The
// codec of each channel converts the value in between.
template <pipe_format Format, class T>
class plain_texel {
  static constexpr const format_description& desc = plain_row<Format>;

  // In an sRGB format the channel that feeds alpha is linear, so it is left out of the sRGB
  // coding.
  template <unsigned K>
  using codec =
      channel_codec<kind_of(desc.channel[K], desc.colorspace == FORMAT_COLORSPACE_SRGB && desc.swizzle[3] != K),
                    desc.channel[K].size>;

  // A bitmask format is one word; any other has a word for each channel.
  static constexpr unsigned word_bits = desc.is_bitmask ? desc.block_bits : desc.channel[0].size;

 public:
  using stored = std::array<unsigned_of<word_bits>, desc.block_bits / word_bits>;

  [[gnu::always_inline]] static rgba<T> unpack(stored texel) {
    return {read<desc.swizzle[0]>(texel), read<desc.swizzle[1]>(texel), read<desc.swizzle[2]>(texel),
            read<desc.swizzle[3]>(texel)};
  }

  [[gnu::always_inline]] static stored pack(rgba<T> color) {
    // The words must start at zero because `write` only sets bits. Channels that no component
    // feeds therefore stay zero.
    stored texel{};
    write<0>(texel, color), write<1>(texel, color), write<2>(texel, color), write<3>(texel, color);
    return texel;
  }

 private:
  template <unsigned K>
  [[gnu::always_inline]] static T read(const stored& texel) {
    // Stays zero when the swizzle names neither a channel nor the constant one.
    T value = 0;
    if constexpr (K == FORMAT_SWIZZLE_1) {
      // One is 255 for 8-bit normalized components, and a plain 1 for floats and integers.
      value = std::is_same_v<T, uint8_t> ? 255 : 1;
    } else if constexpr (K <= FORMAT_SWIZZLE_W) {
      constexpr format_channel channel = desc.channel[K];
      constexpr typename codec<K>::code mask = uint_max_of_width(channel.size);
      // The shift counts from the start of the texel. A channel at bit 16 of a format with 8-bit
      // words is word 2, shifted by 0; one at bit 5 of a 16-bit bitmask is word 0, shifted by 5.
      codec<K>::decode((texel[channel.shift / word_bits] >> channel.shift % word_bits) & mask, value);
    }
    return value;
  }

  template <unsigned K>
  [[gnu::always_inline]] static void write(stored& texel, const rgba<T>& color) {
    if constexpr (constexpr int component = desc.component_of_channel(K); component >= 0) {
      constexpr format_channel channel = desc.channel[K];
      constexpr typename codec<K>::code mask = uint_max_of_width(channel.size);
      // Without the mask, the sign bits of a negative code would spill into neighbouring channels:
      // -127 in 8 bits is encoded as 0xffffff81, and only 0x81 may be stored.
      texel[channel.shift / word_bits] |= (codec<K>::encode(color[component]) & mask) << channel.shift % word_bits;
    }
  }
};

// Half floats are converted in runs, and otherwise treated as the single-precision format of the same channels.
// Returns PIPE_FORMAT_NONE for a format that holds no halves.
constexpr pipe_format single_precision_twin(pipe_format format) {
  // Both formats of a pair must have the same channels in the same order, since the values are
  // widened and narrowed one by one without regard to their meaning.
  switch (format) {
    case PIPE_FORMAT_R16_FLOAT: return PIPE_FORMAT_R32_FLOAT;
    case PIPE_FORMAT_R16G16_FLOAT: return PIPE_FORMAT_R32G32_FLOAT;
    case PIPE_FORMAT_R16G16B16_FLOAT: return PIPE_FORMAT_R32G32B32_FLOAT;
    case PIPE_FORMAT_R16G16B16A16_FLOAT: return PIPE_FORMAT_R32G32B32A32_FLOAT;
    case PIPE_FORMAT_R16G16B16X16_FLOAT: return PIPE_FORMAT_R32G32B32X32_FLOAT;
    case PIPE_FORMAT_R16A16_FLOAT: return PIPE_FORMAT_R32A32_FLOAT;
    case PIPE_FORMAT_A16_FLOAT: return PIPE_FORMAT_A32_FLOAT;
    case PIPE_FORMAT_L16_FLOAT: return PIPE_FORMAT_L32_FLOAT;
    case PIPE_FORMAT_L16A16_FLOAT: return PIPE_FORMAT_L32A32_FLOAT;
    case PIPE_FORMAT_I16_FLOAT: return PIPE_FORMAT_I32_FLOAT;
    default: return PIPE_FORMAT_NONE;
  }
}

// A row of `Src` texels to `Dst` texels, through a buffer of floats: `First` fills it and `Second` drains it.
template <size_t DstBytes, size_t SrcBytes, class First, class Second>
void convert_through_floats(void* dst, const void* src, unsigned width, First first, Second second) {
  // Counts texels. With four floats for each, the buffer holds a full run of any format of up to
  // four channels.
  constexpr size_t chunk = 64;
  float buffer[4 * chunk];
  for (size_t x = 0; x < width; x += chunk) {
    // The last run may be shorter: a width of 150 is converted as 64, 64 and 22 texels.
    const unsigned count = std::min(chunk, width - x);
    first(buffer, static_cast<const uint8_t*>(src) + x * SrcBytes, count);
    second(static_cast<uint8_t*>(dst) + x * DstBytes, buffer, count);
  }
}

template <pipe_format Format, class T>
void unpack_plain_row(void* dst, const void* src, unsigned width) {
  if constexpr (constexpr pipe_format twin = single_precision_twin(Format); twin != PIPE_FORMAT_NONE) {
    const auto widen = [](void* to, const void* from, unsigned count) {
      halves_to_floats(to, from, count * plain_row<Format>.channel_count);
    };
    // The floats in the buffer are laid out as texels of the twin format, so its own row routine
    // finishes the work. The twin has no twin itself, which ends the recursion after one level.
    convert_through_floats<sizeof(rgba<T>), plain_row<Format>.block_bytes()>(dst, src, width, widen,
                                                                             unpack_plain_row<twin, T>);
  } else {
    using texel = plain_texel<Format, T>;
    map_row<typename texel::stored, texel::unpack>(dst, src, width);
  }
}

template <pipe_format Format, class T>
void pack_plain_row(void* dst, const void* src, unsigned width) {
  if constexpr (constexpr pipe_format twin = single_precision_twin(Format); twin != PIPE_FORMAT_NONE) {
    const auto narrow = [](void* to, const void* from, unsigned count) {
      floats_to_halves_rtz(to, from, count * plain_row<Format>.channel_count);
    };
    // The reverse order of unpacking: the components are first packed as texels of the twin and
    // then narrowed to halves. The two sizes swap places as well, because the destination's comes
    // first.
    convert_through_floats<plain_row<Format>.block_bytes(), sizeof(rgba<T>)>(dst, src, width, pack_plain_row<twin, T>,
                                                                             narrow);
  } else {
    map_row<rgba<T>, plain_texel<Format, T>::pack>(dst, src, width);
  }
}

}  // namespace brelind
