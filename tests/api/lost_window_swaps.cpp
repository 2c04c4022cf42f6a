// Swaps to windows that are destroyed, and to a server that is killed, on the software rasterisers.
#include "lost_windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

class glx_losses : public testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(glx_losses, run_as_a_program_of_its_own) {
  // This side kills its X server and may leave through _exit, which would take the other tests
  // with it, so it runs only in the child process.
  if (!std::getenv(glx_loss_variable)) GTEST_SKIP() << "run by glx_losses.end_the_program_well";
  const auto& [driver, gl_thread] = GetParam();
  ASSERT_NO_FATAL_FAILURE(swap_through_glx_losses(driver, gl_thread));
}

TEST_P(glx_losses, end_the_program_well) {
  // A process that has the variable set is itself the child, and must not start another.
  if (std::getenv(glx_loss_variable)) GTEST_SKIP();
  // The suffix picks the same parameters in the child: "end_the_program_well/lanepipe_plain" gives
  // "/lanepipe_plain". The leading star of the filter stands for the "drivers/" prefix.
  const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
  expect_glx_losses_to_end_well("*glx_losses.run_as_a_program_of_its_own" + name.substr(name.find('/')));
}

INSTANTIATE_TEST_SUITE_P(drivers, glx_losses,
                         testing::Combine(testing::Values("lanepipe", "spanpipe"), testing::Bool()),
                         [](const auto& info) {
                           // The names hold only letters and underscores, as GoogleTest wants, and
                           // give filters such as lanepipe_gl_thread that can be read.
                           return std::get<0>(info.param) + (std::get<1>(info.param) ? "_gl_thread" : "_plain");
                         });

}  // namespace
}  // namespace brelind
