// GL scenes on zarn that update and commit the storage of buffers and textures between draws: their pixels against
// lanepipe's on the CPU Vulkan device, and on every device the validation layer, synchronisation included, silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "support/vulkan/vulkan_device.h"
#include "zarn/scene_fixture.h"

namespace brelind {
namespace {

// A vertex buffer that a draw has read is rewritten in place before the next draw, as programs that stream their
// geometry do, in the same batch or after a flush: the copy into it waits for the first draw's reads. The buffer is
// large enough that writes to it go through a copy.
TEST_F(zarn_scenes, a_vertex_buffer_rewritten_between_draws) {
  for (const bool flushed : {false, true}) {
    SCOPED_TRACE(flushed ? "after a flush" : "in one batch");
    expect_same_pixels([flushed] {
      clear_to(0, 0, 0);
      std::vector<float> left(4096);
      const float corners[] = {-0.9f, -0.9f, -0.1f, -0.9f, -0.9f, 0.9f, -0.1f, 0.9f};
      std::copy(std::begin(corners), std::end(corners), left.begin());
      const float right[] = {0.1f, -0.9f, 0.9f, -0.9f, 0.1f, 0.5f, 0.9f, 0.5f};
      GLuint buffer = 0;
      glGenBuffers(1, &buffer);
      glBindBuffer(GL_ARRAY_BUFFER, buffer);
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(left.size() * sizeof(float)), left.data(), GL_DYNAMIC_DRAW);
      glEnableClientState(GL_VERTEX_ARRAY);
      glVertexPointer(2, GL_FLOAT, 0, nullptr);
      glColor4f(1, 0.5f, 0, 1);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      if (flushed) glFlush();
      glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof right, right);
      glColor4f(0, 0.5f, 1, 1);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      glDisableClientState(GL_VERTEX_ARRAY);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glDeleteBuffers(1, &buffer);
    });
  }
}

// A sparse texture reports the levels that the device tiles apart from its mip tail (the mock device puts them all
// in the tail), and commits and gives back one page of its first level; the CPU device offers no sparse textures.
TEST_F(zarn_scenes, a_sparse_texture_commits_one_page) {
  constexpr GLsizei texture_levels = 3;
  bool offered = false;
  GLint levels = -1;
  draw_on("zarn", [&] {
    // The extension list that has_extension reads comes with GL 3.0, long before sparse textures.
    constexpr int listed_from = 3;
    offered = std::atoi(reinterpret_cast<const char*>(glGetString(GL_VERSION))) >= listed_from &&
              has_extension("GL_ARB_sparse_texture");
    if (!offered) return;
    GLint page_width = 0, page_height = 0;
    glGetInternalformativ(GL_TEXTURE_2D, GL_RGBA8, GL_VIRTUAL_PAGE_SIZE_X_ARB, 1, &page_width);
    glGetInternalformativ(GL_TEXTURE_2D, GL_RGBA8, GL_VIRTUAL_PAGE_SIZE_Y_ARB, 1, &page_height);
    ASSERT_GT(page_width, 0);
    ASSERT_GT(page_height, 0);
    constexpr GLsizei pages_across = 4;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SPARSE_ARB, GL_TRUE);
    glTexStorage2D(GL_TEXTURE_2D, texture_levels, GL_RGBA8, pages_across * page_width, pages_across * page_height);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_NUM_SPARSE_LEVELS_ARB, &levels);
    glTexPageCommitmentARB(GL_TEXTURE_2D, 0, 0, 0, 0, page_width, page_height, 1, GL_TRUE);
    glFinish();
    glTexPageCommitmentARB(GL_TEXTURE_2D, 0, 0, 0, 0, page_width, page_height, 1, GL_FALSE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
  });
  if (!offered) GTEST_SKIP() << "zarn offers no sparse textures on this device";
  EXPECT_GE(levels, 0);
  EXPECT_LE(levels, texture_levels);
}

// A texture that a draw samples becomes an attachment that is cleared, and is deleted with its framebuffer; then a
// second texture the same, in one batch. Each one's clear finds it in the layout that its sampling left.
TEST_F(zarn_scenes, sampled_textures_cleared_as_attachments_and_deleted) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    const uint8_t texels[] = {255, 128, 0, 255};
    for (int round = 0; round < 2; ++round) {
      GLuint texture = 0, framebuffer = 0;
      glGenTextures(1, &texture);
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
      glEnable(GL_TEXTURE_2D);
      rectangle(round ? 0.1f : -0.9f, -0.9f, round ? 0.9f : -0.1f, 0.9f);
      glDisable(GL_TEXTURE_2D);
      glGenFramebuffers(1, &framebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
      glClearColor(0, 1, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glBindTexture(GL_TEXTURE_2D, 0);
      glDeleteFramebuffers(1, &framebuffer);
      glDeleteTextures(1, &texture);
    }
  });
}

}  // namespace
}  // namespace brelind
