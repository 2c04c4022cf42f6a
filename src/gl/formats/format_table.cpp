// Derives gl_format_table from the descriptions of the pixel formats.
#include <utility>

#include "gl/formats/format_info.h"
#include "util/format/describe.h"

namespace brelind {
namespace {

using enum gl_channel;

// Formats that the list does not mention keep a null name, and format_from_array_format passes
// over them for that reason.
constexpr auto gl_names = [] {
  std::array<const char*, PIPE_FORMAT_COUNT> names{};
// The string is made from the GL name, not the pipe name. layout_of reads its last character, so
// renaming an entry can change the format's layout.
#define VORL_FORMAT_NAME(name, pipe_name) names[PIPE_FORMAT_##pipe_name] = "VORL_FORMAT_" #name;
#define VORL_FORMAT_SAME(name) VORL_FORMAT_NAME(name, name)
  VORL_FORMAT_LIST(VORL_FORMAT_NAME, VORL_FORMAT_SAME)
  return names;
}();

// Depth and stencil are settled before the swizzle is read as colours, since theirs holds depth
// and stencil selectors instead.
constexpr GLenum base_format_of(const format_description& desc) {
  if (desc.colorspace == FORMAT_COLORSPACE_YUV) return GL_YCBCR_VORL;
  if (desc.has_depth()) return desc.has_stencil() ? GL_DEPTH_STENCIL : GL_DEPTH_COMPONENT;
  if (desc.has_stencil()) return GL_STENCIL_INDEX;
  const auto [r, g, b, a] = desc.swizzle;
  if (r > FORMAT_SWIZZLE_W) return GL_ALPHA;
  // Equal red and green selectors mean one channel is repeated, and alpha then decides: xxxx is
  // intensity, xxx1 luminance and xxxy luminance with alpha.
  if (r == g) return a == r ? GL_INTENSITY : a == FORMAT_SWIZZLE_1 ? GL_LUMINANCE : GL_LUMINANCE_ALPHA;
  // Looks for the last component that is really stored, starting from alpha: xy01 has constants
  // for alpha and blue but a channel for green, so it is GL_RG.
  return a <= FORMAT_SWIZZLE_W ? GL_RGBA : b <= FORMAT_SWIZZLE_W ? GL_RGB : g <= FORMAT_SWIZZLE_W ? GL_RG : GL_RED;
}

constexpr GLenum datatype_of(const format_description& desc) {
  // A combined format answers for its depth. Its first channel may be the stencil, whose pure
  // integers would turn a normalized depth format into GL_UNSIGNED_INT.
  const format_channel& channel = desc.has_depth() ? desc.channel[desc.swizzle[0]] : desc.first_real();
  if (channel.pure_integer) return channel.type == FORMAT_TYPE_SIGNED ? GL_INT : GL_UNSIGNED_INT;
  // BPTC blocks are recognised by is_unorm, not by their channel type: those that are not unorm
  // are the float ones.
  if (channel.type == FORMAT_TYPE_FLOAT || (desc.layout == FORMAT_LAYOUT_BPTC && !desc.is_unorm)) return GL_FLOAT;
  return desc.is_snorm ? GL_SIGNED_NORMALIZED : GL_UNSIGNED_NORMALIZED;
}

constexpr gl_format_layout layout_of(pipe_format format, const format_description& desc) {
  using enum gl_format_layout;
  switch (desc.layout) {
    case FORMAT_LAYOUT_PLAIN:
      // Relies on how the names are formed: array formats end in the channel size, as in
      // BGR_UNORM8, and packed ones in the type, as in A8B8G8R8_UNORM. A plain format without a GL
      // name counts as packed.
      return gl_names[format] && describe::is_digit(std::string_view(gl_names[format]).back()) ? array : packed;
    case FORMAT_LAYOUT_S3TC: return s3tc;
    // Both families share one block layout in the descriptions, and a repeated channel in red and
    // green marks the luminance forms.
    case FORMAT_LAYOUT_RGTC: return desc.swizzle[0] == desc.swizzle[1] ? latc : rgtc;
    case FORMAT_LAYOUT_ETC: return format == PIPE_FORMAT_ETC1_RGB8 ? etc1 : etc2;
    case FORMAT_LAYOUT_BPTC: return bptc;
    case FORMAT_LAYOUT_ASTC: return astc;
    case FORMAT_LAYOUT_ATC: return atc;
    case FORMAT_LAYOUT_FXT1: return fxt1;
    default: return format == PIPE_FORMAT_R11G11B10_FLOAT ? packed : other;
  }
}

// A compressed format has no channel sizes, so it reports the precision that is usual for its family.
constexpr unsigned component_bits(const format_description& desc, unsigned component) {
  const uint8_t selector = desc.swizzle[component];
  // A component that reads as a constant has no bits, which is why GL_RED formats report 0 for
  // green, blue and alpha.
  if (selector > FORMAT_SWIZZLE_W || desc.colorspace == FORMAT_COLORSPACE_YUV) return 0;
  switch (desc.layout) {
    case FORMAT_LAYOUT_S3TC:
    case FORMAT_LAYOUT_FXT1: return 4;
    case FORMAT_LAYOUT_RGTC:
    case FORMAT_LAYOUT_ATC: return 8;
    case FORMAT_LAYOUT_ETC:
      // A constant zero in blue marks the one- and two-channel formats of 11 bits. A 64-bit block
      // with alpha has only a one-bit mask for it; the 128-bit blocks carry a full 8-bit alpha.
      return desc.swizzle[2] == FORMAT_SWIZZLE_0 ? 11 : component == 3 && desc.block_bits == 64 ? 1 : 8;
    case FORMAT_LAYOUT_BPTC: return desc.is_unorm ? 8 : 16;
    case FORMAT_LAYOUT_ASTC: return desc.colorspace == FORMAT_COLORSPACE_SRGB ? 8 : 16;
    default: return desc.channel[selector].size;
  }
}

constexpr std::array<uint8_t, 8> channel_bits_of(const format_description& desc, GLenum base_format) {
  std::array<uint8_t, 8> bits{};
  const auto set = [&](gl_channel channel, unsigned component) {
    bits[unsigned(channel)] = component_bits(desc, component);
  };
  // Depth sits in component 0 and stencil in 1. For luminance and intensity one component stands
  // for all the repeated ones, so red, green and blue stay 0; plain luminance gets 0 for alpha
  // from its constant selector.
  if (desc.colorspace == FORMAT_COLORSPACE_ZS)
    set(depth, 0), set(stencil, 1);
  else if (base_format == GL_INTENSITY)
    set(intensity, 0);
  else if (base_format == GL_LUMINANCE || base_format == GL_LUMINANCE_ALPHA)
    set(luminance, 0), set(alpha, 3);
  else
    set(red, 0), set(green, 1), set(blue, 2), set(alpha, 3);
  return bits;
}

constexpr format_code array_layout_of(const format_description& desc) {
  const format_channel& channel = desc.first_real();
  const bool is_float = channel.type == FORMAT_TYPE_FLOAT;
  // No array_type is wider than 32 bits, and the code cannot express integers that are converted
  // to float without being normalized, so these formats get 0. A real code is never 0, because of
  // the marker bit.
  if (!desc.is_array || channel.size > 32 || !(is_float || channel.normalized || channel.pure_integer)) return 0;
  const array_base base = desc.has_depth()     ? array_base::depth
                          : desc.has_stencil() ? array_base::stencil
                                               : array_base::color;
  // Floats count as signed, as array_type expects: 32 bits give 2 for the size, 4 for the sign and
  // 8 for float, which is 14, f32. A signed 16-bit channel gives 1 + 4 = 5, s16.
  return array_format{make_array_type(channel.size / 8, channel.type != FORMAT_TYPE_UNSIGNED, is_float),
                      !channel.pure_integer, desc.channel_count, desc.swizzle, base}
      .code();
}

constexpr gl_format_info make_row(pipe_format format) {
  const format_description desc = describe::layout_of(format);
  // The block is 1 by 1 by 1 rather than empty, so the size functions never divide by zero.
  if (format == PIPE_FORMAT_NONE || desc.block_bits == 0)
    return {gl_names[format], gl_format_layout::other, GL_NONE, GL_NONE, {}, 1, 1, 1, 1, 0};

  const GLenum base_format = base_format_of(desc);
  gl_format_info row = {gl_names[format],
                        layout_of(format, desc),
                        base_format,
                        datatype_of(desc),
                        channel_bits_of(desc, base_format),
                        uint8_t(desc.block_width),
                        uint8_t(desc.block_height),
                        uint8_t(desc.block_depth),
                        uint8_t(desc.block_bytes()),
                        array_layout_of(desc)};
  // The description covers two texels in 4 bytes; GL gets one texel of 2 bytes. The width of 1
  // also matters to format_is_compressed, which calls any wider block compressed.
  if (desc.layout == FORMAT_LAYOUT_SUBSAMPLED && base_format == GL_YCBCR_VORL)
    row.block_width = 1, row.block_bytes /= 2;
  return row;
}

// A constant of its own for each row keeps every evaluation within the compiler's step limit.
template <size_t Format>
constexpr gl_format_info row = make_row(pipe_format(Format));

// The rows are expanded in index order, so a pipe_format is its own index into the table.
template <size_t... Format>
constexpr std::array<gl_format_info, PIPE_FORMAT_COUNT> make_table(std::index_sequence<Format...>) {
  return {row<Format>...};
}

}  // namespace

// constinit makes the build fail if the table would need code at start-up, so static initialisers
// elsewhere can read it whatever order they run in.
constinit const std::array<gl_format_info, PIPE_FORMAT_COUNT> gl_format_table =
    make_table(std::make_index_sequence<PIPE_FORMAT_COUNT>());

}  // namespace brelind
