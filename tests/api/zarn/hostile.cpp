// Programs that ask for more than they gave or than the device holds, drawn by zarn on the CPU Vulkan device and
// compared with lanepipe's pixels: none may end the process or make the device read outside a buffer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zarn/scene_fixture.h"

namespace brelind {
namespace {

using zarn_hostile_draws = zarn_scenes;

GLuint compile(GLenum kind, const char* source) {
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

// The program of the two shaders, bound, with its attribute 0 named "position"; 0 when it does not link, with the
// log in `log`.
GLuint link_program(const char* vertex, const char* fragment, std::string* log = nullptr) {
  const GLuint program = glCreateProgram();
  glAttachShader(program, compile(GL_VERTEX_SHADER, vertex));
  glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragment));
  glBindAttribLocation(program, 0, "position");
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    if (log) {
      GLint length = 0;
      glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
      log->resize(size_t(std::max(length, 1)));
      glGetProgramInfoLog(program, length, nullptr, log->data());
    }
    return 0;
  }
  glUseProgram(program);
  return program;
}

constexpr char pass_through[] = R"(
attribute vec2 position;
varying vec2 place;
void main() {
  place = position;
  gl_Position = vec4(position, 0.0, 1.0);
})";

constexpr char by_place[] = R"(
varying vec2 place;
void main() { gl_FragColor = vec4(place * 0.5 + 0.5, 1.0, 1.0); })";

// Vertices in the middle of the pbuffer, vertex 0 alone in its lower left corner so that a primitive that takes it in
// is plain to see. Each lies a quarter of a pixel from a pixel's corner, where both rasterisers place it exactly.
std::vector<float> scattered_vertices(int count) {
  const auto at = [](int pixel) { return (float(pixel) + 0.25f) / float(scene_size / 2) - 1; };
  std::vector<float> xy{at(3), at(3)};
  for (int i = 1; i < count; ++i) {
    xy.push_back(at(16 + (i * i * 7 + i * 13) % 40));
    xy.push_back(at(16 + (i * 29) % 40));
  }
  return xy;
}

struct index_overrun {
  const char* name;
  GLenum mode;
  GLenum type;
  int index_size;
  GLsizei buffer_bytes;
  GLsizei count;
  int first = 0;  // the index that the draw starts at
};

// The element buffer holds `buffer_bytes` of indices counting up from 1; the draw asks for far more. What lies past
// the end reads as index 0.
void draw_past_the_element_buffer(const index_overrun& overrun) {
  clear_to(0, 0, 0);
  ASSERT_NE(link_program(pass_through, by_place), 0u);
  const int indices = overrun.buffer_bytes / overrun.index_size;
  const std::vector<float> xy = scattered_vertices(indices + 1);
  GLuint buffers[2];
  glGenBuffers(2, buffers);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(xy.size() * sizeof(float)), xy.data(), GL_STATIC_DRAW);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  std::vector<uint8_t> bytes(size_t(overrun.buffer_bytes));
  for (int i = 0; i < indices; ++i) {
    const uint32_t index = uint32_t(i + 1);
    std::memcpy(bytes.data() + size_t(i * overrun.index_size), &index, size_t(overrun.index_size));
  }
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, overrun.buffer_bytes, bytes.data(), GL_STATIC_DRAW);
  glDrawElements(overrun.mode, overrun.count, overrun.type,
                 reinterpret_cast<const void*>(intptr_t(overrun.first * overrun.index_size)));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(zarn_hostile_draws, an_element_range_past_the_buffer_reads_nothing_beyond_it) {
  // clang-format off
  const index_overrun overruns[] = {
      {"bytes",                   GL_TRIANGLES,      GL_UNSIGNED_BYTE,  1, 18, 3'000'000},
      {"shorts",                  GL_TRIANGLES,      GL_UNSIGNED_SHORT, 2, 18, 1'500'000},
      {"ints, half an index left", GL_TRIANGLES,     GL_UNSIGNED_INT,   4, 18, 1'000'000},
      {"a triangle across the end", GL_TRIANGLES,    GL_UNSIGNED_BYTE,  1, 5,  3'000'000},
      {"a strip",                 GL_TRIANGLE_STRIP, GL_UNSIGNED_SHORT, 2, 18, 1'500'000},
      {"a fan",                   GL_TRIANGLE_FAN,   GL_UNSIGNED_INT,   4, 20, 1'000'000},
      {"a loop one past the end", GL_LINE_LOOP,      GL_UNSIGNED_SHORT, 2, 18, 10},
      {"a line loop",             GL_LINE_LOOP,      GL_UNSIGNED_SHORT, 2, 18, 1'500'000},
      {"points",                  GL_POINTS,         GL_UNSIGNED_BYTE,  1, 18, 3'000'000},
      {"a start inside",          GL_TRIANGLE_STRIP, GL_UNSIGNED_SHORT, 2, 18, 1'500'000, 4},
  };
  // clang-format on
  for (const index_overrun& overrun : overruns) {
    SCOPED_TRACE(overrun.name);
    expect_same_pixels([&] { draw_past_the_element_buffer(overrun); });
  }
}

// Private arrays of the sizes that a shader may hold and of one that the device cannot: the larger links only to be
// refused with a reason, or draws as lanepipe does; the smaller draws.
TEST_F(zarn_hostile_draws, a_private_array_larger_than_the_device_holds_is_refused_at_link) {
  constexpr char fragment[] = R"(
uniform int which;
varying vec2 place;
float a[%d];
void main() {
  for (int i = 0; i < 4; ++i) a[which + i] = place.x * 0.5 + 0.5;
  gl_FragColor = vec4(a[which + 1], place.y * 0.5 + 0.5, 1.0, 1.0);
})";
  for (const int length : {30'000, 40'000}) {
    SCOPED_TRACE(length);
    char source[sizeof fragment + 16];
    std::snprintf(source, sizeof source, fragment, length);
    bool refused = false;
    std::string log;
    const auto scene = [&] {
      clear_to(0, 0, 0);
      const GLuint program = link_program(pass_through, source, &log);
      refused = program == 0;
      if (refused) return;
      glUniform1i(glGetUniformLocation(program, "which"), length / 2);
      rectangle(-0.5f, -0.5f, 0.5f, 0.5f);
    };
    const pixels drawn = draw_on("zarn", scene);
    if (refused) {
      EXPECT_GT(length, 30'000) << "a shader that the device holds is refused";
      EXPECT_NE(log.find("private"), std::string::npos) << log;
      continue;
    }
    expect_same_pixels(scene);
  }
}

}  // namespace
}  // namespace brelind
