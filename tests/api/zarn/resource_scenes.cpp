// GL scenes on zarn that update and commit the storage of buffers and textures between draws: their pixels against
// lanepipe's on the CPU Vulkan device, and on every device the validation layer, synchronisation included, silent.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/vulkan/vulkan_device.h"
#include "zarn/scene_fixture.h"

namespace brelind {
namespace {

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

}  // namespace
}  // namespace brelind
