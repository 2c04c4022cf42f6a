// Multiview framebuffers: one draw reaches every view of a layered colour buffer, its vertex shader told which by
// gl_ViewID_OVR.
#include <array>

#include "egl_fixture.h"

namespace brelind {
namespace {

using multiview = each_driver;

// The number of views is also written in the vertex shader, as num_views = 3 and as the divisor
// 2.0, the last index. The three must change together.
constexpr int size = 8, views = 3;

// Returns the shader even when it does not compile, after noting the failure with its log; the
// caller deletes it. The log starts as zeros, so an empty one prints as an empty string.
GLuint compile(GLenum stage, const char* text) {
  const GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint compiled = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  std::array<char, 1024> log = {};
  glGetShaderInfoLog(shader, log.size(), nullptr, log.data());
  EXPECT_TRUE(compiled) << log.data();
  return shader;
}

// The second view's square is half as wide, and each view's red is its index over the last index.
constexpr char vertex_shader[] = R"(#version 330 core
#extension GL_OVR_multiview2 : require
layout(num_views = 3) in;
layout(location = 0) in vec2 corner;
out vec4 color;
void main() {
  gl_Position = vec4(corner * (gl_ViewID_OVR == 1u ? 0.5 : 1.0), 0.0, 1.0);
  color = vec4(float(gl_ViewID_OVR) / 2.0, 0.0, 1.0, 1.0);
}
)";

constexpr char fragment_shader[] = R"(#version 330 core
in vec4 color;
out vec4 result;
void main() { result = color; }
)";

TEST_P(multiview, one_draw_reaches_each_view_with_its_index) {
  ASSERT_NO_FATAL_FAILURE(make_current_on_pbuffer(size, context_api::core));
  const bool offered = has_extension("GL_OVR_multiview") && has_extension("GL_OVR_multiview2");
  // On lanepipe the extensions are required, so losing them is a failure there and not a silent
  // skip.
  if (GetParam() == "lanepipe") EXPECT_TRUE(offered);
  if (!offered) GTEST_SKIP() << "no GL_OVR_multiview2";

  GLuint texture = 0, framebuffer = 0, buffer = 0, vertex_array = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
  glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, size, size, views);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // Attaches level 0 of the texture, with layers 0 to 2 as views 0 to 2.
  glFramebufferTextureMultiviewOVR(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, 0, views);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  glViewport(0, 0, size, size);
  glClearColor(0, 0, 0, 0);
  // New texture storage has undefined contents, and view 1 is compared outside its square too, so
  // this clear must reach every view.
  glClear(GL_COLOR_BUFFER_BIT);

  const GLuint program = glCreateProgram();
  for (const GLuint shader : {compile(GL_VERTEX_SHADER, vertex_shader), compile(GL_FRAGMENT_SHADER, fragment_shader)}) {
    glAttachShader(program, shader);
    // An attached shader is only marked for deletion, and goes with the program.
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  glUseProgram(program);
  constexpr float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  // GL refuses to read pixels from a framebuffer of several views, so each layer is attached in
  // turn to a plain framebuffer. It is bound for reading alone.
  GLuint reader = 0;
  glGenFramebuffers(1, &reader);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, reader);
  for (int view = 0; view < views; ++view) {
    glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, view);
    std::array<rgba8, size * size> pixels;
    glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Red is the view's index over 2: 0, then 0.5, which is 127.5 of 255 and comes out as 128,
    // then 255.
    const rgba8 drawn = {uint8_t(view == 0 ? 0 : view == 1 ? 128 : 255), 0, 255, 255};
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        // Halved corners span -0.5 to 0.5, which is pixels 2 to 5 of 8 in each direction. The
        // other two views are covered whole.
        const bool inside = view != 1 || (x >= size / 4 && x < size * 3 / 4 && y >= size / 4 && y < size * 3 / 4);
        EXPECT_EQ(pixels[y * size + x], inside ? drawn : rgba8{}) << "view " << view << ", pixel " << x << ", " << y;
      }
  }
  glDeleteFramebuffers(1, &reader);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
  glDeleteBuffers(1, &buffer);
  glDeleteVertexArrays(1, &vertex_array);
  glDeleteProgram(program);
}

INSTANTIATE_TEST_SUITE_P(drivers, multiview, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
