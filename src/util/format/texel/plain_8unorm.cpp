/*
 * Fills the 8-bit entries for real-valued colour formats; unpacking registers a bare row routine,
 * packing one for whole rectangles.
 */
#include "util/format/texel/plain.h"

namespace brelind {

void install_plain_8unorm(format_routine_table& table) {
  for_each_format([&]<pipe_format Format>() {
    if constexpr (real_color_format<Format>) {
      table[Format].unpack.unpack_rgba_8unorm = unpack_plain_row<Format, uint8_t>;
      table[Format].pack.pack_rgba_8unorm = rect_of_rows<pack_plain_row<Format, uint8_t>>;
    }
  });
}

}  // namespace brelind
