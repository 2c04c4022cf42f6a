// Programs that ask for more than they gave or than the device holds, drawn by zarn on the CPU Vulkan device and
// compared with lanepipe's pixels: none may end the process or make the device read outside a buffer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/vulkan/vulkan_device.h"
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

constexpr char by_place_in_es[] = R"(
precision mediump float;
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

// Bitmaps wider or taller than an image of the device, or than a texture can be told: the device is never given an
// image without rows, nor rows past an image's end, and a small bitmap still draws after them, however the context
// hands its commands over.
TEST_F(zarn_hostile_draws, a_bitmap_taller_than_an_image_makes_no_image_without_rows) {
  struct extent {
    GLsizei width, height;
  };
  const extent extents[] = {{2, 65535}, {65536, 2}, {2, 65536}, {2, 65537}, {2, 131072}, {64, 65536}};
  struct mode {
    const char* name;
    const char* gl_thread;
    const char* threaded_context;
  };
  const mode modes[] = {
      {"plain", "false", "false"}, {"the GL thread", "true", "false"}, {"the threaded context", "false", "true"}};
  const auto scene = [&] {
    clear_to(0, 0, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glColor4f(1, 0, 0, 1);
    for (const auto [width, height] : extents) {
      glWindowPos2i(0, 0);
      const std::vector<GLubyte> bits(size_t(width + 7) / 8 * size_t(height), 0xff);
      glBitmap(width, height, 0, 0, 0, 0, bits.data());
    }
    const GLubyte glyph[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    glWindowPos2i(scene_size / 2, scene_size / 2);
    glBitmap(8, 8, 0, 0, 0, 0, glyph);
  };
  for (const mode& how : modes) {
    SCOPED_TRACE(how.name);
    environment_.set("vorl_glthread", how.gl_thread);
    environment_.set("BRELIND_THREAD", how.threaded_context);
    const pixels drawn = draw_on("zarn", scene);
    // Each context's layer writes the log afresh, so that what one mode made it report is read before the next.
    EXPECT_EQ(unexpected_validation_messages(validation_log_text(scene_validation_log)), "");
    log_validation_to(scene_validation_log);
    if (vulkan_device_returns_no_data()) continue;
    const size_t glyph = (size_t(scene_size / 2) * scene_size + scene_size / 2) * 4;
    ASSERT_GT(drawn.size(), glyph + 3);
    EXPECT_EQ(pixels(drawn.begin() + glyph, drawn.begin() + glyph + 4), (pixels{255, 0, 0, 255}));
  }
}

// One value that GL takes, set before a draw, and whether lanepipe's pixels are to be matched: a line's width may
// round to different pixels, and a texture of GL's largest size is another size on each driver.
struct accepted_value {
  const char* what;
  std::function<void()> set;
  GLenum mode = GL_TRIANGLE_STRIP;
  bool same_pixels = true;
};

// A rectangle over the whole viewport, or a line across it, in one colour after the value is set.
void draw_after(const accepted_value& value) {
  clear_to(0, 0, 0);
  value.set();
  glColor4f(1, 0.5f, 0.25f, 1);
  if (value.mode == GL_LINES) {
    glBegin(GL_LINES);
    glVertex2f(-0.9f, -0.3f);
    glVertex2f(0.9f, 0.4f);
    glEnd();
  } else {
    rectangle(-1, -1, 1, 1);
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glViewport(0, 0, scene_size, scene_size);
}

// Rendered into, as an application may render into any texture of a size that GL takes.
void render_into_the_tallest_texture() {
  GLint tallest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &tallest);
  GLuint texture = 0, framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, tallest, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  glViewport(0, 0, 2, tallest);
  glColor4f(0.25f, 1, 0.5f, 1);
  rectangle(-1, -1, 1, 1);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glViewport(0, 0, scene_size, scene_size);
  glEnable(GL_TEXTURE_2D);
}

TEST_F(zarn_hostile_draws, every_value_that_gl_takes_reaches_the_device_within_its_ranges) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  const accepted_value values[] = {
      {"a viewport of the largest size",
       [] {
         GLint most[2] = {};
         glGetIntegerv(GL_MAX_VIEWPORT_DIMS, most);
         glViewport(0, 0, most[0], most[1]);
       }},
      {"a viewport larger than the largest", [] { glViewport(0, 0, 1 << 30, 1 << 30); }},
      {"a viewport beyond the device's bounds", [] { glViewport(16384, 0, 1, 1); }},
      {"a viewport far below and left of them", [] { glViewport(-1'000'000, -1'000'000, 64, 64); }},
      {"a viewport far above and right of them", [] { glViewport(1'000'000, 1'000'000, 64, 64); }},
      {"a line of no number's width", [] { glLineWidth(nan); }, GL_LINES, false},
      {"a line two pixels wide", [] { glLineWidth(2); }, GL_LINES, false},
      {"a line wider than any device draws", [] { glLineWidth(1e38f); }, GL_LINES, false},
      {"a texture as tall as GL takes, rendered into", render_into_the_tallest_texture},
      {"a buffer larger than the device makes",
       [] {
         GLuint buffer = 0;
         glGenBuffers(1, &buffer);
         glBindBuffer(GL_ARRAY_BUFFER, buffer);
         glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(INT32_MAX), nullptr, GL_STATIC_DRAW);
         const GLenum error = glGetError();
         EXPECT_TRUE(error == GL_NO_ERROR || error == GL_OUT_OF_MEMORY) << error;
         glBindBuffer(GL_ARRAY_BUFFER, 0);
         glDeleteBuffers(1, &buffer);
       }},
  };
  for (const accepted_value& value : values) {
    SCOPED_TRACE(value.what);
    if (value.same_pixels)
      expect_same_pixels([&] { draw_after(value); }, 2, true);
    else
      draw_on("zarn", [&] { draw_after(value); });
    // Each context's layer writes the log afresh, so that what one value made it report is read before the next.
    EXPECT_EQ(unexpected_validation_messages(validation_log_text(scene_validation_log)), "");
    log_validation_to(scene_validation_log);
  }
}

// OpenGL ES 2.0 leaves the size of points undefined where the vertex shader writes none; Vulkan leaves it undefined
// too, and a device may take it as large as it likes. zarn draws them as lanepipe does, one pixel each.
TEST_F(zarn_hostile_draws, points_of_a_shader_that_writes_no_size_have_one) {
  const scene_context es2{EGL_OPENGL_ES_API, EGL_OPENGL_ES2_BIT, {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE}};
  constexpr int points = 40;
  expect_same_pixels(
      [&] {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ASSERT_NE(link_program(pass_through, by_place_in_es), 0u);
        const std::vector<float> xy = scattered_vertices(points);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, xy.data());
        glEnableVertexAttribArray(0);
        glDrawArrays(GL_POINTS, 0, points);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
      },
      2, false, 1, es2);
}

}  // namespace
}  // namespace brelind
