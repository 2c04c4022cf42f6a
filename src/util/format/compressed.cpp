/*
 * Converts whole images between block-compressed formats and plain texels by way of a buffer that
 * holds one block. Decoding lets the format's codec expand each block into the buffer, then copies
 * or unpacks the part that lies inside the image; encoding runs the other way and first fills the
 * part of the buffer beyond the image edge. Codecs come from a table built on first use, and the
 * public conversions return false where the codec lacks the direction asked for. The same two
 * conversions also serve the routine table, through thunks that fix the format and the form of the
 * plain side.
 */
#include "util/format/compressed.h"

#include <algorithm>
#include <cstring>

#include "util/format/codecs/block_codec.h"
#include "util/format/queries.h"
#include "util/format/texel/routines.h"

namespace brelind {
namespace {

block_codec choose_codec(const format_description& desc) {
  switch (desc.layout) {
    case FORMAT_LAYOUT_S3TC: return s3tc_codec(desc);
    case FORMAT_LAYOUT_RGTC: return rgtc_codec(desc);
    case FORMAT_LAYOUT_ETC: return etc_codec(desc);
    case FORMAT_LAYOUT_BPTC: return bptc_codec(desc);
    case FORMAT_LAYOUT_FXT1: return fxt1_codec(desc);
    case FORMAT_LAYOUT_ASTC: return astc_codec(desc);
    default: return {};
  }
}

const block_codec& codec_of(pipe_format format) {
  // Built by the first call and shared by all later ones; the language makes this initialisation
  // thread-safe. Entries follow the order of format_description_table, so the format value indexes
  // both.
  static const auto codecs = [] {
    std::array<block_codec, PIPE_FORMAT_COUNT> table;
    std::ranges::transform(format_description_table, table.begin(), choose_codec);
    return table;
  }();
  return codecs[format];
}

// The decoded texels of one block.
class texel_buffer {
 public:
  // `stride` is computed from the member `texel_bytes`, so that member must stay declared first.
  texel_buffer(const format_description& desc, const block_codec& codec)
      : texel_bytes(format_block_bytes(codec.texel_format)), stride(desc.block_width * texel_bytes) {}

  uint8_t* at(unsigned x, unsigned y) { return bytes_ + y * stride + x * texel_bytes; }

  void repeat_edges(block_extent extent, const format_description& desc) {
    // Columns come first, because the rows below are copied whole and take the repeated columns
    // with them. With an extent of 2 x 1 in a 4 x 4 block, texel 1 fills texels 2 and 3, then row
    // 0 fills rows 1 to 3. The extent must be at least 1 x 1.
    for (unsigned y = 0; y < extent.height; ++y)
      for (unsigned x = extent.width; x < desc.block_width; ++x) std::memcpy(at(x, y), at(x - 1, y), texel_bytes);
    for (unsigned y = extent.height; y < desc.block_height; ++y) std::memcpy(at(0, y), at(0, y - 1), stride);
  }

  const size_t texel_bytes, stride;

 private:
  alignas(16) uint8_t bytes_[12 * 12 * sizeof(texel8)];  // the largest ASTC footprint
};

// What the plain side of a conversion holds.
enum class texel_form { decoded, rgba_8unorm, rgba_float };

size_t bytes_of(texel_form form, const texel_buffer& decoded) {
  return form == texel_form::decoded       ? decoded.texel_bytes
         : form == texel_form::rgba_8unorm ? sizeof(rgba8)
                                           : sizeof(rgba<float>);
}

// The 8-bit routines of sRGB BPTC pass the encoded bytes through, unlike those of every other sRGB format.
pipe_format converted_as(pipe_format format, texel_form form) {
  if (format == PIPE_FORMAT_BPTC_SRGBA && form == texel_form::rgba_8unorm) return PIPE_FORMAT_R8G8B8A8_UNORM;
  return codec_of(format).texel_format;
}

pixel_row_function unpacker(pipe_format format, texel_form form) {
  // Null means that the texels are already in the wanted form, and the caller copies them as
  // bytes.
  if (form == texel_form::decoded) return nullptr;
  // A codec's own float conversion takes precedence over the routine of the plain texel format.
  if (form == texel_form::rgba_float && codec_of(format).to_float) return codec_of(format).to_float;
  const pixel_format_unpack_record& plain = pixel_format_unpack_description(converted_as(format, form));
  return form == texel_form::rgba_8unorm ? plain.unpack_rgba_8unorm : plain.unpack_rgba;
}

pixel_rect_function packer(pipe_format format, texel_form form) {
  if (form == texel_form::decoded) return nullptr;
  if (form == texel_form::rgba_float && codec_of(format).from_float) return codec_of(format).from_float;
  const pixel_format_pack_record& plain = pixel_format_pack_description(converted_as(format, form));
  return form == texel_form::rgba_8unorm ? plain.pack_rgba_8unorm : plain.pack_rgba_float;
}

// BPTC images take a block stride shorter than a row of blocks as the length of a packed row (so 0 means packed).
// Negative strides, which walk an image upward, are kept.
ptrdiff_t block_row_stride(const format_description& desc, ptrdiff_t stride, unsigned width) {
  const ptrdiff_t blocks_across = (width + desc.block_width - 1) / desc.block_width;
  // A block of 16 bytes and 4 columns counts as 4 bytes per texel of width. At width 16 the limit
  // is 64, so a stride of 16, or of 0, becomes four blocks of 16 bytes, again 64.
  const ptrdiff_t texel_span = ptrdiff_t(desc.block_bytes() / desc.block_width) * width;
  return desc.layout == FORMAT_LAYOUT_BPTC && stride >= 0 && stride < texel_span
             ? blocks_across * ptrdiff_t(desc.block_bytes())
             : stride;
}

// Calls visit(offset of the block, offset of its first texel, extent, the column and row of that texel).
template <class Visit>
void for_each_block(const format_description& desc, ptrdiff_t block_stride, ptrdiff_t texel_stride, size_t texel_bytes,
                    unsigned width, unsigned height, Visit visit) {
  block_stride = block_row_stride(desc, block_stride, width);
  // The offsets are signed so that negative strides work. An image 10 texels wide in 4 x 4 blocks
  // is visited at x = 0, 4 and 8 with extents 4, 4 and 2; an empty image is not visited at all.
  for (ptrdiff_t y = 0, row = 0; y < height; y += desc.block_height, row += block_stride)
    for (ptrdiff_t x = 0, block = row; x < width; x += desc.block_width, block += desc.block_bytes())
      visit(block, y * texel_stride + x * ptrdiff_t(texel_bytes),
            block_extent{std::min<unsigned>(desc.block_width, width - x),
                         std::min<unsigned>(desc.block_height, height - y)},
            unsigned(x), unsigned(y));
}

void decode_rect(pipe_format format, texel_form form, void* dst, ptrdiff_t dst_stride, const void* src,
                 ptrdiff_t src_stride, unsigned width, unsigned height) {
  const format_description& desc = pixel_format_description(format);
  const block_codec& codec = codec_of(format);
  const pixel_row_function unpack = unpacker(format, form);
  texel_buffer texels(desc, codec);
  const auto decode_block = [&](ptrdiff_t block, ptrdiff_t corner, block_extent extent, unsigned, unsigned) {
    // A block is always decoded whole, into the buffer and not the destination, so that the copy
    // below can stop at the edge of the image.
    codec.decode(desc, static_cast<const uint8_t*>(src) + block, texels.at(0, 0));
    for (unsigned y = 0; y < extent.height; ++y) {
      uint8_t* row = static_cast<uint8_t*>(dst) + corner + y * dst_stride;
      if (unpack)
        unpack(row, texels.at(0, y), extent.width);
      else
        std::memcpy(row, texels.at(0, y), extent.width * texels.texel_bytes);
    }
  };
  for_each_block(desc, src_stride, dst_stride, bytes_of(form, texels), width, height, decode_block);
}

void encode_rect(pipe_format format, texel_form form, void* dst, ptrdiff_t dst_stride, const void* src,
                 ptrdiff_t src_stride, unsigned width, unsigned height) {
  const format_description& desc = pixel_format_description(format);
  const block_codec& codec = codec_of(format);
  const pixel_rect_function pack = packer(format, form);
  // Adjusted once, before any use, so that the block walk, the pack routine and the wrapped reads
  // agree on where a row starts.
  if (form == texel_form::rgba_float) src_stride = in_whole_steps(src_stride, word_step);
  texel_buffer texels(desc, codec);
  const size_t source_texel_bytes = bytes_of(form, texels);
  // Texels from the source at the texel buffer's (x, y), `width` × `height` of them.
  const auto read = [&](unsigned x, unsigned y, const uint8_t* first, unsigned width, unsigned height) {
    if (pack) return pack(texels.at(x, y), texels.stride, first, src_stride, width, height);
    for (unsigned row = 0; row < height; ++row)
      std::memcpy(texels.at(x, y + row), first + row * src_stride, width * texels.texel_bytes);
  };
  const auto encode_block = [&](ptrdiff_t block, ptrdiff_t corner, block_extent extent, unsigned x0, unsigned y0) {
    read(0, 0, static_cast<const uint8_t*>(src) + corner, extent.width, extent.height);
    if (!codec.repeats_image) {
      texels.repeat_edges(extent, desc);
    } else {
      // Fills the rest of the block as if the image were tiled. Rows inside the image start after
      // its last column, rows below it start at column 0. At width 10 the last block has x0 = 8,
      // so its columns 2 and 3 come from image columns 0 and 1.
      for (unsigned y = 0; y < desc.block_height; ++y)
        for (unsigned x = y < extent.height ? extent.width : 0; x < desc.block_width; ++x)
          read(
              x, y,
              static_cast<const uint8_t*>(src) + (y0 + y) % height * src_stride + (x0 + x) % width * source_texel_bytes,
              1, 1);
    }
    codec.encode(static_cast<uint8_t*>(dst) + block, texels.at(0, 0), extent);
  };
  // The strides trade places compared with decode_rect, because here the blocks are on the
  // destination side.
  for_each_block(desc, dst_stride, src_stride, source_texel_bytes, width, height, encode_block);
}

void fetch_texel(pipe_format format, texel_form form, void* dst, const void* src, unsigned i, unsigned j) {
  const format_description& desc = pixel_format_description(format);
  const block_codec& codec = codec_of(format);
  texel_buffer texels(desc, codec);
  // `src` is the start of the block, and i and j are the column and row inside it. Either branch
  // leaves the wanted texel at (i, j) of the buffer; a codec without a fetch has to decode the
  // whole block for it.
  if (codec.fetch)
    codec.fetch(static_cast<const uint8_t*>(src), i, j, texels.at(i, j));
  else
    codec.decode(desc, static_cast<const uint8_t*>(src), texels.at(0, 0));
  // Called without a null check, so this function must not be bound with texel_form::decoded, for
  // which unpacker returns null.
  unpacker(format, form)(dst, texels.at(i, j), 1);
}

// The slots carry no format argument, so each format gets a thunk that supplies it.
template <auto Routine, pipe_format Format, texel_form Form, class... Args>
void bound(Args... args) {
  Routine(Format, Form, args...);
}

// Only S3TC, RGTC and LATC fetch a single texel as bytes too.
template <pipe_format Format>
void install(format_routines& routines) {
  using enum texel_form;
  routines.unpack.unpack_rgba_8unorm_rect = bound<decode_rect, Format, rgba_8unorm>;
  routines.unpack.unpack_rgba_rect = bound<decode_rect, Format, rgba_float>;
  const format_layout layout = format_description_table[Format].layout;
  // LATC needs no test of its own, since its descriptions use the RGTC layout.
  if (layout == FORMAT_LAYOUT_S3TC || layout == FORMAT_LAYOUT_RGTC)
    routines.unpack.fetch_rgba_8unorm = bound<fetch_texel, Format, rgba_8unorm>;
  routines.fetch = bound<fetch_texel, Format, rgba_float>;
  // Returning here leaves the pack slots as they were, because encode_rect calls the codec's
  // encoder without checking for it.
  if (!codec_of(Format).encode) return;
  routines.pack.pack_rgba_8unorm = bound<encode_rect, Format, rgba_8unorm>;
  routines.pack.pack_rgba_float = bound<encode_rect, Format, rgba_float>;
}

template <pipe_format First, pipe_format Last>
void install_range(format_routine_table& table) {
  install<First>(table[First]);
  // Steps through the enum values one by one at compile time, so a range must be in ascending
  // order and hold nothing but formats that have a decoder: install fills the unpack slots without
  // checking.
  if constexpr (First != Last) install_range<pipe_format(First + 1), Last>(table);
}

}  // namespace

// ETC2, EAC and ASTC decode only as whole images, through format_decompress_rect: their rows have no routines.
// ETC1 has no encoder, so its pack slots stay empty and say so to their callers.
void install_compressed(format_routine_table& table) {
  install_range<PIPE_FORMAT_DXT1_RGB, PIPE_FORMAT_RGTC2_SNORM>(table);
  install_range<PIPE_FORMAT_LATC1_UNORM, PIPE_FORMAT_LATC2_SNORM>(table);
  install_range<PIPE_FORMAT_ETC1_RGB8, PIPE_FORMAT_ETC1_RGB8>(table);
  install_range<PIPE_FORMAT_BPTC_RGBA_UNORM, PIPE_FORMAT_BPTC_RGB_UFLOAT>(table);
  install_range<PIPE_FORMAT_FXT1_RGB, PIPE_FORMAT_FXT1_RGBA>(table);
}

pipe_format format_decoded_format(pipe_format format) { return codec_of(format).texel_format; }

bool format_decompress_rect(pipe_format format, void* dst, ptrdiff_t dst_stride, const void* src, ptrdiff_t src_stride,
                            unsigned width, unsigned height) {
  // decode_rect calls the decoder unconditionally, so formats without one have to be turned away
  // here.
  if (!codec_of(format).decode) return false;
  decode_rect(format, texel_form::decoded, dst, dst_stride, src, src_stride, width, height);
  return true;
}

bool format_can_compress(pipe_format format) { return bool(codec_of(format).encode); }

bool format_compress_rect(pipe_format format, void* dst, ptrdiff_t dst_stride, const void* src, ptrdiff_t src_stride,
                          unsigned width, unsigned height) {
  if (!format_can_compress(format)) return false;
  encode_rect(format, texel_form::decoded, dst, dst_stride, src, src_stride, width, height);
  return true;
}

}  // namespace brelind
