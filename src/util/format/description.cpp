/*
 * Builds the table of format descriptions entirely during compilation, so a lookup never depends
 * on start-up order. Each row takes the layout worked out by describe, then its format and two
 * names, and must sit at the index equal to its enum value. Once every row is in place, a second
 * pass links sRGB rows and linear rows in both directions.
 */
#include "util/format/description.h"

#include "util/format/describe.h"

namespace brelind {
namespace {

template <pipe_format Format>
constexpr auto lower_case_name = [] {
  constexpr std::string_view name = describe::bare_name(Format);
  // The extra element stays zero and ends the string. The array has static storage, so the pointer
  // kept in short_name remains valid.
  std::array<char, name.size() + 1> text{};
  for (size_t i = 0; i < name.size(); ++i) text[i] = name[i] >= 'A' && name[i] <= 'Z' ? name[i] - 'A' + 'a' : name[i];
  return text;
}();

template <pipe_format Format>
constexpr format_description named_row = [] {
  format_description desc = describe::layout_of(Format);
  desc.format = Format;
  desc.name = describe::names[Format];
  desc.short_name = lower_case_name<Format>.data();
  return desc;
}();

constexpr bool same_bits(const format_description& a, const format_description& b) {
  return a.block_bits == b.block_bits && a.layout == b.layout && a.block_width == b.block_width &&
         a.block_height == b.block_height && a.block_depth == b.block_depth && a.channel == b.channel &&
         a.swizzle == b.swizzle;
}

// Where the bits of two formats look alike, the names tell them apart: DXT3 from DXT5, ETC1 from ETC2.
constexpr bool same_family(const format_description& a, const format_description& b) {
  // Plain formats skip the fourth character because it can already belong to the suffix: in
  // R8_UNORM it is the U, which an sRGB name would not share.
  return describe::bare_name(a.format).substr(0, 2) == describe::bare_name(b.format).substr(0, 2) &&
         (a.layout == FORMAT_LAYOUT_PLAIN || describe::bare_name(a.format)[3] == describe::bare_name(b.format)[3]);
}

constexpr std::array<format_description, PIPE_FORMAT_COUNT> build_table() {
  std::array<format_description, PIPE_FORMAT_COUNT> table = {
#define PIPE_FORMAT_ROW(name) named_row<PIPE_FORMAT_##name>,
#define PIPE_FORMAT_GAP(value) format_description{},
      PIPE_FORMAT_LIST(PIPE_FORMAT_ROW, PIPE_FORMAT_GAP)};
  for (format_description& srgb : table) {
    if (srgb.colorspace != FORMAT_COLORSPACE_SRGB) continue;
    // The first linear row that matches wins, so table order decides between several candidates.
    for (format_description& linear : table) {
      if (linear.colorspace != FORMAT_COLORSPACE_RGB || !same_bits(linear, srgb) || !same_family(linear, srgb))
        continue;
      linear.srgb_counterpart = srgb.format;
      srgb.srgb_counterpart = linear.format;
      break;
    }
  }
  return table;
}

}  // namespace

constinit const std::array<format_description, PIPE_FORMAT_COUNT> format_description_table = build_table();

}  // namespace brelind
