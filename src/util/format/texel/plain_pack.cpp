/*
 * Installs the pack routines of the plain formats: integer ones accept both integer sources, real
 * ones float, with the source stride cut to a multiple of 4 (10 counts as 8).
 */
#include "util/format/texel/plain.h"

namespace brelind {

void install_plain_pack(format_routine_table& table) {
  for_each_format([&]<pipe_format Format>() {
    if constexpr (integer_color_format<Format>) {
      table[Format].pack.pack_rgba_uint = rect_of_rows<pack_plain_row<Format, uint32_t>, word_step>;
      table[Format].pack.pack_rgba_sint = rect_of_rows<pack_plain_row<Format, int32_t>, word_step>;
    } else if constexpr (real_color_format<Format>) {
      table[Format].pack.pack_rgba_float = rect_of_rows<pack_plain_row<Format, float>, word_step>;
    }
  });
}

}  // namespace brelind
