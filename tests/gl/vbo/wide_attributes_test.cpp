// Attributes of 64-bit components take up to eight words of every vertex. Many of them, appearing in the middle of
// a primitive while the store wraps, must lose no vertex and leave the last values current.

#include <gtest/gtest.h>

#include <array>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

using dvec4 = std::array<GLdouble, 4>;

dvec4 value_of(unsigned vertex, unsigned attrib) {
  const double base = vertex * 16.0 + attrib * 4.0;
  return {base, base + 1, base + 2, base + 0.5};
}

constexpr unsigned vertex_count = 300, wide_attribs = 12;

// Each generic attribute appears at a later vertex than the one before it.
void give_vertices() {
  gl().Begin(GL_POINTS);
  for (unsigned vertex = 0; vertex < vertex_count; ++vertex) {
    for (unsigned attrib = 1; attrib <= wide_attribs && attrib * 20 <= vertex; ++attrib)
      gl().VertexAttribL4dv(attrib, value_of(vertex, attrib).data());
    gl().Color4f(0.5f, 0.25f, float(vertex % 2), 1);
    gl().Vertex4d(vertex, 1, 0, 1);
  }
  gl().End();
}

struct wide_attributes : testing::Test {
  wide_attributes() {
    c.ctx.consts.immediate_buffer_size = 256;
    c.ctx.draw.hook = count_points;
    points_drawn = 0;
  }

  void expect_last_values_current() {
    for (unsigned attrib = 1; attrib <= wide_attribs; ++attrib) {
      dvec4 value{};
      gl().GetVertexAttribLdv(attrib, GL_CURRENT_VERTEX_ATTRIB, value.data());
      EXPECT_EQ(value, value_of(vertex_count - 1, attrib)) << "attribute " << attrib;
    }
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  }

  test_context c;
};

TEST_F(wide_attributes, lose_no_vertex_when_given_directly) {
  give_vertices();
  gl().Flush();
  EXPECT_EQ(points_drawn, vertex_count);
  expect_last_values_current();
}

TEST_F(wide_attributes, lose_no_vertex_in_a_list) {
  gl().NewList(1, GL_COMPILE);
  give_vertices();
  gl().EndList();
  gl().CallList(1);
  gl().Flush();
  EXPECT_EQ(points_drawn, vertex_count);
  expect_last_values_current();
}

}  // namespace
}  // namespace brelind
