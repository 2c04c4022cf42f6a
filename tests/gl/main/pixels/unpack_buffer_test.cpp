// Uploads from a pixel-unpack buffer that the driver cannot map when the data is to be stored: the command fails
// with an error, not in silence.

#include <gtest/gtest.h>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

TEST(unpack_buffer, a_buffer_that_cannot_be_mapped_fails_the_store) {
  test_context c(gl_api::compat);
  message_log log;
  GLuint buffer;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
  gl().BufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STATIC_DRAW);
  GLuint textures[2];
  gl().GenTextures(2, textures);
  gl().BindTexture(GL_TEXTURE_2D, textures[0]);
  // Luminance is kept in a format with more channels, which only the CPU fills in.
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8, 2, 2, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
  gl().BindTexture(GL_TEXTURE_2D, textures[1]);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR) << log.last();

  const scoped_unmappable_buffers unmappable(c);
  gl().BindTexture(GL_TEXTURE_2D, textures[0]);
  gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glTexSubImage2D(PBO is mapped)")) << log.last();
  gl().BindTexture(GL_TEXTURE_2D, textures[1]);
  gl().CompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 16, nullptr);
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_TRUE(log.took("glCompressedTexSubImage2D")) << log.last();
}

}  // namespace
}  // namespace brelind
