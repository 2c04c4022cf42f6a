// How glReadnPixels weighs the size of its destination: by what is left after clipping to the 64x48 colour buffer,
// at its place in the whole rectangle.

#include <gtest/gtest.h>

#include <vector>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

TEST(read_bounds, the_destination_must_hold_what_is_left_after_clipping) {
  test_context c(gl_api::compat);
  message_log log;
  GLuint framebuffer, renderbuffer;
  gl().GenRenderbuffers(1, &renderbuffer);
  gl().BindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  // The table below depends on this size: columns end at 64 and rows at 48.
  gl().RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 64, 48);
  gl().GenFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl().FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  ASSERT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  // The vector has room for the whole buffer, so the limit under test is the size passed to the
  // call and not the real allocation.
  std::vector<uint8_t> memory(4 * 64 * 48);
  const struct {
    const char* what;
    GLint x, y;
    GLsizei width, height, buf_size;
    const char* message;  // none when it is read
  } rows[] = {
      {"exact", 0, 0, 2, 2, 16, nullptr},
      {"one byte short", 0, 0, 2, 2, 15, "glReadnPixelsARB(out of bounds access: bufSize (15) is too small)"},
      {"wholly clipped, with no room", 1000, 0, 2, 2, 1, nullptr},
      {"left half clipped, to the end of the row", -2, 0, 4, 1, 16, nullptr},
      {"left half clipped, one byte short", -2, 0, 4, 1, 15,
       "glReadnPixelsARB(out of bounds access: bufSize (15) is too small)"},
      {"right half clipped, the first half", 62, 0, 4, 1, 8, nullptr},
      {"top rows clipped", 0, 46, 1, 4, 8, nullptr},
  };
  for (const auto& row : rows) {
    log.clear();
    // Each pixel is 4 bytes. From x = -2 a row of four keeps pixels 2 and 3, which land at bytes 8
    // to 15, so 16 are needed though 8 are written. From x = 62 the two pixels left come first,
    // and 8 are enough. From y = 46 two of the four rows remain, 8 bytes at a width of 1. At x =
    // 1000 nothing is left, and even 1 byte will do.
    gl().ReadnPixels(row.x, row.y, row.width, row.height, GL_RGBA, GL_UNSIGNED_BYTE, row.buf_size, memory.data());
    EXPECT_EQ(c.take_error(), row.message ? GL_INVALID_OPERATION : GL_NO_ERROR) << row.what << ": " << log.last();
    if (row.message) EXPECT_TRUE(log.took(row.message)) << row.what << ": " << log.last();
  }

  GLuint buffer;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
  // A 2x2 read needs 16 bytes, so this buffer is one short. The null pointer in the read is offset
  // 0.
  gl().BufferData(GL_PIXEL_PACK_BUFFER, 15, nullptr, GL_STREAM_READ);
  gl().ReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glReadPixels(out of bounds PBO access)")) << log.last();
  // The new store has exactly the size needed, which leaves the mapping as the only reason to
  // refuse.
  gl().BufferData(GL_PIXEL_PACK_BUFFER, 16, nullptr, GL_STREAM_READ);
  gl().MapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
  gl().ReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  EXPECT_TRUE(log.took("glReadPixels(PBO is mapped)")) << log.last();
}

}  // namespace
}  // namespace brelind
