// Double-precision arithmetic of an application's compute shader, which zarn runs through the software library on a
// CPU Vulkan device without 64-bit floats, against the CPU's doubles. That device gives OpenGL 2.1 only, so the
// program asks for 4.5 and GLSL 4.50, which its compute shaders and doubles need, before its first context.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "egl_fixture.h"
#include "examples/common/program.h"
#include "support/glsl/wide_locals_shader.h"
#include "support/main/fresh_process.h"
#include "support/vulkan/vulkan_device.h"

namespace brelind {
namespace {

constexpr char validation_log[] = "zarn_doubles_validation.log";

const bool version_asked = [] {
  setenv("VORL_GL_VERSION_OVERRIDE", "4.5COMPAT", 1);
  setenv("VORL_GLSL_VERSION_OVERRIDE", "450", 1);
  return true;
}();

// Each fragment of a 32 x 32 target reads its operands from two texels and writes two results, as the bits of
// doubles, into an integer colour buffer.
const char* vertex_shader = R"(#version 450
in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); })";

const char* fragment_shader = R"(#version 450
uniform usampler2D operands;
uniform int pair;
out uvec4 result;
void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  uvec4 first = texelFetch(operands, ivec2(2 * at.x, at.y), 0);
  uvec4 second = texelFetch(operands, ivec2(2 * at.x + 1, at.y), 0);
  double a = packDouble2x32(first.xy), b = packDouble2x32(first.zw), c = packDouble2x32(second.xy);
  if (pair == 0)
    result = uvec4(unpackDouble2x32(a + b), unpackDouble2x32(a * b));
  else
    result = uvec4(unpackDouble2x32(fma(a, b, c)), unpackDouble2x32(floor(a) + double(float(b)) - (a < c ? 1.0lf : 0.0lf)));
})";

double expected(unsigned operation, double a, double b, double c) {
  switch (operation) {
    case 0: return a + b;
    case 1: return a * b;
    case 2: return std::fma(a, b, c);
    default: return std::floor(a) + double(float(b)) - (a < c ? 1.0 : 0.0);
  }
}

// Operands that cover the format's edges and random values of every exponent that floats keep.
std::vector<double> operands(unsigned count) {
  const double edges[] = {0.0,
                          -0.0,
                          1.0,
                          -1.0,
                          0.5,
                          2.5,
                          -3.5,
                          1e300,
                          -1e-300,
                          1.0 / 3,
                          0x1p52,
                          1 + 0x1p-52,
                          std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::denorm_min()};
  std::mt19937_64 random(29);
  std::vector<double> values;
  for (unsigned i = 0; i < count; i++)
    values.push_back(i % 5 == 0
                         ? edges[random() % std::size(edges)]
                         : std::ldexp(double(random() >> 11) * (random() % 2 ? 1 : -1), int(random() % 200) - 150));
  return values;
}

// A strip over the viewport whose every vertex has its position as floats at attribute 0, four doubles at 1 and two
// more at 3, bound from a new buffer, which is returned.
GLuint bind_double_vertices() {
  struct vertex {
    float position[2];
    double wide[4], narrow[2];
  };
  const vertex vertices[] = {{{-1, -1}, {0.25, 0.5, 0.75, 1.5}, {2.25, -3.5}},
                             {{1, -1}, {0.25, 0.5, 0.75, 1.5}, {2.25, -3.5}},
                             {{-1, 1}, {0.25, 0.5, 0.75, 1.5}, {2.25, -3.5}},
                             {{1, 1}, {0.25, 0.5, 0.75, 1.5}, {2.25, -3.5}}};
  GLuint buffer;
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(vertex), nullptr);
  glVertexAttribLPointer(1, 4, GL_DOUBLE, sizeof(vertex), reinterpret_cast<void*>(offsetof(vertex, wide)));
  glVertexAttribLPointer(3, 2, GL_DOUBLE, sizeof(vertex), reinterpret_cast<void*>(offsetof(vertex, narrow)));
  for (const GLuint attribute : {0u, 1u, 3u}) glEnableVertexAttribArray(attribute);
  return buffer;
}

// A desktop context of zarn on the CPU device, current without a surface for the time of a test, which leaves the
// validation layer silent.
class zarn_doubles : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(version_asked && is_our_egl());
    REQUIRE_UNPACKED_VULKAN(test_vulkan_device::cpu);
    environment_.set("LIBGL_ALWAYS_SOFTWARE", "1");
    log_validation_to(validation_log);
    session_.emplace(headless_display(environment_), "zarn");
    const EGLConfig config = session_->config(EGL_PBUFFER_BIT, EGL_OPENGL_BIT);
    ASSERT_TRUE(config);
    eglBindAPI(EGL_OPENGL_API);
    context_ = eglCreateContext(session_->display(), config, EGL_NO_CONTEXT, nullptr);
    ASSERT_NE(context_, EGL_NO_CONTEXT);
    ASSERT_TRUE(eglMakeCurrent(session_->display(), EGL_NO_SURFACE, EGL_NO_SURFACE, context_));
  }

  void TearDown() override {
    if (!session_) return;
    if (context_ != EGL_NO_CONTEXT) {
      eglMakeCurrent(session_->display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(session_->display(), context_);
    }
    session_.reset();
    EXPECT_EQ(validation_log_text(validation_log), "");
  }

 private:
  scoped_environment environment_;
  std::optional<egl_session> session_;
  EGLContext context_ = EGL_NO_CONTEXT;
};

TEST_F(zarn_doubles, software_doubles_agree_with_the_cpu) {
  const GLuint program = build_program({{GL_VERTEX_SHADER, vertex_shader}, {GL_FRAGMENT_SHADER, fragment_shader}});
  glUseProgram(program);

  // Four operand doubles a fragment (the fourth unused), two texels of two doubles each.
  constexpr int side = 32;
  constexpr unsigned count = side * side;
  const std::vector<double> values = operands(count * 4);
  const texture_framebuffer target =
      bind_texture_framebuffer(side, side, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  GLuint operands_texture;
  glGenTextures(1, &operands_texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, operands_texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, 2 * side, side, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, values.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glUniform1i(glGetUniformLocation(program, "operands"), 0);
  glViewport(0, 0, side, side);
  const float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  const GLint position = glGetAttribLocation(program, "position");
  glVertexAttribPointer(GLuint(position), 2, GL_FLOAT, GL_FALSE, 0, corners);
  glEnableVertexAttribArray(GLuint(position));
  std::vector<double> results(count * 4);
  for (int pair = 0; pair < 2; pair++) {
    glUniform1i(glGetUniformLocation(program, "pair"), pair);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    std::vector<double> drawn(count * 2);
    glReadPixels(0, 0, side, side, GL_RGBA_INTEGER, GL_UNSIGNED_INT, drawn.data());
    for (unsigned i = 0; i < count; i++) {
      results[4 * i + 2 * pair] = drawn[2 * i];
      results[4 * i + 2 * pair + 1] = drawn[2 * i + 1];
    }
  }
  unsigned wrong[4] = {};
  for (unsigned i = 0; i < count; i++)
    for (unsigned operation = 0; operation < 4; operation++) {
      const double a = values[4 * i], b = values[4 * i + 1], c = values[4 * i + 2];
      const double want = expected(operation, a, b, c), got = results[4 * i + operation];
      // GLSL's fma of a value that is not precise may round twice.
      const bool either_fma = operation == 2 && std::bit_cast<uint64_t>(a * b + c) == std::bit_cast<uint64_t>(got);
      if (std::bit_cast<uint64_t>(want) == std::bit_cast<uint64_t>(got) || (std::isnan(want) && std::isnan(got)) ||
          either_fma)
        continue;
      if (wrong[operation]++ < 3)
        ADD_FAILURE() << "operation " << operation << " of " << a << ", " << b << ", " << c << ": " << got
                      << " instead of " << want;
    }
  for (unsigned operation = 0; operation < 4; operation++) EXPECT_EQ(wrong[operation], 0u) << operation;
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glDeleteFramebuffers(1, &target.framebuffer);
  glDeleteTextures(1, &target.texture);
  glDeleteTextures(1, &operands_texture);
  glDeleteProgram(program);
}

// A dvec4 attribute fills two input slots, and a dvec2 one, read from a buffer; each vertex's doubles reach the
// shader whole.
TEST_F(zarn_doubles, double_attributes_fill_their_slots) {
  const GLuint program = build_program({{GL_VERTEX_SHADER, R"(#version 450
layout(location = 0) in vec2 position;
layout(location = 1) in dvec4 wide;
layout(location = 3) in dvec2 narrow;
flat out vec4 first;
flat out vec2 second;
void main() {
  first = vec4(wide);
  second = vec2(narrow);
  gl_Position = vec4(position, 0.0, 1.0);
})"},
                                        {GL_FRAGMENT_SHADER, R"(#version 450
flat in vec4 first;
flat in vec2 second;
layout(location = 0) out vec4 color;
layout(location = 1) out vec4 rest;
void main() {
  color = first;
  rest = vec4(second, 0.0, 1.0);
})"}});
  glUseProgram(program);
  constexpr int side = 4;
  GLuint textures[2], framebuffer;
  glGenTextures(2, textures);
  for (const GLuint texture : textures) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, side, side, 0, GL_RGBA, GL_FLOAT, nullptr);
  }
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[0], 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, textures[1], 0);
  const GLenum targets[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(2, targets);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  glViewport(0, 0, side, side);

  const GLuint buffer = bind_double_vertices();
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  for (const auto& [attachment, expected] : {std::pair{GL_COLOR_ATTACHMENT0, std::array{0.25f, 0.5f, 0.75f, 1.5f}},
                                             std::pair{GL_COLOR_ATTACHMENT1, std::array{2.25f, -3.5f, 0.0f, 1.0f}}}) {
    glReadBuffer(attachment);
    std::vector<std::array<float, 4>> pixels(side * side);
    glReadPixels(0, 0, side, side, GL_RGBA, GL_FLOAT, pixels.data());
    for (const std::array<float, 4>& pixel : pixels) EXPECT_EQ(pixel, expected) << "attachment " << attachment;
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glDeleteBuffers(1, &buffer);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(2, textures);
  glDeleteProgram(program);
}

// Draws with doubles in vertex inputs and varyings, and dispatches a program with doubles and 64-bit integers in shared
// memory and locals; false where GL reports an error.
bool draw_and_dispatch_with_doubles() {
  const GLuint drawing = build_program({{GL_VERTEX_SHADER, R"(#version 450
layout(location = 0) in vec2 position;
layout(location = 1) in dvec4 wide;
layout(location = 3) in dvec2 narrow;
layout(location = 0) flat out dvec4 passed;
layout(location = 2) flat out dvec2 pair;
layout(location = 3, component = 2) flat out double single;
void main() {
  passed = wide * 2.0LF;
  pair = narrow;
  single = wide.x + narrow.y;
  gl_Position = vec4(position, 0.0, 1.0);
})"},
                                        {GL_FRAGMENT_SHADER, R"(#version 450
layout(location = 0) flat in dvec4 passed;
layout(location = 2) flat in dvec2 pair;
layout(location = 3, component = 2) flat in double single;
layout(location = 0) out vec4 color;
void main() { color = vec4(passed) + vec4(vec2(pair), float(single), 1.0); })"}});
  const GLuint computing = build_program({{GL_COMPUTE_SHADER, wide_locals_compute_shader}});

  constexpr int side = 4;
  const texture_framebuffer target = bind_texture_framebuffer(side, side, GL_RGBA32F, GL_RGBA, GL_FLOAT);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  glViewport(0, 0, side, side);
  const GLuint vertices = bind_double_vertices();
  glUseProgram(drawing);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  GLuint storage;
  glGenBuffers(1, &storage);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, storage);
  glBufferData(GL_SHADER_STORAGE_BUFFER, 256, nullptr, GL_DYNAMIC_DRAW);
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, storage);
  glUseProgram(computing);
  glDispatchCompute(1, 1, 1);
  glFinish();
  const bool clean = glGetError() == GL_NO_ERROR;
  glDeleteBuffers(1, &vertices);
  glDeleteBuffers(1, &storage);
  glDeleteFramebuffers(1, &target.framebuffer);
  glDeleteTextures(1, &target.texture);
  glDeleteProgram(drawing);
  glDeleteProgram(computing);
  return clean;
}

// Runs in a process of its own, where the first zarn screen is made on the mock device shown as a desktop GPU without
// 64-bit floats and integers, which refuses any module that declares them: doubles and 64-bit integers in vertex
// inputs, varyings, shared memory and locals must reach it as 32-bit words. `hidden` names the device extensions that
// it lacks besides.
bool doubles_pass_on_a_device_without_64bit_types(const char* hidden) {
  if (!use_unpacked_vulkan(test_vulkan_device::mock).empty()) return true;
  for (const auto& [name, value] : desktop_device_environment("desktop")) setenv(name, value.c_str(), 1);
  setenv("BRELIND_VK_SHIM_WITHHOLD", "shaderFloat64,shaderInt64", 1);
  setenv("BRELIND_VK_SHIM_HIDE", hidden, 1);
  log_validation_to(validation_log);
  bool drawn = false;
  {
    scoped_environment environment;
    egl_session session(headless_display(environment), "zarn");
    const EGLConfig config = session.config(EGL_PBUFFER_BIT, EGL_OPENGL_BIT);
    if (!config) return false;
    eglBindAPI(EGL_OPENGL_API);
    const EGLContext context = eglCreateContext(session.display(), config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT) return false;
    eglMakeCurrent(session.display(), EGL_NO_SURFACE, EGL_NO_SURFACE, context);
    drawn = draw_and_dispatch_with_doubles();
    eglMakeCurrent(session.display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(session.display(), context);
  }
  const std::string messages = unexpected_validation_messages(validation_log_text(validation_log));
  std::fputs(messages.c_str(), stderr);
  return drawn && messages.empty();
}

TEST(zarn_doubles_without_64bit_types, make_modules_that_the_device_takes) {
  ASSERT_TRUE(version_asked && is_our_egl());
  REQUIRE_UNPACKED_VULKAN(test_vulkan_device::mock);
  // Without those, shared memory is declared as arrays of words of each access's size, and stages become shader
  // modules of pipelines rather than shader objects.
  for (const char* hidden : {"", "VK_KHR_workgroup_memory_explicit_layout,VK_EXT_shader_object"}) {
    SCOPED_TRACE(hidden);
    expect_in_fresh_process({}, [hidden] { return doubles_pass_on_a_device_without_64bit_types(hidden); });
  }
}

}  // namespace
}  // namespace brelind
