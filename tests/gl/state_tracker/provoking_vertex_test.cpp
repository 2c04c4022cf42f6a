// Flat shading takes each primitive's colour from the vertex that the GL standard names for its mode and the
// provoking-vertex convention: the last vertex of each triangle, or the first, except that a quad gives its last
// vertex (where quads do not follow the convention) and a polygon its first, whatever the convention.

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "driver_context.h"

namespace brelind {
namespace {

constexpr unsigned size = 32;

// The four corners of the framebuffer, inset by two pixels, in the order that the mode wants them.
struct corner {
  GLfloat x, y;
};
constexpr corner lower_left{2, 2}, lower_right{30, 2}, upper_right{30, 30}, upper_left{2, 30};

// A pixel well inside one triangle of the primitive, and the vertex whose colour it takes in each convention.
struct shaded_pixel {
  unsigned x, y;
  unsigned last, first;
};

struct flat_primitive {
  const char* name;
  GLenum mode;
  std::array<corner, 4> vertices;
  std::vector<shaded_pixel> pixels;
};

const flat_primitive primitives[] = {
    {"triangle_strip",
     GL_TRIANGLE_STRIP,
     {lower_left, upper_left, lower_right, upper_right},
     {{8, 8, 2, 0}, {24, 24, 3, 1}}},
    {"triangle_fan",
     GL_TRIANGLE_FAN,
     {lower_left, lower_right, upper_right, upper_left},
     {{24, 8, 2, 1}, {8, 24, 3, 2}}},
    {"quads", GL_QUADS, {lower_left, lower_right, upper_right, upper_left}, {{24, 8, 3, 3}, {8, 24, 3, 3}}},
    {"quad_strip", GL_QUAD_STRIP, {lower_left, upper_left, lower_right, upper_right}, {{8, 8, 3, 3}, {24, 24, 3, 3}}},
    {"polygon", GL_POLYGON, {lower_left, lower_right, upper_right, upper_left}, {{24, 8, 0, 0}, {8, 24, 0, 0}}},
};

void PrintTo(const flat_primitive& primitive, std::ostream* out) { *out << primitive.name; }

// The red of vertex i.
constexpr uint8_t red_of(unsigned vertex) { return uint8_t(50 * (vertex + 1)); }

class provoking_vertex : public testing::TestWithParam<std::tuple<driver_kind, flat_primitive>> {};

TEST_P(provoking_vertex, gives_each_primitive_the_colour_that_the_convention_names) {
  const auto& [driver, primitive] = GetParam();
  for (const GLenum convention : {GL_LAST_VERTEX_CONVENTION, GL_FIRST_VERTEX_CONVENTION}) {
    driver_context context(driver);
    context.bind_framebuffer(size, size);
    GLboolean quads_follow = GL_FALSE;
    gl().GetBooleanv(GL_QUADS_FOLLOW_PROVOKING_VERTEX_CONVENTION, &quads_follow);
    gl().MatrixMode(GL_PROJECTION);
    gl().Ortho(0, size, 0, size, -1, 1);
    gl().ShadeModel(GL_FLAT);
    gl().ProvokingVertex(convention);
    gl().Begin(primitive.mode);
    for (unsigned i = 0; i < primitive.vertices.size(); ++i) {
      gl().Color4ub(red_of(i), 0, 0, 255);
      gl().Vertex2f(primitive.vertices[i].x, primitive.vertices[i].y);
    }
    gl().End();
    EXPECT_EQ(context.take_error(), GL_NO_ERROR);
    const auto colors = context.read_colors();
    const bool is_quad = primitive.mode == GL_QUADS || primitive.mode == GL_QUAD_STRIP;
    const bool first = convention == GL_FIRST_VERTEX_CONVENTION && (!is_quad || quads_follow);
    for (const shaded_pixel& pixel : primitive.pixels) {
      // A quad that follows the convention takes its first vertex.
      const unsigned vertex = first && is_quad ? 0 : first ? pixel.first : pixel.last;
      EXPECT_EQ(colors[pixel.y * size + pixel.x][0], red_of(vertex))
          << (first ? "first" : "last") << " vertex convention, pixel " << pixel.x << "," << pixel.y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(drivers, provoking_vertex,
                         testing::Combine(testing::Values(driver_kind::spanpipe, driver_kind::lanepipe),
                                          testing::ValuesIn(primitives)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == driver_kind::spanpipe ? "spanpipe_"
                                                                                               : "lanepipe_") +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace brelind
