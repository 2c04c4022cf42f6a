// Which level of a texture is drawn, as its parameters choose it, and what the readbacks of parts of a texture
// return, on each driver.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "egl_fixture.h"
#include "examples/common/program.h"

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

// A linear magnification filter with a nearest, mipmapped minification filter: the standard magnifies up to a level of
// detail of c = 0.5, so that a minified texture never looks sharper than a magnified one. Lookups at levels on both
// sides of it, at explicit levels in either stage and at levels that the coordinates' derivatives give, against the
// standard's filtering equations.
namespace switch_over {

using colour = std::array<float, 3>;

// The first level holds four texels of different colours, the second a fifth.
constexpr rgba8 first_level[] = {red, green, blue, {255, 255, 255, 255}};
constexpr rgba8 second_level = {255, 255, 0, 255};
// Off every texel edge; the cube's direction meets its positive x face there too.
constexpr float point_s = 0.575f, point_t = 0.35f;
constexpr float lods[] = {-0.5f, 0.19f, 0.45f, 0.6f, 1.3f};
constexpr GLenum minifications[] = {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR};

colour of(const rgba8& c) { return {float(c.r), float(c.g), float(c.b)}; }
colour mix(const colour& a, const colour& b, float weight) {
  colour c;
  for (size_t k = 0; k < c.size(); ++k) c[k] = a[k] + (b[k] - a[k]) * weight;
  return c;
}
// The first level's texel, wrapped by repeating.
colour texel(int i, int j) { return of(first_level[2 * (j & 1) + (i & 1)]); }
colour nearest(float s, float t) { return texel(int(std::floor(2 * s)), int(std::floor(2 * t))); }
colour linear(float s, float t) {
  const float u = 2 * s - 0.5f, v = 2 * t - 0.5f;
  const int i = int(std::floor(u)), j = int(std::floor(v));
  const float a = u - float(i), b = v - float(j);
  return mix(mix(texel(i, j), texel(i + 1, j), a), mix(texel(i, j + 1), texel(i + 1, j + 1), a), b);
}

colour expected(GLenum minification, float lod, float s, float t) {
  constexpr float c = 0.5f, last_level = 1;
  if (lod <= c) return linear(s, t);
  // Above c the nearest mipmap filter's ceil(lod + 1/2) - 1 is the second level, and the linear one blends up to it.
  if (minification == GL_NEAREST_MIPMAP_NEAREST || lod >= last_level) return of(second_level);
  return mix(nearest(s, t), of(second_level), lod - std::floor(lod));
}

struct lookup {
  const char* name;
  GLenum target;
  bool in_vertices;
  // At the level of detail given, or at the one that the derivatives give for coordinates scaled to reach it.
  bool explicit_lod;
};
constexpr lookup lookups[] = {
    {"2-D, vertex stage", GL_TEXTURE_2D, true, true},        {"2-D, fragment stage", GL_TEXTURE_2D, false, true},
    {"cube, vertex stage", GL_TEXTURE_CUBE_MAP, true, true}, {"cube, fragment stage", GL_TEXTURE_CUBE_MAP, false, true},
    {"2-D, derivatives", GL_TEXTURE_2D, false, false},
};

GLuint build(const lookup& l) {
  const bool cube = l.target == GL_TEXTURE_CUBE_MAP;
  const std::string sample = !l.explicit_lod ? "texture(image, uv * scale)"
                             : cube          ? "textureLod(image, vec3(1.0, 0.3, -0.15), lod)"
                                             : "textureLod(image, vec2(0.575, 0.35), lod)";
  const std::string declarations = std::string("#version 130\nuniform ") + (cube ? "samplerCube" : "sampler2D") +
                                   " image;\nuniform float lod, scale;\n";
  const std::string vertices = declarations + "out vec4 colour;\nout vec2 uv;\nvoid main() {\n  colour = " +
                               (l.in_vertices ? sample : "vec4(0.0)") +
                               ";\n  uv = gl_MultiTexCoord0.xy;\n  gl_Position = gl_Vertex;\n}\n";
  const std::string fragments = declarations + "in vec4 colour;\nin vec2 uv;\nvoid main() { gl_FragColor = " +
                                (l.in_vertices ? "colour" : sample) + "; }\n";
  return build_program({{GL_VERTEX_SHADER, vertices}, {GL_FRAGMENT_SHADER, fragments}});
}

void store_levels(GLenum target) {
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(target, texture);
  const bool cube = target == GL_TEXTURE_CUBE_MAP;
  for (GLenum face = 0; face < (cube ? 6u : 1u); ++face) {
    const GLenum image = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target;
    glTexImage2D(image, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, first_level);
    glTexImage2D(image, 1, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &second_level);
  }
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

}  // namespace switch_over

TEST_P(texture_levels, a_linear_magnification_filter_magnifies_up_to_half_a_level) {
  using namespace switch_over;
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(size));
  int differing = 0;
  for (const lookup& l : lookups) {
    const GLuint program = build(l);
    glUseProgram(program);
    store_levels(l.target);
    for (const GLenum minification : minifications)
      for (const float lod : lods) {
        glTexParameteri(l.target, GL_TEXTURE_MIN_FILTER, GLint(minification));
        glUniform1f(glGetUniformLocation(program, "lod"), lod);
        // The first level spans two texels, the quad `size` pixels.
        const float scale = float(size) / 2 * std::exp2(lod);
        glUniform1f(glGetUniformLocation(program, "scale"), scale);
        const picture drawn = [&] {
          glBegin(GL_QUADS);
          const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
          for (const auto& corner : corners) {
            glMultiTexCoord2f(GL_TEXTURE0, corner[0], corner[1]);
            glVertex2f(2 * corner[0] - 1, 2 * corner[1] - 1);
          }
          glEnd();
          return read_picture(size, size);
        }();
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        // A level of detail from derivatives may be approximated by a few hundredths, which shows only in the weight
        // of a blend between levels; a filter chosen wrongly differs by far more.
        const float tolerance = l.explicit_lod ? 2 : 8;
        for (int y = 0; y < size; ++y)
          for (int x = 0; x < size; ++x) {
            const float s = l.explicit_lod ? point_s : (float(x) + 0.5f) / size * scale;
            const float t = l.explicit_lod ? point_t : (float(y) + 0.5f) / size * scale;
            const colour want = expected(minification, lod, s, t), got = of(drawn.at(x, y));
            for (size_t k = 0; k < want.size(); ++k)
              if (std::abs(got[k] - want[k]) > tolerance && differing++ < 8)
                ADD_FAILURE() << l.name << std::hex << ", filter 0x" << minification << std::dec << ", level of detail "
                              << lod << ", pixel (" << x << ", " << y << ") channel " << k << ": " << got[k]
                              << ", expected " << want[k];
          }
      }
    glUseProgram(0);
    glDeleteProgram(program);
  }
  EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(drivers, texture_levels, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
