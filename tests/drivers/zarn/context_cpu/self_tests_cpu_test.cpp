// The driver self tests that BRELIND_TESTS runs on a freshly made screen, on zarn over the CPU device: each passes
// or skips but the NV12 test, which fails with its reason because the device makes no NV12 texture, and the
// validation layer stays silent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipe/auxiliary/self_tests/self_tests.h"
#include "support/zarn/cpu_screen_test.h"

namespace brelind {
namespace {

class zarn_cpu_self_tests : public zarn_cpu_screen_test {
 protected:
  zarn_cpu_self_tests() : zarn_cpu_screen_test("zarn_self_tests_validation.log") {}
};

TEST_F(zarn_cpu_self_tests, pass_or_skip_each_one) {
  if (!screen_ready()) return;
  std::vector<std::string> lines;
  util_run_test_list(*screen_, [&](const char* line) { lines.emplace_back(line); });
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  SCOPED_TRACE(all);
  unsigned results = 0;
  for (const std::string& line : lines) {
    if (!line.starts_with("Test(")) continue;
    ++results;
    if (line.starts_with("Test(test_nv12)")) continue;
    EXPECT_TRUE(line.ends_with(" = pass") || line.ends_with(" = skip")) << line;
  }
  EXPECT_GT(results, 0u);
  EXPECT_NE(all.find("resource_create failed\nTest(test_nv12) = fail\n"), std::string::npos);
}

}  // namespace
}  // namespace brelind
