// Texture views: which formats may stand for one another in each kind of context, the view state that storage gives
// a texture, and views that read the levels and layers of the storage they share.
#include <gtest/gtest.h>

#include <array>

#include "gl/main/textures/texture_storage.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

// Checks which internal formats can view one another's storage, which view state storage and
// TextureView leave on a texture, and which texels come back through a view. The first test asks
// texture_view_formats_compatible directly; the other two build textures through GL calls, check
// the pending error, and then query or read back. `parameter` fetches one integer by texture name,
// so nothing has to be bound. It starts from -1, a value no test here expects, so a query that
// writes nothing cannot pass for level or layer 0.
GLint parameter(GLuint texture, GLenum pname) {
  GLint value = -1;
  gl().GetTextureParameteriv(texture, pname, &value);
  return value;
}

TEST(texture_views, formats_are_compatible_within_the_classes_of_the_context) {
  // A pair passes when both formats share a view class, not when they merely look alike: RGBA8 and
  // R32F both take 32 bits a texel, while RGB8 takes 24. Depth formats match only themselves, and
  // ASTC pairs need the same block size, so 4x4 against 5x4 fails even in ES.
  const struct {
    GLenum a, b;
    bool desktop, es;
  } cases[] = {
      {GL_RGBA8, GL_R32F, true, true},
      {GL_RGBA8, GL_RGB8, false, false},
      {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT16, true, true},
      {GL_DEPTH_COMPONENT16, GL_R16, false, false},
      {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, true, true},
      {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, false, false},
      {GL_COMPRESSED_RGB8_ETC2, GL_COMPRESSED_SRGB8_ETC2, false, true},
      {GL_COMPRESSED_R11_EAC, GL_COMPRESSED_SIGNED_R11_EAC, false, true},
      {GL_COMPRESSED_R11_EAC, GL_COMPRESSED_RG11_EAC, false, false},
      {GL_COMPRESSED_RGBA8_ETC2_EAC, GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, false, true},
      {GL_COMPRESSED_RGBA_ASTC_4x4, GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4, false, true},
      {GL_COMPRESSED_RGBA_ASTC_12x12, GL_COMPRESSED_SRGB8_ALPHA8_ASTC_12x12, false, true},
      {GL_COMPRESSED_RGBA_ASTC_4x4, GL_COMPRESSED_SRGB8_ALPHA8_ASTC_5x4, false, false},
      {GL_COMPRESSED_RGBA_ASTC_6x6x6_OES, GL_COMPRESSED_SRGB8_ALPHA8_ASTC_6x6x6_OES, false, true},
      {GL_COMPRESSED_RGBA_ASTC_3x3x3_OES, GL_COMPRESSED_RGBA_ASTC_4x4, false, false},
  };
  for (const auto& [api, es] : {std::pair{gl_api::core, false}, {gl_api::es2, true}}) {
    test_context c(api);
    for (const auto& row : cases) {
      SCOPED_TRACE(testing::Message() << gl_enum_name(row.a) << " and " << gl_enum_name(row.b) << (es ? " in ES" : ""));
      EXPECT_EQ(texture_view_formats_compatible(c.ctx, row.a, row.b), es ? row.es : row.desktop);
      // The swapped call requires the answer not to depend on which format is the original and
      // which the view.
      EXPECT_EQ(texture_view_formats_compatible(c.ctx, row.b, row.a), es ? row.es : row.desktop);
    }
  }
  // Version 20 is ES 2.0. The pair below is accepted by the ES context of the loop, so only the
  // version can account for the refusal.
  test_context es2(gl_api::es2, 20);
  EXPECT_FALSE(texture_view_formats_compatible(es2.ctx, GL_COMPRESSED_RGB8_ETC2, GL_COMPRESSED_SRGB8_ETC2))
      << "the ES classes begin with OpenGL ES 3.0";
}

TEST(texture_views, storage_makes_a_view_of_every_level_and_layer) {
  test_context c(gl_api::core);
  message_log log;
  // `depth` is used only by the targets that take three-dimensional storage, and `layers` is the
  // expected count. The two can differ: a 3D texture of depth 4 has one layer, and a cube map has
  // six with no depth given. A cube array counts faces, so depth 12 means two cubes.
  const struct {
    GLenum target;
    GLsizei levels, depth;
    GLint view_levels, immutable_levels, layers;
  } cases[] = {
      {GL_TEXTURE_2D, 3, 1, 3, 3, 1},       {GL_TEXTURE_3D, 2, 4, 2, 2, 1},
      {GL_TEXTURE_1D_ARRAY, 2, 1, 2, 2, 5}, {GL_TEXTURE_2D_ARRAY, 2, 7, 2, 2, 7},
      {GL_TEXTURE_CUBE_MAP, 2, 1, 2, 2, 6}, {GL_TEXTURE_CUBE_MAP_ARRAY, 1, 12, 1, 1, 12},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(gl_enum_name(row.target));
    GLuint texture;
    gl().CreateTextures(row.target, 1, &texture);
    switch (row.target) {
      // The height argument of a 1D array is its number of layers, so row.layers is input here as
      // well as expectation.
      case GL_TEXTURE_1D_ARRAY: gl().TextureStorage2D(texture, row.levels, GL_RGBA8, 8, row.layers); break;
      case GL_TEXTURE_2D:
      case GL_TEXTURE_CUBE_MAP: gl().TextureStorage2D(texture, row.levels, GL_RGBA8, 8, 8); break;
      default: gl().TextureStorage3D(texture, row.levels, GL_RGBA8, 8, 8, row.depth);
    }
    ASSERT_EQ(c.take_error(), GL_NO_ERROR) << log.last();
    EXPECT_EQ(parameter(texture, GL_TEXTURE_IMMUTABLE_FORMAT), GL_TRUE);
    EXPECT_EQ(parameter(texture, GL_TEXTURE_VIEW_MIN_LEVEL), 0);
    EXPECT_EQ(parameter(texture, GL_TEXTURE_VIEW_NUM_LEVELS), row.view_levels);
    EXPECT_EQ(parameter(texture, GL_TEXTURE_IMMUTABLE_LEVELS), row.immutable_levels);
    EXPECT_EQ(parameter(texture, GL_TEXTURE_VIEW_MIN_LAYER), 0);
    EXPECT_EQ(parameter(texture, GL_TEXTURE_VIEW_NUM_LAYERS), row.layers);
  }
}

// Each level and layer holds its own colour, so that a view shows which of them it starts at.
TEST(texture_views, views_of_views_read_the_levels_and_layers_of_their_root) {
  test_context c(gl_api::core);
  constexpr GLsizei levels = 3, layers = 4, size = 4;
  GLuint root;
  gl().CreateTextures(GL_TEXTURE_2D_ARRAY, 1, &root);
  gl().TextureStorage3D(root, levels, GL_RGBA8, size, size, layers);
  // Red encodes the level and green the layer: level 2, layer 3 gives {12, 23, 30, 40}.
  const auto texel_of = [](GLint level, GLint layer) {
    return std::array<uint8_t, 4>{uint8_t(10 + level), uint8_t(20 + layer), 30, 40};
  };
  for (GLint level = 0; level < levels; ++level)
    for (GLint layer = 0; layer < layers; ++layer) {
      // The extents are 4, 2 and 1, so the three levels form the full mipmap chain.
      const GLsizei extent = size >> level;
      std::vector<std::array<uint8_t, 4>> texels(extent * extent, texel_of(level, layer));
      gl().TextureSubImage3D(root, level, 0, 0, layer, extent, extent, 1, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    }
  GLuint views[3];
  // TextureView needs names that have no target yet, which CreateTextures would already have given
  // them.
  gl().GenTextures(3, views);
  // Counts of 10 are cut to what remains after the first level and layer: 3 - 1 = 2 levels and 4 -
  // 1 = 3 layers.
  gl().TextureView(views[0], GL_TEXTURE_2D_ARRAY, root, GL_RGBA8, 1, 10, 1, 10);
  // Offsets are relative to views[0], which itself starts at level 1, layer 1, so this view lands
  // on level 1 + 1 = 2 and layer 1 + 2 = 3 of the root.
  gl().TextureView(views[1], GL_TEXTURE_2D, views[0], GL_RGBA8, 1, 1, 2, 1);
  gl().TextureView(views[2], GL_TEXTURE_2D, views[0], GL_R32UI, 0, 1, 0, 1);
  ASSERT_EQ(c.take_error(), GL_NO_ERROR);

  EXPECT_EQ(parameter(views[0], GL_TEXTURE_VIEW_NUM_LEVELS), 2);
  EXPECT_EQ(parameter(views[0], GL_TEXTURE_VIEW_NUM_LAYERS), 3);
  EXPECT_EQ(parameter(views[1], GL_TEXTURE_VIEW_MIN_LEVEL), 2);
  EXPECT_EQ(parameter(views[1], GL_TEXTURE_VIEW_MIN_LAYER), 3);
  EXPECT_EQ(parameter(views[1], GL_TEXTURE_IMMUTABLE_LEVELS), levels) << "the root's count";
  EXPECT_EQ(parameter(views[1], GL_TEXTURE_BASE_LEVEL), 0) << "a view keeps its own sampling state";

  std::array<uint8_t, 4> texel{};
  gl().GetTextureImage(views[1], 0, GL_RGBA, GL_UNSIGNED_BYTE, sizeof texel, texel.data());
  EXPECT_EQ(texel, texel_of(2, 3));
  GLint width = 0;
  gl().GetTextureLevelParameteriv(views[1], 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(width, size >> 2);

  // Level 0 of views[2] is level 1 of the root, 2 by 2 texels of one word each.
  std::vector<uint32_t> words(2 * 2);
  gl().GetTextureImage(views[2], 0, GL_RED_INTEGER, GL_UNSIGNED_INT, GLsizei(words.size() * 4), words.data());
  uint32_t expected;
  const std::array<uint8_t, 4> bytes = texel_of(1, 1);
  // Copying the bytes keeps the comparison in the machine's own byte order; a little-endian one
  // gets 0x281e150b from {11, 21, 30, 40}.
  std::memcpy(&expected, bytes.data(), sizeof expected);
  EXPECT_EQ(words[0], expected) << "the bytes of level 1, layer 1, read as one word";
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind
