// Which way glGetTexImage takes out of the driver.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "driver_context.h"
#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

unsigned blits;

class texture_download : public testing::TestWithParam<driver_kind> {
 protected:
  texture_download() : driver_blit(c.ctx().pipe->blit), modes(c.ctx().screen->caps.texture_transfer_modes) {
    static decltype(pipe_context::blit) forward;
    forward = driver_blit;
    blits = 0;
    c.ctx().pipe->blit = [](pipe_context* pipe, const pipe_blit_info& info) {
      ++blits;
      forward(pipe, info);
    };
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D, texture);
  }
  ~texture_download() override {
    gl().DeleteTextures(1, &texture);
    c.ctx().pipe->blit = driver_blit;
    c.ctx().screen->caps.texture_transfer_modes = modes;
  }

  driver_context c{GetParam()};
  const decltype(pipe_context::blit) driver_blit;
  const uint32_t modes;
  GLuint texture = 0;
};

// A driver that would rather not blit transfers still decodes compressed images for the download.
TEST_P(texture_download, a_compressed_image_is_decoded_by_the_driver) {
  if (!c.ctx().extensions[gl_extension::EXT_texture_compression_s3tc]) GTEST_SKIP() << "no S3TC";
  c.ctx().screen->caps.texture_transfer_modes = 0;
  // Both end colours white.
  const std::array<uint8_t, 8> white_block = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
  gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4, 0, 8, white_block.data());
  std::vector<std::array<uint8_t, 4>> texels(16);
  gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  EXPECT_EQ(texels, std::vector(16, std::array<uint8_t, 4>{0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(blits, 1u);
}

// Stencil cannot be blitted into a staging texture of the client's layout, so depth-stencil downloads take the CPU.
TEST_P(texture_download, depth_and_stencil_are_read_without_a_blit) {
  const std::vector<uint32_t> stored(4, 0xffffff00 | 0x5a);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, 2, 2, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                  stored.data());
  for (const auto [format, type] :
       {std::pair{GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8}, {GL_STENCIL_INDEX, GL_UNSIGNED_INT}}) {
    SCOPED_TRACE(format);
    blits = 0;
    std::vector<uint32_t> read(4);
    gl().GetTexImage(GL_TEXTURE_2D, 0, format, type, read.data());
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    EXPECT_EQ(read, std::vector<uint32_t>(4, format == GL_STENCIL_INDEX ? 0x5au : stored[0]));
    EXPECT_EQ(blits, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, texture_download, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
