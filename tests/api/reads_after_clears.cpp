// A clear that no draw has followed is seen by every read that goes through the CPU, on each driver.
#include <cstring>
#include <vector>

#include "egl_fixture.h"

namespace brelind {
namespace {

// Checks clears by reading them back with glGetTexImage, glCopyTexSubImage2D, glReadPixels and
// glMapBuffer, with no draw call between clear and read. The colour and buffer cases first store a
// different value, so that a read which misses the clear returns the old contents and fails. The
// helpers pass state through the context: stored_texture leaves its texture bound for
// texture_image to read, and clear_color acts on whichever framebuffer is bound.
constexpr int size = 8;
constexpr rgba8 cleared = {255, 0, 0, 255}, stored = {0, 0, 255, 255};

// A texture of `stored` texels.
GLuint stored_texture() {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  const std::vector<rgba8> texels(size * size, stored);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  return texture;
}

std::vector<rgba8> texture_image() {
  std::vector<rgba8> texels(size * size);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  return texels;
}

// The floats (1, 0, 0, 1) become exactly `cleared` in 8-bit channels, so the two must change
// together.
void clear_color() {
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

using reads_after_clears = each_driver;

TEST_P(reads_after_clears, see_the_cleared_values) {
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(size));
  // At the default alignment of 4, a `size` that is no multiple of 4 would pad the rows of the
  // one-byte stencil read beyond its vector.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);

  // The texture of a framebuffer object, read while it is bound and after it is not.
  for (const bool unbind : {false, true}) {
    SCOPED_TRACE(unbind ? "attachment, unbound" : "attachment, bound");
    const GLuint texture = stored_texture();
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    clear_color();
    if (unbind) glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(texture_image(), std::vector<rgba8>(size * size, cleared));
    // The blocks below clear and read the window, so the framebuffer object must not stay bound.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
  }

  {
    SCOPED_TRACE("copy from the window");
    const GLuint texture = stored_texture();
    clear_color();
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, size, size);
    EXPECT_EQ(texture_image(), std::vector<rgba8>(size * size, cleared));
    glDeleteTextures(1, &texture);
  }

  {
    SCOPED_TRACE("depth and stencil of the window");
    glClearDepth(0.25);
    glClearStencil(0x5a);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    std::vector<float> depths(size * size);
    glReadPixels(0, 0, size, size, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
    // The tolerance needs more than 16 bits of depth: there 0.25 is stored as 16384 / 65535, about
    // 3.8e-6 too high.
    for (const float depth : depths) EXPECT_NEAR(depth, 0.25f, 1e-6f);
    std::vector<uint8_t> stencils(size * size);
    glReadPixels(0, 0, size, size, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencils.data());
    EXPECT_EQ(stencils, std::vector<uint8_t>(size * size, 0x5a));
  }

  {
    SCOPED_TRACE("buffer");
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    const std::vector<uint32_t> words(64, 0x01020304);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(words.size() * sizeof words[0]), words.data(), GL_STATIC_DRAW);
    const uint32_t value = 0xdeadbeef;
    glClearBufferData(GL_ARRAY_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &value);
    std::vector<uint32_t> mapped(words.size());
    // If mapping fails, `mapped` keeps its zeros and the comparison below reports it.
    if (const void* data = glMapBuffer(GL_ARRAY_BUFFER, GL_READ_ONLY)) {
      std::memcpy(mapped.data(), data, mapped.size() * sizeof mapped[0]);
      glUnmapBuffer(GL_ARRAY_BUFFER);
    }
    EXPECT_EQ(mapped, std::vector<uint32_t>(words.size(), value));
    glDeleteBuffers(1, &buffer);
  }
  // GL keeps an error flag until it is queried, so this one check covers all the blocks above.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(drivers, reads_after_clears, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
