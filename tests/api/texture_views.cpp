// Texture views as shaders sample them on each driver: a view starts at its own level and layer of the storage it
// shares, a view of a view at the sum of both, and a view of another format reads the same bytes as that format.
#include <string>
#include <vector>

#include "egl_fixture.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

constexpr int size = 4;
constexpr GLsizei levels = 3, layers = 6;

rgba8 texel_of(int level, int layer) { return {uint8_t(40 + 50 * level), uint8_t(20 + 30 * layer), 200, 255}; }

// A 2-D array of square layers in which each level and layer has a colour of its own.
GLuint make_root() {
  GLuint root;
  glCreateTextures(GL_TEXTURE_2D_ARRAY, 1, &root);
  glTextureStorage3D(root, levels, GL_RGBA8, size, size, layers);
  for (int level = 0; level < levels; ++level)
    for (int layer = 0; layer < layers; ++layer) {
      const int extent = size >> level;
      const std::vector<rgba8> texels(extent * extent, texel_of(level, layer));
      glTextureSubImage3D(root, level, 0, 0, layer, extent, extent, 1, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    }
  return root;
}

GLuint make_view(GLenum target, GLuint source, GLenum format, GLuint min_level, GLuint min_layer, GLuint num_layers,
                 GLuint num_levels = 1) {
  GLuint view;
  glGenTextures(1, &view);
  glTextureView(view, target, source, format, min_level, num_levels, min_layer, num_layers);
  glTextureParameteri(view, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTextureParameteri(view, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return view;
}

// The colour that a fragment shader writes when `fetch` reads the texture bound to unit 0 as `sampler`.
rgba8 sampled(GLuint texture, const std::string& sampler, const std::string& fetch) {
  const std::string fragment = "#version 330\n#extension GL_ARB_texture_cube_map_array : enable\nuniform " + sampler +
                               " tex;\nout vec4 colour;\nvoid main() { colour = " + fetch + "; }\n";
  const GLuint program = build_program(
      {{GL_VERTEX_SHADER,
        "#version 330\nvoid main() { gl_Position = vec4(vec2(gl_VertexID % 2, gl_VertexID / 2) * 4.0 - 1.0, 0, 1); "
        "}\n"},
       {GL_FRAGMENT_SHADER, fragment}});
  glUseProgram(program);
  glBindTextureUnit(0, texture);
  GLuint vertex_array;
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  return read_picture(size, size).at(size / 2, size / 2);
}

using texture_views = each_driver;

TEST_P(texture_views, sample_the_levels_and_layers_where_they_start) {
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(size));
  const GLuint root = make_root();
  const GLuint layered = make_view(GL_TEXTURE_2D_ARRAY, root, GL_RGBA8, 1, 1, 5, 2);
  const GLuint cube = make_view(GL_TEXTURE_CUBE_MAP, root, GL_RGBA8, 1, 0, 6);
  const struct {
    const char* what;
    GLuint view;
    const char* sampler;
    const char* fetch;
    rgba8 expected;
  } rows[] = {
      {"one layer", make_view(GL_TEXTURE_2D, root, GL_RGBA8, 1, 4, 1), "sampler2D", "texelFetch(tex, ivec2(0), 0)",
       texel_of(1, 4)},
      {"layers from the first of the view", layered, "sampler2DArray", "texelFetch(tex, ivec3(0, 0, 2), 0)",
       texel_of(1, 3)},
      {"a view of a view", make_view(GL_TEXTURE_2D, layered, GL_RGBA8, 1, 3, 1), "sampler2D",
       "texelFetch(tex, ivec2(0), 0)", texel_of(2, 4)},
      {"a cube of the array", cube, "samplerCube", "texture(tex, vec3(0.0, -1.0, 0.0))", texel_of(1, 3)},
      {"a face of that cube", make_view(GL_TEXTURE_2D, cube, GL_RGBA8, 0, 5, 1), "sampler2D",
       "texelFetch(tex, ivec2(0), 0)", texel_of(1, 5)},
      {"a cube array of the array", make_view(GL_TEXTURE_CUBE_MAP_ARRAY, root, GL_RGBA8, 2, 0, 6), "samplerCubeArray",
       "texture(tex, vec4(1.0, 0.0, 0.0, 0.0))", texel_of(2, 0)},
      {"another format", make_view(GL_TEXTURE_2D, root, GL_RGBA8UI, 2, 5, 1), "usampler2D",
       "vec4(texelFetch(tex, ivec2(0), 0)) / 255.0", texel_of(2, 5)},
  };
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  for (const auto& row : rows) {
    if (row.sampler == std::string("samplerCubeArray") && !has_extension("GL_ARB_texture_cube_map_array")) continue;
    EXPECT_EQ(sampled(row.view, row.sampler, row.fetch), row.expected) << row.what;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << row.what;
  }
}

// A one-dimensional array keeps its layers where a 2-D image keeps its rows.
TEST_P(texture_views, of_one_dimensional_arrays_start_at_their_layer) {
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(size));
  GLuint root;
  glCreateTextures(GL_TEXTURE_1D_ARRAY, 1, &root);
  glTextureStorage2D(root, 2, GL_RGBA8, size, layers);
  for (int level = 0; level < 2; ++level)
    for (int layer = 0; layer < layers; ++layer) {
      const std::vector<rgba8> texels(size >> level, texel_of(level, layer));
      glTextureSubImage2D(root, level, 0, layer, size >> level, 1, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    }
  EXPECT_EQ(sampled(make_view(GL_TEXTURE_1D, root, GL_RGBA8, 1, 3, 1), "sampler1D", "texelFetch(tex, 0, 0)"),
            texel_of(1, 3));
  EXPECT_EQ(sampled(make_view(GL_TEXTURE_1D_ARRAY, root, GL_RGBA8, 0, 2, 3), "sampler1DArray",
                    "texelFetch(tex, ivec2(1, 2), 0)"),
            texel_of(0, 4));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The storage is one: what is written through the root shows in a view made before, and what is drawn into a view
// shows in the root.
TEST_P(texture_views, share_their_storage_both_ways) {
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(size));
  const GLuint root = make_root();
  const GLuint view = make_view(GL_TEXTURE_2D, root, GL_RGBA8, 1, 4, 1);
  constexpr rgba8 written = {1, 2, 3, 4};
  const std::vector<rgba8> texels((size / 2) * (size / 2), written);
  glTextureSubImage3D(root, 1, 0, 0, 4, size / 2, size / 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  EXPECT_EQ(sampled(view, "sampler2D", "texelFetch(tex, ivec2(0), 0)"), written);

  GLuint framebuffer;
  glCreateFramebuffers(1, &framebuffer);
  const GLuint target = make_view(GL_TEXTURE_2D, root, GL_RGBA8, 2, 1, 1);
  glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, target, 0);
  ASSERT_EQ(glCheckNamedFramebufferStatus(framebuffer, GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  const GLfloat clear[4] = {0, 1, 0, 1};
  glClearNamedFramebufferfv(framebuffer, GL_COLOR, 0, clear);
  rgba8 stored{};
  glGetTextureSubImage(root, 2, 0, 0, 1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, sizeof stored, &stored);
  EXPECT_EQ(stored, (rgba8{0, 255, 0, 255}));
  glGetTextureSubImage(root, 2, 0, 0, 2, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, sizeof stored, &stored);
  EXPECT_EQ(stored, texel_of(2, 2)) << "the next layer is untouched";
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(drivers, texture_views, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
