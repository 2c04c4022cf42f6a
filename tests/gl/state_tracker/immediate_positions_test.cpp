// Positions given between glBegin and glEnd in the converting forms (integers, halves, packed words, generic
// attribute 0) and by the evaluators. Each case draws points, and the pixels that they light show where they went.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "driver_context.h"

namespace brelind {
namespace {

using rgba = std::array<uint8_t, 4>;
// Grey is the diffuse default of a material, 0.8, under a light of 1: 0.8 × 255 = 204. Unlit and
// black differ in alpha alone, which tells a point drawn dark from a pixel that no point reached.
constexpr rgba white{255, 255, 255, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, grey{204, 204, 204, 255},
    unlit{0, 0, 0, 255}, black{0, 0, 0, 0};

// A position (x, y) lands on pixel (x + origin, y + origin).
constexpr unsigned size = 32, origin = 8;

// Halves of small integers.
constexpr GLhalfNV half_one = 0x3C00, half_two = 0x4000, half_three = 0x4200, half_four = 0x4400, half_five = 0x4500;

// The masks keep a negative component, in two's complement, from spilling into the fields above
// it: packed(5, -1) is 5 | 0x3FF << 10 = 0xFFC05.
constexpr GLuint packed(int x, int y, int z = 0, int w = 0) {
  return GLuint(x & 0x3FF) | GLuint(y & 0x3FF) << 10 | GLuint(z & 0x3FF) << 20 | GLuint(w & 3) << 30;
}

// Order 2 makes the curve linear, so u gives (8u, 8u, 0): u = 0.25 is (2, 2), on pixel (10, 10).
void map_line() {
  const GLfloat points[] = {0, 0, 0, 8, 8, 0};
  gl().Map1f(GL_MAP1_VERTEX_3, 0, 1, 3, 2, points);
  gl().Enable(GL_MAP1_VERTEX_3);
}

// With a single control point the curve is constant: any u gives green.
void map_green() {
  const GLfloat points[] = {0, 1, 0, 1};
  gl().Map1f(GL_MAP1_COLOR_4, 0, 1, 4, 1, points);
  gl().Enable(GL_MAP1_COLOR_4);
}

// Light 0 as it starts, from the viewer, on faces towards it, with no ambient light.
void light_from_the_viewer() {
  // The default scene ambient of 0.2, times the material's 0.2, would add 0.04 to each lit vertex,
  // and the expected values 204 and 0 would no longer be exact.
  const GLfloat none[] = {0, 0, 0, 1};
  gl().LightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
  gl().Enable(GL_LIGHTING);
  gl().Enable(GL_LIGHT0);
}

// A square of side 4 in the plane z = 0, its u axis along x and its v axis along y, or the other way round.
void map_square(bool facing_the_viewer) {
  // Control points 3 floats apart differ in x, those 6 apart in y, so swapping the strides swaps
  // the axes. (u, v) = (0.5, 0.25) on one square and (0.25, 0.5) on the other are the same point
  // (2, 1).
  const GLfloat points[] = {0, 0, 0, 4, 0, 0, 0, 4, 0, 4, 4, 0};
  const GLint u_stride = facing_the_viewer ? 3 : 6, v_stride = facing_the_viewer ? 6 : 3;
  gl().Map2f(GL_MAP2_VERTEX_3, 0, 1, u_stride, 2, 0, 1, v_stride, 2, points);
  gl().Enable(GL_MAP2_VERTEX_3);
}

struct lit_pixel {
  unsigned x, y;
  rgba color = white;
};

// Cases are written as positional aggregates, so a case that needs a late member has to spell out
// those before it, hence the empty setups below. The setup runs before glBegin because maps, grids
// and enables are not allowed inside the pair.
struct position_case {
  const char* name;
  std::function<void()> vertex;  // between glBegin(GL_POINTS) and glEnd
  std::vector<lit_pixel> lit;
  std::function<void()> setup = [] {};
  GLenum error = GL_NO_ERROR;
  // Colours from an evaluator map don't become the current colour, so the cases with a colour map
  // keep the white default here.
  std::array<float, 4> current_color = {1, 1, 1, 1};  // after glEnd
};

const position_case positions[] = {
    {"integers", [] { gl().Vertex2i(7, -3); }, {{15, 5}}},
    {"four shorts after two floats",
     [] {
       // This vertex has fewer components than the next, so the position has to grow in the middle
       // of the primitive.
       gl().Vertex2f(-20, -20);  // clipped away
       gl().Vertex4s(1, 2, 0, 1);
     },
     {{9, 10}}},
    {"signed packed words", [] { gl().VertexP2ui(GL_INT_2_10_10_10_REV, packed(5, -1)); }, {{13, 7}}},
    {"unsigned packed words", [] { gl().VertexP3ui(GL_UNSIGNED_INT_2_10_10_10_REV, packed(3, 12)); }, {{11, 20}}},
    {"four unsigned packed components",
     [] { gl().VertexP4ui(GL_UNSIGNED_INT_2_10_10_10_REV, packed(6, 2, 0, 1)); },
     {{14, 10}}},
    {"a bad packed type stores nothing",
     [] {
       // Had this vertex been stored, pixel (9, 9) would be lit as well.
       gl().VertexP3ui(GL_UNSIGNED_INT_10F_11F_11F_REV, packed(1, 1));
       gl().Vertex2i(0, 0);
     },
     {{8, 8}},
     [] {},
     GL_INVALID_ENUM},
    {"halves", [] { gl().Vertex3hNV(half_one, half_two, 0); }, {{9, 10}}},
    {"one half of generic attribute 0 after three components",
     [] {
       gl().Vertex3f(-20, -20, 0);
       // The components not given become y = 0, z = 0 and w = 1. If y stayed at -20 from the
       // vertex before, this point would be clipped too.
       gl().VertexAttrib1hNV(0, half_three);
     },
     {{11, 8}}},
    {"four halves of generic attribute 0 after two components",
     [] {
       gl().Vertex2f(-20, -20);
       gl().VertexAttrib4hNV(0, half_four, half_one, 0, half_one);
     },
     {{12, 9}}},
    {"two halves of generic attribute 0 through a pointer",
     [] {
       // Two components are taken, 4 and 5, though the array holds more.
       const GLhalfNV halves[] = {half_four, half_five, half_one, half_one};
       gl().VertexAttrib2hvNV(0, halves);
     },
     {{12, 13}}},
    {"packed generic attribute 0",
     [] { gl().VertexAttribP2ui(0, GL_INT_2_10_10_10_REV, GL_FALSE, packed(4, -2)); },
     {{12, 6}}},
    {"a run of NV attributes stores the position last",
     [] {
       // Pairs for attributes 0, 1 and 2. Attribute 2 is the colour, and its (0, 1) fills out to
       // (0, 1, 0, 1). Writing attribute 0 emits the vertex, so the point is green only if the
       // colour was stored before it.
       const GLfloat values[] = {6, 7, 0, 0, 0, 1};
       gl().VertexAttribs2fvNV(0, 3, values);
     },
     {{14, 15, green}},
     [] {},
     GL_NO_ERROR,
     {0, 1, 0, 1}},
    {"an NV position in doubles", [] { gl().VertexAttrib3dNV(0, 2, 3, 0); }, {{10, 11}}},
    // Evaluators: a line from (0, 0) to (8, 8), and a green colour map, of one point each.
    {"a curve's point", [] { gl().EvalCoord1f(0.5f); }, {{12, 12}}, map_line},
    {"a curve's colour goes with its point alone",
     [] {
       gl().EvalCoord1f(0.25f);
       gl().Vertex2i(0, 0);
     },
     {{10, 10, green}, {8, 8}},
     [] {
       map_line();
       map_green();
     }},
    {"a curve's colour goes with its points alone while they fill the store again and again",
     [] {
       // All repeats land on one pixel, so their number doesn't change the expected picture. The
       // plain vertex after them must still take the white current colour.
       for (int i = 0; i < 50000; ++i) gl().EvalCoord1f(0.25f);
       gl().Vertex2i(0, 0);
     },
     {{10, 10, green}, {8, 8}},
     [] {
       map_line();
       map_green();
     }},
    {"a colour map without a vertex map draws nothing",
     [] {
       gl().EvalCoord1f(0.5f);
       gl().Vertex2i(1, 1);
     },
     {{9, 9}},
     map_green},
    {"the grid's first and last points are its ends",
     [] {
       gl().EvalPoint1(0);
       gl().EvalPoint1(4);
     },
     {{8, 8}, {16, 16}},
     [] {
       map_line();
       // Four steps from 0 to 1: point i lies at u = i / 4, so point 4 is the end, (8, 8).
       gl().MapGrid1f(4, 0, 1);
     }},
    {"a four-component curve wins over a three-component one, and divides by its w",
     [] {
       gl().Vertex3f(-20, -20, 0);
       gl().EvalCoord1f(1);
     },
     {{12, 10}},
     [] {
       map_line();
       // At u = 1 this gives (8, 4, 0, 2), and dividing by w makes it (4, 2). The three-component
       // line would give (8, 8) and light pixel (16, 16) instead.
       const GLfloat points[] = {0, 0, 0, 1, 8, 4, 0, 2};
       gl().Map1f(GL_MAP1_VERTEX_4, 0, 1, 4, 2, points);
       gl().Enable(GL_MAP1_VERTEX_4);
     }},
    {"a material between vertices lights those after it",
     [] {
       gl().Vertex2i(0, 0);
       gl().Vertex2i(1, 0);
       const GLfloat green_diffuse[] = {0, 1, 0, 1};
       gl().Materialfv(GL_FRONT, GL_DIFFUSE, green_diffuse);
       gl().Vertex2i(2, 0);
       gl().Vertex2i(3, 0);
     },
     {{8, 8, grey}, {9, 8, grey}, {10, 8, green}, {11, 8, green}},
     light_from_the_viewer},
    {"a material that the colour follows is not set",
     [] {
       gl().Color3f(0, 0, 1);
       const GLfloat green_material[] = {0, 1, 0, 1};
       // These are the faces and parameters that GL_COLOR_MATERIAL tracks by default, so the whole
       // call is without effect and the diffuse colour stays the current blue.
       gl().Materialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, green_material);
       gl().Vertex2i(0, 0);
     },
     {{8, 8, blue}},
     [] {
       light_from_the_viewer();
       gl().Enable(GL_COLOR_MATERIAL);
     },
     GL_NO_ERROR,
     {0, 0, 1, 1}},
    {"a surface's point", [] { gl().EvalCoord2f(0.5f, 0.25f); }, {{10, 9}}, [] { map_square(true); }},
    // The normal is the cross product of the slopes along u and v, which turns with the order of the axes.
    {"an automatic normal of a surface towards the light lights its point",
     [] {
       // The current normal points away from the light, so only the computed one can light the
       // point: (4, 0, 0) × (0, 4, 0) = (0, 0, 16).
       gl().Normal3f(0, 0, -1);
       gl().EvalCoord2f(0.5f, 0.25f);
     },
     {{10, 9, grey}},
     [] {
       map_square(true);
       light_from_the_viewer();
       gl().Enable(GL_AUTO_NORMAL);
     }},
    {"an automatic normal of a surface away from the light leaves its point dark",
     [] {
       // The reverse: the current normal would light the point, and the computed one, (0, 4, 0) ×
       // (4, 0, 0) = (0, 0, -16), must replace it.
       gl().Normal3f(0, 0, 1);
       gl().EvalCoord2f(0.25f, 0.5f);
     },
     {{10, 9, unlit}},
     [] {
       map_square(false);
       light_from_the_viewer();
       gl().Enable(GL_AUTO_NORMAL);
     }},
    {"a surface without an automatic normal keeps the current one",
     [] {
       gl().Normal3f(0, 0, 1);
       gl().EvalCoord2f(0.25f, 0.5f);
     },
     {{10, 9, grey}},
     [] {
       map_square(false);
       light_from_the_viewer();
     }},
};

class immediate_positions : public testing::TestWithParam<std::tuple<driver_kind, position_case>> {
 protected:
  immediate_positions() : context(std::get<0>(GetParam())) {
    context.bind_framebuffer(size, size);
    gl().MatrixMode(GL_PROJECTION);
    // One unit is one pixel, and z = 0 lies well inside the depth range.
    gl().Ortho(0, size, 0, size, -10, 10);
    gl().MatrixMode(GL_MODELVIEW);
    // The half puts whole coordinates on pixel centres: x = 0 becomes 8.5, inside pixel 8, not on
    // the edge between two pixels.
    gl().Translatef(origin + 0.5f, origin + 0.5f, 0);
  }

  driver_context context;
};

TEST_P(immediate_positions, light_the_pixel_that_their_conversion_gives) {
  const position_case& point = std::get<1>(GetParam());
  point.setup();
  gl().Begin(GL_POINTS);
  point.vertex();
  gl().End();
  gl().Finish();
  EXPECT_EQ(context.take_error(), point.error);
  std::array<float, 4> color{};
  gl().GetFloatv(GL_CURRENT_COLOR, color.data());
  EXPECT_EQ(color, point.current_color);
  const std::vector<rgba> pixels = context.read_colors();
  for (unsigned y = 0; y < size; ++y)
    for (unsigned x = 0; x < size; ++x) {
      // A pixel that the case doesn't list must keep the cleared colour, so stray points fail the
      // test as well as missing ones.
      const auto lit = std::ranges::find_if(point.lit, [&](const lit_pixel& p) { return p.x == x && p.y == y; });
      ASSERT_EQ(pixels[y * size + x], lit == point.lit.end() ? black : lit->color) << x << ", " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(drivers, immediate_positions,
                         testing::Combine(testing::Values(driver_kind::spanpipe, driver_kind::lanepipe),
                                          testing::ValuesIn(positions)),
                         [](const auto& info) {
                           std::string name =
                               std::get<0>(info.param) == driver_kind::spanpipe ? "spanpipe_" : "lanepipe_";
                           name += std::get<1>(info.param).name;
                           // Test names may hold only letters, digits and underscores, so two case
                           // names must not differ in punctuation alone.
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace brelind
