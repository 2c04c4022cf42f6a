#include "support/zarn/cpu_screen_test.h"

#include <stdlib.h>

#include "drivers/zarn/zarn.h"
#include "support/vulkan/vulkan_device.h"
#include "support/zarn/resource_templates.h"

namespace brelind {

void zarn_cpu_screen_test::SetUp() {
  REQUIRE_UNPACKED_VULKAN(device_);
  if (device_ == test_vulkan_device::cpu)
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  else
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
  log_validation_to(validation_log_);
  screen_ = zarn_screen_of(zarn_create_screen(nullptr, nullptr));
  ASSERT_NE(screen_, nullptr);
}

void zarn_cpu_screen_test::TearDown() {
  // Also after a test that skips once the screen is made: a screen left alive keeps the process's Vulkan instance
  // and device, which later tests would then share.
  if (screen_) screen_->destroy(screen_);
  screen_ = nullptr;
  if (IsSkipped()) return;
  EXPECT_EQ(unexpected_validation_messages(validation_log_text(validation_log_)), "");
}

ref<pipe_resource> zarn_cpu_screen_test::buffer(uint32_t size, uint32_t bind) {
  return ref<pipe_resource>::adopt(screen_->resource_create(screen_, buffer_template(size, PIPE_USAGE_DEFAULT, bind)));
}

}  // namespace brelind
