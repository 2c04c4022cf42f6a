// The levels that mipmap generation makes: their sizes by target, where the chain stops, and the texels of a level
// made from a source one texel wide.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

struct level_size {
  GLint width, height, depth;
  bool operator==(const level_size&) const = default;
};

level_size size_of_level(GLenum target, GLint level) {
  level_size size{};
  gl().GetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &size.width);
  gl().GetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &size.height);
  gl().GetTexLevelParameteriv(target, level, GL_TEXTURE_DEPTH, &size.depth);
  return size;
}

TEST(mipmap_levels, layers_stay_and_the_other_axes_halve_to_one) {
  test_context c(gl_api::compat);
  const std::vector<GLubyte> texels(4 * 8 * 8 * 8);
  const struct {
    GLenum target;
    level_size base;
    std::vector<level_size> levels;  // from level 1 on, then one that is not made
  } cases[] = {
      {GL_TEXTURE_2D, {5, 3, 1}, {{2, 1, 1}, {1, 1, 1}, {0, 0, 0}}},
      {GL_TEXTURE_1D_ARRAY, {8, 3, 1}, {{4, 3, 1}, {2, 3, 1}, {1, 3, 1}, {0, 0, 0}}},
      {GL_TEXTURE_2D_ARRAY, {4, 2, 5}, {{2, 1, 5}, {1, 1, 5}, {0, 0, 0}}},
      {GL_TEXTURE_3D, {2, 1, 4}, {{1, 1, 2}, {1, 1, 1}, {0, 0, 0}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(gl_enum_name(k.target));
    GLuint texture;
    gl().GenTextures(1, &texture);
    gl().BindTexture(k.target, texture);
    const auto [width, height, depth] = k.base;
    if (k.target == GL_TEXTURE_2D || k.target == GL_TEXTURE_1D_ARRAY)
      gl().TexImage2D(k.target, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    else
      gl().TexImage3D(k.target, 0, GL_RGBA8, width, height, depth, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    gl().GenerateMipmap(k.target);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    for (size_t level = 0; level < k.levels.size(); ++level)
      EXPECT_EQ(size_of_level(k.target, level + 1), k.levels[level]) << "level " << level + 1;
  }
}

TEST(mipmap_levels, the_chain_stops_at_the_max_level_and_immutable_storage_gains_none) {
  test_context c(gl_api::core);
  const std::vector<GLubyte> texels(4 * 16 * 16);
  GLuint textures[2];
  gl().GenTextures(2, textures);
  gl().BindTexture(GL_TEXTURE_2D, textures[0]);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 2);
  gl().GenerateMipmap(GL_TEXTURE_2D);
  EXPECT_EQ(size_of_level(GL_TEXTURE_2D, 2), (level_size{4, 4, 1}));
  EXPECT_EQ(size_of_level(GL_TEXTURE_2D, 3).width, 0);

  gl().BindTexture(GL_TEXTURE_2D, textures[1]);
  gl().TexStorage2D(GL_TEXTURE_2D, 2, GL_RGBA8, 16, 16);
  gl().GenerateMipmap(GL_TEXTURE_2D);
  EXPECT_EQ(size_of_level(GL_TEXTURE_2D, 1), (level_size{8, 8, 1}));
  EXPECT_EQ(size_of_level(GL_TEXTURE_2D, 2).width, 0);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// A column is averaged in pairs down it, and a row in pairs along it.
TEST(mipmap_levels, a_thin_level_averages_pairs_along_its_length) {
  test_context c(gl_api::core);
  const std::array<GLfloat, 8> line = {0, 2, 4, 8, 16, 32, 1, 1};
  for (const bool column : {true, false}) {
    GLuint texture;
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D, texture);
    gl().TexImage2D(GL_TEXTURE_2D, 0, GL_R32F, column ? 1 : 8, column ? 8 : 1, 0, GL_RED, GL_FLOAT, line.data());
    gl().GenerateMipmap(GL_TEXTURE_2D);
    std::array<GLfloat, 4> level{};
    gl().GetTexImage(GL_TEXTURE_2D, 1, GL_RED, GL_FLOAT, level.data());
    EXPECT_EQ(level, (std::array<GLfloat, 4>{1, 6, 24, 1})) << (column ? "column" : "row");
  }
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// The levels of a compressed image are filtered from the texels of the level above as the filter made them, not from
// that level's encoding: here level 1 is 0, 63, 127 and 191, which no one block of two ends and eight steps holds,
// and level 2 their mean, truncated.
TEST(mipmap_levels, a_compressed_level_is_filtered_from_the_one_above_before_it_was_encoded) {
  test_context c(gl_api::core);
  // Each quarter holds 0, 1, 2 or 3 texels of 255; those two values are ends of the block, and kept exactly.
  const std::array<GLubyte, 16> base = {0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 255, 0};
  GLuint texture;
  gl().GenTextures(1, &texture);
  gl().BindTexture(GL_TEXTURE_2D, texture);
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RED_RGTC1, 4, 4, 0, GL_RED, GL_UNSIGNED_BYTE, base.data());
  gl().GenerateMipmap(GL_TEXTURE_2D);
  std::array<GLubyte, 16> read{};
  gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, read.data());
  ASSERT_EQ(read, base);
  GLubyte last = 0;
  gl().GetTexImage(GL_TEXTURE_2D, 2, GL_RED, GL_UNSIGNED_BYTE, &last);
  EXPECT_EQ(last, (0 + 63 + 127 + 191) / 4);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind
