// On a screen that maps buffers safely from another thread, the application's thread makes, fills and lets go of
// upload buffers while the worker still draws from earlier ones, as vertices and as indices. The pixels and errors
// must be those of the same draws made directly, and the application's thread must never have waited.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "threaded_context.h"

namespace brelind {
namespace {

struct coloured_vertex {
  float x, y;
  uint8_t color[4];
};

constexpr int iterations = 128;
constexpr int grid = 8;  // cells across the window, one a draw
// Vertices far apart, the widest that the GL thread records: the three of a triangle take a seventeenth of the shared
// upload buffer, and the vertices of a dedicated draw more than all of it.
constexpr GLsizei stride = 30'000;
constexpr GLsizei triangle_vertices = 3, dedicated_vertices = 36;
constexpr int dedicated_every = 16;
constexpr GLushort restart_index = 0xFFFF;

// A right triangle over cell i % 64 of the grid, in a colour of draw i's own.
std::array<coloured_vertex, 3> cell_corners(int i) {
  const float x = -1 + 2.0f / grid * float(i % grid), y = -1 + 2.0f / grid * float(i / grid % grid);
  const uint8_t r = uint8_t(i * 37), g = uint8_t(i * 11 + 60), b = uint8_t(255 - i);
  return {{{x, y, {r, g, b, 255}}, {x + 0.5f, y, {r, g, b, 255}}, {x, y + 0.5f, {r, g, b, 255}}}};
}

// Vertices far apart in client memory: the first three are the triangle of draw i, and the others repeat its first
// corner, so that the triangles they make with each other cover nothing.
std::vector<uint8_t> spread_triangle(int i, GLsizei count) {
  const std::array<coloured_vertex, 3> corners = cell_corners(i);
  std::vector<uint8_t> memory(size_t(stride) * (count - 1) + sizeof(coloured_vertex), 0xA5);
  for (size_t k = 0; k < size_t(count); ++k)
    std::memcpy(&memory[size_t(stride) * k], &corners[k < 3 ? k : 0], sizeof(coloured_vertex));
  return memory;
}

// Null stands for the start of the bound buffer, so the fields' places are added as numbers: a null pointer has no
// members to take the address of.
void point_at(const void* memory, GLsizei stride) {
  const auto field = [memory](size_t offset) {
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(memory) + offset);
  };
  gl().VertexPointer(2, GL_FLOAT, stride, field(offsetof(coloured_vertex, x)));
  gl().ColorPointer(4, GL_UNSIGNED_BYTE, stride, field(offsetof(coloured_vertex, color)));
}

struct outcome {
  std::vector<std::array<uint8_t, 4>> pixels;
  std::vector<GLenum> errors;
};

outcome run(bool threaded) {
  // Strides beyond 2048 bytes are allowed before OpenGL 4.4.
  drawing_context context(threaded, {}, 33);
  // The interpreting driver's unsynchronised maps touch nothing of its context, so the screen may claim maps that
  // are safe beside the worker's use of it: the application's thread then never waits for the worker to upload.
  // Updates of a buffer's contents away from its start then go through the upload buffer too.
  if (threaded) {
    context.context.ctx.consts.map_unsynchronized_thread_safe = true;
    context.context.ctx.consts.buffer_sub_data_through_upload = true;
  }
  gl().ClearColor(0, 0, 0, 1);
  gl().Clear(GL_COLOR_BUFFER_BIT);
  gl().EnableClientState(GL_VERTEX_ARRAY);
  gl().EnableClientState(GL_COLOR_ARRAY);
  gl().Enable(GL_PRIMITIVE_RESTART);
  gl().PrimitiveRestartIndex(restart_index);
  // A vertex buffer whose triangle, one vertex in, each iteration replaces.
  GLuint buffer;
  gl().GenBuffers(1, &buffer);
  gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
  gl().BufferData(GL_ARRAY_BUFFER, 4 * sizeof(coloured_vertex), nullptr, GL_DYNAMIC_DRAW);
  gl().BindBuffer(GL_ARRAY_BUFFER, 0);

  const uint32_t syncs = threaded ? context.thread().ring.stats.sync_count.load() : 0;
  unsigned replacements = 0;
  uint32_t filled = 0;  // of the shared upload buffer, which a replacement starts again
  for (int i = 0; i < iterations; ++i) {
    const GLsizei count = i % dedicated_every == dedicated_every - 1 ? dedicated_vertices : triangle_vertices;
    {
      const std::vector<uint8_t> memory = spread_triangle(i, count);
      point_at(memory.data(), stride);
      // Only restart indices: the worker, which still reads the vertices from client memory, finds the bounds of the
      // uploaded indices in the upload buffer, and draws nothing.
      const GLushort restarts[] = {restart_index, restart_index, restart_index};
      gl().DrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, restarts);
      std::vector<GLushort> reversed(count);
      for (GLsizei k = 0; k < count; ++k) reversed[k] = GLushort(count - 1 - k);
      if (i % 2)
        gl().DrawArrays(GL_TRIANGLES, 0, count);
      else
        gl().DrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, reversed.data());
    }
    {
      const std::array<coloured_vertex, 3> corners = cell_corners(i + 29);
      gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
      gl().BufferSubData(GL_ARRAY_BUFFER, sizeof(coloured_vertex), sizeof(corners), corners.data());
      point_at(nullptr, sizeof(coloured_vertex));
      gl().DrawArrays(GL_TRIANGLES, 1, 3);
      gl().BindBuffer(GL_ARRAY_BUFFER, 0);
    }
    // The worker starts on the draws while the next uploads fill and replace their buffer.
    gl().Flush();
    if (threaded) replacements += std::exchange(filled, context.thread().upload_offset) > filled;
  }
  if (threaded) {
    EXPECT_EQ(context.thread().ring.stats.sync_count.load(), syncs) << "the application's thread waited";
    EXPECT_GE(replacements, 5u) << "the shared upload buffer was not replaced while in use";
  }
  outcome result;
  for (GLenum error; (error = gl().GetError()) != GL_NO_ERROR;) result.errors.push_back(error);
  result.pixels = context.pixels();
  gl().DeleteBuffers(1, &buffer);
  return result;
}

TEST(uploads_beside_the_worker, draw_what_direct_draws_draw) {
  const outcome direct = run(false), threaded = run(true);
  const auto black = std::array<uint8_t, 4>{0, 0, 0, 255};
  EXPECT_EQ(std::ranges::count(direct.pixels, black), 0) << "some cell was never drawn";
  EXPECT_EQ(direct.errors, std::vector<GLenum>{});
  EXPECT_EQ(threaded.errors, direct.errors);
  EXPECT_EQ(threaded.pixels, direct.pixels);
}

}  // namespace
}  // namespace brelind
