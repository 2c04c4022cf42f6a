#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>

#include "egl_fixture.h"
#include "support/main/temporary_folder.h"

namespace brelind {
namespace {

// Set, to the cache's folder, in the process that `a_program_that_terminates_and_exits` runs, which is this program
// again: its main() gives each run a cache of its own, and this one is shared.
constexpr char child_variable[] = "BRELIND_TEST_DRAW_AND_TERMINATE";
constexpr int side = 32;

// What a short program does: it draws with a shader, terminates its display and exits.
class draw_and_terminate : public each_driver {
 protected:
  void SetUp() override {
    const char* cache = std::getenv(child_variable);
    if (!cache) GTEST_SKIP() << "run by a_program_that_terminates_and_exits";
    environment_.set("VORL_SHADER_CACHE_DIR", cache);
    each_driver::SetUp();
  }
};

TEST_P(draw_and_terminate, run_as_a_program_of_its_own) {
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(side));
  triangle_scene(shading::glsl).draw(side, side);
  glFinish();
  release_pbuffer_context();
  session_.reset();
}

INSTANTIATE_TEST_SUITE_P(drivers, draw_and_terminate, testing::Values("lanepipe"));

struct cache_statistics {
  unsigned hits, misses;
};

// What the screen's shader cache reported when the screen was destroyed, if it was.
std::optional<cache_statistics> statistics_in(const std::string& output) {
  static const std::regex line("disk shader cache: +hits = ([0-9]+), misses = ([0-9]+)");
  std::smatch found;
  if (!std::regex_search(output, found, line)) return std::nullopt;
  return cache_statistics{unsigned(std::stoul(found[1])), unsigned(std::stoul(found[2]))};
}

// eglTerminate destroys the screen, whose destruction waits for the code that lanepipe's builders are still making in
// the background and writes it to the cache: a second run of the same program finds every piece of code there, the
// optimised builds with the rest.
TEST(a_program_that_terminates_and_exits, leaves_all_its_code_in_the_cache_for_the_next_run) {
  ASSERT_TRUE(is_our_egl());
  const temporary_folder folder;
  const std::string command = std::string("env VORL_SHADER_CACHE_SHOW_STATS=1 ") + child_variable + "=" +
                              folder.path() + "/cache " + std::filesystem::canonical("/proc/self/exe").string() +
                              " --gtest_filter=*draw_and_terminate.run_as_a_program_of_its_own*";

  // A run, and what its cache reported as the screen went; none when it stayed alive after eglTerminate.
  const auto statistics_of_a_run = [&]() -> std::optional<cache_statistics> {
    const auto [status, output] = run(command);
    EXPECT_EQ(status, 0) << output;
    const std::optional<cache_statistics> statistics = statistics_in(output);
    EXPECT_TRUE(statistics) << "the screen outlived eglTerminate:\n" << output;
    return statistics;
  };
  const std::optional<cache_statistics> cold = statistics_of_a_run();
  ASSERT_TRUE(cold);
  EXPECT_EQ(cold->hits, 0u);
  EXPECT_GT(cold->misses, 0u);
  const std::optional<cache_statistics> warm = statistics_of_a_run();
  ASSERT_TRUE(warm);
  EXPECT_EQ(warm->misses, 0u);
  EXPECT_EQ(warm->hits, cold->misses);
}

}  // namespace
}  // namespace brelind
