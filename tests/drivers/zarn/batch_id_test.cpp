#include <gtest/gtest.h>

#include "drivers/zarn/batch/batch.h"

namespace brelind {
namespace {

struct batch_id_case {
  uint32_t last_finished;
  uint32_t batch_id;
  bool finished;
};

// Ids compare in wrap order: half the range separates those before the last finished one from those after it.
constexpr batch_id_case batch_id_cases[] = {
    {10, 10, true},
    {10, 9, true},
    {10, 11, false},
    {10, 0x80000005, true},  // from before the counter wrapped
    {0xFFFFFFF0, 5, false},  // after the counter wrapped
    {0xFFFFFFF0, 0xFFFFFFE0, true},
    {0xFFFFFFF0, 0xFFFFFFF1, false},
    {0x7FFFFFFF, 0x7FFFFFFF, true},
    {0x7FFFFFFF, 0x7FFFFFFE, false},
    {0x7FFFFFFE, 0x7FFFFFFF, false},
};

TEST(zarn_batch_id, finished_follows_wrap_order) {
  for (const batch_id_case& c : batch_id_cases)
    EXPECT_EQ(zarn_batch_id_is_finished(c.last_finished, c.batch_id), c.finished)
        << std::hex << c.last_finished << " " << c.batch_id;
}

TEST(zarn_batch_id, last_finished_only_moves_forward) {
  EXPECT_EQ(zarn_batch_id_later(10, 12), 12u);
  EXPECT_EQ(zarn_batch_id_later(12, 10), 12u);
  EXPECT_EQ(zarn_batch_id_later(0xFFFFFFF0, 5), 5u);    // wrapped past the half
  EXPECT_EQ(zarn_batch_id_later(10, 0x80000005), 10u);  // from before the wrap
}

}  // namespace
}  // namespace brelind
