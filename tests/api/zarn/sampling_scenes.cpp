// Scenes that sample cube maps, read three-component vertex formats that the device cannot fetch whole, draw points
// of every size and run long vertex shaders, drawn by zarn and by lanepipe.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "examples/common/program.h"
#include "zarn/scene_fixture.h"

namespace brelind {
namespace {

// One colour for each face, in the order of GL_TEXTURE_CUBE_MAP_POSITIVE_X and the five faces after it.
constexpr std::array<std::array<GLubyte, 4>, 6> face_colours = {{
    {255, 0, 0, 255},
    {0, 255, 0, 255},
    {0, 0, 255, 255},
    {255, 255, 0, 255},
    {255, 0, 255, 255},
    {0, 255, 255, 255},
}};

// The axis that each face stands for.
constexpr std::array<std::array<float, 3>, 6> face_axes = {{
    {1, 0, 0},
    {-1, 0, 0},
    {0, 1, 0},
    {0, -1, 0},
    {0, 0, 1},
    {0, 0, -1},
}};

void nearest_clamped(GLenum target) {
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// A 4x4 2D texture of four colours, on the bound unit, with the same sampling state as the cube maps below.
void bind_2d_texture() {
  GLubyte texels[4 * 4 * 4];
  for (int i = 0; i < 16; ++i) {
    texels[i * 4 + 0] = GLubyte((i % 4) * 85);
    texels[i * 4 + 1] = GLubyte((i / 4) * 85);
    texels[i * 4 + 2] = 128;
    texels[i * 4 + 3] = 255;
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  nearest_clamped(GL_TEXTURE_2D);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
}

// A cube map whose faces are each one colour at every level, the colour of a level darker than the one above it.
void bind_cube_map(int levels) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
  nearest_clamped(GL_TEXTURE_CUBE_MAP);
  if (levels > 1) glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  for (int level = 0; level < levels; ++level) {
    const int side = 1 << (levels - 1 - level);
    for (int face = 0; face < 6; ++face) {
      std::vector<GLubyte> texels;
      for (int i = 0; i < side * side; ++i)
        for (int c = 0; c < 4; ++c)
          texels.push_back(c == 3 ? 255 : GLubyte(face_colours[face][c] * (levels - level) / levels));
      glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), level, GL_RGBA8, side, side, 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, texels.data());
    }
  }
}

// Six rectangles in two rows, one for each face, with the face's axis in `axis` while it is drawn.
void six_rectangles(GLint axis) {
  for (int face = 0; face < 6; ++face) {
    glUniform3fv(axis, 1, face_axes[face].data());
    const float x = -0.9f + 0.6f * float(face % 3), y = face < 3 ? 0.1f : -0.8f;
    rectangle(x, y, x + 0.5f, y + 0.6f);
  }
}

constexpr char plain_vertex_shader[] =
    "varying vec2 uv;\n"
    "void main() { uv = gl_MultiTexCoord0.xy; gl_Position = gl_Vertex; }\n";

// A 2D texture drawn on unit 0 first, then a cube map on the same unit under the same sampling state: the cube
// program must sample a cube map, not what was bound for the 2D texture's program.
TEST_F(zarn_scenes, cube_map_sampled_after_a_2d_texture_on_the_same_unit) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    bind_2d_texture();
    const GLuint flat = build_program(
        {{GL_VERTEX_SHADER, plain_vertex_shader},
         {GL_FRAGMENT_SHADER,
          "uniform sampler2D image;\nvarying vec2 uv;\nvoid main() { gl_FragColor = texture2D(image, uv); }\n"}});
    glUseProgram(flat);
    rectangle(-1, -1, -0.9f, 1);
    bind_cube_map(1);
    const GLuint cube =
        build_program({{GL_VERTEX_SHADER, plain_vertex_shader},
                       {GL_FRAGMENT_SHADER,
                        "uniform samplerCube cube;\n"
                        "uniform vec3 axis;\n"
                        "varying vec2 uv;\n"
                        "void main() { gl_FragColor = textureCube(cube, axis + 0.1 * vec3(uv, 0.0)); }\n"}});
    glUseProgram(cube);
    six_rectangles(glGetUniformLocation(cube, "axis"));
    glUseProgram(0);
    glDeleteProgram(flat);
    glDeleteProgram(cube);
  });
}

// The same in the vertex stage, whose colour reaches the fragments as a varying.
TEST_F(zarn_scenes, cube_map_sampled_in_the_vertex_stage_after_a_2d_texture) {
  expect_same_pixels([] {
    clear_to(0, 0, 0);
    bind_2d_texture();
    const GLuint flat =
        build_program({{GL_VERTEX_SHADER,
                        "uniform sampler2D image;\n"
                        "varying vec4 colour;\n"
                        "void main() {\n"
                        "  colour = texture2DLod(image, vec2(0.4, 0.6), 0.0);\n"
                        "  gl_Position = gl_Vertex;\n"
                        "}\n"},
                       {GL_FRAGMENT_SHADER, "varying vec4 colour;\nvoid main() { gl_FragColor = colour; }\n"}});
    glUseProgram(flat);
    rectangle(-1, -1, -0.9f, 1);
    bind_cube_map(1);
    const GLuint cube =
        build_program({{GL_VERTEX_SHADER,
                        "uniform samplerCube cube;\n"
                        "uniform vec3 axis;\n"
                        "varying vec4 colour;\n"
                        "void main() {\n"
                        "  colour = textureCubeLod(cube, axis, 0.0);\n"
                        "  gl_Position = gl_Vertex;\n"
                        "}\n"},
                       {GL_FRAGMENT_SHADER, "varying vec4 colour;\nvoid main() { gl_FragColor = colour; }\n"}});
    glUseProgram(cube);
    six_rectangles(glGetUniformLocation(cube, "axis"));
    glUseProgram(0);
    glDeleteProgram(flat);
    glDeleteProgram(cube);
  });
}

}  // namespace
}  // namespace brelind
