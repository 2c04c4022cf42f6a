// Shadow maps as engines build them: depth drawn into one corner of a depth-only atlas, then sampled with depth
// comparison, through texture() and through textureProj() in a function that takes the sampler, with nearest and
// linear filtering.
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "egl_fixture.h"
#include "examples/common/program.h"

namespace brelind {
namespace {

constexpr int samples = 64;  // across each side of the atlas

constexpr std::string_view full_screen = R"(#version 300 es
void main() {
  vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  gl_Position = vec4(corner, 0.0, 1.0);
}
)";

constexpr std::string_view depth_only = R"(#version 300 es
void main() {}
)";

constexpr std::string_view sampling = R"(#version 300 es
precision highp float;
uniform highp sampler2DShadow atlas;
uniform highp sampler2D depths;
uniform float reference;
out vec4 result;
// Engines pass the shadow map to a function of their own, which takes several samples.
float compare_through(highp sampler2DShadow shadow, vec2 position, float depth, float q) {
  return textureProj(shadow, vec4(position * q, depth * q, q));
}
void main() {
  vec2 position = gl_FragCoord.xy / 64.0;
  result = vec4(texture(atlas, vec3(position, reference)), compare_through(atlas, position, reference, 2.0),
                texture(depths, position).r, 1.0);
}
)";

struct sampled {
  float compared, projected, depth;
};

class shadow_maps : public each_driver {
 protected:
  void SetUp() override {
    each_driver::SetUp();
    ASSERT_TRUE(eglBindAPI(EGL_OPENGL_ES_API));
    const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    context_ = eglCreateContext(session_->display(), EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, version);
    ASSERT_NE(context_, EGL_NO_CONTEXT);
    ASSERT_TRUE(eglMakeCurrent(session_->display(), EGL_NO_SURFACE, EGL_NO_SURFACE, context_));
    ASSERT_STREQ(reinterpret_cast<const char*>(glGetString(GL_VENDOR)), "Vorl");
  }

  void TearDown() override {
    if (!session_) return;
    eglMakeCurrent(session_->display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(session_->display(), context_);
  }

  EGLContext context_ = EGL_NO_CONTEXT;
};

// The atlas holds depth 1 but for the lower right corner, where a quad at depth 0.5 was drawn.
GLuint draw_atlas(int atlas_size, GLenum format, GLenum type, GLenum filter) {
  const int corner = atlas_size / 2;
  GLuint atlas, framebuffer, vertex_array;
  glGenTextures(1, &atlas);
  glBindTexture(GL_TEXTURE_2D, atlas);
  glTexImage2D(GL_TEXTURE_2D, 0, format, atlas_size, atlas_size, 0, GL_DEPTH_COMPONENT, type, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);

  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, atlas, 0);
  const GLenum none = GL_NONE;
  glDrawBuffers(1, &none);
  glReadBuffer(GL_NONE);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));

  glViewport(0, 0, atlas_size, atlas_size);
  glDepthMask(GL_TRUE);
  glClearDepthf(0.0f);
  glClear(GL_DEPTH_BUFFER_BIT);
  // Each quadrant of the atlas is cleared by itself, as its owner lays a new shadow into it.
  glEnable(GL_SCISSOR_TEST);
  glClearDepthf(1.0f);
  for (int x : {0, corner})
    for (int y : {0, corner}) {
      glScissor(x, y, corner, corner);
      glClear(GL_DEPTH_BUFFER_BIT);
    }
  const GLuint program = build_program({{GL_VERTEX_SHADER, full_screen}, {GL_FRAGMENT_SHADER, depth_only}});
  glUseProgram(program);
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glScissor(corner, 0, corner, corner);
  glViewport(corner, 0, corner, corner);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDeleteProgram(program);
  glDeleteVertexArrays(1, &vertex_array);
  glDeleteFramebuffers(1, &framebuffer);
  return atlas;
}

// What the sampling shader reads at every texel of the atlas, with the reference depth given.
std::vector<sampled> sample_atlas(GLuint atlas, float reference) {
  GLuint target, framebuffer, vertex_array, plain;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, samples, samples);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);

  // The same texture without comparison, through a sampler object.
  glGenSamplers(1, &plain);
  glSamplerParameteri(plain, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(plain, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // Engines keep their shadow maps on the last units, out of the way of materials.
  GLint units = 0;
  glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
  const GLint atlas_unit = units - 1, plain_unit = units - 2;
  glActiveTexture(GL_TEXTURE0 + atlas_unit);
  glBindTexture(GL_TEXTURE_2D, atlas);
  glActiveTexture(GL_TEXTURE0 + plain_unit);
  glBindTexture(GL_TEXTURE_2D, atlas);
  glBindSampler(plain_unit, plain);

  const GLuint program = build_program({{GL_VERTEX_SHADER, full_screen}, {GL_FRAGMENT_SHADER, sampling}});
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "atlas"), atlas_unit);
  glUniform1i(glGetUniformLocation(program, "depths"), plain_unit);
  glUniform1f(glGetUniformLocation(program, "reference"), reference);
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
  glViewport(0, 0, samples, samples);
  glDrawArrays(GL_TRIANGLES, 0, 3);

  std::vector<float> pixels(samples * samples * 4);
  glReadPixels(0, 0, samples, samples, GL_RGBA, GL_FLOAT, pixels.data());
  std::vector<sampled> result;
  for (size_t i = 0; i < pixels.size(); i += 4) result.push_back({pixels[i], pixels[i + 1], pixels[i + 2]});

  glBindSampler(plain_unit, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0 + atlas_unit);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glDeleteSamplers(1, &plain);
  glDeleteProgram(program);
  glDeleteVertexArrays(1, &vertex_array);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &target);
  return result;
}

struct atlas_format {
  const char* what;
  GLenum format, type;
};

const atlas_format formats[] = {
    {"24-bit", GL_DEPTH_COMPONENT24, GL_UNSIGNED_INT},
    {"16-bit", GL_DEPTH_COMPONENT16, GL_UNSIGNED_SHORT},
    {"32-bit float", GL_DEPTH_COMPONENT32F, GL_FLOAT},
};

TEST_P(shadow_maps, compare_the_depth_drawn_into_one_corner) {
  constexpr int corner = samples / 2;
  for (int atlas_size : {64, 4096})
    for (const atlas_format& format : formats)
      for (GLenum filter : {GL_NEAREST, GL_LINEAR}) {
        const GLuint atlas = draw_atlas(atlas_size, format.format, format.type, filter);
        for (float reference : {0.3f, 0.7f}) {
          const std::vector<sampled> read = sample_atlas(atlas, reference);
          // Texels away from the corner's edges, where linear filtering mixes both depths.
          for (const auto [x, y, in_corner] :
               {std::tuple{corner + 16, 16, true}, {16, 16, false}, {16, 48, false}, {corner + 16, 48, false}}) {
            const sampled& texel = read[y * samples + x];
            const float depth = in_corner ? 0.5f : 1.0f;
            const float lit = reference <= depth ? 1.0f : 0.0f;
            const std::string where = std::to_string(atlas_size) + " " + std::string(format.what) +
                                      (filter == GL_LINEAR ? " linear" : " nearest") + ", reference " +
                                      std::to_string(reference) + " at " + std::to_string(x) + "," + std::to_string(y);
            EXPECT_NEAR(texel.depth, depth, 1e-3) << where;
            EXPECT_EQ(texel.compared, lit) << where;
            EXPECT_EQ(texel.projected, lit) << where;
          }
        }
        glDeleteTextures(1, &atlas);
      }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

struct compare_function {
  GLenum function;
  bool (*passes)(float reference, float stored);
};

// The result is 1 where the reference passes against the stored depth.
const compare_function compare_functions[] = {
    {GL_LEQUAL, [](float r, float d) { return r <= d; }}, {GL_GEQUAL, [](float r, float d) { return r >= d; }},
    {GL_LESS, [](float r, float d) { return r < d; }},    {GL_GREATER, [](float r, float d) { return r > d; }},
    {GL_EQUAL, [](float r, float d) { return r == d; }},  {GL_NOTEQUAL, [](float r, float d) { return r != d; }},
    {GL_ALWAYS, [](float, float) { return true; }},       {GL_NEVER, [](float, float) { return false; }},
};

TEST_P(shadow_maps, compare_by_each_function) {
  constexpr int corner = samples / 2;
  const GLuint atlas = draw_atlas(samples, GL_DEPTH_COMPONENT24, GL_UNSIGNED_INT, GL_NEAREST);
  for (const compare_function& row : compare_functions) {
    glBindTexture(GL_TEXTURE_2D, atlas);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, row.function);
    for (float reference : {0.3f, 0.7f}) {
      const std::vector<sampled> read = sample_atlas(atlas, reference);
      for (const auto [x, y, depth] : {std::tuple{corner + 16, 16, 0.5f}, {16, 48, 1.0f}}) {
        const float expected = row.passes(reference, depth) ? 1.0f : 0.0f;
        const sampled& texel = read[y * samples + x];
        EXPECT_EQ(texel.compared, expected)
            << std::hex << row.function << std::dec << ", reference " << reference << " against " << depth;
        EXPECT_EQ(texel.projected, expected)
            << std::hex << row.function << std::dec << ", reference " << reference << " against " << depth;
      }
    }
  }
  glDeleteTextures(1, &atlas);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(drivers, shadow_maps, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
