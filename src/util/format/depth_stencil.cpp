/*
 * Reads and writes the depth and stencil of packed texels by handling each texel as one unsigned
 * word. Shifts, masks and conversions are fixed at compile time from the format's description, and
 * a write merges its new bits with those of the other component already in the destination. A
 * format gets depth routines only if it has depth, and stencil routines only if it has stencil.
 * The two joining functions at the end build on that merging: they write the depth first and then
 * put the stencil into the same words.
 */
#include "util/format/depth_stencil.h"

#include "util/format/rect.h"
#include "util/format/texel/plain.h"

namespace brelind {
namespace {

template <pipe_format Format>
struct depth_stencil_format {
  static constexpr const format_description& desc = plain_row<Format>;
  using word = unsigned_of<desc.block_bits>;

  // In a depth-stencil description the first swizzle entry names the depth channel and the second
  // the stencil channel. A missing one becomes a default channel, for which mask_of gives 0.
  static constexpr format_channel depth = desc.has_depth() ? desc.channel[desc.swizzle[0]] : format_channel{};
  static constexpr format_channel stencil = desc.has_stencil() ? desc.channel[desc.swizzle[1]] : format_channel{};
  static constexpr bool float_depth = depth.type == FORMAT_TYPE_FLOAT;

  static constexpr word mask_of(format_channel channel) {
    return channel.size ? uint_max_of_width(channel.size) << channel.shift : 0;
  }
  // In 64-bit texels the depth is the whole low half. For Z24_UNORM_S8_UINT the mask is
  // 0xFF000000; for Z24X8_UNORM it is 0, so the unused byte is written as zero.
  static constexpr word kept_by_depth = word(sizeof(word) == 8 ? ~uint64_t{UINT32_MAX} : mask_of(stencil));
  // A stencil-only view must not harm the depth of the resource behind it.
  static constexpr word kept_by_stencil = word(sizeof(word) == 8 ? UINT32_MAX : ~mask_of(stencil));

  static uint32_t depth_code(word texel) { return (texel & mask_of(depth)) >> depth.shift; }

  static float read_float(word texel) {
    if constexpr (float_depth) return std::bit_cast<float>(depth_code(texel));
    return unorm_to_float<depth.size>(depth_code(texel));
  }
  static uint32_t read_unorm(word texel) {
    if constexpr (float_depth) return float_to_unorm<32>(read_float(texel));
    return rescale_unorm<depth.size, 32>(depth_code(texel));
  }
  // The cast to eight bits drops whatever lies above the stencil, such as the depth in
  // S8_UINT_Z24_UNORM, where the shift is 0.
  static uint8_t read_stencil(word texel) { return texel >> stencil.shift; }

  static word place_float(float z) {
    if constexpr (float_depth) return std::bit_cast<uint32_t>(z);
    // Adding a half rounds to nearest: 0.5 * 65535 + 0.5 = 32768.
    if constexpr (depth.size == 16) return word(clamp_nan_low(z, 0.0f, 1.0f) * UINT16_MAX + 0.5f);
    return float_to_unorm<depth.size>(z) << depth.shift;
  }
  static word place_unorm(uint32_t z) {
    if constexpr (float_depth) return place_float(unorm_to_float<32>(z));
    // Keeps the top bits without rounding: 0x80000000 becomes 0x800000 for a 24-bit depth, then
    // moves to the channel's place.
    return z >> (32 - depth.size) << depth.shift;
  }
  // Widened before the shift, which is 32 in the 64-bit formats and would be too far for an int.
  static word place_stencil(uint8_t value) { return word{value} << stencil.shift; }

  template <class From, word (*Place)(From), word Kept>
  static void merge_row(void* dst, const void* src, unsigned width) {
    for (size_t x = 0; x < width; ++x) {
      uint8_t* texel = static_cast<uint8_t*>(dst) + x * sizeof(word);
      const word placed = Place(load_unaligned<From>(static_cast<const uint8_t*>(src) + x * sizeof(From)));
      // With nothing to keep, the destination is not read at all.
      store_unaligned<word>(texel, Kept ? (load_unaligned<word>(texel) & Kept) | placed : placed);
    }
  }

  static void install(format_routines& routines) {
    constexpr size_t texel_step = row_step<sizeof(word)>;
    // Being `if constexpr`, this also keeps the depth conversions from being instantiated for
    // stencil-only formats, whose depth size is 0. In the calls below, the source's step comes
    // before the destination's.
    if constexpr (desc.has_depth()) {
      routines.unpack.unpack_z_float = rect_of_rows<map_row<word, read_float>, texel_step, word_step>;
      routines.unpack.unpack_z_32unorm = rect_of_rows<map_row<word, read_unorm>, texel_step, word_step>;
      routines.pack.pack_z_float = rect_of_rows<merge_row<float, place_float, kept_by_depth>, word_step, texel_step>;
      routines.pack.pack_z_32unorm =
          rect_of_rows<merge_row<uint32_t, place_unorm, kept_by_depth>, word_step, texel_step>;
    }
    if constexpr (desc.has_stencil()) {
      routines.unpack.unpack_s_8uint = rect_of_rows<map_row<word, read_stencil>, texel_step>;
      routines.pack.pack_s_8uint = rect_of_rows<merge_row<uint8_t, place_stencil, kept_by_stencil>, 1, texel_step>;
    }
  }
};

template <pipe_format... Format>
void install(format_routine_table& table) {
  (depth_stencil_format<Format>::install(table[Format]), ...);
}

}  // namespace

void install_depth_stencil(format_routine_table& table) {
  install<PIPE_FORMAT_Z16_UNORM, PIPE_FORMAT_Z32_UNORM, PIPE_FORMAT_Z32_FLOAT, PIPE_FORMAT_Z24_UNORM_S8_UINT,
          PIPE_FORMAT_S8_UINT_Z24_UNORM, PIPE_FORMAT_Z24X8_UNORM, PIPE_FORMAT_X8Z24_UNORM,
          PIPE_FORMAT_Z32_FLOAT_S8X24_UINT, PIPE_FORMAT_S8_UINT, PIPE_FORMAT_X24S8_UINT, PIPE_FORMAT_S8X24_UINT,
          PIPE_FORMAT_X32_S8X24_UINT>(table);
}

void pack_z24s8_from_separate(void* dst, ptrdiff_t dst_stride, const void* depth, ptrdiff_t depth_stride,
                              const void* stencil, ptrdiff_t stencil_stride, unsigned width, unsigned height) {
  format_translate_rect(dst, PIPE_FORMAT_Z24X8_UNORM, in_whole_steps(dst_stride, word_step), 0, 0, width, height, depth,
                        in_whole_steps(depth_stride, word_step), 0, 0);
  // Must follow the depth, which is written as Z24X8 texels that know nothing of a stencil. This
  // pass keeps the low 24 bits and replaces the top byte.
  pixel_format_pack_description(PIPE_FORMAT_Z24_UNORM_S8_UINT)
      .pack_s_8uint(dst, dst_stride, stencil, stencil_stride, width, height);
}

void pack_z24s8_from_separate_float(void* dst, ptrdiff_t dst_stride, const void* depth, ptrdiff_t depth_stride,
                                    const void* stencil, ptrdiff_t stencil_stride, unsigned width, unsigned height) {
  const pixel_format_pack_record& pack = pixel_format_pack_description(PIPE_FORMAT_Z24_UNORM_S8_UINT);
  // Each of these passes keeps the other's bits, so the destination is read as well as written.
  pack.pack_z_float(dst, dst_stride, depth, depth_stride, width, height);
  pack.pack_s_8uint(dst, dst_stride, stencil, stencil_stride, width, height);
}

}  // namespace brelind
