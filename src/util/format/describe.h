// Derives the description of a format from its name, at compile time. It fills the description table and drives
// the templates that read and write plain formats; everybody else reads the table.
#pragma once

#include <string_view>

#include "util/format/description.h"

namespace brelind::describe {

// Indexed by the format's value: the list expands to one entry per value, and a gap takes up its
// place with a null pointer.
inline constexpr const char* names[PIPE_FORMAT_COUNT] = {
#define PIPE_FORMAT_NAME(name) "PIPE_FORMAT_" #name,
#define PIPE_FORMAT_GAP(value) nullptr,
    PIPE_FORMAT_LIST(PIPE_FORMAT_NAME, PIPE_FORMAT_GAP)
#undef PIPE_FORMAT_NAME
#undef PIPE_FORMAT_GAP
};

// Empty for an unused value.
constexpr std::string_view bare_name(pipe_format format) {
  // `sizeof` counts the closing zero of the literal, hence the - 1. "PIPE_FORMAT_R8_UNORM" becomes
  // "R8_UNORM".
  return names[format] ? names[format] + sizeof("PIPE_FORMAT_") - 1 : "";
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Consumes the digits it reads: "11G11B10" yields 11 and leaves "G11B10". Without a leading digit
// it yields 0 and leaves the text alone.
constexpr unsigned take_number(std::string_view& text) {
  unsigned value = 0;
  for (; !text.empty() && is_digit(text.front()); text.remove_prefix(1)) value = value * 10 + (text.front() - '0');
  return value;
}

constexpr std::string_view take_word(std::string_view& text) {
  const std::string_view word = text.substr(0, text.find('_'));
  // The underscore goes with the word when there is one: "Z24_UNORM" yields "Z24" and leaves
  // "UNORM". The last word leaves the text empty, which ends the callers' loops.
  text.remove_prefix(word.size() < text.size() ? word.size() + 1 : word.size());
  return word;
}

// The channel that the first kind word of `text` stands for.
constexpr format_channel next_kind(std::string_view text) {
  while (!text.empty()) {
    const std::string_view word = take_word(text);
    // NORM counts as unsigned here; parse_channels then corrects the channels that are marked as
    // signed.
    if (word == "UNORM" || word == "SRGB" || word == "NORM") return {FORMAT_TYPE_UNSIGNED, true};
    if (word == "SNORM") return {FORMAT_TYPE_SIGNED, true};
    if (word == "UINT") return {FORMAT_TYPE_UNSIGNED, false, true};
    if (word == "SINT") return {FORMAT_TYPE_SIGNED, false, true};
    if (word == "USCALED") return {FORMAT_TYPE_UNSIGNED};
    if (word == "SSCALED") return {FORMAT_TYPE_SIGNED};
    if (word == "FLOAT") return {FORMAT_TYPE_FLOAT};
    if (word == "FIXED") return {FORMAT_TYPE_FIXED};
  }
  return {};
}

constexpr void route_channel(format_description& desc, char letter, uint8_t index) {
  swizzle4& swizzle = desc.swizzle;
  // The first depth or stencil letter discards the colour defaults, so a component that the format
  // lacks reads as NONE, not as 0 or 1. The colour space check makes this happen once; a second
  // letter must not erase the entry of the first.
  if ((letter == 'Z' || letter == 'S') && desc.colorspace != FORMAT_COLORSPACE_ZS) {
    desc.colorspace = FORMAT_COLORSPACE_ZS;
    swizzle.fill(FORMAT_SWIZZLE_NONE);
  }
  // A letter without a case, such as X, leaves the swizzle alone.
  switch (letter) {
    case 'R':
    case 'Z': swizzle[0] = index; break;
    case 'G':
    case 'S': swizzle[1] = index; break;
    case 'B': swizzle[2] = index; break;
    case 'A': swizzle[3] = index; break;
    case 'L': swizzle[0] = swizzle[1] = swizzle[2] = index; break;
    case 'I': swizzle.fill(index); break;
  }
}

// The block, channels, swizzle and colour space that a name such as "Z24_UNORM_S8_UINT" spells out.
constexpr format_description parse_channels(std::string_view name) {
  // The starting swizzle supplies what the name leaves out: "R8G8_UNORM" ends as x, y, 0, 1 and
  // "A8_UNORM" as 0, 0, 0, x. An empty name is allowed and gives no channels and no bits.
  format_description desc{.block_width = 1, .block_height = 1, .block_depth = 1, .swizzle = make_swizzle("0001")};
  const bool sign_per_channel = name.ends_with("_NORM");
  if (name.ends_with("_SRGB")) desc.colorspace = FORMAT_COLORSPACE_SRGB;
  while (!name.empty()) {
    std::string_view word = take_word(name);
    // Channel words have a digit right after their first letter. Kind words do not and are passed
    // over here, since next_kind has already looked at them.
    if (!is_digit(word[1])) continue;
    const format_channel kind = next_kind(name);
    while (!word.empty()) {
      const char letter = word.front();
      word.remove_prefix(1);
      // An X channel is void, but it still takes up its bits and a place among the channels.
      format_channel channel = letter == 'X' ? format_channel{} : kind;
      channel.size = take_number(word);
      // Channels are placed from the lowest bit up in the order of the name: in "B5G6R5_UNORM" the
      // shifts are 0, 5 and 11.
      channel.shift = desc.block_bits;
      if (sign_per_channel) {
        // In such names a letter after each size gives the sign: "R5SG5SB6U_NORM" has two signed
        // channels and an unsigned one. That letter is removed even when it changes nothing, or it
        // would be taken for the next channel.
        if (word.front() == 'S') channel.type = FORMAT_TYPE_SIGNED;
        word.remove_prefix(1);
      }
      // Routed before the count goes up, so the swizzle gets the index that the channel is about
      // to have.
      route_channel(desc, letter, desc.channel_count);
      desc.channel[desc.channel_count++] = channel;
      desc.block_bits += channel.size;
    }
  }
  return desc;
}

// The flags are gathered over the channels. "Z24_UNORM_S8_UINT" comes out as mixed, because only
// its depth is normalized, hence not an array; it is also a bitmask, being 32 bits of integers,
// and counts as unorm, because all its channels are unsigned and one is normalized.
constexpr format_description plain(std::string_view name) {
  format_description desc = parse_channels(name);
  const format_channel first = desc.first_real();
  bool equal_bytes = first.size % 8 == 0, integers = true, all_unsigned = true, any_normalized = false;
  desc.is_snorm = true;
  for (unsigned i = 0; i < desc.channel_count; ++i) {
    const format_channel channel = desc.channel[i];
    // Tested before void channels are skipped, so padding counts: "R8G8B8X8_UNORM" is an array,
    // whereas "Z24X8_UNORM" is not.
    equal_bytes &= channel.size == first.size;
    if (channel.type == FORMAT_TYPE_VOID) continue;
    desc.is_mixed |= channel.type != first.type || channel.normalized != first.normalized ||
                     channel.pure_integer != first.pure_integer;
    desc.is_snorm &= channel.type == FORMAT_TYPE_SIGNED && channel.normalized;
    integers &= channel.type == FORMAT_TYPE_UNSIGNED || channel.type == FORMAT_TYPE_SIGNED;
    all_unsigned &= channel.type == FORMAT_TYPE_UNSIGNED;
    any_normalized |= channel.normalized;
  }
  desc.is_array = equal_bytes && !desc.is_mixed;
  desc.is_bitmask = integers && (desc.block_bits == 8 || desc.block_bits == 16 || desc.block_bits == 32);
  desc.is_unorm = all_unsigned && any_normalized;
  return desc;
}

// A block that the description does not look into: one void channel.
constexpr format_description opaque(std::string_view name, format_layout layout, unsigned bits,
                                    const char (&swizzle)[5], unsigned width = 4, unsigned height = 4,
                                    unsigned depth = 1) {
  // The flags come from the end of the name, so UFLOAT counts as FLOAT too. SRGB is searched for
  // anywhere, because names such as "DXT1_SRGBA" and "ETC2_SRGB8" do not end in it.
  const bool is_snorm = name.ends_with("SNORM");
  return {.block_width = width,
          .block_height = height,
          .block_depth = depth,
          .block_bits = bits,
          .layout = layout,
          .channel_count = 1,
          .is_unorm = !is_snorm && !name.ends_with("FLOAT"),
          .is_snorm = is_snorm,
          .channel = {format_channel{.size = uint8_t(bits)}},
          .swizzle = make_swizzle(swizzle),
          .colorspace = name.find("SRGB") != name.npos ? FORMAT_COLORSPACE_SRGB : FORMAT_COLORSPACE_RGB};
}

constexpr format_description astc(std::string_view name) {
  std::string_view rest = name.substr(sizeof("ASTC") - 1);
  unsigned extent[3] = {1, 1, 1};
  // Each round drops one separator, an underscore or an x, and reads a number. "_4x4_SRGB" gives 4
  // and 4 and stops at "_SRGB", where no digit follows. An axis that the name does not give stays
  // 1.
  for (unsigned axis = 0; rest.size() > 1 && is_digit(rest[1]); ++axis) {
    rest.remove_prefix(1);
    extent[axis] = take_number(rest);
  }
  return opaque(name, FORMAT_LAYOUT_ASTC, 128, "xyzw", extent[0], extent[1], extent[2]);
}

// A format that has the channels of the plain name `like`, but follows none of the plain rules.
constexpr format_description irregular(std::string_view like, format_layout layout, const char (&swizzle)[5],
                                       unsigned width = 1, unsigned height = 1) {
  // The sizes and shifts of the channels come from `like`. Its swizzle is then replaced, and the
  // flags that plain would work out from the channels are not computed; unorm and snorm follow the
  // suffix alone.
  format_description desc = parse_channels(like);
  desc.layout = layout;
  desc.swizzle = make_swizzle(swizzle);
  desc.block_width = width;
  desc.block_height = height;
  desc.is_unorm = like.ends_with("UNORM");
  desc.is_snorm = like.ends_with("SNORM");
  return desc;
}

constexpr format_description yuv(format_description desc, bool is_unorm) {
  desc.colorspace = FORMAT_COLORSPACE_YUV;
  // Overrides what the name implied, so this has to be applied last, around the finished
  // description.
  desc.is_unorm = is_unorm;
  return desc;
}

constexpr format_description subsampled(const char (&swizzle)[5]) {
  // One block is two texels in 32 bits, described as four 8-bit channels.
  return irregular("R8G8B8A8_UNORM", FORMAT_LAYOUT_SUBSAMPLED, swizzle, 2);
}

// The empty name leaves the description with no channels and a block of 0 bits.
constexpr format_description planar_yuv(format_layout layout) { return yuv(irregular("", layout, "xyzw"), true); }

// Everything but the names and the sRGB counterpart.
constexpr format_description layout_of(pipe_format format) {
  const std::string_view name = bare_name(format);
  // clang-format off
  switch (format) {
    case PIPE_FORMAT_UNUSED_425: case PIPE_FORMAT_UNUSED_426: return {};
    // Gives the NONE format a single 8-bit unsigned channel, and so a block of one byte.
    case PIPE_FORMAT_NONE: return plain("R8_USCALED");
    // Parsing the real name would collect the channels on both sides of "AS", 64 bits in all.
    case PIPE_FORMAT_Z24_UNORM_S8_UINT_AS_R8G8B8A8: return plain("R8G8B8A8_UNORM");

    case PIPE_FORMAT_DXT1_RGB: case PIPE_FORMAT_DXT1_SRGB: return opaque(name, FORMAT_LAYOUT_S3TC, 64, "xyz1");
    case PIPE_FORMAT_DXT1_RGBA: case PIPE_FORMAT_DXT1_SRGBA: return opaque(name, FORMAT_LAYOUT_S3TC, 64, "xyzw");
    case PIPE_FORMAT_DXT3_RGBA: case PIPE_FORMAT_DXT3_SRGBA: case PIPE_FORMAT_DXT5_RGBA: case PIPE_FORMAT_DXT5_SRGBA:
      return opaque(name, FORMAT_LAYOUT_S3TC, 128, "xyzw");
    case PIPE_FORMAT_RGTC1_UNORM: case PIPE_FORMAT_RGTC1_SNORM: return opaque(name, FORMAT_LAYOUT_RGTC, 64, "x001");
    case PIPE_FORMAT_RGTC2_UNORM: case PIPE_FORMAT_RGTC2_SNORM: return opaque(name, FORMAT_LAYOUT_RGTC, 128, "xy01");
    // Shares the layout of RGTC and differs in the swizzle alone, which repeats the first channel
    // as luminance.
    case PIPE_FORMAT_LATC1_UNORM: case PIPE_FORMAT_LATC1_SNORM: return opaque(name, FORMAT_LAYOUT_RGTC, 64, "xxx1");
    case PIPE_FORMAT_LATC2_UNORM: case PIPE_FORMAT_LATC2_SNORM: return opaque(name, FORMAT_LAYOUT_RGTC, 128, "xxxy");
    case PIPE_FORMAT_ETC1_RGB8: case PIPE_FORMAT_ETC2_RGB8: case PIPE_FORMAT_ETC2_SRGB8:
      return opaque(name, FORMAT_LAYOUT_ETC, 64, "xyz1");
    case PIPE_FORMAT_ETC2_RGB8A1: case PIPE_FORMAT_ETC2_SRGB8A1: return opaque(name, FORMAT_LAYOUT_ETC, 64, "xyzw");
    case PIPE_FORMAT_ETC2_RGBA8: case PIPE_FORMAT_ETC2_SRGBA8: return opaque(name, FORMAT_LAYOUT_ETC, 128, "xyzw");
    case PIPE_FORMAT_ETC2_R11_UNORM: case PIPE_FORMAT_ETC2_R11_SNORM:
      return opaque(name, FORMAT_LAYOUT_ETC, 64, "x001");
    case PIPE_FORMAT_ETC2_RG11_UNORM: case PIPE_FORMAT_ETC2_RG11_SNORM:
      return opaque(name, FORMAT_LAYOUT_ETC, 128, "xy01");
    case PIPE_FORMAT_BPTC_RGBA_UNORM: case PIPE_FORMAT_BPTC_SRGBA: return opaque(name, FORMAT_LAYOUT_BPTC, 128, "xyzw");
    case PIPE_FORMAT_BPTC_RGB_FLOAT: case PIPE_FORMAT_BPTC_RGB_UFLOAT:
      return opaque(name, FORMAT_LAYOUT_BPTC, 128, "xyz1");
    case PIPE_FORMAT_ATC_RGB: return opaque(name, FORMAT_LAYOUT_ATC, 64, "xyz1");
    case PIPE_FORMAT_ATC_RGBA_EXPLICIT: case PIPE_FORMAT_ATC_RGBA_INTERPOLATED:
      return opaque(name, FORMAT_LAYOUT_ATC, 128, "xyzw");
    // These blocks are 8 x 4 texels, so the width is passed and the height keeps its default of 4.
    case PIPE_FORMAT_FXT1_RGB: return opaque(name, FORMAT_LAYOUT_FXT1, 128, "xyz1", 8);
    case PIPE_FORMAT_FXT1_RGBA: return opaque(name, FORMAT_LAYOUT_FXT1, 128, "xyzw", 8);

    case PIPE_FORMAT_UYVY: case PIPE_FORMAT_VYUY: case PIPE_FORMAT_YUYV: case PIPE_FORMAT_YVYU:
      return yuv(subsampled("xyz1"), false);
    case PIPE_FORMAT_R8G8_B8G8_UNORM: case PIPE_FORMAT_G8R8_G8B8_UNORM: case PIPE_FORMAT_G8B8_G8R8_UNORM:
    case PIPE_FORMAT_B8G8_R8G8_UNORM: return subsampled("xyz1");
    case PIPE_FORMAT_R8G8_R8B8_UNORM: case PIPE_FORMAT_G8R8_B8R8_UNORM: return subsampled("zyx1");
    case PIPE_FORMAT_R8B8_R8G8_UNORM: case PIPE_FORMAT_B8R8_G8R8_UNORM: return subsampled("yxz1");
    case PIPE_FORMAT_Y210: case PIPE_FORMAT_Y212: case PIPE_FORMAT_Y216:
      return yuv(opaque(name, FORMAT_LAYOUT_SUBSAMPLED, 64, "xyz1", 2, 1), true);

    case PIPE_FORMAT_NV12: case PIPE_FORMAT_NV21: case PIPE_FORMAT_NV16: case PIPE_FORMAT_NV15: case PIPE_FORMAT_NV20:
    case PIPE_FORMAT_P010: case PIPE_FORMAT_P012: case PIPE_FORMAT_P016: case PIPE_FORMAT_P030:
    case PIPE_FORMAT_Y16_U16V16_422_UNORM: return planar_yuv(FORMAT_LAYOUT_PLANAR2);
    case PIPE_FORMAT_YV12: case PIPE_FORMAT_YV16: case PIPE_FORMAT_IYUV: case PIPE_FORMAT_Y8_U8_V8_422_UNORM:
    case PIPE_FORMAT_Y8_U8_V8_444_UNORM: case PIPE_FORMAT_Y8_U8_V8_440_UNORM: case PIPE_FORMAT_Y16_U16_V16_420_UNORM:
    case PIPE_FORMAT_Y16_U16_V16_422_UNORM: case PIPE_FORMAT_Y16_U16_V16_444_UNORM:
      return planar_yuv(FORMAT_LAYOUT_PLANAR3);
    case PIPE_FORMAT_R8_G8B8_420_UNORM: case PIPE_FORMAT_R8_B8G8_420_UNORM: case PIPE_FORMAT_G8_B8R8_420_UNORM:
    case PIPE_FORMAT_R8_G8B8_422_UNORM: return irregular("R8_UNORM", FORMAT_LAYOUT_PLANAR2, "xyzw");
    case PIPE_FORMAT_R8_G8_B8_420_UNORM: case PIPE_FORMAT_R8_B8_G8_420_UNORM: case PIPE_FORMAT_G8_B8_R8_420_UNORM:
    case PIPE_FORMAT_R8_G8_B8_UNORM: return irregular("R8_UNORM", FORMAT_LAYOUT_PLANAR3, "xyzw");
    case PIPE_FORMAT_R10_G10B10_420_UNORM: case PIPE_FORMAT_R10_G10B10_422_UNORM:
      // Four 10-bit samples are packed into 40 bits, hence one 40-bit channel and a block that is
      // 4 texels wide.
      return irregular("R40_UNORM", FORMAT_LAYOUT_PLANAR2, "xyzw", 4);
    // The padding is named first and so takes the low 6 bits, leaving the sample in the high 10.
    case PIPE_FORMAT_X6G10_X6B10X6R10_420_UNORM: return irregular("X6G10_UNORM", FORMAT_LAYOUT_PLANAR2, "xyzw");
    case PIPE_FORMAT_X4G12_X4B12X4R12_420_UNORM: return irregular("X4G12_UNORM", FORMAT_LAYOUT_PLANAR2, "xyzw");

    case PIPE_FORMAT_R11G11B10_FLOAT: return irregular(name, FORMAT_LAYOUT_OTHER, "xyz1");
    // X stands in for the name's E, which makes the last five bits a void channel and not a fourth
    // float.
    case PIPE_FORMAT_R9G9B9E5_FLOAT: return irregular("R9G9B9X5_FLOAT", FORMAT_LAYOUT_OTHER, "xyz1");
    // One byte holds eight texels, so the block is 8 x 1.
    case PIPE_FORMAT_R1_UNORM: return opaque(name, FORMAT_LAYOUT_OTHER, 8, "x001", 8, 1);
    case PIPE_FORMAT_R8G8Bx_SNORM: return irregular("R8G8_SNORM", FORMAT_LAYOUT_OTHER, "xyz1");
    case PIPE_FORMAT_Y8_400_UNORM: case PIPE_FORMAT_Y8_UNORM:
      return yuv(irregular("R8_UNORM", FORMAT_LAYOUT_OTHER, "x001"), true);
    case PIPE_FORMAT_Y410: return yuv(irregular("R10G10B10A2_UNORM", FORMAT_LAYOUT_OTHER, "yzxw"), false);
    case PIPE_FORMAT_Y412: case PIPE_FORMAT_Y416:
      return yuv(irregular("R16G16B16A16_UNORM", FORMAT_LAYOUT_OTHER, "yzxw"), false);
    case PIPE_FORMAT_AYUV: return yuv(irregular("R8_UNORM", FORMAT_LAYOUT_OTHER, "xyzw", 4, 4), false);
    case PIPE_FORMAT_XYUV: return yuv(irregular("R8_UNORM", FORMAT_LAYOUT_OTHER, "xyz1", 4, 4), false);

    // Whatever has no case above is read as a plain or ASTC name, so a new format in any other
    // layout needs a case of its own.
    default: return name.starts_with("ASTC") ? astc(name) : plain(name);
  }
  // clang-format on
}

}  // namespace brelind::describe
