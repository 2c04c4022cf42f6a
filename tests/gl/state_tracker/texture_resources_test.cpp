// The resource that a texture's first images are given, and how making the texture ready for a draw gathers its
// images into one resource that holds every level in use.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "driver_context.h"
#include "gl/records/textures/texture_object.h"
#include "gl/state_tracker/texture.h"

namespace brelind {
namespace {

using rgba = std::array<uint8_t, 4>;

class texture_resources : public testing::TestWithParam<driver_kind> {
 protected:
  texture_resources() : context(GetParam(), gl_api::compat) {}

  gl_texture_object& bound_texture(GLenum target) {
    GLuint name = 0;
    gl().GenTextures(1, &name);
    gl().BindTexture(target, name);
    return *lookup_texture(context.ctx(), name);
  }

  static std::vector<rgba> pixels(unsigned count, uint8_t seed) {
    std::vector<rgba> image;
    for (unsigned i = 0; i < count; ++i) image.push_back({uint8_t(seed + i), uint8_t(3 * i), seed, 255});
    return image;
  }

  driver_context context;
};

struct first_image_case {
  const char* name;
  GLenum target;
  GLint min_filter;  // 0 keeps the initial filter
  unsigned expected_last_level;
};

// A guess of one level saves the memory of a chain that the filter would never read; a filter that reads mipmaps
// gets the chain at once, so that no copy is needed later.
TEST_P(texture_resources, first_images_get_as_many_levels_as_the_texture_is_likely_to_use) {
  const first_image_case cases[] = {
      {"2-D, initial filter", GL_TEXTURE_2D, 0, 0},
      {"2-D, linear mipmaps", GL_TEXTURE_2D, GL_LINEAR_MIPMAP_LINEAR, 4},
      {"2-D, linear", GL_TEXTURE_2D, GL_LINEAR, 0},
      {"3-D, linear mipmaps", GL_TEXTURE_3D, GL_LINEAR_MIPMAP_LINEAR, 0},
  };
  const std::vector<rgba> texels = pixels(16 * 16 * 16, 1);
  for (const first_image_case& each : cases) {
    gl_texture_object& texture = bound_texture(each.target);
    if (each.min_filter) gl().TexParameteri(each.target, GL_TEXTURE_MIN_FILTER, each.min_filter);
    if (each.target == GL_TEXTURE_3D)
      gl().TexImage3D(each.target, 0, GL_RGBA8, 16, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    else
      gl().TexImage2D(each.target, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    ASSERT_EQ(context.take_error(), GL_NO_ERROR) << each.name;
    ASSERT_TRUE(texture.driver_resource) << each.name;
    EXPECT_EQ(texture.driver_resource->last_level, each.expected_last_level) << each.name;
    EXPECT_EQ(texture.driver_resource->width0, 16u) << each.name;
    EXPECT_EQ(texture.image(0, 0)->resource, texture.driver_resource) << each.name;
  }
}

// A second level does not fit the single level guessed first: the texture takes a chain guessed from the new level,
// and the first level, left in the old resource, is copied into the chain once the texture is made ready.
TEST_P(texture_resources, a_level_that_does_not_fit_starts_a_chain_that_the_base_level_is_gathered_into) {
  gl_texture_object& texture = bound_texture(GL_TEXTURE_2D);
  gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
  const std::vector<rgba> base = pixels(8 * 8, 10), second = pixels(4 * 4, 200);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, base.data());
  ASSERT_TRUE(texture.driver_resource);
  const ref<pipe_resource> single = texture.driver_resource;
  EXPECT_EQ(single->last_level, 0u);

  gl().TexImage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, second.data());
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  ASSERT_TRUE(texture.driver_resource);
  const ref<pipe_resource> chain = texture.driver_resource;
  EXPECT_NE(chain, single);
  EXPECT_EQ(chain->width0, 8u);
  EXPECT_EQ(chain->last_level, 3u);
  EXPECT_EQ(texture.image(0, 1)->resource, chain);
  EXPECT_EQ(texture.image(0, 0)->resource, single);

  ASSERT_TRUE(st_prepare_texture_resource(context.ctx(), texture));
  EXPECT_EQ(texture.driver_resource, chain);
  EXPECT_EQ(texture.image(0, 0)->resource, chain);
  std::vector<rgba> read(base.size());
  gl().GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
  EXPECT_EQ(read, base);
  read.assign(second.size(), {});
  gl().GetTexImage(GL_TEXTURE_2D, 1, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
  EXPECT_EQ(read, second);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
}

// A base image of one texel says nothing of the size of level 0, which is taken as large as its level needs.
TEST_P(texture_resources, a_one_texel_cube_base_level_starts_a_chain_of_square_faces) {
  gl_texture_object& texture = bound_texture(GL_TEXTURE_CUBE_MAP);
  gl().TexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 2);
  gl().TexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  for (unsigned face = 0; face < 6; ++face) {
    const rgba texel{uint8_t(40 * face), 7, 9, 255};
    gl().TexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 2, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
  }
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  ASSERT_TRUE(st_prepare_texture_resource(context.ctx(), texture));
  ASSERT_TRUE(texture.driver_resource);
  EXPECT_EQ(texture.driver_resource->width0, 4u);
  EXPECT_EQ(texture.driver_resource->height0, 4u);
  EXPECT_GE(texture.driver_resource->last_level, 2u);
  for (unsigned face = 0; face < 6; ++face) {
    EXPECT_EQ(texture.image(face, 2)->resource, texture.driver_resource) << face;
    rgba read{};
    gl().GetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 2, GL_RGBA, GL_UNSIGNED_BYTE, &read);
    EXPECT_EQ(read, (rgba{uint8_t(40 * face), 7, 9, 255})) << face;
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, texture_resources, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
