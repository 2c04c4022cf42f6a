/*
 * Finds a format's routines in one table, which the first lookup fills by running every listed
 * installer over it. The getters return parts of that entry, and for_each_row stretches a row
 * routine over a rectangle.
 */
#include "util/format/access.h"

#include "util/format/texel/routines.h"

namespace brelind {
namespace {

const format_routines& routines_of(pipe_format format) {
  static const format_routine_table table = [] {
    format_routine_table filled;
    for (auto install : {install_plain_unpack, install_plain_pack, install_plain_8unorm, install_depth_stencil,
                         install_irregular, install_subsampled, install_compressed})
      install(filled);
    return filled;
  }();
  return table[format];
}

}  // namespace

void for_each_row(pixel_row_function row, void* dst, ptrdiff_t dst_stride, const void* src, ptrdiff_t src_stride,
                  unsigned width, unsigned height) {
  // With a stride of -64, row 2 starts 128 bytes before the pointer, so the pointers must name the
  // first row, not the lowest address.
  for (ptrdiff_t y = 0; y < height; ++y)
    row(static_cast<uint8_t*>(dst) + y * dst_stride, static_cast<const uint8_t*>(src) + y * src_stride, width);
}

const pixel_format_unpack_record& pixel_format_unpack_description(pipe_format format) {
  return routines_of(format).unpack;
}

const pixel_format_pack_record& pixel_format_pack_description(pipe_format format) { return routines_of(format).pack; }

pixel_fetch_function pixel_format_fetch_function(pipe_format format) { return routines_of(format).fetch; }

}  // namespace brelind
