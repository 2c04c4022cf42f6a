// The back end over a kernel DRM device's dumb buffers.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "frontend/loader/drm_device.h"
#include "frontend/loader/kms_winsys.h"
#include "pipe/interface/screen.h"
#include "util/os/os_file.h"

namespace brelind {
namespace {

// A descriptor that is no DRM device refuses every dumb buffer: the refusal is told bare on standard error, whatever
// the log's sinks, and no target is made.
TEST(kms_back_end, a_dumb_buffer_that_the_device_refuses_is_told_on_standard_error) {
  const unique_fd not_a_device(open("/dev/null", O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(not_a_device);
  std::unique_ptr<drm_device> device = open_drm_device(not_a_device.get());
  ASSERT_TRUE(device);
  const std::unique_ptr<soft_winsys> winsys = create_kms_winsys(std::move(device));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(winsys->create_target(PIPE_FORMAT_B8G8R8A8_UNORM, 4, 4, 64, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("KMS: DRM_IOCTL_MODE_CREATE_DUMB failed: ") + std::strerror(ENOTTY) + "\n");
}

}  // namespace
}  // namespace brelind
