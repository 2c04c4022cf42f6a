// The errors that the OpenGL standard names for a command's arguments, on each driver: the one it names, and none
// where it names none.
#include <functional>
#include <string>
#include <vector>

#include "egl_fixture.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

constexpr int size = 8;

using error_rules = each_driver;

struct error_case {
  const char* what;
  std::function<void()> call;
  GLenum error;
};

void expect_errors(const std::vector<error_case>& cases) {
  for (const error_case& each : cases) {
    each.call();
    EXPECT_EQ(glGetError(), each.error) << each.what;
  }
}

// OpenGL 4.6, 10.4: in the core profile, commands that change the vertex array state of the bound object fail while
// no object is bound. Enabling and disabling an array are taken there, as the conformance suite's core programs
// expect of them.
TEST_P(error_rules, vertex_array_commands_need_an_object_in_the_core_profile) {
  for (const context_api api : {context_api::core, context_api::desktop, context_api::es3}) {
    make_current_on_pbuffer(size, api);
    ASSERT_FALSE(HasFatalFailure());
    const GLenum without_object = api == context_api::core ? GL_INVALID_OPERATION : GL_NO_ERROR;
    const std::vector<error_case> calls = {
        {"glEnableVertexAttribArray", [] { glEnableVertexAttribArray(1); }, GL_NO_ERROR},
        {"glDisableVertexAttribArray", [] { glDisableVertexAttribArray(1); }, GL_NO_ERROR},
        {"glVertexAttribDivisor", [] { glVertexAttribDivisor(1, 2); }, without_object},
        {"glVertexAttribPointer", [] { glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 0, nullptr); }, without_object},
    };
    SCOPED_TRACE(api == context_api::core ? "core" : api == context_api::es3 ? "OpenGL ES" : "compatibility");
    expect_errors(calls);

    GLuint vao = 0, buffer = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    std::vector<error_case> with_object = calls;
    for (error_case& each : with_object) each.error = GL_NO_ERROR;
    expect_errors(with_object);
    GLint enabled = 1;
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 0) << "disabled last";
    glDeleteBuffers(1, &buffer);
    glDeleteVertexArrays(1, &vao);
    release_pbuffer_context();
  }
}

// OpenGL 4.6, 18.3.2: a region that leaves either image is GL_INVALID_VALUE, even where the two images are alike
// in everything else.
TEST_P(error_rules, a_copy_region_past_an_edge_is_an_invalid_value) {
  make_current_on_pbuffer(size);
  ASSERT_FALSE(HasFatalFailure());
  if (!has_extension("GL_ARB_copy_image")) GTEST_SKIP() << "no GL_ARB_copy_image";
  GLuint textures[2] = {};
  glGenTextures(2, textures);
  for (const GLuint texture : textures) {
    glBindTexture(GL_TEXTURE_2D_ARRAY, texture);
    glTexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_RGBA8, 16, 16, 2);
  }
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  const auto [src, dst] = textures;
  const auto copy = [=](GLint src_x, GLint src_y, GLint src_z, GLint dst_x, GLint dst_y, GLint dst_z, GLsizei width,
                        GLsizei height, GLsizei depth) {
    return [=] {
      glCopyImageSubData(src, GL_TEXTURE_2D_ARRAY, 0, src_x, src_y, src_z, dst, GL_TEXTURE_2D_ARRAY, 0, dst_x, dst_y,
                         dst_z, width, height, depth);
    };
  };
  expect_errors({
      {"the whole image", copy(0, 0, 0, 0, 0, 0, 16, 16, 2), GL_NO_ERROR},
      {"past the source's right edge", copy(8, 0, 0, 0, 0, 0, 9, 4, 1), GL_INVALID_VALUE},
      {"past the source's top edge", copy(0, 12, 0, 0, 0, 0, 4, 5, 1), GL_INVALID_VALUE},
      {"past the source's last layer", copy(0, 0, 1, 0, 0, 0, 4, 4, 2), GL_INVALID_VALUE},
      {"wider than the source", copy(0, 0, 0, 0, 0, 0, 17, 1, 1), GL_INVALID_VALUE},
      {"past the destination's right edge", copy(0, 0, 0, 13, 0, 0, 4, 4, 1), GL_INVALID_VALUE},
      {"past the destination's last layer", copy(0, 0, 0, 0, 0, 2, 4, 4, 1), GL_INVALID_VALUE},
  });
  glDeleteTextures(2, textures);
}

// OpenGL 4.6, 7.1: only a negative count is an error, and a count of 0 reads no string.
TEST_P(error_rules, shader_source_refuses_only_a_negative_count) {
  make_current_on_pbuffer(size);
  ASSERT_FALSE(HasFatalFailure());
  const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
  const char* text = "void main() {}";
  expect_errors({
      {"no strings", [=] { glShaderSource(shader, 0, nullptr, nullptr); }, GL_NO_ERROR},
      {"none of the strings given", [=] { glShaderSource(shader, 0, &text, nullptr); }, GL_NO_ERROR},
      {"a negative count", [=] { glShaderSource(shader, -1, &text, nullptr); }, GL_INVALID_VALUE},
      {"one string", [=] { glShaderSource(shader, 1, &text, nullptr); }, GL_NO_ERROR},
  });
  GLint length = 0;
  glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &length);
  EXPECT_EQ(length, GLint(std::string(text).size() + 1));
  glDeleteShader(shader);
}

// A buffer texture is complete whenever it has a buffer, so it has handles as any other complete texture does.
TEST_P(error_rules, a_buffer_texture_has_handles) {
  make_current_on_pbuffer(size);
  ASSERT_FALSE(HasFatalFailure());
  if (!has_extension("GL_ARB_bindless_texture")) GTEST_SKIP() << "no GL_ARB_bindless_texture";
  GLuint buffer = 0, texture = 0;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_TEXTURE_BUFFER, buffer);
  const float texel[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  glBufferData(GL_TEXTURE_BUFFER, sizeof texel, texel, GL_STATIC_DRAW);
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_BUFFER, texture);
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, buffer);
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  const GLuint64 handle = glGetTextureHandleARB(texture);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(glGetTextureHandleARB(texture), handle) << "one handle for one texture";
  EXPECT_NE(glGetImageHandleARB(texture, 0, GL_FALSE, 0, GL_RGBA32F), 0u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "an image handle";

  // The handle reads the buffer's texel.
  const GLuint program = build_program({{GL_VERTEX_SHADER, R"(#version 450
void main() { gl_Position = vec4(ivec2(gl_VertexID & 1, gl_VertexID >> 1) * 4 - 1, 0, 1); }
)"},
                                        {GL_FRAGMENT_SHADER, R"(#version 450
#extension GL_ARB_bindless_texture : require
layout(bindless_sampler) uniform samplerBuffer texels;
out vec4 colour;
void main() { colour = texelFetch(texels, 0); }
)"}});
  glUseProgram(program);
  glMakeTextureHandleResidentARB(handle);
  glUniformHandleui64ARB(glGetUniformLocation(program, "texels"), handle);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  EXPECT_EQ(read_pixel(size / 2, size / 2), (rgba8{64, 128, 191, 255}));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glMakeTextureHandleNonResidentARB(handle);
  glDeleteProgram(program);
  glDeleteTextures(1, &texture);
  glDeleteBuffers(1, &buffer);
}

INSTANTIATE_TEST_SUITE_P(drivers, error_rules, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
