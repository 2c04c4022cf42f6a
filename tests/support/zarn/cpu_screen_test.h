// Tests on the CPU Vulkan device: each gets a zarn screen of its own, with the validation layer writing whatever it
// finds into a log that must stay empty.
#pragma once

#include <gtest/gtest.h>

#include "drivers/zarn/screen/screen.h"
#include "support/vulkan/vulkan_device.h"
#include "util/memory/ref.h"

namespace brelind {

class zarn_cpu_screen_test : public testing::Test {
 protected:
  explicit zarn_cpu_screen_test(const char* validation_log) : validation_log_(validation_log) {}

  // Skips without the unpacked CPU device. A fixture that builds on the screen goes on only when `screen_ready()`.
  void SetUp() override;
  // Destroys the screen, once the fixture has given back what it made on it, and checks the log.
  void TearDown() override;
  bool screen_ready() const { return !IsSkipped() && !HasFatalFailure(); }
  // A buffer of `size` bytes on the screen with the given bindings, or null.
  ref<pipe_resource> buffer(uint32_t size, uint32_t bind);

  zarn_screen* screen_ = nullptr;
  // The mock device for a fixture that shows it to zarn as a desktop device (desktop_device_environment, set before
  // SetUp), which zarn must not then pass over for want of a CPU device.
  test_vulkan_device device_ = test_vulkan_device::cpu;

 private:
  const char* validation_log_;
};

}  // namespace brelind
