/*
 * Decides which compressed formats need a substitute, picks the format of the resource that
 * replaces them, and fills that resource from the application's blocks. The substitute is an S3TC
 * format when the options ask for one and the driver samples it, else the decoded texels in a
 * plain format. One case keeps its format: linear ASTC on drivers that need the colours of
 * single-colour blocks adjusted. store_fallback_blocks tells the cases apart by comparing the two
 * formats it is given, so it has to handle each format that st_gl_format_to_pipe_format can
 * return.
 */
#include "gl/state_tracker/textures/compressed_fallback.h"

#include <cstring>
#include <vector>

#include "gl/formats/format_info.h"
#include "gl/pixels/format_convert.h"
#include "gl/state_tracker/context.h"
#include "gl/state_tracker/format.h"
#include "pipe/interface/screen.h"
#include "util/format/compressed.h"

namespace brelind {
namespace {

bool can_sample(const st_context& st, pipe_format format) {
  return st_supports_format(st, format, {PIPE_BIND_SAMPLER_VIEW});
}

// The decoders fill an X channel, and every driver has the formats with alpha.
pipe_format decoded_with_alpha(pipe_format format) {
  const pipe_format decoded = format_decoded_format(format);
  return decoded == PIPE_FORMAT_R8G8B8X8_UNORM  ? PIPE_FORMAT_R8G8B8A8_UNORM
         : decoded == PIPE_FORMAT_R8G8B8X8_SRGB ? PIPE_FORMAT_R8G8B8A8_SRGB
                                                : decoded;
}

// The S3TC format that the options ask for in place of this one, if any.
pipe_format transcoded_format(const st_context& st, pipe_format format) {
  // The choice is made on linear formats and sRGB is put back at the end, so sRGB ETC2_RGB8
  // becomes sRGB DXT1_RGB. Both the linear and the sRGB form must be sampleable, or the caller
  // falls back to decoding.
  pipe_format linear = PIPE_FORMAT_NONE;
  if (format_is_astc_2d(format) && st.options->transcode_astc) linear = PIPE_FORMAT_DXT5_RGBA;
  if (st.options->transcode_etc) switch (format_to_linear(format)) {
      case PIPE_FORMAT_ETC1_RGB8:
      case PIPE_FORMAT_ETC2_RGB8: linear = PIPE_FORMAT_DXT1_RGB; break;
      case PIPE_FORMAT_ETC2_RGB8A1: linear = PIPE_FORMAT_DXT1_RGBA; break;
      case PIPE_FORMAT_ETC2_RGBA8: linear = PIPE_FORMAT_DXT5_RGBA; break;
      default: break;
    }
  if (!linear || !can_sample(st, linear) || !can_sample(st, format_to_srgb(linear))) return PIPE_FORMAT_NONE;
  return format_is_srgb(format) ? format_to_srgb(linear) : linear;
}

// Some drivers take the smallest colours of an ASTC block of one colour for denormal halves.
void flush_void_extents(uint8_t* row, unsigned count) {
  // The struct is 16 bytes, one ASTC block: 2 of mode, 6 of extents and 8 of colour. It is copied
  // in and out because `row` need not be aligned for it.
  struct void_extent_block {
    uint16_t mode, extents[3], color[4];
  } block;
  // As 16-bit normalized values, 3 / 65535 is below 2^-14, the smallest normal half, and 4 / 65535
  // is just above it. So 1, 2 and 3 become 0 and 4 stays.
  constexpr uint16_t mode_mask = 0xfff, ldr_void_extent = 0xdfc, smallest_normal = 4;
  for (unsigned i = 0; i < count; ++i, row += sizeof block) {
    std::memcpy(&block, row, sizeof block);
    if ((block.mode & mode_mask) != ldr_void_extent) continue;
    for (uint16_t& channel : block.color)
      if (channel < smallest_normal) channel = 0;
    std::memcpy(row, &block, sizeof block);
  }
}

}  // namespace

bool st_compressed_format_fallback(const st_context& st, pipe_format format) {
  if (!format_is_compressed(format) || !format_decoded_format(format) || format_has_layout(format, FORMAT_LAYOUT_FXT1))
    return false;
  // The second condition holds for formats that the driver may well sample, so a true result does
  // not mean that the format changes.
  return !can_sample(st, format) ||
         (st.screen->caps.astc_void_extents_need_flush && format_is_astc_2d(format) && !format_is_srgb(format));
}

pipe_format st_gl_format_to_pipe_format(const st_context& st, pipe_format format) {
  // A format that is here only for its void extents is sampleable and keeps its own blocks.
  if (!st_compressed_format_fallback(st, format) || can_sample(st, format)) return format;
  if (const pipe_format transcoded = transcoded_format(st, format)) return transcoded;
  const pipe_format decoded = decoded_with_alpha(format);
  // Decoded sRGB ETC2 prefers BGRA order where the driver samples it.
  if (format_has_layout(format, FORMAT_LAYOUT_ETC) && decoded == PIPE_FORMAT_R8G8B8A8_SRGB &&
      can_sample(st, PIPE_FORMAT_B8G8R8A8_SRGB))
    return PIPE_FORMAT_B8G8R8A8_SRGB;
  return format_is_float(decoded) ? PIPE_FORMAT_R16G16B16X16_FLOAT : decoded;
}

void store_fallback_blocks(pixel_rows dst, pipe_format dst_format, const_pixel_rows blocks, pipe_format format,
                           unsigned width, unsigned height) {
  // Equal formats mean that the blocks are kept. The flush runs on the copy in `dst`, so the
  // application's blocks stay as they were given.
  if (dst_format == format) {
    const unsigned rows = format_blocks_y(format, height);
    copy_rows(dst, blocks, format_stride(format, width), rows);
    for (unsigned y = 0; y < rows; ++y) flush_void_extents(dst.row(y), format_blocks_x(format, width));
    return;
  }
  const pipe_format decoded = decoded_with_alpha(format);
  if (dst_format == decoded) {
    format_decompress_rect(format, dst.data, dst.stride, blocks.data, blocks.stride, width, height);
    return;
  }
  // The resource is neither in the source format nor in the plain decoded one, so the texels pass
  // through a temporary image. It is then compressed again, as for DXT5, or converted, as for
  // R16G16B16X16_FLOAT.
  const size_t stride = format_stride(decoded, width);
  std::vector<uint8_t> texels(stride * height);
  format_decompress_rect(format, texels.data(), stride, blocks.data, blocks.stride, width, height);
  if (format_is_compressed(dst_format))
    format_compress_rect(dst_format, dst.data, dst.stride, texels.data(), stride, width, height);
  else
    format_convert(dst.data, dst_format, dst.stride, texels.data(), decoded, stride, width, height);
}

}  // namespace brelind
