/*
 * Asks for far more storage than memory holds, for a buffer and two array textures, and expects
 * GL_OUT_OF_MEMORY each time from a context that can still allocate and draw afterwards.
 */
#include <vector>

#include "contexts.h"

namespace brelind {
namespace {

using out_of_memory = each_driver;

TEST_P(out_of_memory, is_what_a_huge_buffer_or_texture_gives_and_the_context_goes_on) {
  const pbuffer_context target(*session_);
  ASSERT_TRUE(target.is_valid() && target.make_current());

  GLuint buffer = 0, textures[2] = {};
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  // 1 << 46 bytes is 64 TiB, which needs a 64-bit GLsizeiptr.
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(1) << 46, nullptr, GL_STATIC_DRAW);
  EXPECT_EQ(glGetError(), GLenum(GL_OUT_OF_MEMORY));

  // Sizes at the context's own limits are legal, so the refusal is not GL_INVALID_VALUE; 16384
  // square with 2048 layers, for example, takes 8 TiB at 16 bytes a texel.
  GLint size = 0, layers = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &layers);
  glGenTextures(2, textures);
  glBindTexture(GL_TEXTURE_2D_ARRAY, textures[0]);
  glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA32F, size, size, layers);
  EXPECT_EQ(glGetError(), GLenum(GL_OUT_OF_MEMORY));
  glBindTexture(GL_TEXTURE_2D_ARRAY, textures[1]);
  glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA32F, size, size, layers, 0, GL_RGBA, GL_FLOAT, nullptr);
  EXPECT_EQ(glGetError(), GLenum(GL_OUT_OF_MEMORY));

  // The same objects take sizes that fit, and drawing goes on.
  const std::vector<float> vertices(64, 0.5f);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
  // Still textures[1], whose level glTexImage3D may define again, as its storage is not immutable.
  glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, 4, 4, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  EXPECT_TRUE(draws_the_triangle(triangle_scene(shading::glsl_es)));
  glDeleteTextures(2, textures);
  glDeleteBuffers(1, &buffer);
}

INSTANTIATE_TEST_SUITE_P(drivers, out_of_memory, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
