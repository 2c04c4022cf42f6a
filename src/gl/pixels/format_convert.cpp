/*
 * Converts rectangles of pixels between any two format codes, with an optional swizzle applied on
 * the way. Each side is described as a pipe_format, an array of channels or both, and from the two
 * descriptions a converter picks one of five routes when it is made. The route then runs for each
 * row, or once for the whole image when the rows adjoin. Routes range from a plain copy to a
 * detour through small chunks of RGBA values.
 */
#include "gl/pixels/format_convert.h"

#include <algorithm>
#include <cstring>

#include "gl/formats/format_info.h"
#include "gl/formats/pixel_types.h"
#include "gl/pixels/swizzle_convert.h"
#include "util/format/access.h"
#include "util/format/rect.h"

namespace brelind {
namespace {

// One side of a conversion: it has a pipe_format, an array layout, or both.
struct pixel_layout {
  // PIPE_FORMAT_NONE when the code was an array format. A pipe_format that can also be seen as an
  // array has both members set.
  pipe_format format;
  std::optional<array_format> array;
  size_t bytes;

  explicit pixel_layout(format_code code)
      : format(is_array_format(code) ? PIPE_FORMAT_NONE : pipe_format(code)), bytes(format_get_bytes(code)) {
    if (const format_code layout = is_array_format(code) ? code : format_to_array_format(format))
      array = array_format::decode(layout);
  }

  // An array holds integers when its values are neither normalized nor floating point.
  bool is_integer() const {
    return array ? !array->normalized && !array_type_is_float(array->type) : format_is_integer(format);
  }

  // Whether these are RGBA pixels of the kind that the routines of `other` read and write.
  bool is_rgba_of(const pixel_layout& other) const {
    // Depth and stencil are excluded because they have no RGBA values, and the other side needs a
    // pipe_format for its routines to exist.
    if (!array || !other.format || format_is_depth_or_stencil(other.format)) return false;
    const format_code code = array->code();
    // Colours may be exchanged as floats or normalized bytes, but integers only as 32-bit values
    // of the other format's own signedness.
    if (!other.is_integer()) return code == ARRAY_FORMAT_RGBA_FLOAT32 || code == ARRAY_FORMAT_RGBA_UBYTE;
    return code == (format_is_unsigned(other.format) ? ARRAY_FORMAT_RGBA_UINT32 : ARRAY_FORMAT_RGBA_INT32);
  }

  // The narrowest type of RGBA value from which pixels of this layout can be made.
  array_type rgba_type() const {
    // Integers keep their signedness at 32 bits. Bytes are chosen only when no precision is lost,
    // so a 5-6-5 unsigned normalized format uses them while one with 10-bit channels, or a signed
    // one, needs floats.
    if (is_integer())
      return (array ? array_type_is_signed(array->type) : format_is_signed(format)) ? array_type::s32 : array_type::u32;
    const bool fits_bytes =
        array ? array->type == array_type::u8
              : format_get_datatype(format) == GL_UNSIGNED_NORMALIZED && format_get_max_bits(format) <= 8;
    return fits_bytes ? array_type::u8 : array_type::f32;
  }
};

bool unpack(pipe_format format, array_type type, void* dst, const void* src, unsigned width) {
  return type == array_type::u8 ? format_unpack_rect_rgba_8unorm(format, dst, 0, src, 0, width, 1)
                                : format_unpack_rgba(format, dst, src, width);
}

// False means that the format has no routine for this, which the caller must handle; nothing has
// been written in the byte case.
bool pack(pipe_format format, array_type type, void* dst, const void* src, unsigned width) {
  if (type != array_type::u8) return format_pack_rgba(format, dst, src, width);
  const pixel_rect_function packer = pixel_format_pack_description(format).pack_rgba_8unorm;
  if (packer) packer(dst, 0, src, 0, width, 1);
  return packer;
}

// Picks its route once, so that the per-row work is a single indirect call. The routes report
// failure by returning false, and convert turns that into a zeroed row.
class row_converter {
 public:
  row_converter(format_code dst, format_code src, const std::optional<swizzle4>& rebase)
      : dst_(dst), src_(src), rebase_(rebase.value_or(identity_swizzle)), road_(choose_road(dst == src)) {}

  // A row that the formats have no routines for is written as zeros.
  void convert(uint8_t* dst, const uint8_t* src, unsigned width) const {
    // A route may fail after writing part of a row, so the whole row is cleared.
    if (!(this->*road_)(dst, src, width)) std::memset(dst, 0, width * dst_.bytes);
  }

  // Tells whether the image may be handled as one long row: both strides must equal the tight row
  // size. A negative stride never matches. YUV formats are refused and go row by row.
  bool rows_adjoin(ptrdiff_t dst_stride, ptrdiff_t src_stride, unsigned width) const {
    return dst_stride == width * dst_.bytes && src_stride == width * src_.bytes && !format_is_yuv(src_.format) &&
           !format_is_yuv(dst_.format);
  }

 private:
  using road = bool (row_converter::*)(uint8_t* dst, const uint8_t* src, unsigned width) const;

  // The cheaper routes need an identity rebase, since neither a copy nor the direct pack and
  // unpack routines have a place to apply a swizzle. They are tried before the general choice, so
  // two arrays of different types still use a format's own routine when one side is already plain
  // RGBA.
  road choose_road(bool same_format) const {
    const bool arrays = src_.array && dst_.array;
    if (rebase_ == identity_swizzle) {
      if (same_format) return &row_converter::copy;
      // Arrays say nothing of the colour space, so that only two of the same space may trade channels directly.
      const bool only_shuffles =
          arrays && src_.array->type == dst_.array->type && format_is_srgb(src_.format) == format_is_srgb(dst_.format);
      if (only_shuffles) return &row_converter::between_arrays;
      if (dst_.is_rgba_of(src_)) return &row_converter::unpack_directly;
      if (src_.is_rgba_of(dst_)) return &row_converter::pack_directly;
    }
    return arrays ? &row_converter::between_arrays : &row_converter::through_rgba;
  }

  // memmove allows the source and destination rows to overlap.
  bool copy(uint8_t* dst, const uint8_t* src, unsigned width) const {
    std::memmove(dst, src, width * dst_.bytes);
    return true;
  }

  bool unpack_directly(uint8_t* dst, const uint8_t* src, unsigned width) const {
    return unpack(src_.format, dst_.array->type, dst, src, width);
  }

  bool pack_directly(uint8_t* dst, const uint8_t* src, unsigned width) const {
    return pack(dst_.format, src_.array->type, dst, src, width);
  }

  // Builds one swizzle from three: source channels to RGBA, the rebase, then RGBA to destination
  // channels by inverting the destination's swizzle. For BGRA to RGBA, the first destination
  // channel thus reads source channel 2. Values are scaled when either side is normalized, so a
  // float 1.0 becomes 255 in a normalized byte.
  static void convert_array(void* dst, const array_format& to, const void* src, const array_format& from,
                            const swizzle4& rebase, unsigned width) {
    const swizzle4 to_rgba = format_compose_swizzles(from.swizzle, rebase);
    swizzle_and_convert(dst, to.type, to.channels, src, from.type, from.channels,
                        format_compose_swizzles(to_rgba, format_invert_swizzle(to.swizzle, FORMAT_SWIZZLE_NONE)),
                        from.normalized || to.normalized, width);
  }

  bool between_arrays(uint8_t* dst, const uint8_t* src, unsigned width) const {
    convert_array(dst, *dst_.array, src, *src_.array, rebase_, width);
    return true;
  }

  // Goes through a stack buffer of 256 RGBA pixels, or 4 KiB at 32 bits a channel. A width of 600
  // is done as 256, 256 and 88.
  bool through_rgba(uint8_t* dst, const uint8_t* src, unsigned width) const {
    const bool integers = src_.is_integer();
    assert(integers == dst_.is_integer());
    // Where assertions are disabled, mixing integers with other values still stops here, and
    // convert writes zeros.
    if (integers != dst_.is_integer()) return false;

    const array_format rgba = {dst_.rgba_type(), !integers, 4, identity_swizzle};
    // Integers are unpacked with the source's signedness but packed with the destination's, so the
    // two types can differ. Other values are unpacked straight to the type that the destination
    // wants.
    const array_format unpacked = {integers ? src_.rgba_type() : rgba.type, !integers, 4, identity_swizzle};
    constexpr size_t chunk = 256;
    uint32_t buffer[4 * chunk];
    for (size_t x = 0; x < width; x += chunk, dst += chunk * dst_.bytes, src += chunk * src_.bytes) {
      const unsigned count = std::min(chunk, width - x);
      if (src_.array) {
        convert_array(buffer, rgba, src, *src_.array, rebase_, count);
      } else {
        // The second conversion works in place. That is possible because the types differ only as
        // s32 and u32, which have the same size.
        if (!unpack(src_.format, unpacked.type, buffer, src, count)) return false;
        if (rebase_ != identity_swizzle || unpacked.type != rgba.type)
          convert_array(buffer, rgba, buffer, unpacked, rebase_, count);
      }
      // The rebase has already been applied on the way into the buffer, so using it again here
      // would swizzle twice.
      if (dst_.array)
        convert_array(dst, *dst_.array, buffer, rgba, identity_swizzle, count);
      else if (!pack(dst_.format, rgba.type, dst, buffer, count))
        return false;
    }
    return true;
  }

  const pixel_layout dst_, src_;
  const swizzle4 rebase_;
  // Must be declared after the other members: choose_road reads them, and members are initialized
  // in order of declaration.
  const road road_;
};

}  // namespace

// An empty image returns early, which also keeps the division below from being by zero. A tight 64
// by 64 image becomes a single row of 4096 pixels, unless the product would overflow 32 bits.
// Strides are signed, so rows may run upward in memory.
void format_convert(void* dst, format_code dst_format, ptrdiff_t dst_stride, const void* src, format_code src_format,
                    ptrdiff_t src_stride, unsigned width, unsigned height, std::optional<swizzle4> rebase) {
  if (width == 0 || height == 0) return;
  const row_converter converter(dst_format, src_format, rebase);
  if (converter.rows_adjoin(dst_stride, src_stride, width) && width <= UINT32_MAX / height) width *= height, height = 1;
  for (ptrdiff_t y = 0; y < height; ++y)
    converter.convert(static_cast<uint8_t*>(dst) + y * dst_stride, static_cast<const uint8_t*>(src) + y * src_stride,
                      width);
}

// Composes the mapping from RGBA to the base format with the one back, which shows what a colour
// looks like after being stored in that format. If nothing changes the result is empty, and
// format_convert can then use its direct routes.
std::optional<swizzle4> format_rgba_swizzle(GLenum base_format) {
  const swizzle4 swizzle = format_compose_swizzles(compute_component_mapping(GL_RGBA, base_format),
                                                   compute_component_mapping(base_format, GL_RGBA));
  return swizzle == identity_swizzle ? std::nullopt : std::optional(swizzle);
}

}  // namespace brelind
