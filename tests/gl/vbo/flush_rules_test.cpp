// When stored vertices are drawn, and when their attributes become the context's current values.
#include <gtest/gtest.h>

#include <array>

#include "gl/vbo/immediate.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

using vec4 = std::array<GLfloat, 4>;

vec4 current_color() {
  vec4 value{};
  gl().GetFloatv(GL_CURRENT_COLOR, value.data());
  return value;
}

struct flush_rules : testing::Test {
  flush_rules() {
    c.ctx.draw.hook = count_points;
    points_drawn = 0;
  }
  test_context c{gl_api::compat};
};

// Inside glBegin/glEnd nothing is flushed; a read of the current values draws nothing and leaves the vertices for the
// next state change, and the position never becomes a current value.
TEST_F(flush_rules, a_read_of_current_values_leaves_the_vertices_pending) {
  gl_context& ctx = c.ctx;
  gl().Begin(GL_POINTS);
  gl().Color3f(1, 0, 0);
  gl().Vertex2f(1, 2);
  exec_flush_vertices(ctx, PENDING_VERTICES | PENDING_CURRENT);
  gl().Vertex2f(5, 6);
  gl().End();
  EXPECT_EQ(current_color(), (vec4{1, 0, 0, 1}));
  EXPECT_EQ(points_drawn, 0u);
  EXPECT_TRUE(ctx.pending_flush & PENDING_VERTICES);

  exec_flush_vertices(ctx, PENDING_VERTICES);
  EXPECT_EQ(points_drawn, 2u);
  EXPECT_EQ(ctx.current.attrib[VERT_ATTRIB_POS].value, (vec4{0, 0, 0, 1}));
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// A value given again after a flush changes no state; a new one announces itself to glPopAttrib and to validation.
TEST_F(flush_rules, only_a_changed_value_is_announced) {
  gl_context& ctx = c.ctx;
  gl().Color3f(1, 0, 0);
  exec_flush_vertices(ctx, PENDING_VERTICES);
  c.forget_changes();
  gl().Color3f(1, 0, 0);
  exec_flush_vertices(ctx, PENDING_VERTICES);
  EXPECT_EQ(ctx.new_state, 0u);
  EXPECT_EQ(ctx.changed_attrib_groups, 0u);

  gl().Color3f(0, 1, 0);
  exec_flush_vertices(ctx, PENDING_VERTICES);
  EXPECT_NE(ctx.new_state, 0u);
  EXPECT_EQ(ctx.changed_attrib_groups, GLbitfield(GL_CURRENT_BIT));
  EXPECT_EQ(current_color(), (vec4{0, 1, 0, 1}));
  EXPECT_EQ(points_drawn, 0u);
}

}  // namespace
}  // namespace brelind
