// Uploads from a pixel-unpack buffer that the driver cannot map when the data is to be stored: the command fails
// with an error, not in silence.

#include <gtest/gtest.h>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

void* refuse_buffer_map(pipe_context*, pipe_resource*, unsigned, uint32_t, const pipe_box&, pipe_transfer**) {
  return nullptr;
}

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

  const auto buffer_map = c.ctx.pipe->buffer_map;
  c.ctx.pipe->buffer_map = refuse_buffer_map;
  gl().BindTexture(GL_TEXTURE_2D, textures[0]);
  gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
  const GLenum plain_error = c.take_error();
  const std::string plain_message(log.last());
  gl().BindTexture(GL_TEXTURE_2D, textures[1]);
  gl().CompressedTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 16, nullptr);
  const GLenum compressed_error = c.take_error();
  const std::string compressed_message(log.last());
  c.ctx.pipe->buffer_map = buffer_map;

  EXPECT_EQ(plain_error, GL_INVALID_OPERATION);
  EXPECT_TRUE(plain_message.ends_with("glTexSubImage2D(PBO is mapped)")) << plain_message;
  EXPECT_EQ(compressed_error, GL_OUT_OF_MEMORY);
  EXPECT_TRUE(compressed_message.ends_with("glCompressedTexSubImage2D")) << compressed_message;
}

}  // namespace
}  // namespace brelind
