// What a screen keeps of the contexts made on it.

#include "support/driver_suite/suite.h"

namespace brelind {
namespace {

TEST(contexts, a_screen_counts_those_that_live) {
  const driver_rig rig(create_tested_screen);
  EXPECT_EQ(rig.screen->num_contexts, 1);
  pipe_context* second = rig.screen->context_create(rig.screen, nullptr, 0);
  ASSERT_TRUE(second);
  EXPECT_EQ(rig.screen->num_contexts, 2);
  second->destroy(second);
  EXPECT_EQ(rig.screen->num_contexts, 1);
}

}  // namespace
}  // namespace brelind
