// Vertices that immediate mode still holds are drawn before a texture command changes what they would sample.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

// The function receives the name of the texture that is bound to GL_TEXTURE_2D when it runs.
// Commands that work through the binding ignore it.
struct texture_command {
  const char* name;
  std::function<void(GLuint texture)> call;
};

TEST(stored_vertices, are_drawn_before_a_texture_changes) {
  // The 64 bytes are 4x4 RGBA texels, enough for the largest upload here. Static storage lets the
  // lambdas use them without a capture.
  static const std::array<GLubyte, 4 * 4 * 4> texels{};
  const texture_command commands[] = {
      {"glTexImage2D",
       [](GLuint) { gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data()); }},
      {"glTexSubImage2D",
       [](GLuint) { gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, texels.data()); }},
      {"glTexParameteri", [](GLuint) { gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST); }},
      {"glTexParameterfv",
       [](GLuint) {
         const GLfloat border[4] = {1, 0, 0, 1};
         gl().TexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
       }},
      {"glTextureParameteri",
       [](GLuint texture) { gl().TextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST); }},
      {"glGenerateMipmap", [](GLuint) { gl().GenerateMipmap(GL_TEXTURE_2D); }},
      {"glClearTexImage",
       [](GLuint texture) { gl().ClearTexImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data()); }},
      {"glBindTexture", [](GLuint) { gl().BindTexture(GL_TEXTURE_2D, 0); }},
      {"glDeleteTextures", [](GLuint texture) { gl().DeleteTextures(1, &texture); }},
      {"glTexEnvi", [](GLuint) { gl().TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL); }},
  };
  for (const texture_command& command : commands) {
    SCOPED_TRACE(command.name);
    test_context c{gl_api::compat};
    // The hook counts into points_drawn, which outlives this iteration's context, so the count is
    // set back to zero for each command.
    c.ctx.draw.hook = count_points;
    points_drawn = 0;
    GLuint texture = 0;
    gl().GenTextures(1, &texture);
    gl().BindTexture(GL_TEXTURE_2D, texture);
    gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    gl().Enable(GL_TEXTURE_2D);
    gl().Begin(GL_POINTS);
    gl().Vertex2f(0, 0);
    gl().End();
    // The point must still be stored after End. Otherwise the count of 1 below could come from End
    // and would prove nothing about the command.
    ASSERT_EQ(points_drawn, 0u);
    command.call(texture);
    // Exactly one: the stored point was neither dropped by the command nor drawn twice.
    EXPECT_EQ(points_drawn, 1u);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  }
}

}  // namespace
}  // namespace brelind
