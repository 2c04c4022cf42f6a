// Immutable storage, proxy tests and clears, as the driver's resources see them.
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "driver_context.h"
#include "gl/main/textures/texture_lookup.h"
#include "gl/records/textures/texture_object.h"

namespace brelind {
namespace {

using rgba = std::array<uint8_t, 4>;

class texture_storage : public testing::TestWithParam<driver_kind> {
 protected:
  texture_storage() : context(GetParam(), gl_api::compat) {}

  static GLuint bound_texture(GLenum target) {
    GLuint name = 0;
    gl().GenTextures(1, &name);
    gl().BindTexture(target, name);
    return name;
  }

  driver_context context;
};

// One sample would not be multisampled at all: the storage takes the least count that the driver has above it.
TEST_P(texture_storage, one_sample_becomes_the_least_multisampled_count) {
  if (context.ctx().consts.max_samples < 2) GTEST_SKIP() << "no multisampling";
  const GLuint name = bound_texture(GL_TEXTURE_2D_MULTISAMPLE);
  gl().TexStorage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, 1, GL_RGBA8, 4, 4, GL_TRUE);
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);
  const gl_texture_object& texture = *lookup_texture(context.ctx(), name);
  ASSERT_TRUE(texture.driver_resource);
  const unsigned samples = texture.driver_resource->nr_samples;
  EXPECT_GE(samples, 2u);
  GLint reported = 0;
  gl().GetTexLevelParameteriv(GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES, &reported);
  EXPECT_EQ(unsigned(reported), samples);
}

// A proxy of a first level asks the driver for the whole chain of levels that the image would start.
unsigned asked_last_level = 0;
decltype(pipe_screen::can_create_resource) driver_can_create = nullptr;

bool note_last_level(pipe_screen* screen, const pipe_resource& templ) {
  asked_last_level = templ.last_level;
  return driver_can_create(screen, templ);
}

TEST_P(texture_storage, a_proxy_asks_for_every_level_of_its_image) {
  pipe_screen& screen = *context.st().screen;
  if (!screen.can_create_resource) GTEST_SKIP() << "no resource test";
  driver_can_create = std::exchange(screen.can_create_resource, note_last_level);
  asked_last_level = ~0u;
  gl().TexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_RGBA8, 1024, 512, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  EXPECT_EQ(context.take_error(), GL_NO_ERROR);
  EXPECT_EQ(asked_last_level, 10u);
  screen.can_create_resource = driver_can_create;
}

// The rows of a 1-D array texture are its layers.
TEST_P(texture_storage, a_clear_of_a_1d_array_covers_rows_as_layers) {
  constexpr unsigned width = 4, layers = 4;
  const GLuint name = bound_texture(GL_TEXTURE_1D_ARRAY);
  gl().TexStorage2D(GL_TEXTURE_1D_ARRAY, 1, GL_RGBA8, width, layers);
  const rgba zero{}, red{255, 0, 0, 255};
  gl().ClearTexImage(name, 0, GL_RGBA, GL_UNSIGNED_BYTE, zero.data());
  gl().ClearTexSubImage(name, 0, 1, 1, 0, 2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, red.data());
  ASSERT_EQ(context.take_error(), GL_NO_ERROR);

  std::vector<rgba> texels(width * layers);
  gl().GetTexImage(GL_TEXTURE_1D_ARRAY, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  for (unsigned layer = 0; layer < layers; ++layer)
    for (unsigned x = 0; x < width; ++x) {
      const bool cleared = x >= 1 && x <= 2 && layer >= 1 && layer <= 2;
      EXPECT_EQ(texels[layer * width + x], cleared ? red : zero) << x << ", " << layer;
    }
}

INSTANTIATE_TEST_SUITE_P(drivers, texture_storage, testing::Values(driver_kind::spanpipe, driver_kind::lanepipe));

}  // namespace
}  // namespace brelind
