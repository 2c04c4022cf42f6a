// Shadow maps as engines build them: depth drawn into one corner of a depth-only atlas, then sampled with depth
// comparison, through texture() and through textureProj() in a function that takes the sampler, with nearest and
// linear filtering; and a point light's depth cube folded into the halves of such an atlas.
#include <array>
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

// Sets the bound texture's filter both ways and clamps it at its edges.
void filter_clamped(GLenum target, GLenum filter) {
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// The atlas holds depth 1 but for the lower right corner, where a quad at depth 0.5 was drawn.
GLuint draw_atlas(int atlas_size, GLenum format, GLenum type, GLenum filter) {
  const int corner = atlas_size / 2;
  GLuint atlas, framebuffer, vertex_array;
  glGenTextures(1, &atlas);
  glBindTexture(GL_TEXTURE_2D, atlas);
  glTexImage2D(GL_TEXTURE_2D, 0, format, atlas_size, atlas_size, 0, GL_DEPTH_COMPONENT, type, nullptr);
  filter_clamped(GL_TEXTURE_2D, filter);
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

// A point light's shadow as engines keep it: the distances around the light are drawn into a depth cube map, one
// perspective face at a time, and then folded into a paraboloid half of a 2D atlas by a pass that samples the cube
// and writes the distance along each direction, over the far plane, as the fragment's depth.
constexpr float light_near = 0.05f, light_far = 6.0f, floor_below = 2.0f;
constexpr int face_size = 256;

constexpr std::string_view cube_face = R"(#version 300 es
uniform mat3 face;  // from a direction around the light to the face's s, t and major axis
uniform vec2 depth_range;
in vec3 position;
void main() {
  vec3 eye = face * position;
  gl_Position = vec4(eye.xy, depth_range.x * eye.z + depth_range.y, eye.z);
}
)";

constexpr std::string_view half_quad = R"(#version 300 es
out vec2 uv;
void main() {
  uv = vec2(gl_VertexID == 1 ? 2.0 : 0.0, gl_VertexID == 2 ? 2.0 : 0.0);
  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
)";

constexpr std::string_view fold_half = R"(#version 300 es
precision highp float;
uniform highp samplerCube cube;
uniform float z_sign, z_near, z_far;
in vec2 uv;
void main() {
  vec3 direction = vec3(uv * 2.0 - 1.0, 0.0);
  direction.z = 0.5 - 0.5 * dot(direction.xy, direction.xy);
  direction = normalize(direction);
  direction.z *= z_sign;
  float depth = texture(cube, direction).r * 2.0 - 1.0;
  vec3 a = abs(direction);
  float major = max(a.x, max(a.y, a.z));
  float linear = 2.0 * z_near * z_far / (z_far + z_near - depth * (z_far - z_near));
  gl_FragDepth = linear / major / z_far;
}
)";

// The direction that the fold gives the texel at `uv`.
std::array<float, 3> fold_direction(float u, float v, float z_sign) {
  const float x = u * 2 - 1, y = v * 2 - 1, z = 0.5f - 0.5f * (x * x + y * y);
  const float length = std::sqrt(x * x + y * y + z * z);
  return {x / length, y / length, z_sign * z / length};
}

GLuint draw_floor_into_cube() {
  GLuint cube, framebuffer, vertex_array, buffer;
  glGenTextures(1, &cube);
  glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
  glTexStorage2D(GL_TEXTURE_CUBE_MAP, 1, GL_DEPTH_COMPONENT24, face_size, face_size);
  filter_clamped(GL_TEXTURE_CUBE_MAP, GL_LINEAR);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  const GLenum none = GL_NONE;
  glDrawBuffers(1, &none);

  // A floor far wider than the light's range, below it.
  const float floor[] = {-50, -floor_below, -50, 50, -floor_below, -50, 50, -floor_below, 50, -50, -floor_below, 50};
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof floor, floor, GL_STATIC_DRAW);
  const GLuint program = build_program({{GL_VERTEX_SHADER, cube_face}, {GL_FRAGMENT_SHADER, depth_only}});
  glUseProgram(program);
  const GLint position = glGetAttribLocation(program, "position");
  glVertexAttribPointer(position, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(position);
  const float n = light_near, f = light_far;
  glUniform2f(glGetUniformLocation(program, "depth_range"), (f + n) / (f - n), -2 * f * n / (f - n));

  // Rows give s, t and the major axis of each face, in the order of the cube map's faces.
  const float faces[6][9] = {
      {0, 0, -1, 0, -1, 0, 1, 0, 0}, {0, 0, 1, 0, -1, 0, -1, 0, 0}, {1, 0, 0, 0, 0, 1, 0, 1, 0},
      {1, 0, 0, 0, 0, -1, 0, -1, 0}, {1, 0, 0, 0, -1, 0, 0, 0, 1},  {-1, 0, 0, 0, -1, 0, 0, 0, -1},
  };
  glViewport(0, 0, face_size, face_size);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  for (int face = 0; face < 6; ++face) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, cube, 0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glClear(GL_DEPTH_BUFFER_BIT);
    glUniformMatrix3fv(glGetUniformLocation(program, "face"), 1, GL_TRUE, faces[face]);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  }
  glDeleteProgram(program);
  glDeleteBuffers(1, &buffer);
  glDeleteVertexArrays(1, &vertex_array);
  glDeleteFramebuffers(1, &framebuffer);
  return cube;
}

GLuint fold_cube_into_half(GLuint cube, float z_sign) {
  GLuint half, framebuffer, vertex_array;
  glGenTextures(1, &half);
  glBindTexture(GL_TEXTURE_2D, half);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_DEPTH_COMPONENT24, face_size, face_size);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, half, 0);
  glViewport(0, 0, face_size, face_size);
  glClear(GL_DEPTH_BUFFER_BIT);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
  const GLuint program = build_program({{GL_VERTEX_SHADER, half_quad}, {GL_FRAGMENT_SHADER, fold_half}});
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "cube"), 0);
  glUniform1f(glGetUniformLocation(program, "z_sign"), z_sign);
  glUniform1f(glGetUniformLocation(program, "z_near"), light_near);
  glUniform1f(glGetUniformLocation(program, "z_far"), light_far);
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glDepthFunc(GL_LESS);
  glDisable(GL_DEPTH_TEST);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  glDeleteProgram(program);
  glDeleteVertexArrays(1, &vertex_array);
  glDeleteFramebuffers(1, &framebuffer);
  return half;
}

TEST_P(shadow_maps, fold_a_depth_cube_into_paraboloid_halves) {
  const GLuint cube = draw_floor_into_cube();
  for (float z_sign : {1.0f, -1.0f}) {
    const GLuint half = fold_cube_into_half(cube, z_sign);
    const std::vector<sampled> read = sample_atlas(half, 0.5f);
    int checked = 0;
    for (int y = 0; y < samples; ++y)
      for (int x = 0; x < samples; ++x) {
        // The nearest texel of the half to the sample's centre.
        constexpr int scale = face_size / samples;
        const auto [dx, dy, dz] = fold_direction((x * scale + scale / 2 + 0.5f) / face_size,
                                                 (y * scale + scale / 2 + 0.5f) / face_size, z_sign);
        // Where the ray meets the floor within the light's range, the half holds that distance over the range. A
        // plane's depth is affine across each face, so linear filtering of the cube keeps it within a centimetre.
        if (dy >= 0 || floor_below / -dy > 0.9f * light_far) continue;
        const float distance = floor_below / -dy;
        EXPECT_NEAR(read[y * samples + x].depth * light_far, distance, 0.01f + 0.002f * distance)
            << "z " << z_sign << " at " << x << "," << y << ", direction " << dx << "," << dy << "," << dz;
        ++checked;
      }
    EXPECT_GT(checked, samples * samples / 8);
    glDeleteTextures(1, &half);
  }
  glDeleteTextures(1, &cube);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(drivers, shadow_maps, testing::Values("lanepipe", "spanpipe"));

}  // namespace
}  // namespace brelind
