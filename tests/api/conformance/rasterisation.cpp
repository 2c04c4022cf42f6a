// Which pixels a primitive covers: face culling, scissors, clip distances, polygon offset and point sizes; and the
// primitives that geometry and tessellation shaders make.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "conformance_context.h"
#include "examples/common/picture.h"
#include "examples/common/program.h"

namespace brelind {

namespace {

constexpr rgba8 black = {0, 0, 0, 255}, red = {255, 0, 0, 255}, green = {0, 255, 0, 255};

// The covering triangle winds counter-clockwise.
struct culling_case {
  GLenum front_face, culled;
  bool drawn;
  rgba8 colour;  // red when the triangle is front-facing, green when back-facing
};

const culling_case culling_cases[] = {
    {GL_CCW, GL_BACK, true, red},   {GL_CCW, GL_FRONT, false, black},          {GL_CW, GL_BACK, false, black},
    {GL_CW, GL_FRONT, true, green}, {GL_CCW, GL_FRONT_AND_BACK, false, black},
};

using window_point = std::array<double, 2>;

// Whether the segment from `a` to `b` meets the open diamond |x - cx| + |y - cy| < 1/2 about the centre `c`.
bool meets_diamond(window_point a, window_point b, window_point c) {
  double enter = 0, leave = 1;
  for (const double sx : {1.0, -1.0})
    for (const double sy : {1.0, -1.0}) {
      const double start = sx * (a[0] - c[0]) + sy * (a[1] - c[1]), change = sx * (b[0] - a[0]) + sy * (b[1] - a[1]);
      if (change == 0 && start >= 0.5) return false;
      if (change > 0) leave = std::min(leave, (0.5 - start) / change);
      if (change < 0) enter = std::max(enter, (0.5 - start) / change);
    }
  return enter < leave;
}

// What the diamond-exit rule says of the pixel with the centre `c` and the line from `a` to `b`: lit when the segment
// leaves its diamond, and nothing when a movement of either end by a small part of a pixel could change that, as the
// drivers' fixed point and the rule's own perturbation of the ends may.
std::optional<bool> diamond_exit(window_point a, window_point b, window_point c) {
  const auto leaves = [&](window_point from, window_point to) {
    return meets_diamond(from, to, c) && std::abs(to[0] - c[0]) + std::abs(to[1] - c[1]) >= 0.5;
  };
  constexpr double step = 1.0 / 128;
  constexpr window_point moves[] = {{0, 0}, {step, step}, {step, -step}, {-step, step}, {-step, -step}};
  const bool lit = leaves(a, b);
  for (const window_point& m : moves)
    for (const window_point& n : moves)
      if (leaves({a[0] + m[0], a[1] + m[1]}, {b[0] + n[0], b[1] + n[1]}) != lit) return std::nullopt;
  return lit;
}

class rasterisation : public on_each_context {
 protected:
  void clear() const {
    glClearColor(0, 0, 0, 1);
    glClearDepthf(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  GLuint facing_program() const {
    return covering_program(R"(
uniform vec4 colour;
out vec4 result;
void main() { result = gl_FrontFacing ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 1.0, 0.0, 1.0); })");
  }
  // A program that draws a white line between the two points of the uniform `ends`, in normalised device
  // coordinates.
  GLuint white_line_program() const {
    const std::string vertex = shader_header() + R"(
uniform vec4 ends;
void main() { gl_Position = vec4(gl_VertexID == 0 ? ends.xy : ends.zw, 0.0, 1.0); })";
    const std::string fragment = shader_header() + "out vec4 result;\nvoid main() { result = vec4(1.0); }\n";
    return build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
  }
  // The header of a shader that needs `desktop` or `es` as its version.
  std::string header(int desktop, int es) const {
    if (kind().is_es()) return "#version " + std::to_string(es) + " es\nprecision highp float;\n";
    return "#version " + std::to_string(desktop) + " core\n";
  }
};

TEST_P(rasterisation, culls_the_faces_that_the_front_face_and_cull_mode_select) {
  const GLuint program = facing_program();
  glUseProgram(program);
  glEnable(GL_CULL_FACE);
  for (const culling_case& row : culling_cases) {
    clear();
    glFrontFace(row.front_face);
    glCullFace(row.culled);
    cover();
    EXPECT_EQ(centre(), row.colour) << std::hex << "front face 0x" << row.front_face << ", culled 0x" << row.culled;
  }
  glDisable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  glDeleteProgram(program);
}

TEST_P(rasterisation, draws_only_within_the_scissor_box) {
  const GLuint program = facing_program();
  glUseProgram(program);
  clear();
  glEnable(GL_SCISSOR_TEST);
  glScissor(8, 8, 8, 8);
  cover();
  glDisable(GL_SCISSOR_TEST);
  EXPECT_EQ(read_pixel(8, 8), red);
  EXPECT_EQ(read_pixel(15, 15), red);
  EXPECT_EQ(read_pixel(7, 8), black);
  EXPECT_EQ(read_pixel(16, 15), black);
  glDeleteProgram(program);
}

// A line one pixel wide lights the fragments that the diamond-exit rule gives, whichever way it runs: diagonals
// through the pixel centres, lines that end inside a pixel's diamond or on the border of the surface, and lines
// that leave it.
TEST_P(rasterisation, lights_the_fragments_of_a_line_that_the_diamond_exit_rule_gives) {
  const GLuint program = white_line_program();
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  // In normalised device coordinates.
  constexpr std::array<float, 4> lines[] = {
      {1, 1, -1, -1},
      {-1, -1, 1, 1},
      {-1, 1, 1, -1},
      {1, -1, -1, 1},
      {-0.47f, 0.03f, 0.61f, 0.3f},
      {0.61f, 0.3f, -0.47f, 0.03f},
      {0.13f, -0.9f, -0.21f, 0.77f},
      {-0.21f, 0.77f, 0.13f, -0.9f},
      {-1, -1, 1, 0},
      {1, 0, -1, -1},
      {-1.3f, 0.41f, 1.2f, -0.18f},
      {0.37f, 1.4f, 0.52f, -1.6f},
      {-0.83f, -0.31f, 0.87f, 0.22f},
      {0.91f, 0.43f, -0.77f, -0.12f},
      {0.02f, 0.02f, 0.3f, 0.11f},
      {0.3f, 0.11f, 0.02f, 0.02f},
  };
  for (const std::array<float, 4>& line : lines) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUniform4f(glGetUniformLocation(program, "ends"), line[0], line[1], line[2], line[3]);
    glDrawArrays(GL_LINES, 0, 2);
    std::vector<rgba8> pixels(surface_size * surface_size);
    glReadPixels(0, 0, surface_size, surface_size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const auto window = [](float x, float y) {
      return window_point{(x + 1.0) * surface_size / 2, (y + 1.0) * surface_size / 2};
    };
    const window_point from = window(line[0], line[1]), to = window(line[2], line[3]);
    std::string wrong;
    for (int y = 0; y < surface_size; ++y)
      for (int x = 0; x < surface_size; ++x) {
        const std::optional<bool> lit = diamond_exit(from, to, {x + 0.5, y + 0.5});
        if (lit && *lit != (pixels[size_t(y) * surface_size + size_t(x)].r != 0))
          wrong += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
      }
    EXPECT_EQ(wrong, "") << "of the line from " << line[0] << ", " << line[1] << " to " << line[2] << ", " << line[3];
  }
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glDeleteProgram(program);
}

// The scissor test discards fragments and never moves a line: inside the box a line lights the pixels that it lights
// without the box, whichever of its ends lie outside, and nothing outside.
TEST_P(rasterisation, lights_the_same_pixels_of_a_line_inside_a_scissor_box_as_without_it) {
  const GLuint program = white_line_program();
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  // In normalised device coordinates: diagonals, shallow and steep slopes, and lines that leave the surface.
  constexpr std::array<float, 4> lines[] = {
      {-0.97f, -0.93f, 0.95f, 0.99f}, {0.96f, -0.98f, -0.94f, 0.92f}, {-0.6f, 0.9f, 0.85f, -0.55f},
      {-1.3f, -0.2f, 1.2f, 0.45f},    {0.9f, 0.71f, -0.8f, 0.08f},    {-0.15f, -1.4f, 0.3f, 1.25f},
      {0.47f, 0.93f, 0.21f, -0.89f},  {-1.7f, 1.1f, 1.6f, -1.2f},     {0.02f, -0.03f, 0.97f, 0.61f},
  };
  struct box {
    int x, y, width, height;
  };
  constexpr box boxes[] = {{5, 7, 13, 11}, {0, 0, 16, surface_size}, {11, 3, 9, 21}, {20, 20, 3, 2}};
  // The clear is not scissored.
  const auto draw = [&](const std::array<float, 4>& line, const box* scissor) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (scissor) {
      glEnable(GL_SCISSOR_TEST);
      glScissor(scissor->x, scissor->y, scissor->width, scissor->height);
    }
    glUniform4f(glGetUniformLocation(program, "ends"), line[0], line[1], line[2], line[3]);
    glDrawArrays(GL_LINES, 0, 2);
    glDisable(GL_SCISSOR_TEST);
    std::vector<rgba8> pixels(surface_size * surface_size);
    glReadPixels(0, 0, surface_size, surface_size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  };
  for (const std::array<float, 4>& line : lines) {
    const std::vector<rgba8> whole = draw(line, nullptr);
    for (const box& scissor : boxes) {
      const std::vector<rgba8> cut = draw(line, &scissor);
      int wrong = 0;
      for (int y = 0; y < surface_size; ++y)
        for (int x = 0; x < surface_size; ++x) {
          const bool inside =
              x >= scissor.x && x < scissor.x + scissor.width && y >= scissor.y && y < scissor.y + scissor.height;
          const size_t at = size_t(y) * surface_size + size_t(x);
          if (cut[at] != (inside ? whole[at] : black)) ++wrong;
        }
      EXPECT_EQ(wrong, 0) << "pixels that differ, of the line from " << line[0] << ", " << line[1] << " to " << line[2]
                          << ", " << line[3] << " in the box at " << scissor.x << ", " << scissor.y;
    }
  }
  glDeleteProgram(program);
}

TEST_P(rasterisation, moves_a_polygon_by_its_offset_before_the_depth_test) {
  const GLuint program = facing_program();
  glUseProgram(program);
  clear();
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  cover();
  glClear(GL_COLOR_BUFFER_BIT);
  cover();  // at the same depth: fails
  EXPECT_EQ(centre(), black);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(0, -4);
  cover();  // pulled nearer: passes
  EXPECT_EQ(centre(), red);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDisable(GL_DEPTH_TEST);
  glDeleteProgram(program);
}

// One unit of polygon offset moves every fragment by a step that the depth buffer resolves: drawn again over itself
// with GL_EQUAL, a triangle moved by a unit either way passes nowhere, and one not moved passes everywhere. For each
// depth format, at depths and slopes where the plane's arithmetic rounds.
struct offset_depth_case {
  float depth, tilt;  // the normalised depth at the centre, and its change along x
};

const offset_depth_case offset_depth_cases[] = {{0, 0},       {0.5f, 0},        {-0.8f, 0},      {0.9f, 0},
                                                {0.3f, 0.5f}, {-0.2f, 0.3f},    {0.61f, -0.27f}, {0.123f, 0.0071f},
                                                {0, 0.7f},    {-0.013f, 0.69f}, {0.2f, 0.55f}};

TEST_P(rasterisation, moves_each_fragment_by_a_resolvable_step_for_one_unit_of_polygon_offset) {
  const std::string vertex = shader_header() + R"(
uniform float depth, tilt;
void main() {
  vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  gl_Position = vec4(corner, depth + tilt * corner.x + 0.37 * tilt * corner.y, 1.0);
})";
  const std::string fragment = shader_header() + R"(
uniform vec4 colour;
out vec4 result;
void main() { result = colour; })";
  const GLuint program = build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  // The default framebuffer's depth, and larger renderbuffers of fixed and float depth, where the plane's terms grow.
  constexpr int large = 200;
  const GLenum formats[] = {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT32F};
  GLuint renderbuffers[4] = {}, framebuffers[3] = {};
  glGenRenderbuffers(4, renderbuffers);
  glGenFramebuffers(3, framebuffers);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[3]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, large, large);
  for (int i = 0; i < 3; ++i) {
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[i]);
    glRenderbufferStorage(GL_RENDERBUFFER, formats[i], large, large);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[3]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffers[i]);
    ASSERT_EQ(GLenum(glCheckFramebufferStatus(GL_FRAMEBUFFER)), GLenum(GL_FRAMEBUFFER_COMPLETE)) << i;
  }
  const char* names[] = {"default framebuffer", "DEPTH_COMPONENT16", "DEPTH_COMPONENT24", "DEPTH_COMPONENT32F"};
  const GLuint targets[] = {0, framebuffers[0], framebuffers[1], framebuffers[2]};
  const GLint colour = glGetUniformLocation(program, "colour");
  glEnable(GL_DEPTH_TEST);
  for (int target = 0; target < 4; ++target) {
    const int size = target == 0 ? surface_size : large;
    glBindFramebuffer(GL_FRAMEBUFFER, targets[target]);
    glViewport(0, 0, size, size);
    for (const offset_depth_case& row : offset_depth_cases)
      for (const float units : {-1.0f, 0.0f, 1.0f}) {
        glUniform1f(glGetUniformLocation(program, "depth"), row.depth);
        glUniform1f(glGetUniformLocation(program, "tilt"), row.tilt);
        clear();
        glDepthFunc(GL_ALWAYS);
        glUniform4f(colour, 1, 0, 0, 1);
        cover();
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(0, units);
        glDepthFunc(GL_EQUAL);
        glUniform4f(colour, 0, 1, 0, 1);
        cover();
        glDisable(GL_POLYGON_OFFSET_FILL);
        std::vector<rgba8> pixels(size_t(size) * size);
        glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        const auto passed = std::ranges::count(pixels, green);
        EXPECT_EQ(passed, units == 0 ? long(pixels.size()) : 0)
            << names[target] << ", depth " << row.depth << ", tilt " << row.tilt << ", " << units << " units";
      }
  }
  glDepthFunc(GL_LESS);
  glDisable(GL_DEPTH_TEST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, surface_size, surface_size);
  glDeleteFramebuffers(3, framebuffers);
  glDeleteRenderbuffers(4, renderbuffers);
  glDeleteProgram(program);
}

TEST_P(rasterisation, clips_where_a_clip_distance_is_negative) {
  if (kind().is_es()) GTEST_SKIP() << "clip distances are an extension of OpenGL ES";
  const std::string vertex = shader_header() + R"(
void main() {
  vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  gl_Position = vec4(corner, 0.0, 1.0);
  gl_ClipDistance[0] = corner.x;
})";
  const std::string fragment = shader_header() + R"(
out vec4 result;
void main() { result = vec4(1.0, 0.0, 0.0, 1.0); })";
  const GLuint program = build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
  glUseProgram(program);
  clear();
  glEnable(GL_CLIP_DISTANCE0);
  cover();
  glDisable(GL_CLIP_DISTANCE0);
  EXPECT_EQ(read_pixel(4, 16), black);
  EXPECT_EQ(read_pixel(28, 16), red);
  glDeleteProgram(program);
}

// Each count of clip distances, written with constant indices into the built-in array or into a redeclared one, or
// with dynamic ones into a redeclared one, clips triangles and lines where a distance interpolated to the pixel is
// negative, and drops the points whose distance is; the clipped lines keep the fragments of the whole ones. The planes
// bound an octagon; a distance is that of the pixel's centre to a plane.
TEST_P(rasterisation, clips_each_primitive_by_each_count_of_clip_distances) {
  if (kind().is_es()) GTEST_SKIP() << "clip distances are an extension of OpenGL ES";
  GLint most = 0;
  glGetIntegerv(GL_MAX_CLIP_DISTANCES, &most);
  ASSERT_GE(most, 8);
  constexpr int planes = 8;
  constexpr float reach = 0.55f;
  std::array<float, 3 * planes> plane_values{};
  for (int i = 0; i < planes; ++i) {
    const double angle = 2 * M_PI * i / planes + 0.3;
    plane_values[3 * i] = float(std::cos(angle));
    plane_values[3 * i + 1] = float(std::sin(angle));
    plane_values[3 * i + 2] = reach;
  }
  // Triangles cover the surface, lines run along each row's centre or along the diagonals, from the top corners down,
  // and points lie on each pixel's centre.
  struct primitive_case {
    const char* what;
    GLenum mode;
    GLsizei vertices;
    const char* position;
    bool (*covers)(int x, int y);  // without clip distances
  };
  const auto everywhere = [](int, int) { return true; };
  const primitive_case primitives[] = {
      {"triangles", GL_TRIANGLES, 3, "vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0)", everywhere},
      {"rows", GL_LINES, 2 * surface_size,
       "vec2(gl_VertexID % 2 == 0 ? -1.1 : 1.1, (float(gl_VertexID / 2) + 0.5) / SIZE * 2.0 - 1.0)", everywhere},
      {"diagonals", GL_LINES, 4,
       "vec2(gl_VertexID == 0 || gl_VertexID == 3 ? 1.0 : -1.0, gl_VertexID == 0 || gl_VertexID == 2 ? 1.0 : -1.0)",
       [](int x, int y) { return x == y || x == surface_size - 1 - y; }},
      {"points", GL_POINTS, surface_size * surface_size,
       "(vec2(gl_VertexID % int(SIZE), gl_VertexID / int(SIZE)) + 0.5) / SIZE * 2.0 - 1.0", everywhere},
  };
  const std::string fragment = "#version 130\nout vec4 result;\nvoid main() { result = vec4(1.0); }\n";
  // Only a redeclared array, which has a size, may be indexed dynamically.
  struct array_case {
    bool redeclared, dynamic;
  };
  constexpr array_case arrays[] = {{false, false}, {true, false}, {true, true}};
  for (int count = 1; count <= planes; ++count)
    for (const auto [redeclared, dynamic] : arrays) {
      std::string writes;
      if (dynamic) {
        writes = "  for (int i = 0; i < count; ++i) gl_ClipDistance[i] = dot(planes[i], vec3(position, 1.0));\n";
      } else {
        for (int i = 0; i < count; ++i)
          writes += "  gl_ClipDistance[" + std::to_string(i) + "] = dot(planes[" + std::to_string(i) +
                    "], vec3(position, 1.0));\n";
      }
      for (const primitive_case& primitive : primitives) {
        const std::string vertex =
            "#version 130\n#define SIZE " + std::to_string(surface_size) +
            ".0\nuniform int count;\nuniform vec3 planes[" + std::to_string(planes) + "];\n" +
            (redeclared ? "out float gl_ClipDistance[" + std::to_string(count) + "];\n" : std::string()) +
            "void main() {\n  vec2 position = " + primitive.position +
            ";\n  gl_Position = vec4(position, 0.0, 1.0);\n" + writes + "}\n";
        const GLuint program = build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
        ASSERT_NE(program, 0u) << vertex;
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "count"), count);
        glUniform3fv(glGetUniformLocation(program, "planes"), planes, plane_values.data());
        for (int i = 0; i < count; ++i) glEnable(GL_CLIP_DISTANCE0 + i);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(primitive.mode, 0, primitive.vertices);
        for (int i = 0; i < count; ++i) glDisable(GL_CLIP_DISTANCE0 + i);
        std::vector<rgba8> pixels(surface_size * surface_size);
        glReadPixels(0, 0, surface_size, surface_size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
        glDeleteProgram(program);
        // Pixels within one of a plane may go either way.
        constexpr float margin = 2.0f / surface_size;
        int wrong = 0;
        for (int y = 0; y < surface_size; ++y)
          for (int x = 0; x < surface_size; ++x) {
            const float px = (x + 0.5f) / surface_size * 2 - 1, py = (y + 0.5f) / surface_size * 2 - 1;
            float nearest = INFINITY;
            for (int i = 0; i < count; ++i)
              nearest =
                  std::min(nearest, plane_values[3 * i] * px + plane_values[3 * i + 1] * py + plane_values[3 * i + 2]);
            if (std::abs(nearest) < margin) continue;
            const bool lit = pixels[size_t(y) * surface_size + size_t(x)].r != 0;
            if (lit != (nearest > 0 && primitive.covers(x, y))) ++wrong;
          }
        EXPECT_EQ(wrong, 0) << primitive.what << " with " << count << " distances" << (redeclared ? ", redeclared" : "")
                            << (dynamic ? ", dynamically indexed" : "");
      }
    }
}

TEST_P(rasterisation, draws_a_point_as_a_front_facing_square_of_its_size) {
  const std::string vertex = shader_header() + R"(
void main() {
  gl_Position = vec4(0.0, 0.0, 0.0, 1.0);  // the corner shared by four centre pixels
  gl_PointSize = 4.0;
})";
  const std::string fragment = shader_header() + R"(
out vec4 result;
void main() { result = gl_FrontFacing ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 1.0, 0.0, 1.0); })";
  const GLuint program = build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
  glUseProgram(program);
  if (!kind().is_es()) glEnable(GL_PROGRAM_POINT_SIZE);
  clear();
  glDrawArrays(GL_POINTS, 0, 1);
  for (int x = 12; x < 20; ++x) {
    const bool inside = x >= 14 && x < 18;
    EXPECT_EQ(read_pixel(x, 15), inside ? red : black) << "x " << x;
    EXPECT_EQ(read_pixel(15, x), inside ? red : black) << "y " << x;
  }
  glDeleteProgram(program);
}

// OpenGL ES clips a wide point or line as the square or rectangle that it covers: one whose centre lies just outside
// the viewport still draws the part inside it, and nothing beyond it. The viewport covers the surface's middle half.
struct edge_case {
  const char* what;
  GLenum mode;
  float ends[4];                         // normalised device coordinates of the point, or of the line's two ends
  int inside[2], outside[2], beyond[2];  // a pixel drawn, one past the viewport's edge, one well past the primitive
};

const edge_case edge_cases[] = {
    {"point right of the viewport", GL_POINTS, {1.01f, 0, 0, 0}, {23, 16}, {24, 16}, {20, 16}},
    {"point above the viewport", GL_POINTS, {0, 1.01f, 0, 0}, {16, 23}, {16, 24}, {16, 20}},
    {"point left of the viewport", GL_POINTS, {-1.01f, 0, 0, 0}, {8, 16}, {7, 16}, {11, 16}},
    {"point below the viewport", GL_POINTS, {0, -1.01f, 0, 0}, {16, 8}, {16, 7}, {16, 11}},
    {"line above the viewport", GL_LINES, {-0.5f, 1.01f, 0.5f, 1.01f}, {16, 23}, {16, 24}, {16, 20}},
    {"line right of the viewport", GL_LINES, {1.01f, -0.5f, 1.01f, 0.5f}, {23, 16}, {24, 16}, {20, 16}},
    {"line below the viewport", GL_LINES, {-0.5f, -1.01f, 0.5f, -1.01f}, {16, 8}, {16, 7}, {16, 11}},
};

TEST_P(rasterisation, draws_the_part_inside_the_viewport_of_a_wide_primitive_centred_outside_it) {
  if (!kind().is_es()) GTEST_SKIP() << "OpenGL clips points and lines by their vertices";
  const std::string vertex = shader_header() + R"(
uniform vec4 ends;
void main() {
  gl_Position = vec4(gl_VertexID == 0 ? ends.xy : ends.zw, 0.0, 1.0);
  gl_PointSize = 5.0;
})";
  const std::string fragment =
      shader_header() + "out vec4 result;\nvoid main() { result = vec4(1.0, 0.0, 0.0, 1.0); }\n";
  const GLuint program = build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  GLfloat points[2] = {}, lines[2] = {};
  glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, points);
  glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, lines);
  glLineWidth(5);
  for (const edge_case& row : edge_cases) {
    if ((row.mode == GL_POINTS ? points : lines)[1] < 5) continue;
    glViewport(0, 0, surface_size, surface_size);
    clear();
    glViewport(surface_size / 4, surface_size / 4, surface_size / 2, surface_size / 2);
    glUniform4fv(glGetUniformLocation(program, "ends"), 1, row.ends);
    glDrawArrays(row.mode, 0, row.mode == GL_POINTS ? 1 : 2);
    EXPECT_EQ(read_pixel(row.inside[0], row.inside[1]), red) << row.what;
    EXPECT_EQ(read_pixel(row.outside[0], row.outside[1]), black) << row.what;
    EXPECT_EQ(read_pixel(row.beyond[0], row.beyond[1]), black) << row.what;
  }
  glViewport(0, 0, surface_size, surface_size);
  glLineWidth(1);
  glDeleteProgram(program);
}

// A point of size 1 covers the pixel whose centre its square holds, however near the square's edge that centre lies:
// four points near the corners of a 2x2 target cover its four pixels, with and without sprite coordinates.
TEST_P(rasterisation, covers_each_pixel_of_a_small_target_with_one_point_near_its_corner) {
  const std::string vertex = shader_header() + R"(
void main() {
  gl_Position = vec4(gl_VertexID % 2 == 0 ? -0.9375 : 0.9375, gl_VertexID < 2 ? -0.9375 : 0.9375, 0.0, 1.0);
  gl_PointSize = 1.0;
})";
  const char* fragments[] = {"out vec4 result;\nvoid main() { result = vec4(1.0, 0.0, 0.0, 1.0); }\n",
                             "out vec4 result;\nvoid main() { result = vec4(1.0, gl_PointCoord * 0.0, 1.0); }\n"};
  GLuint renderbuffer = 0, framebuffer = 0;
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 2, 2);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  glViewport(0, 0, 2, 2);
  if (!kind().is_es()) glEnable(GL_PROGRAM_POINT_SIZE);
  for (const char* fragment : fragments) {
    const GLuint program =
        build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, shader_header() + fragment}});
    ASSERT_NE(program, 0u);
    glUseProgram(program);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_POINTS, 0, 4);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) EXPECT_EQ(read_pixel(x, y), red) << x << ", " << y << "\n" << fragment;
    glDeleteProgram(program);
  }
  if (!kind().is_es()) glDisable(GL_PROGRAM_POINT_SIZE);
  glViewport(0, 0, surface_size, surface_size);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteRenderbuffers(1, &renderbuffer);
}

TEST_P(rasterisation, draws_the_primitives_that_a_geometry_shader_emits) {
  if (kind().is_es() && kind().version < 32) GTEST_SKIP() << "geometry shaders came with OpenGL ES 3.2";
  if (!kind().is_es() && kind().version < 40) GTEST_SKIP() << "geometry shader invocations came with OpenGL 4.0";
  const std::string head = header(400, 320);
  const std::string vertex = head + "void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }";
  // Each point becomes the right half of the surface, in the colour of its invocation.
  const std::string geometry = head + R"(
layout(points, invocations = 2) in;
layout(triangle_strip, max_vertices = 4) out;
out vec4 colour;
void main() {
  colour = gl_InvocationID == 0 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 1.0, 0.0, 1.0);
  float top = gl_InvocationID == 0 ? 0.0 : 1.0;
  gl_Position = vec4(0.0, top - 1.0, 0.0, 1.0); EmitVertex();
  gl_Position = vec4(1.0, top - 1.0, 0.0, 1.0); EmitVertex();
  gl_Position = vec4(0.0, top, 0.0, 1.0); EmitVertex();
  gl_Position = vec4(1.0, top, 0.0, 1.0); EmitVertex();
  EndPrimitive();
})";
  const std::string fragment = head + R"(
in vec4 colour;
out vec4 result;
void main() { result = colour; })";
  const GLuint program =
      build_program({{GL_VERTEX_SHADER, vertex}, {GL_GEOMETRY_SHADER, geometry}, {GL_FRAGMENT_SHADER, fragment}});
  glUseProgram(program);
  clear();
  glDrawArrays(GL_POINTS, 0, 1);
  EXPECT_EQ(read_pixel(24, 8), red);
  EXPECT_EQ(read_pixel(24, 24), green);
  EXPECT_EQ(read_pixel(8, 8), black);
  glDeleteProgram(program);
}

// Fragments of lines are front-facing whatever the direction and width of the line, which drawing a wide line as two
// triangles must not change.
TEST_P(rasterisation, draws_wide_lines_front_facing_and_interpolated) {
  const std::string head = header(150, 300);
  const std::string vertex = head + R"(
uniform vec4 ends;
out vec4 colour;
void main() {
  gl_Position = vec4(gl_VertexID == 0 ? ends.xy : ends.zw, 0.0, 1.0);
  colour = gl_VertexID == 0 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(0.0, 1.0, 0.0, 1.0);
})";
  const std::string fragment = head + R"(
in vec4 colour;
out vec4 result;
void main() { result = vec4(colour.rg, gl_FrontFacing ? 0.0 : 1.0, 1.0); })";
  const GLuint program = build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
  glUseProgram(program);
  GLfloat range[2] = {};
  glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, range);
  if (range[1] < 5) GTEST_SKIP() << "lines are at most " << range[1] << " wide";
  glLineWidth(5);
  struct line_case {
    float x0, y0, x1, y1;
    int first_x, first_y, last_x, last_y;  // Pixels near each end, and a step between them.
  };
  constexpr int last = surface_size - 2;
  const line_case cases[] = {
      {-1, 0, 1, 0, 1, 16, last, 16},
      {1, 0, -1, 0, last, 16, 1, 16},
      {0, -1, 0, 1, 16, 1, 16, last},
      {0, 1, 0, -1, 16, last, 16, 1},
  };
  for (const line_case& row : cases) {
    clear();
    glUniform4f(glGetUniformLocation(program, "ends"), row.x0, row.y0, row.x1, row.y1);
    glDrawArrays(GL_LINES, 0, 2);
    const int steps = std::max(std::abs(row.last_x - row.first_x), std::abs(row.last_y - row.first_y));
    const int dx = (row.last_x - row.first_x) / steps, dy = (row.last_y - row.first_y) / steps;
    const int across_x = dy ? 1 : 0, across_y = dx ? 1 : 0;
    for (int step = 0; step <= steps; ++step)
      for (int offset = -2; offset <= 1; ++offset) {
        const int x = row.first_x + step * dx + offset * across_x, y = row.first_y + step * dy + offset * across_y;
        const rgba8 pixel = read_pixel(x, y);
        EXPECT_TRUE(std::abs(pixel.r + pixel.g - 255) <= 2 && pixel.b == 0)
            << pixel << " at " << x << ", " << y << " of the line from " << row.x0 << ", " << row.y0;
      }
    EXPECT_GT(read_pixel(row.first_x, row.first_y).r, 224);
    EXPECT_GT(read_pixel(row.last_x, row.last_y).g, 224);
  }
  glDeleteProgram(program);
}

// A wide line without antialiasing is the one-pixel line with each fragment repeated across the minor axis: every
// column of an x-major line (every row of a y-major one) away from the ends holds exactly the rounded width of
// fragments, one run, and the run holds the one-pixel line's fragment.
TEST_P(rasterisation, widens_sloped_lines_by_whole_columns_of_fragments) {
  const GLuint program = covering_program("out vec4 result;\nvoid main() { result = vec4(1.0); }\n");
  ASSERT_NE(program, 0u);
  GLfloat range[2] = {};
  glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, range);
  const GLuint line_program = white_line_program();
  ASSERT_NE(line_program, 0u);
  glUseProgram(line_program);
  struct sloped_case {
    const char* what;
    std::array<float, 4> ends;  // in normalised device coordinates
  };
  const sloped_case lines[] = {{"x major, rising", {-0.83f, -0.31f, 0.87f, 0.22f}},
                               {"x major, falling", {0.91f, 0.43f, -0.77f, -0.12f}},
                               {"y major", {-0.21f, -0.88f, 0.27f, 0.85f}},
                               {"y major, leftward", {0.35f, 0.92f, -0.18f, -0.81f}}};
  const auto lit = [](const std::vector<rgba8>& pixels, int x, int y) {
    return pixels[size_t(y) * surface_size + size_t(x)].r != 0;
  };
  for (const float width : {2.0f, 3.0f, 4.0f, 4.6f}) {
    if (width > range[1]) continue;
    for (const sloped_case& line : lines) {
      glUniform4f(glGetUniformLocation(line_program, "ends"), line.ends[0], line.ends[1], line.ends[2], line.ends[3]);
      std::vector<rgba8> thin(surface_size * surface_size), wide(thin.size());
      for (std::vector<rgba8>* pixels : {&thin, &wide}) {
        glLineWidth(pixels == &thin ? 1 : width);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_LINES, 0, 2);
        glReadPixels(0, 0, surface_size, surface_size, GL_RGBA, GL_UNSIGNED_BYTE, pixels->data());
      }
      const bool x_major = std::abs(line.ends[2] - line.ends[0]) > std::abs(line.ends[3] - line.ends[1]);
      const float from = (x_major ? std::min(line.ends[0], line.ends[2]) : std::min(line.ends[1], line.ends[3])),
                  to = (x_major ? std::max(line.ends[0], line.ends[2]) : std::max(line.ends[1], line.ends[3]));
      // Columns (or rows) two pixels inside the ends.
      const int first = int((from * 0.5f + 0.5f) * surface_size) + 2, last = int((to * 0.5f + 0.5f) * surface_size) - 2;
      const auto at = [&](const std::vector<rgba8>& pixels, int along, int across) {
        return x_major ? lit(pixels, along, across) : lit(pixels, across, along);
      };
      for (int along = first; along <= last; ++along) {
        int count = 0, runs = 0, thin_at = -1;
        for (int across = 0; across < surface_size; ++across) {
          if (at(thin, along, across)) thin_at = across;
          if (!at(wide, along, across)) continue;
          ++count;
          if (across == 0 || !at(wide, along, across - 1)) ++runs;
        }
        const int expected = int(std::lround(width));
        EXPECT_EQ(count, expected) << line.what << ", width " << width << ", at " << along;
        EXPECT_EQ(runs, 1) << line.what << ", width " << width << ", at " << along;
        ASSERT_GE(thin_at, 0) << line.what << " at " << along;
        EXPECT_TRUE(at(wide, along, thin_at)) << line.what << ", width " << width << ", at " << along;
      }
    }
  }
  glLineWidth(1);
  glDeleteProgram(line_program);
  glDeleteProgram(program);
}

// An antialiased line covers a rectangle of its width about the segment, each fragment's alpha scaled by the share of
// the pixel inside: across a column of an x-major line the shares add up to the rectangle's height there, the width
// over the cosine of the line's angle.
TEST_P(rasterisation, covers_the_rectangle_of_a_smooth_line) {
  if (kind().is_es()) GTEST_SKIP() << "no antialiased lines in OpenGL ES";
  GLfloat range[2] = {};
  glGetFloatv(GL_SMOOTH_LINE_WIDTH_RANGE, range);
  const GLuint program = white_line_program();
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  glEnable(GL_LINE_SMOOTH);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const std::array<float, 4> lines[] = {{-0.9f, -0.2f, 0.9f, 0.1f}, {-0.85f, 0.3f, 0.8f, -0.45f}};
  for (const float width : {1.0f, 2.5f, 4.0f}) {
    if (width > range[1]) continue;
    glLineWidth(width);
    for (const std::array<float, 4>& ends : lines) {
      glUniform4f(glGetUniformLocation(program, "ends"), ends[0], ends[1], ends[2], ends[3]);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      glDrawArrays(GL_LINES, 0, 2);
      std::vector<rgba8> pixels(surface_size * surface_size);
      glReadPixels(0, 0, surface_size, surface_size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
      const double dx = (ends[2] - ends[0]) * surface_size / 2, dy = (ends[3] - ends[1]) * surface_size / 2;
      const double height = width * std::hypot(dx, dy) / std::abs(dx);
      const int first = int((ends[0] * 0.5f + 0.5f) * surface_size) + 3,
                last = int((ends[2] * 0.5f + 0.5f) * surface_size) - 3;
      for (int x = first; x <= last; ++x) {
        double covered = 0;
        int partly = 0;
        for (int y = 0; y < surface_size; ++y) {
          const int share = pixels[size_t(y) * surface_size + size_t(x)].r;
          covered += share / 255.0;
          partly += share > 8 && share < 247;
        }
        EXPECT_NEAR(covered, height, 0.06 * height + 0.05) << "width " << width << ", column " << x;
        EXPECT_GT(partly, 0) << "width " << width << ", column " << x << ": no pixel partly covered";
      }
    }
  }
  glLineWidth(1);
  glDisable(GL_BLEND);
  glDisable(GL_LINE_SMOOTH);
  glDeleteProgram(program);
}

// A multisampled line, antialiased or not, covers the samples inside the rectangle of its width centred on the
// segment, with its short sides through the ends: each resolved pixel holds the share of its samples inside.
TEST_P(rasterisation, covers_the_samples_inside_the_rectangle_of_a_multisampled_line) {
  GLint max_samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  GLuint renderbuffers[2] = {}, framebuffers[2] = {};
  glGenRenderbuffers(2, renderbuffers);
  glGenFramebuffers(2, framebuffers);
  for (int i = 0; i < 2; ++i) {
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[i]);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, i == 0 ? std::min(max_samples, 4) : 0, GL_RGBA8, surface_size,
                                     surface_size);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[i]);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
  GLint samples = 0, sample_buffers = 0;
  glGetIntegerv(GL_SAMPLES, &samples);
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sample_buffers);
  if (!sample_buffers) GTEST_SKIP() << "no multisampling";
  std::vector<std::array<float, 2>> positions(size_t(std::max(samples, 1)), {0.5f, 0.5f});
  for (GLint i = 0; i < samples; ++i) glGetMultisamplefv(GL_SAMPLE_POSITION, GLuint(i), positions[size_t(i)].data());

  const GLuint program = white_line_program();
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  GLfloat range[2] = {};
  glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, range);
  struct line_case {
    const char* what;
    std::array<float, 4> ends;  // in window coordinates
  };
  const line_case lines[] = {{"x major", {3.3f, 5.6f, 28.7f, 19.2f}},
                             {"y major, leftward", {24.6f, 29.1f, 9.2f, 2.7f}},
                             {"diagonal", {4.2f, 4.7f, 27.2f, 27.7f}},
                             {"horizontal", {5.1f, 15.3f, 26.6f, 15.3f}}};
  for (const bool smooth : {false, true}) {
    if (smooth && kind().is_es()) continue;
    if (smooth) glEnable(GL_LINE_SMOOTH);
    for (const float width : {1.5f, 3.0f, 4.4f, 7.0f}) {
      if (width > range[1]) continue;
      glLineWidth(width);
      for (const line_case& line : lines) {
        const float x0 = line.ends[0], y0 = line.ends[1], dx = line.ends[2] - x0, dy = line.ends[3] - y0;
        const float ndc = 2.0f / surface_size;
        glUniform4f(glGetUniformLocation(program, "ends"), x0 * ndc - 1, y0 * ndc - 1, line.ends[2] * ndc - 1,
                    line.ends[3] * ndc - 1);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_LINES, 0, 2);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
        glBlitFramebuffer(0, 0, surface_size, surface_size, 0, 0, surface_size, surface_size, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
        std::vector<rgba8> pixels(surface_size * surface_size);
        glReadPixels(0, 0, surface_size, surface_size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        const float length = std::hypot(dx, dy);
        int wrong = 0;
        for (int y = 0; y < surface_size; ++y)
          for (int x = 0; x < surface_size; ++x) {
            // The samples inside, leaving out a pixel with a sample on an edge, where the fill rule decides.
            int inside = 0;
            bool on_edge = false;
            for (const std::array<float, 2>& at : positions) {
              const float px = float(x) + at[0] - x0, py = float(y) + at[1] - y0;
              const float along = (px * dx + py * dy) / length, across = std::abs(px * dy - py * dx) / length;
              constexpr float margin = 0.01f;
              on_edge |= std::abs(along) < margin || std::abs(along - length) < margin ||
                         std::abs(across - width / 2) < margin;
              inside += along > 0 && along < length && across < width / 2;
            }
            if (on_edge) continue;
            const int expected = inside * 255 / int(positions.size());
            const int got = pixels[size_t(y) * surface_size + size_t(x)].r;
            if (std::abs(got - expected) > 2 && ++wrong <= 5)
              ADD_FAILURE() << line.what << (smooth ? ", smooth" : "") << ", width " << width << ", pixel " << x << ", "
                            << y << ": " << got << " where " << inside << " of " << positions.size()
                            << " samples are inside";
          }
        EXPECT_EQ(wrong, 0) << line.what << (smooth ? ", smooth" : "") << ", width " << width;
      }
    }
    if (smooth) glDisable(GL_LINE_SMOOTH);
  }
  glLineWidth(1);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(2, framebuffers);
  glDeleteRenderbuffers(2, renderbuffers);
  glDeleteProgram(program);
}

TEST_P(rasterisation, tessellates_a_patch_into_the_triangles_that_cover_it) {
  if (kind().is_es() ? kind().version < 32 : kind().version < 40)
    GTEST_SKIP() << "tessellation came with OpenGL 4.0 and OpenGL ES 3.2";
  const std::string head = header(400, 320);
  const std::string vertex = head + R"(
void main() {
  vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  gl_Position = vec4(corner, 0.0, 1.0);
})";
  const std::string control = head + R"(
layout(vertices = 3) out;
void main() {
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = gl_TessLevelOuter[2] = 4.0;
  gl_TessLevelInner[0] = 4.0;
})";
  // Red marks the vertices inside the patch, and green the sum of the barycentric coordinates, which is one.
  const std::string evaluation = head + R"(
layout(triangles, equal_spacing, ccw) in;
out vec4 colour;
void main() {
  vec3 b = gl_TessCoord;
  gl_Position = b.x * gl_in[0].gl_Position + b.y * gl_in[1].gl_Position + b.z * gl_in[2].gl_Position;
  colour = vec4(min(b.x, min(b.y, b.z)) > 0.0 ? 1.0 : 0.0, b.x + b.y + b.z, 0.0, 1.0);
})";
  const std::string fragment = head + R"(
in vec4 colour;
out vec4 result;
void main() { result = colour; })";
  const GLuint program = build_program({{GL_VERTEX_SHADER, vertex},
                                        {GL_TESS_CONTROL_SHADER, control},
                                        {GL_TESS_EVALUATION_SHADER, evaluation},
                                        {GL_FRAGMENT_SHADER, fragment}});
  glUseProgram(program);
  glPatchParameteri(GL_PATCH_VERTICES, 3);
  clear();
  glDrawArrays(GL_PATCHES, 0, 3);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  // The patch covers the surface, and vertices of its interior light the centre.
  EXPECT_GT(centre().r, 0);
  EXPECT_EQ(centre().g, 255);
  EXPECT_EQ(read_pixel(0, 0).g, 255);
  EXPECT_EQ(read_pixel(31, 31).g, 255);
  glDeleteProgram(program);
}

// With the upper-left origin a triangle in the lower half of clip space lands in the upper half of the window, and
// with depth from zero to one a depth of -0.5 is clipped away; OpenGL ES has the same through EXT_clip_control.
TEST_P(rasterisation, turns_and_clips_as_clip_control_says) {
  if (kind().is_es() && !has_extension("GL_EXT_clip_control")) GTEST_SKIP() << "no clip control";
  if (!kind().is_es() && kind().version < 45 && !has_extension("GL_ARB_clip_control"))
    GTEST_SKIP() << "no clip control";
  const std::string vertex = shader_header() + R"(
uniform float depth;
void main() { gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 0.0 : -1.0, depth, 1.0); })";
  const std::string fragment = shader_header() + R"(
out vec4 result;
void main() { result = vec4(1.0, 0.0, 0.0, 1.0); })";
  const GLuint program = build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
  glUseProgram(program);
  const GLint depth = glGetUniformLocation(program, "depth");
  clear();
  cover();
  EXPECT_EQ(read_pixel(4, 4), red) << "the lower left origin";
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  GLint origin = 0, depth_mode = 0;
  glGetIntegerv(GL_CLIP_ORIGIN, &origin);
  glGetIntegerv(GL_CLIP_DEPTH_MODE, &depth_mode);
  EXPECT_EQ(GLenum(origin), GLenum(GL_UPPER_LEFT));
  EXPECT_EQ(GLenum(depth_mode), GLenum(GL_ZERO_TO_ONE));
  clear();
  glUniform1f(depth, -0.5f);
  cover();
  EXPECT_EQ(read_pixel(4, 28), black) << "drawn in front of the near plane";
  glUniform1f(depth, 0.5f);
  cover();
  EXPECT_EQ(read_pixel(4, 4), black);
  EXPECT_EQ(read_pixel(4, 28), red);
  glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  glDeleteProgram(program);
}

// When every sample is shaded, each invocation evaluates its inputs at its own sample's location, centroid ones too:
// their value there is the one that interpolateAtSample gives for the invocation's sample.
TEST_P(rasterisation, evaluates_centroid_inputs_at_the_shaded_sample_when_every_sample_is_shaded) {
  if (kind().is_es() ? kind().version < 32 : kind().version < 40) GTEST_SKIP() << "no interpolateAtSample";
  const std::string vertex = header(400, 320) + R"(
out float along;
centroid out float along_centroid;
void main() {
  gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
  along = gl_Position.x * 16.0;  // one a pixel
  along_centroid = along;
})";
  const std::string fragment = header(400, 320) + R"(
in float along;
centroid in float along_centroid;
out vec4 result;
void main() { result = vec4(abs(along_centroid - interpolateAtSample(along, gl_SampleID)) * 4.0, 0.0, 0.0, 1.0); })";
  const GLuint program = build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  GLuint renderbuffers[2] = {}, framebuffers[2] = {};
  glGenRenderbuffers(2, renderbuffers);
  glGenFramebuffers(2, framebuffers);
  for (int i = 0; i < 2; ++i) {
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[i]);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, i == 0 ? 4 : 0, GL_RGBA8, surface_size, surface_size);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[i]);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
  glEnable(GL_SAMPLE_SHADING);
  glMinSampleShading(1);
  clear();
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glDisable(GL_SAMPLE_SHADING);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
  glBlitFramebuffer(0, 0, surface_size, surface_size, 0, 0, surface_size, surface_size, GL_COLOR_BUFFER_BIT,
                    GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[1]);
  for (const int x : {0, 5, 16, 31})
    for (const int y : {0, 9, 31})
      EXPECT_TRUE(near(read_pixel(x, y), black)) << x << ", " << y << ": " << read_pixel(x, y);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(2, framebuffers);
  glDeleteRenderbuffers(2, renderbuffers);
  glDeleteProgram(program);
}

// The ways a shader can make gl_SampleMask: from gl_SampleMaskIn, from uniforms, from the window position, from the
// sample's number. The mask is one of the multisample fragment operations, which a target without multisample buffers
// and a draw with GL_MULTISAMPLE off skip: there it has no effect and the fragment is kept whatever its bits. On a
// multisampled target it keeps the samples of its bits, and GL_SAMPLE_MASK's bits as well.
struct sample_mask_case {
  const char* what;
  const char* mask;  // of `column`, 0 for an even column and 1 for an odd one
  // The same mask, of the invocation's gl_SampleMaskIn and gl_SampleID.
  unsigned (*bits)(unsigned mask_in, unsigned sample_id, unsigned column);
  bool reads_mask_in = false;
  bool reads_sample_id = false;  // which shades each sample alone
};

const sample_mask_case sample_mask_cases[] = {
    {"half the samples of the input", "gl_SampleMaskIn[0] & 0x55555555",
     [](unsigned in, unsigned, unsigned) { return in & 0x55555555u; }, true},
    {"the other half of the input", "gl_SampleMaskIn[0] & int(0xaaaaaaaau)",
     [](unsigned in, unsigned, unsigned) { return in & 0xaaaaaaaau; }, true},
    {"the inverse of the input", "~gl_SampleMaskIn[0]", [](unsigned in, unsigned, unsigned) { return ~in; }, true},
    {"the input moved by the column", "gl_SampleMaskIn[0] << column",
     [](unsigned in, unsigned, unsigned column) { return in << column; }, true},
    {"uniforms by column", "column == 0 ? even_mask : odd_mask",
     [](unsigned, unsigned, unsigned column) { return column == 0 ? 0x55555555u : 0xaaaaaaaau; }},
    {"by the number of the sample", "(gl_SampleID + column) % 2 == 0 ? 0x55555555 : int(0xaaaaaaaau)",
     [](unsigned, unsigned id, unsigned column) { return (id + column) % 2 == 0 ? 0x55555555u : 0xaaaaaaaau; }, false,
     true},
    {"every bit", "-1", [](unsigned, unsigned, unsigned) { return ~0u; }},
    {"no bit", "0", [](unsigned, unsigned, unsigned) { return 0u; }},
    {"bit 0 clear, constant", "-2", [](unsigned, unsigned, unsigned) { return ~1u; }},
};

// Multisample state of the context, which a target without multisample buffers ignores.
struct sample_mask_setting {
  const char* what;
  bool by_sample, sample_mask, multisample_off;
};

const sample_mask_setting sample_mask_settings[] = {{"", false, false, false},
                                                    {", by sample", true, false, false},
                                                    {", GL_SAMPLE_MASK keeping sample 1", false, true, false},
                                                    {", without GL_MULTISAMPLE", false, false, true}};

constexpr unsigned sample_mask_state = 2;  // GL_SAMPLE_MASK_VALUE of the setting that enables it

// The share of a fully covered pixel's `samples` that the mask keeps, or 1 where multisample operations are skipped.
float kept_share(const sample_mask_case& row, const sample_mask_setting& setting, int sample_buffers, int samples,
                 unsigned column) {
  if (sample_buffers == 0 || setting.multisample_off) return 1;
  const unsigned covered = (1u << samples) - 1;
  const bool one_by_one = row.reads_sample_id || setting.by_sample;
  int kept = 0;
  for (int sample = 0; sample < samples; ++sample) {
    const unsigned bit = 1u << sample;
    // An invocation for one sample sees only that sample in its input, and its mask can keep no other.
    const unsigned mask_in = one_by_one ? bit : covered;
    unsigned mask = row.bits(mask_in, one_by_one ? unsigned(sample) : 0, column) & mask_in;
    if (setting.sample_mask) mask &= sample_mask_state;
    kept += (mask & bit) != 0;
  }
  return float(kept) / float(samples);
}

TEST_P(rasterisation, keeps_the_samples_that_each_kind_of_sample_mask_keeps_on_each_kind_of_target) {
  // Each language that offers the variables; in ES also through the extension, with integers at their default
  // medium precision.
  std::vector<std::string> headers;
  if (kind().is_es() ? kind().version >= 32 : kind().version >= 40) headers.push_back(header(400, 320));
  if (kind().is_es() && has_extension("GL_OES_sample_variables"))
    headers.push_back("#version 310 es\n#extension GL_OES_sample_variables : require\nprecision mediump float;\n");
  else if (!kind().is_es() && kind().version < 40 && has_extension("GL_ARB_sample_shading"))
    headers.push_back(header(330, 0) + "#extension GL_ARB_sample_shading : require\n");
  if (headers.empty()) GTEST_SKIP() << "no gl_SampleMask";
  const bool has_sample_mask_state = kind().is_es() ? kind().version >= 31 : kind().version >= 32;
  GLint max_samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);

  // The default framebuffer; a texture and a renderbuffer of one sample; renderbuffers that ask for multisampling
  // with one sample and with four. Each multisampled one is resolved into the last framebuffer to be read.
  struct target {
    const char* name;
    GLuint framebuffer;
    int sample_buffers = 0, samples = 0;
  };
  GLuint texture = 0, renderbuffers[4] = {}, framebuffers[5] = {};
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, surface_size, surface_size);
  glGenRenderbuffers(4, renderbuffers);
  glGenFramebuffers(5, framebuffers);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[0]);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const int requested_samples[] = {0, 1, 4, 0};
  for (int i = 0; i < 4; ++i) {
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[i]);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, std::min(requested_samples[i], max_samples), GL_RGBA8,
                                     surface_size, surface_size);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i + 1]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[i]);
  }
  const GLuint resolved = framebuffers[4];
  std::vector<target> targets = {{"default framebuffer", 0},
                                 {"texture", framebuffers[0]},
                                 {"renderbuffer", framebuffers[1]},
                                 {"renderbuffer asking for one sample", framebuffers[2]},
                                 {"renderbuffer of four samples", framebuffers[3]}};
  for (target& each : targets) {
    glBindFramebuffer(GL_FRAMEBUFFER, each.framebuffer);
    glGetIntegerv(GL_SAMPLE_BUFFERS, &each.sample_buffers);
    glGetIntegerv(GL_SAMPLES, &each.samples);
  }
  ASSERT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));

  for (const std::string& header : headers)
    for (const sample_mask_case& row : sample_mask_cases) {
      const std::string vertex = header + R"(
void main() { gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0); })";
      const std::string fragment = header + R"(
uniform int even_mask, odd_mask;
out mediump vec4 result;
void main() {
  int column = int(gl_FragCoord.x) % 2;
  result = vec4(0.0, 1.0, 0.0, 1.0);
  gl_SampleMask[0] = )" + std::string(row.mask) +
                                   ";\n}\n";
      const GLuint program = build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
      ASSERT_NE(program, 0u) << row.what << "\n" << fragment;
      glUseProgram(program);
      glUniform1i(glGetUniformLocation(program, "even_mask"), 0x55555555);
      glUniform1i(glGetUniformLocation(program, "odd_mask"), int(0xaaaaaaaau));
      for (const sample_mask_setting& setting : sample_mask_settings) {
        if (setting.sample_mask && !has_sample_mask_state) continue;
        if (setting.multisample_off && kind().is_es()) continue;
        (setting.by_sample ? glEnable : glDisable)(GL_SAMPLE_SHADING);
        glMinSampleShading(1);
        if (has_sample_mask_state) {
          (setting.sample_mask ? glEnable : glDisable)(GL_SAMPLE_MASK);
          glSampleMaski(0, sample_mask_state);
        }
        if (!kind().is_es()) (setting.multisample_off ? glDisable : glEnable)(GL_MULTISAMPLE);
        for (const target& each : targets) {
          // Whether gl_SampleMaskIn holds the samples that GL_SAMPLE_MASK leaves out is not tested.
          if (row.reads_mask_in && setting.sample_mask && each.sample_buffers) continue;
          glBindFramebuffer(GL_FRAMEBUFFER, each.framebuffer);
          clear();
          glDrawArrays(GL_TRIANGLES, 0, 3);
          if (each.sample_buffers) {
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved);
            glBlitFramebuffer(0, 0, surface_size, surface_size, 0, 0, surface_size, surface_size, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
            glBindFramebuffer(GL_FRAMEBUFFER, resolved);
          }
          for (const int x : {4, 5, 30, 31}) {
            const float share = kept_share(row, setting, each.sample_buffers, each.samples, unsigned(x % 2));
            const rgba8 expected = {0, std::uint8_t(std::lround(255 * share)), 0, 255};
            EXPECT_TRUE(near(read_pixel(x, 7), expected))
                << row.what << ", " << each.name << " of " << each.samples << " samples" << setting.what << ", column "
                << x << ": " << read_pixel(x, 7) << " for " << expected << "\n"
                << header;
          }
        }
      }
      glDeleteProgram(program);
    }
  glDisable(GL_SAMPLE_SHADING);
  if (has_sample_mask_state) glDisable(GL_SAMPLE_MASK);
  if (!kind().is_es()) glEnable(GL_MULTISAMPLE);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(5, framebuffers);
  glDeleteRenderbuffers(4, renderbuffers);
  glDeleteTextures(1, &texture);
}

INSTANTIATE_ON_EACH_CONTEXT(rasterisation);

}  // namespace
}  // namespace brelind
