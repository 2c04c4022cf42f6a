// Which way glGetTexImage takes out of the driver.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "driver_context.h"
#include "gl/formats/format_info.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/records/context/debug_output.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/textures/cpu_transfer.h"
#include "pipe/interface/context.h"
#include "pipe/interface/screen.h"
#include "support/allocation/allocation_watch.h"
#include "support/gl/message_log.h"

namespace brelind {
namespace {

unsigned blits;
pipe_format last_blit_format;  // of the destination

class texture_download : public testing::TestWithParam<driver_kind> {
 protected:
  texture_download() : driver_blit(c.ctx().pipe->blit), modes(c.ctx().screen->caps.texture_transfer_modes) {
    static decltype(pipe_context::blit) forward;
    forward = driver_blit;
    blits = 0;
    c.ctx().pipe->blit = [](pipe_context* pipe, const pipe_blit_info& info) {
      ++blits;
      last_blit_format = info.dst.format;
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

// Where the driver has no format of the application's layout, the blit decodes a compressed image into a format of
// its own choice, from which the texels are converted as the CPU converts them. No pixel-transfer operation applies
// to a download, on either way.
TEST_P(texture_download, a_compressed_image_is_decoded_into_another_layout_and_converted) {
  if (!c.ctx().extensions[gl_extension::EXT_texture_compression_s3tc]) GTEST_SKIP() << "no S3TC";
  // Two blocks, each of its two end colours alone: decoders differ in the rounding of the colours between. They lie
  // side by side in a 2-D texture, and are the layers of an array.
  const std::array<uint8_t, 16> blocks = {0x1f, 0xf8, 0xe0, 0x07, 0x44, 0x11, 0x14, 0x41,
                                          0x00, 0x7c, 0x9f, 0x03, 0x50, 0x05, 0x44, 0x11};
  gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 8, 4, 0, 16, blocks.data());
  GLuint array = 0;
  gl().GenTextures(1, &array);
  gl().BindTexture(GL_TEXTURE_2D_ARRAY, array);
  gl().CompressedTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4, 2, 0, 16, blocks.data());
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);
  const struct {
    GLenum target;
    GLuint name;
    pipe_box region;
  } textures[] = {{GL_TEXTURE_2D, texture, box_2d(0, 0, 8, 4)}, {GL_TEXTURE_2D_ARRAY, array, box_3d(0, 0, 0, 4, 4, 2)}};
  const struct {
    const char* what;
    GLenum format, type;
    bool swap_bytes = false;
    GLint row_length = 0;
    GLfloat red_scale = 1;
  } cases[] = {
      {"swapped floats", GL_LUMINANCE_ALPHA, GL_FLOAT, true},
      {"swapped shorts", GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT, true},
      {"swapped packed 2-10-10-10", GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, true},
      {"three shorts in longer rows", GL_RGB, GL_UNSIGNED_SHORT, false, 11},
      {"with a red scale", GL_RGB, GL_FLOAT, true, 0, 0.5f},
  };
  for (const auto& t : textures)
    for (const auto& k : cases) {
      SCOPED_TRACE(testing::Message() << k.what << (t.target == GL_TEXTURE_2D ? "" : ", array"));
      gl().PixelStorei(GL_PACK_SWAP_BYTES, k.swap_bytes);
      gl().PixelStorei(GL_PACK_ROW_LENGTH, k.row_length);
      gl().PixelTransferf(GL_RED_SCALE, k.red_scale);
      std::vector<uint8_t> by_driver(2048, 0xcd), by_cpu(2048, 0xcd);
      blits = 0;
      gl().GetTexImage(t.target, 0, k.format, k.type, by_driver.data());
      ASSERT_EQ(c.take_error(), GL_NO_ERROR);
      EXPECT_EQ(blits, 1u);
      EXPECT_FALSE(format_matches_format_and_type(last_blit_format, k.format, k.type, k.swap_bytes))
          << "staged in the application's layout";
      get_texture_image(c.ctx(), t.region, k.format, k.type, by_cpu.data(),
                        *lookup_texture(c.ctx(), t.name)->image(0, 0), c.ctx().pack);
      EXPECT_EQ(by_driver, by_cpu);
    }
  gl().PixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
  gl().PixelStorei(GL_PACK_ROW_LENGTH, 0);
  gl().PixelTransferf(GL_RED_SCALE, 1);
  gl().DeleteTextures(1, &array);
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

// Each road of the CPU readback names its own working memory when that runs out, as glGetTexImage, and writes
// nothing. The rows are 13 texels wide, so that only the working memory of the road has the failing size.
TEST_P(texture_download, readback_roads_without_memory_name_glGetTexImage) {
  if (!allocations_are_watched) GTEST_SKIP() << "the allocator is the sanitiser's";
  message_log log;
  gl().Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  constexpr GLsizei width = 13;
  const std::vector<uint32_t> stored(width, 0x80000000 | 0x5a);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, width, 1, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
                  stored.data());
  GLuint compressed = 0;
  const bool has_s3tc = c.ctx().extensions[gl_extension::EXT_texture_compression_s3tc];
  if (has_s3tc) {
    gl().GenTextures(1, &compressed);
    gl().BindTexture(GL_TEXTURE_2D, compressed);
    const std::array<uint8_t, 16> blocks{};
    gl().CompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 8, 4, 0, 16, blocks.data());
  }
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);

  const struct {
    const char* what;
    GLenum format, type;
    size_t failing_bytes;  // the working memory of the road
    const char* message;
    bool compressed = false;
  } roads[] = {
      {"depth as floats", GL_DEPTH_COMPONENT, GL_FLOAT, width * sizeof(float), "glGetTexImage"},
      {"depth as fixed point", GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, width * sizeof(uint32_t), "glGetTexImage"},
      {"depth and stencil as floats", GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, width * sizeof(float),
       "glGetTexImage"},
      {"stencil as shorts", GL_STENCIL_INDEX, GL_SHORT, width, "glGetTexImage"},
      {"decoded blocks", GL_RGBA, GL_FLOAT, 8 * 4 * 4, "glGetTexImage()", true},
  };
  for (const auto& r : roads) {
    SCOPED_TRACE(r.what);
    if (r.compressed && !has_s3tc) continue;
    const GLuint name = r.compressed ? compressed : texture;
    const pipe_box region = r.compressed ? box_2d(0, 0, 8, 4) : box_2d(0, 0, width, 1);
    std::vector<uint8_t> read(1024, 0xa5);
    log.clear();
    {
      const scoped_failing_allocations_of_size failing(r.failing_bytes);
      get_texture_image(c.ctx(), region, r.format, r.type, read.data(), *lookup_texture(c.ctx(), name)->image(0, 0),
                        c.ctx().pack);
    }
    EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
    EXPECT_EQ(log.last(), std::string("GL_OUT_OF_MEMORY in ") + r.message);
    EXPECT_EQ(read, std::vector<uint8_t>(1024, 0xa5));
  }
  gl().DeleteTextures(1, &compressed);
}

INSTANTIATE_TEST_SUITE_P(drivers, texture_download, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
