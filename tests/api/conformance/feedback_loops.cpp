// Primitives counted without transform feedback, and a fragment shader that reads the colour buffer that it writes:
// through a sampler after a texture barrier, or by framebuffer fetch, on one sample and on several.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "examples/common/program.h"

#include "conformance_context.h"

namespace brelind {
namespace {

constexpr float added[4] = {0.1f, 0.2f, 0.3f, 0.4f};

// A colour buffer of `samples` (0 for one without samples) of RGBA8, as a texture, whose samples are filled in pairs
// with their own values; and what resolving it gives.
class colour_loop {
 public:
  colour_loop(GLsizei size, GLsizei samples, bool as_texture) : size_(size), samples_(samples) {
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    if (as_texture) {
      glGenTextures(1, &texture_);
      const GLenum target = samples ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
      glBindTexture(target, texture_);
      if (samples) {
        glTexStorage2DMultisample(target, samples, GL_RGBA8, size, size, GL_TRUE);
      } else {
        glTexStorage2D(target, 1, GL_RGBA8, size, size);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      }
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, texture_, 0);
    } else {
      glGenRenderbuffers(1, &renderbuffer_);
      glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, size, size);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer_);
    }
    glViewport(0, 0, size, size);
  }
  colour_loop(const colour_loop&) = delete;
  ~colour_loop() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &texture_);
    glDeleteRenderbuffers(1, &renderbuffer_);
  }

  bool is_complete() const { return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE; }

  // The mean value of the samples: with several, pairs of them hold 0, 0.2, 0.05 and 0.15 (0.1 if only two), over
  // a clear to 0.1; without, the clear.
  float fill(GLuint fill_program, const std::function<void()>& cover) const {
    glClearColor(0.1f, 0.1f, 0.1f, 0.1f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!samples_) return 0.1f;
    glUseProgram(fill_program);
    const GLint value = glGetUniformLocation(fill_program, "value");
    glEnable(GL_SAMPLE_MASK);
    const float pair_values[] = {0, 0.2f, 0.05f, 0.15f};
    for (GLsizei pair = 0; pair < samples_ / 2; ++pair) {
      glUniform1f(value, samples_ == 2 ? 0.1f : pair_values[pair]);
      glSampleMaski(0, 3u << (2 * pair));
      cover();
    }
    glDisable(GL_SAMPLE_MASK);
    return 0.1f;
  }

  // The pixel at the centre, resolved if need be.
  rgba8 resolved_centre() const {
    GLuint resolved = 0, renderbuffer = 0;
    if (samples_) {
      glGenRenderbuffers(1, &renderbuffer);
      glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size_, size_);
      glGenFramebuffers(1, &resolved);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved);
      glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
      glBlitFramebuffer(0, 0, size_, size_, 0, 0, size_, size_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, resolved);
    }
    rgba8 pixel{};
    glReadPixels(size_ / 2, size_ / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glDeleteFramebuffers(1, &resolved);
    glDeleteRenderbuffers(1, &renderbuffer);
    return pixel;
  }

  GLuint texture() const { return texture_; }

 private:
  GLsizei size_, samples_;
  GLuint framebuffer_ = 0, texture_ = 0, renderbuffer_ = 0;
};

// What two passes that each add `added` to what they read leave, over a start of `start` in every channel.
rgba8 after_two_passes(float start) {
  const auto channel = [&](int c) { return std::uint8_t(std::lround(std::min(1.0f, start + 2 * added[c]) * 255)); };
  return {channel(0), channel(1), channel(2), channel(3)};
}

std::string added_constant() {
  return "const vec4 added = vec4(" + std::to_string(added[0]) + ", " + std::to_string(added[1]) + ", " +
         std::to_string(added[2]) + ", " + std::to_string(added[3]) + ");\n";
}

class feedback_loops : public on_each_context {
 protected:
  // The program and the draw of each shape that covers the surface: one triangle, or a rectangle of two that the
  // driver may shade as a rectangle.
  struct shape {
    const char* what;
    GLuint program;
    GLenum mode;
    GLsizei vertices;
  };
  std::vector<shape> shapes(const std::string& fragment, int desktop_version = 33,
                            std::string_view extension = {}) const {
    const std::string vertex = shader_header(desktop_version, extension) + R"(
void main() {
  gl_Position = vec4(gl_VertexID % 2 == 1 ? 1.0 : -1.0, gl_VertexID / 2 == 1 ? 1.0 : -1.0, 0.0, 1.0);
})";
    const GLuint rectangle = build_program(
        {{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, shader_header(desktop_version, extension) + fragment}});
    return {{"triangle", covering_program(fragment, desktop_version, extension), GL_TRIANGLES, 3},
            {"rectangle", rectangle, GL_TRIANGLE_STRIP, 4}};
  }

  // Fills the loop, then adds `added` to what two passes of the program read, and compares the resolved result.
  void check_two_passes(const colour_loop& loop, GLuint fill_program, const shape& pass, bool fetch,
                        GLsizei samples) const;
};

void feedback_loops::check_two_passes(const colour_loop& loop, GLuint fill_program, const shape& pass, bool fetch,
                                      GLsizei samples) const {
  const float start = loop.fill(fill_program, [this] { cover(); });
  glUseProgram(pass.program);
  if (samples) {
    glEnable(GL_SAMPLE_SHADING);
    glMinSampleShading(1.0f);
  }
  for (int round = 0; round < 2; ++round) {
    if (!fetch) glTextureBarrier();
    glDrawArrays(pass.mode, 0, pass.vertices);
  }
  if (samples) glDisable(GL_SAMPLE_SHADING);
  const rgba8 pixel = loop.resolved_centre(), expected = after_two_passes(start);
  EXPECT_TRUE(near(pixel, expected, 3)) << (fetch ? "fetch" : "sampler") << ", " << pass.what << ", " << samples
                                        << " samples: " << pixel << ", not " << expected;
}

// The standard counts the primitives that the last vertex stage emits whether or not transform feedback is active,
// and with rasteriser discard; a quad or a polygon counts as the triangles that it falls apart into.
TEST_P(feedback_loops, count_primitives_generated_without_transform_feedback) {
  const GLuint program = covering_program("out vec4 result;\nvoid main() { result = vec4(1.0); }\n");
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  struct draw {
    const char* what;
    GLenum mode;
    GLsizei vertices;
    GLuint primitives;
    bool compatibility_only;
  };
  const draw draws[] = {{"triangles", GL_TRIANGLES, 7, 2, false},
                        {"triangle strip", GL_TRIANGLE_STRIP, 6, 4, false},
                        {"triangle fan", GL_TRIANGLE_FAN, 5, 3, false},
                        {"lines", GL_LINES, 5, 2, false},
                        {"line loop", GL_LINE_LOOP, 4, 4, false},
                        {"points", GL_POINTS, 3, 3, false},
                        {"quads", GL_QUADS, 9, 4, true},
                        {"quad strip", GL_QUAD_STRIP, 8, 6, true},
                        {"polygon", GL_POLYGON, 6, 4, true}};
  GLuint query;
  glGenQueries(1, &query);
  for (const bool discard : {false, true}) {
    if (discard) glEnable(GL_RASTERIZER_DISCARD);
    for (const draw& each : draws) {
      if (each.compatibility_only && kind().profile != gl_profile::compatibility) continue;
      glBeginQuery(GL_PRIMITIVES_GENERATED, query);
      glDrawArrays(each.mode, 0, each.vertices);
      glEndQuery(GL_PRIMITIVES_GENERATED);
      GLuint counted = 0;
      glGetQueryObjectuiv(query, GL_QUERY_RESULT, &counted);
      EXPECT_EQ(counted, each.primitives) << each.what << (discard ? ", rasteriser discard" : "");
    }
    glDisable(GL_RASTERIZER_DISCARD);
  }
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteQueries(1, &query);
  glDeleteProgram(program);
}

// Each pass reads the texture that it renders to at its own pixel (and sample), after a barrier.
TEST_P(feedback_loops, read_through_a_sampler_what_the_pass_before_the_barrier_wrote) {
  if (kind().is_es() || !has_extension("GL_ARB_texture_barrier")) GTEST_SKIP() << "no texture barrier";
  const GLuint fill =
      covering_program("uniform float value;\nout vec4 result;\nvoid main() { result = vec4(value); }\n");
  for (const GLsizei samples : {0, 4}) {
    if (samples && kind().version < 40) continue;  // no gl_SampleID
    const colour_loop loop(surface_size, samples, true);
    ASSERT_TRUE(loop.is_complete()) << samples << " samples";
    const std::string body = samples
                                 ? "uniform sampler2DMS colours;\nout vec4 result;\nvoid main() {\n"
                                   "  result = texelFetch(colours, ivec2(gl_FragCoord.xy), gl_SampleID) + added;\n}\n"
                                 : "uniform sampler2D colours;\nout vec4 result;\nvoid main() {\n"
                                   "  result = texelFetch(colours, ivec2(gl_FragCoord.xy), 0) + added;\n}\n";
    for (const shape& pass : shapes(added_constant() + body, samples ? 40 : 33)) {
      ASSERT_NE(pass.program, 0u);
      check_two_passes(loop, fill, pass, false, samples);
      glDeleteProgram(pass.program);
    }
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << samples << " samples";
  }
  glDeleteProgram(fill);
}

// Each sample fetches its own value from the colour buffer.
TEST_P(feedback_loops, fetch_each_sample_from_the_framebuffer) {
  if (!has_extension("GL_EXT_shader_framebuffer_fetch")) GTEST_SKIP() << "no framebuffer fetch";
  GLint max_samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  const GLuint fill =
      covering_program("uniform float value;\nout vec4 result;\nvoid main() { result = vec4(value); }\n");
  const std::vector<shape> passes =
      shapes(added_constant() + "layout(location = 0) inout vec4 result;\nvoid main() { result += added; }\n", 33,
             "GL_EXT_shader_framebuffer_fetch");
  for (const GLsizei samples : {0, 4}) {
    if (samples > max_samples) continue;
    const colour_loop loop(surface_size, samples, false);
    ASSERT_TRUE(loop.is_complete()) << samples << " samples";
    for (const shape& pass : passes) {
      ASSERT_NE(pass.program, 0u);
      check_two_passes(loop, fill, pass, true, samples);
    }
    EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR)) << samples << " samples";
  }
  for (const shape& pass : passes) glDeleteProgram(pass.program);
  glDeleteProgram(fill);
}

INSTANTIATE_ON_EACH_CONTEXT(feedback_loops);

}  // namespace
}  // namespace brelind
