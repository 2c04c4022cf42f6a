/*
 * Gives each plain colour format an unpack routine and a one-texel fetch built on it, yielding
 * int32_t or uint32_t for integer formats by their first real channel's type, else float.
 */
#include "util/format/texel/plain.h"

namespace brelind {

void install_plain_unpack(format_routine_table& table) {
  for_each_format([&]<pipe_format Format>() {
    if constexpr (plain_color_format<Format>) {
      using integer = std::conditional_t<plain_row<Format>.first_real().type == FORMAT_TYPE_SIGNED, int32_t, uint32_t>;
      using component = std::conditional_t<integer_color_format<Format>, integer, float>;
      table[Format].unpack.unpack_rgba = unpack_plain_row<Format, component>;
      table[Format].fetch = fetch_by_row<unpack_plain_row<Format, component>>;
    }
  });
}

}  // namespace brelind
