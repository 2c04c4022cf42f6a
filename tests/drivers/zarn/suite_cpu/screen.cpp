// The tests that every driver must pass, on zarn over the CPU Vulkan device with the validation layer silent. Without
// the unpacked device every test skips, saying why. On a desktop device over the mock device (see
// support/vulkan/vulkan_device.h) they check only that the validation layer stays silent and nothing crashes.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>

#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/zarn.h"
#include "support/driver_suite/suite.h"
#include "support/vulkan/vulkan_device.h"

namespace brelind {
namespace {

constexpr char validation_log[] = "zarn_driver_suite_validation.log";

// Each test's validation messages are its own, and the draws that zarn says it dropped.
class silent_validation : public testing::EmptyTestEventListener {
  // The log begins afresh with each test: each screen's layer instance opens it anew, from its start.
  void OnTestStart(const testing::TestInfo&) override { log_validation_to(validation_log); }
  void OnTestEnd(const testing::TestInfo& test) override {
    const std::string text = validation_log_text(validation_log);
    const std::string dropped = dropped_work_since_last_call();
    if (test.result()->Skipped()) return;
    if (!dropped.empty()) ADD_FAILURE_AT(test.file(), test.line()) << "zarn reported:\n" << dropped;
    if (text.empty()) return;
    ADD_FAILURE_AT(test.file(), test.line()) << "the validation layer reported:\n" << text;
  }
};

// The mock device draws nothing and returns no data, so what a test reads back is meaningless there: its checks are
// printed as notes, and its skips stand. Started after `silent_validation`, so that the validation check, which its
// end runs first, still counts.
class data_checks_noted : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    results_.reset(new testing::TestPartResultArray);
    intercepted_ = std::make_unique<testing::ScopedFakeTestPartResultReporter>(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, results_.get());
  }
  void OnTestEnd(const testing::TestInfo&) override {
    intercepted_.reset();
    for (int i = 0; i < results_->size(); ++i) {
      const testing::TestPartResult& result = results_->GetTestPartResult(i);
      if (result.skipped()) {
        GTEST_MESSAGE_AT_(result.file_name(), result.line_number(), result.message(), testing::TestPartResult::kSkip);
        continue;
      }
      std::printf("%s:%d: not counted on the mock device: %s\n", result.file_name() ? result.file_name() : "",
                  result.line_number(), result.summary());
    }
  }
  std::unique_ptr<testing::TestPartResultArray> results_;
  std::unique_ptr<testing::ScopedFakeTestPartResultReporter> intercepted_;
};

const char* cpu_device_lacks(pipe_screen* screen, suite_requirement requirement) {
  switch (requirement) {
    case suite_requirement::logic_operations:
      return zarn_screen_of(screen)->info.feats.features.logicOp ? nullptr : "the device has no logicOp feature";
    case suite_requirement::offset_polygons_drawn_as_lines:
      // No Vulkan feature says so: the CPU device leaves the depth of polygons that it draws as lines unbiased.
      if (vulkan_device_returns_no_data()) return nullptr;
      return "the CPU device applies no depth bias to polygons drawn as lines";
    case suite_requirement::sprite_coordinates:
      // GL's shaders read sprite coordinates in texture-coordinate inputs, which zarn replaces (its GL tests draw
      // sprites); this test's shader reads a generic input, as the interface names them without that semantic.
      return "zarn replaces texture-coordinate inputs with sprite coordinates, not generic ones";
    case suite_requirement::polygon_stipple: return "zarn leaves polygon stipple to the GL frontend";
    case suite_requirement::nan_coordinates_filtered_at_the_last_texel:
      if (vulkan_device_returns_no_data()) return nullptr;
      return "Vulkan leaves the texels that a NaN coordinate filters to the device";
  }
  return nullptr;
}

class cpu_device : public testing::Environment {
 public:
  void SetUp() override {
    tested_screen_lacks = cpu_device_lacks;
    REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
    if (!vulkan_device_returns_no_data()) setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    log_validation_to(validation_log);
    testing::UnitTest::GetInstance()->listeners().Append(new silent_validation);
    if (vulkan_device_returns_no_data()) testing::UnitTest::GetInstance()->listeners().Append(new data_checks_noted);
  }
};

[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new cpu_device);

}  // namespace

pipe_screen* create_tested_screen(soft_winsys&) { return zarn_create_screen(nullptr, nullptr); }

}  // namespace brelind
