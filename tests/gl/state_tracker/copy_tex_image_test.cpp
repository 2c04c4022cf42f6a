/*
 * Copies a cleared framebuffer into a 4x4 texture on two drivers and judges the copy by the 16
 * texels that glGetTexImage reads back. Debug output shows what the texels cannot: the text of the
 * error in one test, a reallocation in the other.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "driver_context.h"
#include "gl/records/context/debug_output.h"
#include "support/allocation/allocation_watch.h"
#include "support/gl/message_log.h"

namespace brelind {
namespace {

class copy_tex_image : public testing::TestWithParam<driver_kind> {};

// A copy that applies pixel-transfer operations goes through memory; when that cannot be had, the copy is
// GL_OUT_OF_MEMORY with the texture store's message and the texture keeps its texels. With memory back, it copies.
TEST_P(copy_tex_image, staged_copy_without_memory_records_the_error_and_keeps_the_texture) {
  if (!allocations_are_watched) GTEST_SKIP() << "the allocator is the sanitiser's";
  driver_context c(GetParam());
  c.bind_framebuffer(4, 4);
  gl().ClearColor(1, 1, 1, 1);
  gl().Clear(GL_COLOR_BUFFER_BIT);

  message_log log;
  gl().Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);

  const std::vector<std::array<uint8_t, 4>> initial(16, {0x11, 0x22, 0x33, 0x44});
  GLuint texture = 0;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, initial.data());
  // The scale is set only after the upload, because pixel transfer applies to glTexImage2D too and
  // would alter the initial texels.
  gl().PixelTransferf(GL_RED_SCALE, 0.5f);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);

  const auto texels = [] {
    std::vector<std::array<uint8_t, 4>> read(16);
    gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    return read;
  };
  {
    // The scope covers the copy alone, since reading the texels back allocates as well.
    const scoped_failing_allocations failing;
    gl().CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, 4, 4);
  }
  EXPECT_EQ(c.take_error(), GL_OUT_OF_MEMORY);
  EXPECT_EQ(log.last(), "GL_OUT_OF_MEMORY in glTexSubImage");
  // glGetTexImage applies pixel transfer too, so the scale goes back to 1 before each read.
  gl().PixelTransferf(GL_RED_SCALE, 1);
  EXPECT_EQ(texels(), initial);

  gl().PixelTransferf(GL_RED_SCALE, 0.5f);
  gl().CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, 4, 4);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  gl().PixelTransferf(GL_RED_SCALE, 1);
  // White has red 255, and 255 * 0.5 = 127.5 rounds up to 128, which is 0x80.
  const std::array<uint8_t, 4> halved_red = {0x80, 0xff, 0xff, 0xff};
  EXPECT_EQ(texels(), std::vector(16, halved_red));
  gl().DeleteTextures(1, &texture);
}

// A second copy of the same size and format goes into the image that the first one made, without the
// performance report of a reallocation, and brings the new pixels.
TEST_P(copy_tex_image, a_copy_of_the_same_definition_reuses_the_image) {
  driver_context c(GetParam());
  c.ctx().consts.context_flags |= GL_CONTEXT_FLAG_DEBUG_BIT;
  c.bind_framebuffer(4, 4);
  // Being static, the vector is usable in a lambda without captures, the only kind that converts
  // to the plain function pointer GL takes. It outlives one driver's run, hence the clear.
  static std::vector<std::string> reports;
  reports.clear();
  gl().Enable(GL_DEBUG_OUTPUT);
  gl().Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  gl().DebugMessageCallback(
      [](GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* text, const void*) {
        if (type == GL_DEBUG_TYPE_PERFORMANCE) reports.emplace_back(text);
      },
      nullptr);
  // GL starts with messages of low severity disabled, so all are enabled here.
  gl().DebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);

  GLuint texture = 0;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  const auto copy_of = [&](float red) {
    gl().ClearColor(red, 0, 0, 1);
    gl().Clear(GL_COLOR_BUFFER_BIT);
    reports.clear();
    gl().CopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, 4, 4, 0);
    std::vector<std::array<uint8_t, 4>> read(16);
    gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    return read;
  };
  EXPECT_EQ(copy_of(1), std::vector(16, std::array<uint8_t, 4>{0xff, 0, 0, 0xff}));
  EXPECT_EQ(reports.size(), 1u) << "the first copy allocates";
  // The second colour differs from the first, so texels left over from the first copy would show.
  EXPECT_EQ(copy_of(0), std::vector(16, std::array<uint8_t, 4>{0, 0, 0, 0xff}));
  // The streamed operand is evaluated only on failure, when there is a first report to show.
  EXPECT_TRUE(reports.empty()) << reports.front();
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  gl().DebugMessageCallback(nullptr, nullptr);
  gl().DeleteTextures(1, &texture);
}

INSTANTIATE_TEST_SUITE_P(drivers, copy_tex_image, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
