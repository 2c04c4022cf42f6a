// Which level of a texture is drawn, as its parameters choose it, and what the readbacks of parts of a texture
// return, on each driver.
#include <cstdlib>
#include <vector>

#include "egl_fixture.h"
#include "switch_over_cells.h"

namespace brelind {
namespace {

constexpr int size = 8;
constexpr rgba8 red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255};

// Levels 0, 1 and 2 of a 4x4 texture in red, green and blue.
void bind_coloured_levels() {
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  const rgba8 colours[] = {red, green, blue};
  for (int level = 0; level < 3; ++level) {
    const int width = 4 >> level;
    const std::vector<rgba8> texels(width * width, colours[level]);
    glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, width, width, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

// The colour at the middle of a quad that covers the surface with the bound texture.
rgba8 drawn_colour() {
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_TEXTURE_2D);
  glBegin(GL_QUADS);
  const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const auto& corner : corners) {
    glTexCoord2f(corner[0], corner[1]);
    glVertex2f(2 * corner[0] - 1, 2 * corner[1] - 1);
  }
  glEnd();
  glDisable(GL_TEXTURE_2D);
  return read_picture(size, size).at(size / 2, size / 2);
}

using texture_levels = each_driver;

// glTexParameterf rounds half away from zero, glTexParameterfv truncates.
TEST_P(texture_levels, the_float_forms_round_or_truncate_the_base_level) {
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(size));
  bind_coloured_levels();
  const struct {
    bool vector;
    float level;
    rgba8 colour;
  } rows[] = {
      {false, 1.5f, blue}, {true, 1.5f, green}, {false, 0.4f, red}, {true, 1.99f, green}, {false, 0.5f, green},
  };
  for (const auto& row : rows) {
    if (row.vector)
      glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &row.level);
    else
      glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, row.level);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(drawn_colour(), row.colour) << (row.vector ? "fv " : "f ") << row.level;
  }
}

// The quad magnifies level 0, so its level of detail is the minimum one: a nearest mipmap filter takes the finer level
// at a half, as the standard's ceil(lod + 1/2) - 1 does, and a linear one mixes the two.
TEST_P(texture_levels, a_level_of_detail_halfway_between_levels_takes_the_finer_one) {
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(size));
  bind_coloured_levels();
  const rgba8 red_and_green = {128, 128, 0, 255};
  const struct {
    GLenum filter;
    float min_lod;
    rgba8 colour;
  } rows[] = {
      {GL_NEAREST_MIPMAP_NEAREST, 0.5f, red},   {GL_NEAREST_MIPMAP_NEAREST, 0.75f, green},
      {GL_NEAREST_MIPMAP_NEAREST, 1.5f, green}, {GL_NEAREST_MIPMAP_NEAREST, 1.75f, blue},
      {GL_LINEAR_MIPMAP_NEAREST, 1.5f, green},  {GL_NEAREST_MIPMAP_LINEAR, 0.5f, red_and_green},
  };
  for (const auto& row : rows) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, row.filter);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_LOD, row.min_lod);
    const rgba8 drawn = drawn_colour();
    const auto near = [](uint8_t a, uint8_t b) { return std::abs(a - b) <= 1; };
    EXPECT_TRUE(near(drawn.r, row.colour.r) && near(drawn.g, row.colour.g) && near(drawn.b, row.colour.b))
        << std::hex << row.filter << " from " << row.min_lod << ": " << int(drawn.r) << ", " << int(drawn.g) << ", "
        << int(drawn.b);
  }
}

// A run of cube faces comes back face after face, and a region of a 2-D image row by row.
TEST_P(texture_levels, regions_of_textures_are_read_back) {
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(size));
  GLuint cube;
  glCreateTextures(GL_TEXTURE_CUBE_MAP, 1, &cube);
  glTextureStorage2D(cube, 1, GL_RGBA8, 2, 2);
  for (uint8_t face = 0; face < 6; ++face) {
    const std::vector<rgba8> texels(4, rgba8{uint8_t(40 * face), 7, uint8_t(255 - face), 255});
    glTextureSubImage3D(cube, 0, 0, 0, face, 2, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  }
  std::vector<rgba8> faces(3 * 4);
  glGetTextureSubImage(cube, 0, 1, 0, 2, 1, 2, 3, GL_RGBA, GL_UNSIGNED_BYTE, sizeof(rgba8) * 6, faces.data());
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  for (uint8_t i = 0; i < 3; ++i)
    for (int row = 0; row < 2; ++row)
      EXPECT_EQ(faces[2 * i + row], (rgba8{uint8_t(40 * (2 + i)), 7, uint8_t(253 - i), 255})) << int(i) << row;

  GLuint square;
  glCreateTextures(GL_TEXTURE_2D, 1, &square);
  glTextureStorage2D(square, 1, GL_RGBA8, 4, 4);
  std::vector<rgba8> gradient(16);
  for (uint8_t i = 0; i < 16; ++i) gradient[i] = {uint8_t(16 * i), uint8_t(255 - 16 * i), 0, 255};
  glTextureSubImage2D(square, 0, 0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, gradient.data());
  std::vector<rgba8> region(6);
  glGetTextureSubImage(square, 0, 1, 2, 0, 3, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, sizeof(rgba8) * 6, region.data());
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(region[3 * y + x], gradient[4 * (2 + y) + 1 + x]) << x << ", " << y;
}

// A linear magnification filter with a nearest, mipmapped minification filter switches over at half a level in an
// OpenGL ES 2.0 context, and at 0 in the others. An ES 2.0 request may be answered by a later version, which then
// switches over at 0.
TEST_P(texture_levels, the_switch_over_point_follows_the_contexts_api) {
  for (const context_api api : {context_api::desktop, context_api::es2, context_api::es3}) {
    ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(switch_over_cells_height, api));
    SCOPED_TRACE(reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    draw_switch_over_cells();
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const picture drawn = read_picture(switch_over_cells_width, switch_over_cells_height);
    EXPECT_EQ(count_switch_over_faults(drawn, switches_over_at_half_level()), 0);
    release_pbuffer_context();
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, texture_levels, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
