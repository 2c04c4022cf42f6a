// The pixel maps: what they keep of the values given, what the integer queries give back, and the errors of the
// commands, with their texts.

#include <gtest/gtest.h>

#include <cmath>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

TEST(pixel_map, values_are_kept_and_given_back_by_the_kind_of_map) {
  test_context c(gl_api::compat);
  const GLfloat colours[] = {-0.5f, 0.5f, 2.0f, std::nanf("")};
  gl().PixelMapfv(GL_PIXEL_MAP_R_TO_R, 4, colours);
  GLfloat kept[4];
  gl().GetPixelMapfv(GL_PIXEL_MAP_R_TO_R, kept);
  EXPECT_EQ(kept[0], 0.0f);
  EXPECT_EQ(kept[1], 0.5f);
  EXPECT_EQ(kept[2], 1.0f);
  EXPECT_EQ(kept[3], 0.0f);
  // The unsigned form truncates, the short form rounds.
  GLuint words[4];
  gl().GetPixelMapuiv(GL_PIXEL_MAP_R_TO_R, words);
  EXPECT_EQ(words[1], 2147483647u);
  EXPECT_EQ(words[2], 4294967295u);
  GLushort shorts[4];
  gl().GetPixelMapusv(GL_PIXEL_MAP_R_TO_R, shorts);
  EXPECT_EQ(shorts[1], 32768);

  const GLfloat stencils[] = {2.5f, -2.5f, 70000.0f, 1.0e9f};
  gl().PixelMapfv(GL_PIXEL_MAP_S_TO_S, 4, stencils);
  gl().GetPixelMapfv(GL_PIXEL_MAP_S_TO_S, kept);
  EXPECT_EQ(kept[0], 3.0f);
  EXPECT_EQ(kept[1], -3.0f);
  EXPECT_EQ(kept[3], 1.0e9f);
  gl().GetPixelMapusv(GL_PIXEL_MAP_S_TO_S, shorts);
  EXPECT_EQ(shorts[0], 3);
  EXPECT_EQ(shorts[1], 0);
  EXPECT_EQ(shorts[2], 65535);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

TEST(pixel_map, refusals_have_their_own_texts) {
  test_context c(gl_api::compat);
  message_log log;
  GLfloat values[256] = {};
  const auto expect = [&](GLenum error, const char* message) {
    EXPECT_EQ(c.take_error(), error) << message << ": " << log.last();
    EXPECT_TRUE(log.took(message)) << message << ": " << log.last();
  };
  gl().PixelMapfv(GL_PIXEL_MAP_I_TO_R, 3, values);
  expect(GL_INVALID_VALUE, "glPixelMapfv(mapsize)");
  gl().PixelMapfv(GL_PIXEL_MAP_I_TO_I, 3, values);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  gl().PixelMapfv(GL_TEXTURE_2D, 4, values);
  expect(GL_INVALID_ENUM, "glPixelMap(map)");
  gl().GetnPixelMapfvARB(GL_TEXTURE_2D, 16, values);
  expect(GL_INVALID_ENUM, "glGetPixelMapfv(map)");
  gl().GetnPixelMapusvARB(GL_PIXEL_MAP_I_TO_I, 5, reinterpret_cast<GLushort*>(values));
  expect(GL_INVALID_OPERATION, "glGetnPixelMap*vARB(out of bounds access: bufSize (5) is too small)");

  GLuint buffers[2];
  gl().GenBuffers(2, buffers);
  gl().BindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[0]);
  gl().BufferData(GL_PIXEL_UNPACK_BUFFER, 8, nullptr, GL_STATIC_DRAW);
  gl().PixelMapfv(GL_PIXEL_MAP_R_TO_R, 4, nullptr);
  expect(GL_INVALID_OPERATION, "gl[Get]PixelMap*v(out of bounds PBO access)");
  gl().BindBuffer(GL_PIXEL_PACK_BUFFER, buffers[1]);
  gl().BufferData(GL_PIXEL_PACK_BUFFER, 64, nullptr, GL_STATIC_READ);

  // A buffer that the driver cannot map now leaves the map as it was.
  {
    const scoped_unmappable_buffers unmappable(c);
    gl().PixelMapuiv(GL_PIXEL_MAP_G_TO_G, 2, nullptr);
    expect(GL_INVALID_OPERATION, "glPixelMapuiv(PBO is mapped)");
    gl().GetnPixelMapuivARB(GL_PIXEL_MAP_G_TO_G, 64, nullptr);
    expect(GL_INVALID_OPERATION, "glGetPixelMapuiv(PBO is mapped)");
  }
  GLint size;
  gl().GetIntegerv(GL_PIXEL_MAP_G_TO_G_SIZE, &size);
  EXPECT_EQ(size, 1);
}

}  // namespace
}  // namespace brelind
