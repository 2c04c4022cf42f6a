#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "recording_table.h"

namespace brelind {
namespace {

struct drawing_program {
  const char* name;
  void (*commands)();
  size_t draws = 1;
};

// One primitive each, as immediate mode would otherwise join or split them at will.
const drawing_program programs[] = {
    {"a strip with a colour for each vertex",
     [] {
       gl().Begin(GL_TRIANGLE_STRIP);
       for (int i = 0; i < 5; ++i) {
         gl().Color3f(i * 0.25f, 0, 1);
         gl().Vertex2f(float(i), float(i % 2));
       }
       gl().End();
     }},
    {"a line loop",
     [] {
       gl().Begin(GL_LINE_LOOP);
       gl().Vertex2i(0, 0);
       gl().Vertex2i(4, 0);
       gl().Vertex2i(4, 4);
       gl().End();
     }},
    {"values given after the last vertex",
     [] {
       gl().Begin(GL_QUADS);
       gl().TexCoord2f(0.5f, 0.5f);
       for (int i = 0; i < 4; ++i) gl().Vertex3f(float(i), 1, 2);
       gl().Color4f(0.5f, 0.25f, 0.125f, 1);
       gl().TexCoord2f(1, 1);
       gl().End();
     }},
    {"an attribute that appears after the first vertex",
     [] {
       gl().Begin(GL_TRIANGLES);
       gl().Vertex2f(0, 0);
       gl().Normal3f(0, 0, 1);
       gl().Vertex2f(1, 0);
       gl().Color3ub(255, 0, 0);
       gl().Vertex2f(0, 1);
       gl().End();
     }},
    {"a primitive without vertices",
     [] {
       gl().Begin(GL_POINTS);
       gl().Color3f(0, 1, 0);
       gl().End();
     },
     0},
};

struct drawn_list : testing::TestWithParam<drawing_program> {
  drawn_list() { c.ctx.draw.hook = note_draw; }

  // What is drawn, and the colour and texture coordinates that are current afterwards.
  std::vector<noted_call> outcome(const std::function<void()>& draw) {
    noted.clear();
    draw();
    gl().Flush();
    std::array<GLfloat, 8> current{};
    gl().GetFloatv(GL_CURRENT_COLOR, current.data());
    gl().GetFloatv(GL_CURRENT_TEXTURE_COORDS, current.data() + 4);
    note("current", {current.begin(), current.end()});
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    return std::exchange(noted, {});
  }

  void reset_current() {
    gl().Color4f(1, 1, 1, 1);
    gl().TexCoord4f(0, 0, 0, 1);
  }

  test_context c;
};

TEST_P(drawn_list, draws_what_immediate_mode_draws) {
  const drawing_program& program = GetParam();
  reset_current();
  const std::vector<noted_call> direct = outcome(program.commands);
  EXPECT_EQ(std::ranges::count(direct, std::string("draw"), &noted_call::command), program.draws);
  for (GLenum mode : {GL_COMPILE, GL_COMPILE_AND_EXECUTE}) {
    reset_current();
    const std::vector<noted_call> compiled = outcome([&] {
      gl().NewList(1, mode);
      program.commands();
      gl().EndList();
    });
    if (mode == GL_COMPILE_AND_EXECUTE) EXPECT_EQ(compiled, direct) << "GL_COMPILE_AND_EXECUTE";
    reset_current();
    EXPECT_EQ(outcome([] { gl().CallList(1); }), direct)
        << (mode == GL_COMPILE ? "GL_COMPILE" : "GL_COMPILE_AND_EXECUTE");
  }
}

INSTANTIATE_TEST_SUITE_P(, drawn_list, testing::ValuesIn(programs), [](const auto& info) {
  std::string name = info.param.name;
  for (char& letter : name)
    if (!isalnum(letter)) letter = '_';
  return name;
});

// A list called between glBegin and glEnd gives its vertices to the primitive that is open.
TEST(drawn_lists, a_list_of_vertices_inside_begin_end) {
  test_context c;
  c.ctx.draw.hook = note_draw;
  gl().NewList(1, GL_COMPILE);
  gl().Begin(GL_LINES);
  gl().Vertex2f(1, 2);
  gl().Vertex2f(3, 4);
  gl().End();
  gl().EndList();
  noted.clear();
  gl().Begin(GL_POINTS);
  gl().CallList(1);
  EXPECT_EQ(c.take_error(), GL_INVALID_OPERATION);
  gl().End();
  gl().Flush();
}

// A list that ends inside glBegin/glEnd leaves the context there, in the list's primitive, whose vertices the
// application's own join; its glEnd ends the primitive. So with attributes after the last vertex, and without any.
TEST(drawn_lists, a_list_that_leaves_its_primitive_open_leaves_the_context_inside_it) {
  const struct {
    const char* name;
    void (*after_last_vertex)();
  } lists[] = {{"positions alone", [] {}}, {"a colour after the last vertex", [] { gl().Color3f(1, 0, 0); }}};
  for (const auto& list : lists) {
    SCOPED_TRACE(list.name);
    test_context c;
    c.ctx.draw.hook = note_draw;
    gl().NewList(1, GL_COMPILE);
    gl().Begin(GL_TRIANGLE_STRIP);
    gl().Vertex2f(0, 0);
    gl().Vertex2f(1, 0);
    list.after_last_vertex();
    gl().EndList();
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    noted.clear();
    gl().CallList(1);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    EXPECT_TRUE(c.ctx.inside_begin_end());
    gl().Vertex2f(0, 1);
    gl().Vertex2f(1, 1);
    gl().End();
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    EXPECT_FALSE(c.ctx.inside_begin_end());
    gl().Flush();
    ASSERT_EQ(std::ranges::count(noted, std::string("draw"), &noted_call::command), 1);
    const auto drawn = std::ranges::find(noted, std::string("draw"), &noted_call::command);
    EXPECT_EQ(drawn->values.at(0), GL_TRIANGLE_STRIP);
    EXPECT_EQ(drawn->values.at(1), 4) << "the list's vertices and the application's, in one strip";
  }
}

// Where nothing can be drawn, a list's vertices raise the draw error under the name of the call, and leave the
// current values as they were.
TEST(drawn_lists, a_list_that_cannot_draw_names_the_call) {
  test_context c;
  c.ctx.draw.hook = note_draw;
  message_log log;
  gl().NewList(1, GL_COMPILE);
  gl().Begin(GL_TRIANGLES);
  gl().Color3f(1, 0, 0);
  gl().Vertex2f(0, 0);
  gl().Vertex2f(1, 0);
  gl().Vertex2f(0, 1);
  gl().End();
  gl().EndList();
  GLuint framebuffer = 0;
  gl().GenFramebuffers(1, &framebuffer);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  noted.clear();
  gl().CallList(1);
  EXPECT_EQ(c.take_error(), GL_INVALID_FRAMEBUFFER_OPERATION);
  EXPECT_TRUE(log.took("glCallList")) << log.last();
  EXPECT_TRUE(noted.empty());
  GLfloat color[4] = {};
  gl().GetFloatv(GL_CURRENT_COLOR, color);
  EXPECT_EQ(color[1], 1.0f);
}

}  // namespace
}  // namespace brelind
