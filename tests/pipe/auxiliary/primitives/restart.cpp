// Splitting indexed draws at their restart values, and rewriting restart values to the fixed index.
#include "pipe/auxiliary/primitives/restart.h"

#include <gtest/gtest.h>

namespace brelind {
namespace {

constexpr uint16_t R = 0xFFFF;

TEST(restart_ranges, split_at_restart_values_into_whole_primitives) {
  // Three runs of three at offsets 0, 4 and 9. The adjacent restarts enclose an empty run, which
  // yields no range.
  const uint16_t indices[] = {0, 1, 2, R, 4, 5, 6, R, R, 9, 10, 11};
  const struct {
    vorl_prim mode;
    std::vector<restart_range> ranges;
    // The total sums the trimmed counts, and min and max are the first and last positions covered,
    // both inclusive. For lines, each run of three is cut to two, so the total is 6 and the last
    // position is 109 + 1 = 110. With no range, min and max stay at UINT32_MAX and 0.
    uint32_t total, min, max;
  } cases[] = {
      {VORL_PRIM_TRIANGLES, {{100, 3, 7}, {104, 3, 7}, {109, 3, 7}}, 9, 100, 111},
      {VORL_PRIM_TRIANGLE_STRIP, {{100, 3, 7}, {104, 3, 7}, {109, 3, 7}}, 9, 100, 111},
      {VORL_PRIM_LINES, {{100, 2, 7}, {104, 2, 7}, {109, 2, 7}}, 6, 100, 110},
      {VORL_PRIM_QUADS, {}, 0, UINT32_MAX, 0},  // every run is too short
  };
  for (const auto& each : cases) {
    const pipe_draw_info info = {.mode = each.mode, .index_size = 2, .primitive_restart = true, .restart_index = R};
    // The pointer addresses the range's first index, not the start of a whole buffer: the range
    // starts at 100, yet the array has twelve entries. Offset 4 therefore comes back as start 104.
    const std::optional<restart_range_list> list = restart_ranges_split(indices, info, {100, 12, 7});
    ASSERT_TRUE(list) << prim_name(each.mode);
    EXPECT_EQ(list->items, each.ranges) << prim_name(each.mode);
    EXPECT_EQ(list->total, each.total);
    EXPECT_EQ(list->min, each.min);
    EXPECT_EQ(list->max, each.max);
  }
}

TEST(restart_ranges, short_runs_only_restarts_and_odd_sizes_give_nothing) {
  const uint8_t bytes[] = {3, 4, 0xFF, 0xFF, 7, 8, 9, 0xFF};
  // Leaves primitive_restart unset: the split goes by restart_index alone.
  const pipe_draw_info triangles = {.mode = VORL_PRIM_TRIANGLES, .index_size = 1, .restart_index = 0xFF};
  const std::optional<restart_range_list> list = restart_ranges_split(bytes, triangles, {0, 8, 0});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->items, (std::vector<restart_range>{{4, 3, 0}}));  // the run of two is dropped

  const uint32_t restarts[] = {9, 9, 9};
  pipe_draw_info only_restarts = {.mode = VORL_PRIM_POINTS, .index_size = 4, .restart_index = 9};
  const std::optional<restart_range_list> empty = restart_ranges_split(restarts, only_restarts, {0, 3, 0});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
  EXPECT_EQ(empty->total, 0u);

  // No index has three bytes, so the result is no list at all, which a caller can tell from the
  // empty list above.
  only_restarts.index_size = 3;
  EXPECT_FALSE(restart_ranges_split(restarts, only_restarts, {0, 3, 0}));
}

TEST(restart_ranges, many_ranges_keep_their_order) {
  std::vector<uint16_t> indices;
  // Index i lands at position 2 * i with a restart after it, which makes 25 runs of one.
  for (uint16_t i = 0; i < 25; ++i) indices.insert(indices.end(), {i, R});
  const pipe_draw_info info = {.mode = VORL_PRIM_POINTS, .index_size = 2, .restart_index = R};
  const std::optional<restart_range_list> list = restart_ranges_split(indices.data(), info, {0, 50, -3});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->items.size(), 25u);
  for (uint32_t i = 0; i < 25; ++i) EXPECT_EQ(list->items[i], (restart_range{2 * i, 1, -3}));
}

TEST(restart_index_rewrite, replaces_only_values_of_the_restart_index) {
  uint16_t shorts[] = {5, 0x1234, 6};
  // Source and destination may be the same array when the width does not change.
  restart_index_rewrite(2, shorts, shorts, 3, 0x1234);
  EXPECT_EQ(shorts[1], 0xFFFF);
  EXPECT_EQ(shorts[0], 5);

  const uint8_t bytes[] = {3, 1, 3};
  uint16_t widened[3];
  // One-byte indices are written out as 16-bit ones, so the restart value 3 becomes 0xFFFF and not
  // 0xFF.
  restart_index_rewrite(1, bytes, widened, 3, 3);
  EXPECT_EQ(widened[0], 0xFFFF);
  EXPECT_EQ(widened[1], 1);

  uint16_t untouched[] = {1, 2};
  // The low 16 bits of 0x10001 are 1, so a comparison that truncated the restart index would
  // wrongly replace the first entry.
  restart_index_rewrite(2, untouched, untouched, 2, 0x10001);  // too wide to match a 16-bit index
  EXPECT_EQ(untouched[0], 1);

  uint32_t words[] = {7, 8};
  restart_index_rewrite(4, words, words, 2, 8);
  EXPECT_EQ(words[1], 0xFFFFFFFFu);
}

}  // namespace
}  // namespace brelind
