// The vertex store of lists: how stored primitives become draws, and what replay gives the executing table when a
// list is drawn and when it is re-issued.

#include <gtest/gtest.h>

#include "gl/main/dlist/vertex_list.h"
#include "gl/records/context/dispatch_tables.h"
#include "replay_fixture.h"

namespace brelind {
namespace {

struct draws_case {
  const char* name;
  std::vector<vbo_prim> prims;
  std::vector<uint32_t> indices;
  std::vector<stored_primitive> draws;
};

void PrintTo(const draws_case& c, std::ostream* out) { *out << c.name; }

constexpr vbo_prim whole(vorl_prim mode, uint32_t start, uint32_t count) { return {mode, true, true, start, count}; }

struct stored_draws : testing::TestWithParam<draws_case> {};

TEST_P(stored_draws, are_whole_primitives_joined_only_where_they_can_be) {
  std::vector<uint32_t> indices;
  std::vector<stored_primitive> draws;
  build_draws(GetParam().prims, true, indices, draws);
  EXPECT_EQ(indices, GetParam().indices);
  ASSERT_EQ(draws.size(), GetParam().draws.size());
  for (size_t i = 0; i < draws.size(); ++i) {
    EXPECT_EQ(draws[i].mode, GetParam().draws[i].mode) << i;
    EXPECT_EQ(draws[i].start, GetParam().draws[i].start) << i;
    EXPECT_EQ(draws[i].count, GetParam().draws[i].count) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, stored_draws,
    testing::Values(
        // The left-over vertex of the first would shift every triangle after it.
        draws_case{"triangles_with_a_left_over_vertex",
                   {whole(VORL_PRIM_TRIANGLES, 0, 4), whole(VORL_PRIM_TRIANGLES, 4, 3)},
                   {0, 1, 2, 4, 5, 6},
                   {{VORL_PRIM_TRIANGLES, 0, 6}}},
        draws_case{"incomplete_primitives_draw_nothing",
                   {whole(VORL_PRIM_QUADS, 0, 3), whole(VORL_PRIM_TRIANGLES, 3, 2), whole(VORL_PRIM_LINE_STRIP, 5, 1),
                    whole(VORL_PRIM_POLYGON, 6, 2), whole(VORL_PRIM_TRIANGLE_STRIP_ADJACENCY, 8, 5)},
                   {},
                   {}},
        // Each strip stays a range of its own in the one draw, without degenerate joins.
        draws_case{"strips_are_ranges_of_their_own",
                   {whole(VORL_PRIM_TRIANGLE_STRIP, 0, 4), whole(VORL_PRIM_TRIANGLE_STRIP, 4, 4),
                    whole(VORL_PRIM_LINE_STRIP, 8, 3), whole(VORL_PRIM_LINES, 11, 2)},
                   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                   {{VORL_PRIM_TRIANGLE_STRIP, 0, 4},
                    {VORL_PRIM_TRIANGLE_STRIP, 4, 4},
                    {VORL_PRIM_LINE_STRIP, 8, 3},
                    {VORL_PRIM_LINES, 11, 2}}},
        draws_case{"adjacency_strips_are_never_joined",
                   {whole(VORL_PRIM_LINE_STRIP_ADJACENCY, 0, 4), whole(VORL_PRIM_LINE_STRIP_ADJACENCY, 4, 4)},
                   {0, 1, 2, 3, 4, 5, 6, 7},
                   {{VORL_PRIM_LINE_STRIP_ADJACENCY, 0, 4}, {VORL_PRIM_LINE_STRIP_ADJACENCY, 4, 4}}},
        // A loop that goes on from a cut starts with the loop's first vertex, which only closes it; it is mended
        // wherever it stands, not only as the last primitive.
        draws_case{"a_continued_loop_closes_on_its_first_vertex",
                   {{VORL_PRIM_LINE_LOOP, false, true, 0, 3}, whole(VORL_PRIM_POINTS, 3, 1)},
                   {1, 2, 0, 3},
                   {{VORL_PRIM_LINE_STRIP, 0, 3}, {VORL_PRIM_POINTS, 3, 1}}},
        draws_case{"a_cut_loop_is_a_strip_until_it_ends",
                   {{VORL_PRIM_LINE_LOOP, true, false, 0, 3}},
                   {0, 1, 2},
                   {{VORL_PRIM_LINE_STRIP, 0, 3}}},
        // The next part draws the last triangle, with the winding that it has in the whole strip.
        draws_case{"a_cut_strip_ends_at_an_even_count",
                   {{VORL_PRIM_TRIANGLE_STRIP, true, false, 0, 5}},
                   {0, 1, 2, 3},
                   {{VORL_PRIM_TRIANGLE_STRIP, 0, 4}}},
        draws_case{"short_strips_join_lists",
                   {whole(VORL_PRIM_TRIANGLES, 0, 3), whole(VORL_PRIM_TRIANGLE_FAN, 3, 3),
                    whole(VORL_PRIM_LINE_STRIP, 6, 2), whole(VORL_PRIM_LINES, 8, 2)},
                   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                   {{VORL_PRIM_TRIANGLES, 0, 6}, {VORL_PRIM_LINES, 6, 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(vertex_list, keeps_equal_vertices_once_and_reissues_them_by_store_position) {
  vertex_layout layout;
  layout.set_format(VERT_ATTRIB_POS, attrib_format_of<float, 1>);
  const std::vector<attrib_word> vertices{7, 8, 7, 9, 8};
  const vertex_list list = build_vertex_list(layout, vertices, std::vector{whole(VORL_PRIM_POINTS, 0, 5)}, true);
  EXPECT_EQ(list.vertices, (std::vector<attrib_word>{7, 8, 9}));
  EXPECT_EQ(list.indices, (std::vector<uint32_t>{0, 1, 0, 2, 1}));
  EXPECT_EQ(list.store_index, list.indices);
}

// What reaches the executing table when a list is replayed.
void install_noters(gl_context& ctx) {
  gl_dispatch_table& exec = *ctx.dispatch.exec;
  exec.Begin = [](GLenum mode) { note("Begin", {double(mode)}); };
  exec.End = [] { note("End", {}); };
  exec.VertexAttrib2fvNV = [](GLuint index, const GLfloat* v) { note("Attrib2f", {double(index), v[0], v[1]}); };
  exec.VertexAttrib4fvNV = [](GLuint index, const GLfloat* v) {
    note("Attrib4f", {double(index), v[0], v[1], v[2], v[3]});
  };
  exec.VertexAttribI4iv = [](GLuint index, const GLint* v) {
    note("AttribI4i", {double(index), double(v[0]), double(v[1]), double(v[2]), double(v[3])});
  };
  exec.VertexAttribL4dv = [](GLuint index, const GLdouble* v) {
    note("AttribL4d", {double(index), v[0], v[1], v[2], v[3]});
  };
  ctx.draw.hook = note_draw;
  install_save_functions(ctx);
}

struct list_vertices : replay_fixture<install_noters> {
  static noted_call position(float x, float y) { return {"Attrib2f", {VERT_ATTRIB_POS, x, y}}; }
  static noted_call texcoord(float s, float t, float r, float q) {
    return {"Attrib4f", {VERT_ATTRIB_TEX0, s, t, r, q}};
  }
};

// A list that ends inside glBegin/glEnd is re-issued, through the store positions of deduplicated vertices.
TEST_F(list_vertices, an_open_primitive_is_reissued_vertex_by_vertex) {
  const auto calls = replayed([] {
    gl().Begin(GL_POINTS);
    for (float x : {1, 2, 1, 1, 3}) gl().Vertex2f(x, 0);
  });
  EXPECT_EQ(
      calls,
      (std::vector<noted_call>{
          {"Begin", {GL_POINTS}}, position(1, 0), position(2, 0), position(1, 0), position(1, 0), position(3, 0)}));
}

// Widening keeps what earlier vertices were given; values of more than four words survive the change of layout.
TEST_F(list_vertices, widening_keeps_the_values_that_vertices_were_given) {
  const auto calls = replayed([] {
    gl().Begin(GL_POINTS);
    gl().TexCoord2f(1, 2);
    gl().VertexAttribL4d(1, 5, 6, 7, 8);
    gl().Vertex2f(0, 0);
    gl().TexCoord4f(3, 4, 5, 6);
    gl().Vertex2f(1, 0);
  });
  const noted_call wide{"AttribL4d", {1, 5, 6, 7, 8}};
  EXPECT_EQ(calls, (std::vector<noted_call>{{"Begin", {GL_POINTS}},
                                            texcoord(1, 2, 0, 1),
                                            wide,
                                            position(0, 0),
                                            texcoord(3, 4, 5, 6),
                                            wide,
                                            position(1, 0),
                                            texcoord(3, 4, 5, 6),
                                            wide}));
}

// Integers after floats of the same size are another layout: the floats stay floats.
TEST_F(list_vertices, a_change_of_type_does_not_retype_the_stored_values) {
  const auto calls = replayed([] {
    gl().Begin(GL_POINTS);
    gl().VertexAttrib4f(1, 1, 2, 3, 4);
    gl().Vertex2f(0, 0);
    gl().VertexAttribI4i(1, 5, 6, 7, 8);
    gl().Vertex2f(1, 0);
  });
  const unsigned generic1 = VERT_ATTRIB_GENERIC0 + 1;
  const noted_call floats{"Attrib4f", {double(generic1), 1, 2, 3, 4}};
  // Each vertex list ends with the values current after it.
  EXPECT_EQ(calls, (std::vector<noted_call>{{"Begin", {GL_POINTS}},
                                            floats,
                                            position(0, 0),
                                            floats,
                                            {"AttribI4i", {1, 5, 6, 7, 8}},
                                            position(1, 0),
                                            {"AttribI4i", {1, 5, 6, 7, 8}}}));
}

// Vertices made before the list gave an attribute take, at replay, the value then current, as they would directly.
TEST_F(list_vertices, an_attribute_given_late_leaves_the_earlier_vertices_alone) {
  const auto calls = replayed([] {
    gl().Begin(GL_TRIANGLE_STRIP);
    gl().Vertex2f(0, 0);
    gl().TexCoord4f(1, 2, 3, 4);
    gl().Vertex2f(1, 0);
    gl().Vertex2f(0, 1);
    gl().End();
  });
  EXPECT_EQ(calls, (std::vector<noted_call>{{"Begin", {GL_TRIANGLE_STRIP}},
                                            position(0, 0),
                                            texcoord(1, 2, 3, 4),
                                            position(1, 0),
                                            texcoord(1, 2, 3, 4),
                                            position(0, 1),
                                            texcoord(1, 2, 3, 4),
                                            {"End", {}}}));
}

// Line strips, loops and polygons would show a cut, and adjacency strips and patches cannot be cut: they grow.
TEST_F(list_vertices, primitives_that_a_cut_would_show_are_drawn_whole) {
  c.ctx.consts.list_vertex_store_size = 64;
  for (GLenum mode : {GL_LINE_STRIP, GL_LINE_LOOP, GL_POLYGON, GL_TRIANGLE_STRIP_ADJACENCY}) {
    const auto calls = replayed([&] {
      gl().Begin(mode);
      for (int i = 0; i < 40; ++i) gl().Vertex2f(float(i), 0);
      gl().End();
    });
    ASSERT_EQ(calls.size(), 1u) << mode;
    EXPECT_EQ(calls[0].values[1], 40) << mode;
  }
}

// A cut strip goes on in the next vertex list with the vertices that it still needs, and every triangle is drawn once.
TEST_F(list_vertices, a_cut_strip_draws_every_triangle_once) {
  c.ctx.consts.list_vertex_store_size = 64;
  const auto calls = replayed([] {
    gl().Begin(GL_TRIANGLE_STRIP);
    for (int i = 0; i < 11; ++i) gl().Vertex2f(float(i), 0);
    gl().End();
  });
  unsigned triangles = 0;
  double next = 0;
  for (const noted_call& call : calls) {
    ASSERT_EQ(call.command, "draw");
    const double count = call.values[1];
    // Each part starts with the two vertices before its first new one, at an even place in the strip.
    EXPECT_EQ(call.values[2], std::max(next - 2, 0.0));
    EXPECT_EQ(int(call.values[2]) % 2, 0);
    triangles += unsigned(count) - 2;
    next = call.values[2] + count;
  }
  EXPECT_GT(calls.size(), 1u);
  EXPECT_EQ(triangles, 9u);
}

// The current values after a list are those of the current vertex, not of the last one stored.
TEST(list_current_values, are_those_of_the_current_vertex) {
  test_context c;
  c.ctx.draw.hook = note_draw;
  for (bool with_vertex : {true, false}) {
    for (bool given_before : {true, false}) {
      gl().Color4f(0, 0, 0, 0);
      gl().NewList(1, GL_COMPILE);
      if (given_before) gl().Color4f(1, 1, 1, 1);
      gl().Begin(GL_POINTS);
      if (with_vertex) gl().Vertex2f(0, 0);
      gl().Color4f(0.25f, 0.5f, 0.75f, 1);
      gl().End();
      gl().EndList();
      gl().CallList(1);
      std::array<GLfloat, 4> color;
      gl().GetFloatv(GL_CURRENT_COLOR, color.data());
      EXPECT_EQ(color, (std::array<GLfloat, 4>{0.25f, 0.5f, 0.75f, 1})) << with_vertex << given_before;
    }
  }
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

}  // namespace
}  // namespace brelind
