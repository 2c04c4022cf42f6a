// Perspective-correct interpolation of varyings over triangles whose corners have different w, compared at each pixel
// centre with the standard's formula computed in doubles, into a floating-point colour buffer where one is offered.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "examples/common/program.h"

#include "conformance_context.h"

namespace brelind {
namespace {

struct corner {
  double x, y, w;                 // normalised device x and y, and the clip w that scales them
  std::array<double, 4> varying;  // in [0, 1]
};

// A program that passes a varying on unchanged, drawn into a float colour buffer of `size_` square where the context
// offers one, and into the 8-bit surface otherwise.
class projected_interpolation : public on_each_context {
 protected:
  void SetUp() override {
    on_each_context::SetUp();
    if (HasFatalFailure()) return;
    const std::string vertex = shader_header() + R"(
in vec4 position;
in vec4 value;
out vec4 interpolated;
void main() {
  interpolated = value;
  gl_Position = position;
})";
    const std::string fragment =
        shader_header() + "in vec4 interpolated;\nout vec4 result;\nvoid main() { result = interpolated; }\n";
    program_ = build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
    ASSERT_NE(program_, 0u);
    glUseProgram(program_);
    glGenBuffers(1, &buffer_);
    glBindBuffer(GL_ARRAY_BUFFER, buffer_);
    const GLint position = glGetAttribLocation(program_, "position"), value = glGetAttribLocation(program_, "value");
    glVertexAttribPointer(GLuint(position), 4, GL_FLOAT, GL_FALSE, 8 * sizeof(float), nullptr);
    glVertexAttribPointer(GLuint(value), 4, GL_FLOAT, GL_FALSE, 8 * sizeof(float),
                          reinterpret_cast<const void*>(4 * sizeof(float)));
    glEnableVertexAttribArray(GLuint(position));
    glEnableVertexAttribArray(GLuint(value));
  }
  void TearDown() override {
    colour_buffer_.reset();
    glDeleteBuffers(1, &buffer_);
    glDeleteProgram(program_);
    on_each_context::TearDown();
  }

  // Draws into a float buffer of `size` square if there can be one, and returns whether there is.
  bool use_float_buffer(int size) {
    if (kind().is_es() && !has_extension("GL_EXT_color_buffer_float")) return false;
    colour_buffer_.emplace(size);
    size_ = size;
    return true;
  }

  // Draws the corners as `mode` and reads back the colour buffer, as floats in [0, 1]. `vertices` receives the
  // attributes as the vertex shader has them, eight floats a vertex.
  std::vector<float> draw(GLenum mode, std::span<const corner> corners, std::vector<float>& vertices) const {
    vertices.clear();
    for (const corner& c : corners) {
      for (const double v : {c.x * c.w, c.y * c.w, 0.0, c.w}) vertices.push_back(float(v));
      for (const double v : c.varying) vertices.push_back(float(v));
    }
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(mode, 0, GLsizei(corners.size()));
    std::vector<float> pixels(size_t(size_) * size_ * 4);
    if (colour_buffer_) {
      glReadPixels(0, 0, size_, size_, GL_RGBA, GL_FLOAT, pixels.data());
    } else {
      std::vector<std::uint8_t> bytes(pixels.size());
      glReadPixels(0, 0, size_, size_, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
      for (size_t i = 0; i < bytes.size(); ++i) pixels[i] = float(bytes[i]) / 255;
    }
    return pixels;
  }

  // A vertex's position in window coordinates, from the floats that the vertex shader received.
  std::array<double, 2> window_position(const std::vector<float>& vertices, int vertex) const {
    std::array<double, 2> position;
    for (int axis = 0; axis < 2; ++axis)
      position[size_t(axis)] =
          (double(vertices[size_t(vertex) * 8 + size_t(axis)]) / double(vertices[size_t(vertex) * 8 + 3]) * 0.5 + 0.5) *
          size_;
    return position;
  }

  // Calls `visit(x, y, b)` for every pixel whose centre lies well inside the triangle that `vertices` drew, with the
  // centre's window-space barycentric weights; returns how many pixels it visited. Centres near an edge may fall
  // either way, so they are left out.
  template <typename Visit>
  int for_each_inner_pixel(const std::vector<float>& vertices, Visit&& visit) const {
    const std::array<std::array<double, 2>, 3> window = {window_position(vertices, 0), window_position(vertices, 1),
                                                         window_position(vertices, 2)};
    const auto edge = [&](int a, int b, double x, double y) {
      return (window[b][0] - window[a][0]) * (y - window[a][1]) - (window[b][1] - window[a][1]) * (x - window[a][0]);
    };
    const double area = edge(0, 1, window[2][0], window[2][1]);
    int visited = 0;
    for (int y = 0; y < size_; ++y)
      for (int x = 0; x < size_; ++x) {
        const double cx = x + 0.5, cy = y + 0.5;
        const std::array<double, 3> b = {edge(1, 2, cx, cy) / area, edge(2, 0, cx, cy) / area,
                                         edge(0, 1, cx, cy) / area};
        if (b[0] < 0.02 || b[1] < 0.02 || b[2] < 0.02) continue;
        ++visited;
        visit(x, y, b);
      }
    return visited;
  }

  int size_ = surface_size;
  GLuint program_ = 0, buffer_ = 0;
  std::optional<float_colour_buffer> colour_buffer_;
};

struct triangle_case {
  const char* what;
  std::array<corner, 3> corners;
};

TEST_P(projected_interpolation, interpolates_within_a_float_of_the_exact_value) {
  const triangle_case triangles[] = {
      {"w from 1 to 4",
       {{{-0.9, -0.8, 1, {0, 0.25, 1, 0.5}}, {0.95, -0.7, 4, {1, 0.75, 0, 0.125}}, {-0.2, 0.9, 2, {0.5, 0, 0.3, 1}}}}},
      {"w from 0.3 to 7",
       {{{-0.95, 0.9, 0.3, {1, 0, 0, 0.9}}, {0.9, 0.95, 7, {0, 1, 0, 0.1}}, {0.1, -0.95, 1.7, {0, 0, 1, 0.6}}}}},
      {"a thin sliver, far and near",
       {{{-1, -1, 10, {0.2, 0.9, 0.4, 0}}, {1, 0.6, 0.5, {0.8, 0.1, 0.6, 1}}, {0.7, 1, 3, {0.5, 0.5, 0.5, 0.5}}}}},
  };
  // A large float buffer, where set-up that loses precision far from the origin shows.
  const bool floats = use_float_buffer(512);
  const int size = size_;
  // A float buffer shows the interpolation's own error; an 8-bit one only its rounding.
  const double allowed = floats ? 1.0 / 65536 : 1.0 / 255;

  for (const triangle_case& triangle : triangles) {
    std::vector<float> vertices;
    const std::vector<float> pixels = draw(GL_TRIANGLES, triangle.corners, vertices);
    int failures = 0;
    double worst = 0;
    std::string first;
    const int checked = for_each_inner_pixel(vertices, [&](int x, int y, const std::array<double, 3>& b) {
      double denominator = 0;
      for (int i = 0; i < 3; ++i) denominator += b[i] / vertices[i * 8 + 3];
      for (int c = 0; c < 4; ++c) {
        double numerator = 0;
        for (int i = 0; i < 3; ++i) numerator += b[i] * vertices[i * 8 + 4 + c] / vertices[i * 8 + 3];
        const double want = numerator / denominator, got = pixels[(size_t(y) * size + x) * 4 + c];
        const double error = std::abs(got - want);
        worst = std::max(worst, error);
        if (error > allowed && !failures++)
          first = "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) + ": " +
                  std::to_string(got) + ", not " + std::to_string(want);
      }
    });
    EXPECT_GT(checked, 20) << triangle.what;
    EXPECT_EQ(failures, 0) << triangle.what << ": " << first << "; worst " << worst;
  }
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
}

// Lines whose ends differ in w, one and several pixels wide, corrected for perspective as triangles are. A fragment of
// a thin line takes the varyings at the point of the line nearest its centre, t = (p - a) . (b - a) / |b - a|^2; a wide
// line repeats each fragment of the thin line across its minor axis, so that its fragments take the value of the thin
// line's fragment in their column (or row), t = (p - a)[major] / (b - a)[major].
TEST_P(projected_interpolation, interpolates_lines_with_perspective) {
  struct line_case {
    const char* what;
    std::array<corner, 2> ends;
    float width;
  };
  const line_case lines[] = {
      {"x major, w from 1 to 4", {{{-0.9, -0.3, 1, {0, 1, 0.5, 1}}, {0.85, 0.2, 4, {1, 0, 0.25, 1}}}}, 1},
      {"y major, w from 5 to 0.5", {{{0.1, -0.95, 5, {1, 0.2, 0, 1}}, {-0.3, 0.9, 0.5, {0, 0.8, 1, 1}}}}, 1},
      {"diagonal, w from 0.4 to 3", {{{-0.8, 0.8, 0.4, {0.3, 0, 1, 1}}, {0.8, -0.75, 3, {0.9, 1, 0, 1}}}}, 1},
      {"wide, w from 1 to 6", {{{-0.9, 0.1, 1, {0, 0.5, 1, 1}}, {0.9, -0.2, 6, {1, 0.5, 0, 1}}}}, 5},
  };
  const bool floats = use_float_buffer(128);
  const int size = size_;
  // The line's own rounding of t to a pixel's centre moves the value by up to half a pixel's share of the line; the
  // difference between perspective and window-space interpolation is many times that.
  GLfloat widths[2] = {1, 1};
  glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, widths);
  for (const line_case& line : lines) {
    if (line.width > widths[1]) continue;
    glLineWidth(line.width);
    std::vector<float> vertices;
    const std::vector<float> pixels = draw(GL_LINES, line.ends, vertices);
    const std::array<std::array<double, 2>, 2> window = {window_position(vertices, 0), window_position(vertices, 1)};
    const double dx = window[1][0] - window[0][0], dy = window[1][1] - window[0][1];
    const double length = std::hypot(dx, dy);
    const double allowed = (floats ? 0.5 : 1.0) / length + (floats ? 1.0 / 4096 : 1.0 / 255);
    int drawn = 0, failures = 0;
    double worst = 0;
    std::string first;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const float* got = &pixels[(size_t(y) * size + x) * 4];
        if (got[3] == 0) continue;
        ++drawn;
        const double t = line.width <= 1
                             ? ((x + 0.5 - window[0][0]) * dx + (y + 0.5 - window[0][1]) * dy) / (length * length)
                         : std::abs(dx) >= std::abs(dy) ? (x + 0.5 - window[0][0]) / dx
                                                        : (y + 0.5 - window[0][1]) / dy;
        // The ends, where a fragment beyond them takes the end's value.
        if (t < 0.02 || t > 0.98) continue;
        const double w0 = vertices[3], w1 = vertices[8 + 3];
        for (int c = 0; c < 3; ++c) {
          const double want = ((1 - t) * vertices[4 + c] / w0 + t * vertices[8 + 4 + c] / w1) / ((1 - t) / w0 + t / w1);
          const double error = std::abs(got[c] - want);
          worst = std::max(worst, error);
          if (error > allowed && !failures++)
            first = "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) + ": " +
                    std::to_string(got[c]) + ", not " + std::to_string(want);
        }
      }
    EXPECT_GT(drawn, 20) << line.what;
    EXPECT_EQ(failures, 0) << line.what << ": " << first << "; worst " << worst;
  }
  glLineWidth(1);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
}

// Scalar varyings of three interpolations and one equal at every corner, which the linker packs into as few slots
// as it can: each keeps its own interpolation, the flat one the provoking (last) vertex's value.
TEST_P(projected_interpolation, packed_varyings_keep_their_own_interpolation) {
  if (kind().is_es()) GTEST_SKIP() << "no noperspective qualifier";
  const std::string vertex = shader_header() + R"(
in vec4 position;
in vec4 value;
out float perspective;
noperspective out float linear;
flat out float provoking;
out float everywhere;
void main() {
  perspective = value.x;
  linear = value.y;
  provoking = value.z;
  everywhere = float(gl_InstanceID) * 0.25 + 0.5;
  gl_Position = position;
})";
  const std::string fragment = shader_header() + R"(
in float perspective;
noperspective in float linear;
flat in float provoking;
in float everywhere;
out vec4 result;
void main() { result = vec4(perspective, linear, provoking, everywhere); })";
  const GLuint mixed = build_program({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}});
  ASSERT_NE(mixed, 0u);
  glUseProgram(mixed);
  for (const auto& [name, offset] : {std::pair{"position", 0}, std::pair{"value", 4}}) {
    const GLuint attribute = GLuint(glGetAttribLocation(mixed, name));
    glVertexAttribPointer(attribute, 4, GL_FLOAT, GL_FALSE, 8 * sizeof(float),
                          reinterpret_cast<const void*>(offset * sizeof(float)));
    glEnableVertexAttribArray(attribute);
  }
  const bool floats = use_float_buffer(128);
  const int size = size_;
  const double allowed = floats ? 1.0 / 65536 : 1.0 / 255;
  const std::array<corner, 3> corners = {
      {{-0.9, -0.8, 1, {0, 0.25, 0.125, 0}}, {0.95, -0.7, 4, {1, 0.75, 0.375, 0}}, {-0.2, 0.9, 2, {0.5, 0, 0.75, 0}}}};
  std::vector<float> vertices;
  const std::vector<float> pixels = draw(GL_TRIANGLES, corners, vertices);
  int failures = 0;
  std::string first;
  const int checked = for_each_inner_pixel(vertices, [&](int x, int y, const std::array<double, 3>& b) {
    double numerator = 0, denominator = 0, linear = 0;
    for (int i = 0; i < 3; ++i) {
      const double w = vertices[i * 8 + 3];
      numerator += b[i] * corners[size_t(i)].varying[0] / w;
      denominator += b[i] / w;
      linear += b[i] * corners[size_t(i)].varying[1];
    }
    const double want[4] = {numerator / denominator, linear, corners[2].varying[2], 0.5};
    for (int c = 0; c < 4; ++c) {
      const double got = pixels[(size_t(y) * size + x) * 4 + c];
      if (std::abs(got - want[c]) > allowed && !failures++)
        first = "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) + ": " +
                std::to_string(got) + ", not " + std::to_string(want[c]);
    }
  });
  EXPECT_GT(checked, 20);
  EXPECT_EQ(failures, 0) << first;
  glUseProgram(program_);
  glDeleteProgram(mixed);
  EXPECT_EQ(GLenum(glGetError()), GLenum(GL_NO_ERROR));
}

INSTANTIATE_ON_EACH_CONTEXT(projected_interpolation);

}  // namespace
}  // namespace brelind
