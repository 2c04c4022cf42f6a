// Random streams of vertex and list commands, balanced or not, valid or not: nothing may crash, and afterwards a
// primitive draws as it would in a fresh context.

#include <gtest/gtest.h>

#include <random>

#include "gl/main/dlist/list_compiler.h"
#include "support/gl/test_context.h"

namespace brelind {
namespace {

constexpr GLsizei window_size = 16;

// Six vertices of two components. The stream draws at most three from a start of at most 2, so it
// stays inside the array.
const GLfloat positions[] = {1, 1, 14, 2, 8, 14, 3, 9, 12, 12, 2, 14};
// Two control points of three components, which make a straight line from corner to corner of the
// window.
const GLfloat curve[] = {0, 0, 0, 15, 15, 0};

// All choices come from the seed, so a failing stream can be repeated by its test parameter.
struct command_stream {
  explicit command_stream(unsigned seed) : random(seed) {}

  // Gives 0 to n - 1. n must not be 0, as n - 1 would wrap around.
  unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random); }
  float coordinate() { return float(below(window_size)); }

  void issue() {
    switch (below(16)) {
      // Seven times out of eight a mode from GL_POINTS to GL_PATCHES, otherwise the first invalid
      // number.
      case 0: return gl().Begin(below(8) ? GL_POINTS + below(GL_PATCHES + 1) : GL_PATCHES + 1);
      case 1: return gl().End();
      case 2: return gl().NewList(1 + below(4), below(2) ? GL_COMPILE : GL_COMPILE_AND_EXECUTE);
      case 3: return gl().EndList();
      case 4: return call_list();
      case 5: return gl().VertexAttribL4d(1 + below(3), 1, 2, 3, 4);
      case 6: return gl().VertexAttribI3i(4, -1, 2, -3);
      case 7: return gl().Color3f(float(below(2)), 0.5f, 1);
      case 8: return gl().DrawArrays(below(2) ? GL_TRIANGLES : GL_LINE_LOOP, GLint(below(3)), GLsizei(below(4)));
      case 9: return gl().Rectf(coordinate(), coordinate(), coordinate(), coordinate());
      case 10: return gl().PrimitiveRestartNV();
      // GL_DIFFUSE takes a vector, so this scalar command has to refuse it.
      case 11: return gl().Materialf(GL_FRONT, below(2) ? GL_SHININESS : GL_DIFFUSE, 3);
      case 12: return gl().EvalCoord1f(float(below(3)) / 2);
      case 13: return gl().VertexAttrib2f(0, coordinate(), coordinate());
      case 14: return gl().Flush();
      default: return gl().Vertex3f(coordinate(), coordinate(), 0);
    }
  }

  // A list calls a few lists of lower names only, as lists that call each other many times would take forever.
  void call_list() {
    // With no list being compiled, names 1 to 5 are called, and 5 is never defined. List 3 may
    // only call 1 or 2, and list 1 calls nothing, so calls cannot form a loop. With two calls
    // each, list 4 runs at most 1 + 2 + 4 + 8 = 15 lists.
    const list_compiler* compiler = current_context().list.compiler.get();
    const display_list* list = compiler ? compiler->list.get() : nullptr;
    if (!list) return gl().CallList(1 + below(5));
    if (list != compiling) compiling = list, calls_compiled = 0;
    if (list->name > 1 && calls_compiled++ < 2) gl().CallList(1 + below(list->name - 1));
  }

  std::mt19937 random;
  // Only compared with the list in progress, never followed, so it may outlive its list.
  const display_list* compiling = nullptr;
  unsigned calls_compiled = 0;
};

struct unbalanced_commands : testing::TestWithParam<unsigned> {
  void set_up_drawing(test_context& c) {
    // A small store makes the stream wrap it, also in the middle of primitives.
    c.ctx.consts.immediate_buffer_size = 256;
    bind_drawing_window(window_size);
    gl().MatrixMode(GL_PROJECTION);
    gl().Ortho(0, window_size, 0, window_size, -1, 1);
    gl().VertexPointer(2, GL_FLOAT, 0, positions);
    gl().EnableClientState(GL_VERTEX_ARRAY);
    gl().Map1f(GL_MAP1_VERTEX_3, 0, 1, 3, 2, curve);
    gl().Enable(GL_MAP1_VERTEX_3);
  }

  // A triangle of one colour, as drawn on a cleared window.
  static std::vector<uint32_t> drawn_triangle() {
    // Sets its own clear colour and vertex colour, as the stream may have left any current colour
    // behind.
    gl().ClearColor(0, 0, 0, 0);
    gl().Clear(GL_COLOR_BUFFER_BIT);
    gl().Begin(GL_TRIANGLES);
    gl().Color3f(0, 1, 0);
    gl().Vertex2f(1, 1);
    gl().Vertex2f(15, 3);
    gl().Vertex2f(4, 14);
    gl().End();
    std::vector<uint32_t> pixels(window_size * window_size);
    gl().ReadPixels(0, 0, window_size, window_size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  }
};

TEST_P(unbalanced_commands, leave_immediate_mode_and_lists_working) {
  std::vector<uint32_t> expected;
  {
    // Gone before the tested context is made, so the two never share the role of current context.
    test_context fresh;
    set_up_drawing(fresh);
    expected = drawn_triangle();
  }
  test_context c;
  set_up_drawing(c);
  command_stream stream(GetParam());
  for (int i = 0; i < 3000; ++i) stream.issue();
  // Closes what the stream left open. glEnd comes first because glEndList is refused inside a
  // primitive. Either may be out of place, so errors are dropped.
  gl().End();
  gl().EndList();
  c.take_error();
  EXPECT_FALSE(c.ctx.inside_begin_end());
  EXPECT_EQ(drawn_triangle(), expected);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
  // The lists may hold a glBegin without its glEnd, or the reverse, so the same closing is needed
  // after them.
  for (GLuint list = 1; list <= 4; ++list) gl().CallList(list);
  c.take_error();
  gl().End();
  c.take_error();
  EXPECT_EQ(drawn_triangle(), expected);
  EXPECT_EQ(c.take_error(), GL_NO_ERROR);
}

// The end of the range is excluded: seeds 1 to 20.
INSTANTIATE_TEST_SUITE_P(seeds, unbalanced_commands, testing::Range(1u, 21u));

}  // namespace
}  // namespace brelind
