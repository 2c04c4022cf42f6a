/*
 * Runs a table of resource names through parse_resource_name_subscript and compares the trailing
 * index and the text before it, where an empty [] counts as index 0.
 */
#include <gtest/gtest.h>

#include "compiler/glsl/link/resource_list.h"

namespace brelind {
namespace {

TEST(resource_subscript, parses_only_a_trailing_decimal_or_empty_index) {
  struct row {
    std::string_view name;
    std::optional<unsigned> index;
    std::string_view base;
  };
  const row rows[] = {
      {"a[3]", 3, "a"},  {"a.b[12]", 12, "a.b"}, {"a[0]", 0, "a"},      {"[5]", 5, ""},  {"a[2][7]", 7, "a[2]"},
      {"a[03]", {}, ""}, {"a[-1]", {}, ""},      {"a", {}, ""},         {"a[]", 0, "a"}, {"a]", {}, ""},
      {"a[x]", {}, ""},  {"", {}, ""},           {"a[2][]", 0, "a[2]"}, {"[]", 0, ""},   {"a[1]x", {}, ""},
  };
  for (const row& each : rows) {
    const std::optional<resource_subscript> parsed = parse_resource_name_subscript(each.name);
    ASSERT_EQ(parsed.has_value(), each.index.has_value()) << each.name;
    // A rejected name has neither index nor base, so the empty base in those rows is only a
    // filler.
    if (!parsed) continue;
    EXPECT_EQ(parsed->index, *each.index) << each.name;
    EXPECT_EQ(parsed->base, each.base) << each.name;
  }
}

}  // namespace
}  // namespace brelind
