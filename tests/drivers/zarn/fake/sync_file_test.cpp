#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "drivers/zarn/memory/resource.h"
#include "drivers/zarn/screen/config.h"
#include "drivers/zarn/screen/screen.h"
#include "drivers/zarn/zarn.h"
#include "support/fake_vulkan/fake_vulkan.h"

namespace brelind {
namespace {

class zarn_sync_file : public testing::Test {
 protected:
  void SetUp() override {
    fake_vulkan() = {};
    fake_vulkan().devices = {fake_capable_device()};
    zarn_read_debug_options();
    zarn_debug = ZARN_DEBUG_QUIET;
    screen_ = zarn_screen_of(zarn_create_screen(nullptr, nullptr));
    ASSERT_NE(screen_, nullptr);
    res_.obj.reset(&obj_);  // the record's own count keeps it alive
  }
  void TearDown() override {
    if (screen_) screen_->destroy(screen_);
    EXPECT_EQ(fake_vulkan().live_objects(), 0);
  }

  zarn_screen* screen_ = nullptr;
  zarn_resource_object obj_;  // before the resource, which holds a reference to it
  zarn_resource res_;
};

TEST_F(zarn_sync_file, memory_without_a_descriptor_gives_no_semaphore) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(zarn_create_dmabuf_wait_semaphore(screen_, &res_), VK_NULL_HANDLE);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to get a valid memory fd"), std::string::npos);
}

TEST_F(zarn_sync_file, a_descriptor_without_sync_files_gives_no_semaphore_and_no_message) {
  // Not a dmabuf, so the kernel does not know the request.
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  res_.dmabuf = true;
  obj_.handle = fd;
  testing::internal::CaptureStderr();
  EXPECT_EQ(zarn_create_dmabuf_wait_semaphore(screen_, &res_), VK_NULL_HANDLE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);  // still the caller's
  close(fd);
}

}  // namespace
}  // namespace brelind
