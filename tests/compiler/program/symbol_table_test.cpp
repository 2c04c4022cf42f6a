/*
 * Follows one name through nested scopes: it is bound, hidden, replaced and uncovered again when
 * the inner scope closes, while many other names fill the table.
 */
#include "compiler/program/symbol_table.h"

#include <gtest/gtest.h>

namespace brelind {
namespace {

TEST(symbol_table, inner_scopes_hide_outer_ones_until_they_close) {
  int outer, inner, replacement;
  symbol_table<int> table;
  EXPECT_TRUE(table.add_symbol("a", &outer));
  EXPECT_FALSE(table.add_symbol("a", &inner));

  table.push_scope();
  // Scopes are counted outwards from the current one, so 1 is the enclosing scope.
  EXPECT_EQ(table.symbol_scope("a"), 1u);
  EXPECT_TRUE(table.add_symbol("a", &inner));
  EXPECT_TRUE(table.replace_symbol("a", &replacement));
  EXPECT_EQ(table.find_symbol("a"), &replacement);
  EXPECT_EQ(table.symbol_scope("a"), 0u);
  // Enough names to make the table grow under the bindings.
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(table.add_symbol("b" + std::to_string(i), &inner));
  table.pop_scope();

  // The replacement touched only the inner binding.
  EXPECT_EQ(table.find_symbol("a"), &outer);
  EXPECT_EQ(table.find_symbol("b0"), nullptr);
  EXPECT_EQ(table.symbol_scope("b0"), std::nullopt);
  EXPECT_FALSE(table.replace_symbol("b0", &inner));
  EXPECT_TRUE(table.add_symbol("b0", &outer));
}

}  // namespace
}  // namespace brelind
