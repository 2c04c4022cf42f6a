// Swaps to windows that are destroyed, and to a server that is killed, on the software rasterisers.
#include "lost_windows.h"

#include <gtest/gtest.h>

#include <tuple>

namespace brelind {
namespace {

// By driver, and with the GL thread or without.
class lost_window_swaps : public testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(lost_window_swaps, fail_with_the_error_of_the_loss) {
  const auto& [driver, gl_thread] = GetParam();
  ASSERT_NO_FATAL_FAILURE(expect_swaps_to_fail_once_windows_are_lost(driver, gl_thread));
}

INSTANTIATE_TEST_SUITE_P(drivers, lost_window_swaps,
                         testing::Combine(testing::Values("lanepipe", "spanpipe"), testing::Bool()));

}  // namespace
}  // namespace brelind
