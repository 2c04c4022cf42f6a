// GL scenes on zarn with the GL thread: vertex and index arrays in client memory, which the thread copies into its
// upload buffers on the application's thread while its worker draws from the earlier ones, and buffers that the
// application maps meanwhile. Their pixels against lanepipe's, which draws them without that thread.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "examples/common/program.h"
#include "support/vulkan/vulkan_device.h"
#include "zarn/scene_fixture.h"

namespace brelind {
namespace {

// Whether this process has a GL thread: its worker is named after its queue, behind what fits of the program's name.
bool gl_thread_running() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name == "gl0" || name.ends_with(":gl0")) return true;
  }
  return false;
}

struct streamed_vertex {
  float x, y;
  GLubyte color[4];
};

// More than one upload buffer's worth (1 MiB each) over the scene, and one array larger than a buffer, which the
// thread gives a buffer of its own.
constexpr size_t padding_per_band = 50000;
constexpr size_t padding_of_the_large_band = 100000;
constexpr int bands = 9;
// Two triangles.
constexpr size_t band_corners = 6;
// The vertices of a band written into a buffer: more than a driver's context records with a small update.
constexpr size_t band_in_a_buffer = 100;

// Band `band` of `bands` across the viewport, as two triangles in a colour of its own, after `padding` vertices of
// triangles without area, so that the array is large. A band is an odd number of rows from one row's edge to
// another's, so that no pixel's centre lies on its diagonal, where drivers may differ.
constexpr int band_rows = 7;
static_assert(band_rows % 2 == 1 && band_rows * bands <= scene_size);
std::vector<streamed_vertex> band_vertices(int band, size_t padding) {
  constexpr float row = 2.0f / scene_size;
  const float y0 = -1 + row * float(band_rows * band), y1 = y0 + row * band_rows;
  const GLubyte color[4] = {GLubyte(25 * band + 20), GLubyte(200 - 20 * band), GLubyte(band % 2 ? 255 : 60), 255};
  std::vector<streamed_vertex> vertices(padding, {0.25f, 0.25f, {0, 0, 0, 255}});
  for (const auto [x, y] : {std::pair{-1.0f, y0}, {1.0f, y0}, {1.0f, y1}, {-1.0f, y0}, {1.0f, y1}, {-1.0f, y1}})
    vertices.push_back({x, y, {color[0], color[1], color[2], color[3]}});
  return vertices;
}

// Client memory that a draw must have copied before its call returned: it is overwritten as soon as the call returns.
template <class T>
void scribble_over(std::vector<T>& values) {
  std::memset(static_cast<void*>(values.data()), 0xA5, values.size() * sizeof(T));
}

struct attributes {
  GLint position, color;
};

// A null base stands for the start of the bound buffer, so the fields' places are added as numbers: a null pointer
// has no members to take the address of.
void point_at(const attributes& at, const streamed_vertex* base) {
  const auto field = [base](size_t offset) {
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + offset);
  };
  glVertexAttribPointer(GLuint(at.position), 2, GL_FLOAT, GL_FALSE, sizeof(streamed_vertex),
                        field(offsetof(streamed_vertex, x)));
  glVertexAttribPointer(GLuint(at.color), 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(streamed_vertex),
                        field(offsetof(streamed_vertex, color)));
}

// A band drawn from client vertices, all of them.
void draw_client_arrays(const attributes& at, int band, size_t padding) {
  std::vector<streamed_vertex> vertices = band_vertices(band, padding);
  point_at(at, vertices.data());
  glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size()));
  scribble_over(vertices);
}

// A band drawn from client indices into client vertices: many indices of one vertex without area, then the band's.
void draw_client_elements(const attributes& at, int band, size_t padding) {
  std::vector<streamed_vertex> vertices = band_vertices(band, 1);
  std::vector<GLuint> indices(padding, 0);
  for (GLuint i = 1; i < vertices.size(); ++i) indices.push_back(i);
  point_at(at, vertices.data());
  glDrawElements(GL_TRIANGLES, GLsizei(indices.size() / 3 * 3), GL_UNSIGNED_INT, indices.data());
  scribble_over(vertices);
  scribble_over(indices);
}

bool is_es() { return std::strstr(reinterpret_cast<const char*>(glGetString(GL_VERSION)), "OpenGL ES"); }

// Whether the context has glMapBufferRange; the others map whole buffers.
bool maps_ranges() {
  int major = 0;
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  std::sscanf(is_es() ? version + std::strlen("OpenGL ES ") : version, "%d", &major);
  if (major >= 3) return true;
  // Contexts before 3.0 list their extensions in one string.
  const std::string listed = std::string(" ") + reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)) + " ";
  return listed.find(is_es() ? " GL_EXT_map_buffer_range " : " GL_ARB_map_buffer_range ") != std::string::npos;
}

// A band written into a buffer object, then drawn from it: through a mapping of the application's, which waits for
// the worker, or by glBufferSubData, which the worker executes while the application's thread goes on recording.
void draw_written_buffer(const attributes& at, GLuint buffer, int band, bool mapped) {
  const std::vector<streamed_vertex> vertices = band_vertices(band, band_in_a_buffer - band_corners);
  const auto bytes = GLsizeiptr(vertices.size() * sizeof(streamed_vertex));
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  if (mapped) {
    void* contents = maps_ranges()
                         ? glMapBufferRange(GL_ARRAY_BUFFER, 0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT)
                         : glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY);
    ASSERT_NE(contents, nullptr);
    std::memcpy(contents, vertices.data(), size_t(bytes));
    EXPECT_TRUE(glUnmapBuffer(GL_ARRAY_BUFFER));
  } else {
    // From the start of the buffer, so that the update is recorded with its data rather than copied from an upload.
    glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, vertices.data());
  }
  point_at(at, nullptr);
  glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size()));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // The worker executes the update and the draw while the application's thread records the next band.
  if (!mapped) glFlush();
}

enum class band_source { client_arrays, large_client_arrays, client_elements, mapped_buffer, updated_buffer };

// Each buffer is written twice, the second time after a draw that read it. The upload buffers are replaced while the
// worker executes the updates of the buffer before them.
constexpr band_source band_sources[bands] = {
    band_source::client_arrays, band_source::updated_buffer, band_source::client_elements,
    band_source::client_arrays, band_source::mapped_buffer,  band_source::updated_buffer,
    band_source::client_arrays, band_source::mapped_buffer,  band_source::large_client_arrays,
};

void streamed_bands() {
  // Not `clear_to`, whose depth clear OpenGL ES spells otherwise.
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  const std::string version = is_es() ? "#version 100\nprecision mediump float;\n" : "#version 120\n";
  const GLuint program = build_program({{GL_VERTEX_SHADER, version + R"(
attribute vec2 position;
attribute vec4 color;
varying vec4 shade;
void main() { gl_Position = vec4(position, 0.0, 1.0); shade = color; })"},
                                        {GL_FRAGMENT_SHADER, version + R"(
varying vec4 shade;
void main() { gl_FragColor = shade; })"}});
  glUseProgram(program);
  const attributes at{glGetAttribLocation(program, "position"), glGetAttribLocation(program, "color")};
  ASSERT_GE(at.position, 0);
  ASSERT_GE(at.color, 0);
  glEnableVertexAttribArray(GLuint(at.position));
  glEnableVertexAttribArray(GLuint(at.color));

  GLuint mapped = 0, updated = 0;
  for (GLuint* buffer : {&mapped, &updated}) {
    glGenBuffers(1, buffer);
    glBindBuffer(GL_ARRAY_BUFFER, *buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(band_in_a_buffer * sizeof(streamed_vertex)), nullptr, GL_STREAM_DRAW);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  for (int band = 0; band < bands; ++band) switch (band_sources[band]) {
      case band_source::client_arrays: draw_client_arrays(at, band, padding_per_band); break;
      case band_source::large_client_arrays: draw_client_arrays(at, band, padding_of_the_large_band); break;
      case band_source::client_elements: draw_client_elements(at, band, padding_per_band); break;
      case band_source::mapped_buffer: draw_written_buffer(at, mapped, band, true); break;
      case band_source::updated_buffer: draw_written_buffer(at, updated, band, false); break;
    }
  glDisableVertexAttribArray(GLuint(at.position));
  glDisableVertexAttribArray(GLuint(at.color));
  glUseProgram(0);
  glDeleteProgram(program);
  glDeleteBuffers(1, &mapped);
  glDeleteBuffers(1, &updated);
}

// zarn starts the GL thread where it is asked for, and what it draws from client memory and from buffers mapped
// meanwhile is what lanepipe draws without it, in each kind of context that the device gives.
TEST_F(zarn_scenes, client_arrays_and_mapped_buffers_through_the_gl_thread) {
  environment_.set("vorl_glthread", "true");
  const struct {
    const char* name;
    scene_context kind;
  } contexts[] = {
      {"compatibility", {}},
      {"OpenGL ES 2.0", {EGL_OPENGL_ES_API, EGL_OPENGL_ES2_BIT, {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE}}},
      {"OpenGL ES 3.0", {EGL_OPENGL_ES_API, EGL_OPENGL_ES3_BIT, {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE}}},
  };
  for (const auto& context : contexts) {
    SCOPED_TRACE(context.name);
    // The CPU device is too small for OpenGL ES 3.
    if (scoped_environment environment;
        !egl_session(headless_display(environment), "zarn").config(EGL_PBUFFER_BIT, context.kind.renderable))
      continue;
    std::vector<bool> threaded;  // zarn's scene first, then lanepipe's
    expect_same_pixels(
        [&] {
          threaded.push_back(gl_thread_running());
          streamed_bands();
        },
        2, false, 1, context.kind);
    ASSERT_FALSE(threaded.empty());
    EXPECT_TRUE(threaded.front()) << "zarn drew without the GL thread";
  }
}

}  // namespace
}  // namespace brelind
