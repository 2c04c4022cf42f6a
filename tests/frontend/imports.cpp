/*
 * Imports a small linear ARGB8888 image from a memfd and checks how a driver treats its layout.
 * padded_image writes a known pattern, import hands the descriptor to dri2_from_dma_bufs, and the
 * tests either read the texels back through a mapping or expect a refusal.
 */
#include <drm_fourcc.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "brelind/image.h"
#include "fake_loader.h"
#include "frontend/image/image.h"
#include "pipe/auxiliary/mapping.h"
#include "util/os/os_file.h"

namespace brelind {
namespace {

constexpr int width = 5, height = 4;
constexpr int stride = 64, offset = 256;  // Wider than a packed row of 20 bytes, and past a header.

// Alpha is 255, green holds y and blue holds x, so texel(3, 2) is 0xff000203 and a wrong row or
// column shows in the value.
uint32_t texel(int x, int y) { return 0xff000000u | uint32_t(y) << 8 | uint32_t(x); }

// A memfd that holds the image at `offset`, cut to `length` bytes.
unique_fd padded_image(size_t length) {
  unique_fd file(memfd_create("image", MFD_CLOEXEC));
  std::vector<std::byte> bytes(offset + stride * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t value = texel(x, y);
      std::memcpy(&bytes[offset + y * stride + x * 4], &value, 4);
    }
  // The length may be at most 256 + 64 * 4 = 512, since the write reads from the vector.
  EXPECT_EQ(write(file.get(), bytes.data(), length), ssize_t(length));
  return file;
}

dri_image* import(const fake_screen& screen, const unique_fd& file, unsigned& error) {
  const int fd = file.get();
  return dri2_from_dma_bufs(screen.handle(), width, height, DRM_FORMAT_ARGB8888, DRM_FORMAT_MOD_LINEAR, &fd, 1, &stride,
                            &offset, 0, 0, 0, 0, 0, &error, nullptr);
}

class dma_buf_imports : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen.handle());
    if (!(dri_get_pipe_screen(screen.handle())->caps.dmabuf & PIPE_DMABUF_IMPORT))
      GTEST_SKIP() << "the driver imports no dma-bufs";
  }

  fake_screen screen{GetParam()};
};

TEST_P(dma_buf_imports, follow_the_stride_and_offset_of_the_handle) {
  unsigned error = DRI_IMAGE_BAD_PARAMETER;
  // The temporary file ends with this statement, so the readback below does without the caller's
  // descriptor.
  dri_image* image = import(screen, padded_image(offset + stride * height), error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(error, DRI_IMAGE_SUCCESS);

  pipe_screen* driver = dri_get_pipe_screen(screen.handle());
  pipe_context* pipe = driver->context_create(driver, nullptr, 0);
  ASSERT_TRUE(pipe);
  {
    // The inner scope ends the mapping before its context is destroyed.
    const scoped_mapping mapping(*pipe, *image->resource, 0, PIPE_MAP_READ, box_2d(0, 0, width, height));
    ASSERT_TRUE(mapping);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint32_t value;
        std::memcpy(&value, mapping.data(y) + 4 * x, 4);
        EXPECT_EQ(value, texel(x, y)) << x << ", " << y;
      }
  }
  pipe->destroy(pipe);
  dri2_destroy_image(image);
}

TEST_P(dma_buf_imports, refuse_a_file_shorter_than_the_image) {
  unsigned error = DRI_IMAGE_SUCCESS;
  // The last texel ends at 256 + 3 * 64 + 20 = 468, so these 511 bytes still hold the whole
  // pattern; the refusal counts the last row at its full stride.
  EXPECT_FALSE(import(screen, padded_image(offset + stride * height - 1), error));
  EXPECT_EQ(error, DRI_IMAGE_BAD_ALLOC);
}

INSTANTIATE_TEST_SUITE_P(drivers, dma_buf_imports, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
