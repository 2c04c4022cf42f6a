// Random glBegin/glEnd programs, drawn directly, from client arrays and from display lists, must give the same
// pixels and leave the same current values. Stores of a few dozen vertices, in immediate mode and in lists, make them
// wrap, grow and change their layouts inside every kind of primitive.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <sstream>
#include <variant>
#include <vector>

#include "support/gl/test_context.h"

namespace brelind {
namespace {

constexpr GLsizei window_size = 32;

using rgba = std::array<float, 4>;

// The commands of a program, each in one of the forms that give the same value.
struct set_color {
  rgba value;
  unsigned form;
};
struct set_secondary {
  std::array<float, 3> value;
};
struct set_edge_flag {
  bool value;
};
struct emit_vertex {
  float x, y;
  unsigned form;
};
struct begin_primitive {
  GLenum mode;
};
struct end_primitive {};
using command = std::variant<set_color, set_secondary, set_edge_flag, emit_vertex, begin_primitive, end_primitive>;

// Exactly representable, and exact as unsigned bytes where the form is one.
constexpr float levels[] = {0, 0.25f, 0.5f, 0.75f, 1};

void issue(const set_color& color) {
  const rgba& c = color.value;
  const auto ubyte = [](float v) { return GLubyte(v * 255); };
  switch (color.form) {
    case 0: return gl().Color4f(c[0], c[1], c[2], c[3]);
    case 1: return gl().Color3f(c[0], c[1], c[2]);
    case 2: return gl().Color4d(c[0], c[1], c[2], c[3]);
    case 3: return gl().Color4ub(ubyte(c[0]), ubyte(c[1]), ubyte(c[2]), ubyte(c[3]));
    default: return gl().Color3fv(c.data());
  }
}

void issue(const set_secondary& color) { gl().SecondaryColor3fv(color.value.data()); }
void issue(const set_edge_flag& flag) { gl().EdgeFlag(flag.value); }

void issue(const emit_vertex& vertex) {
  const float x = vertex.x, y = vertex.y;
  switch (vertex.form) {
    case 0: return gl().Vertex2f(x, y);
    case 1: return gl().Vertex3f(x, y, 0);
    case 2: return gl().Vertex4d(x, y, 0, 1);
    case 3: return gl().Vertex2i(GLint(x), GLint(y));
    case 4: return gl().Vertex2s(GLshort(x), GLshort(y));
    default: {
      const GLdouble xyz[] = {x, y, 0};
      return gl().Vertex3dv(xyz);
    }
  }
}

void issue(const begin_primitive& begin) { gl().Begin(begin.mode); }
void issue(const end_primitive&) { gl().End(); }

void run(const std::vector<command>& program) {
  for (const command& c : program) std::visit([](const auto& each) { issue(each); }, c);
}

struct program_maker {
  explicit program_maker(unsigned seed) : random(seed) {}

  unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random); }
  float level() { return levels[below(std::size(levels))]; }

  command color() {
    const unsigned form = below(5);
    // The three-component forms leave alpha at 1.
    const bool opaque = form == 1 || form == 4;
    rgba value{level(), level(), level(), opaque ? 1 : level()};
    // What glColor4ub makes of the bytes that it is given.
    if (form == 3)
      for (float& v : value) v = float(GLubyte(v * 255)) / 255;
    return set_color{value, form};
  }

  // Changes every value, and no command.
  void overwrite(std::vector<command>& program) {
    for (command& c : program) {
      if (auto* color = std::get_if<set_color>(&c)) color->value = {level(), level(), level(), level()};
      if (auto* secondary = std::get_if<set_secondary>(&c)) secondary->value = {level(), level(), level()};
      if (auto* vertex = std::get_if<emit_vertex>(&c)) *vertex = {float(below(window_size)), 0, vertex->form};
    }
  }

  std::vector<command> make() {
    std::vector<command> program;
    const unsigned primitives = 4 + below(12);
    for (unsigned p = 0; p < primitives; ++p) {
      if (below(3) == 0) program.push_back(color());
      // Without a geometry shader, the adjacency modes draw their inner lines and triangles.
      const GLenum mode = GL_POINTS + below(GL_TRIANGLE_STRIP_ADJACENCY + 1);
      program.push_back(begin_primitive{mode});
      const bool has_edges = mode >= GL_TRIANGLES && mode <= GL_POLYGON;
      // Incomplete primitives included.
      const unsigned vertices = below(20);
      for (unsigned v = 0; v < vertices; ++v) {
        if (below(2) == 0) program.push_back(color());
        // An attribute that the earlier vertices lack.
        if (below(8) == 0) program.push_back(set_secondary{{level(), level(), level()}});
        // Which edges of polygons GL_LINE mode draws. Other primitives see only the initial flag, as the flags of
        // their vertices differ between the draw paths in feedback.
        if (has_edges && below(6) == 0) program.push_back(set_edge_flag{below(2) == 0});
        program.push_back(emit_vertex{float(below(window_size)), float(below(window_size)), below(6)});
      }
      if (below(4) == 0) program.push_back(color());
      program.push_back(end_primitive{});
      if (has_edges) program.push_back(set_edge_flag{true});
    }
    return program;
  }

  std::mt19937 random;
};

// The vertices that the program gives, as arrays to draw each primitive from, and the values current at its end.
struct expanded_program {
  struct primitive {
    GLenum mode;
    std::vector<float> positions, colors, secondaries;
    std::vector<GLboolean> edge_flags;
  };
  std::vector<primitive> primitives;
  std::vector<std::pair<size_t, rgba>> colors_between;  // before primitive n
  rgba color{1, 1, 1, 1};
  std::array<float, 3> secondary{0, 0, 0};
  bool edge_flag = true;
};

expanded_program expand(const std::vector<command>& program) {
  expanded_program out;
  bool inside = false;
  for (const command& c : program) {
    if (const auto* color = std::get_if<set_color>(&c)) {
      out.color = color->value;
      if (!inside) out.colors_between.emplace_back(out.primitives.size(), out.color);
    } else if (const auto* secondary = std::get_if<set_secondary>(&c)) {
      out.secondary = secondary->value;
    } else if (const auto* flag = std::get_if<set_edge_flag>(&c)) {
      out.edge_flag = flag->value;
    } else if (const auto* vertex = std::get_if<emit_vertex>(&c)) {
      expanded_program::primitive& p = out.primitives.back();
      p.positions.insert(p.positions.end(), {vertex->x, vertex->y});
      p.colors.insert(p.colors.end(), out.color.begin(), out.color.end());
      p.secondaries.insert(p.secondaries.end(), out.secondary.begin(), out.secondary.end());
      p.edge_flags.push_back(out.edge_flag);
    } else if (const auto* begin = std::get_if<begin_primitive>(&c)) {
      out.primitives.push_back({begin->mode, {}, {}, {}, {}});
      inside = true;
    } else {
      inside = false;
    }
  }
  return out;
}

void draw_from_arrays(const expanded_program& program) {
  gl().EnableClientState(GL_VERTEX_ARRAY);
  gl().EnableClientState(GL_COLOR_ARRAY);
  gl().EnableClientState(GL_SECONDARY_COLOR_ARRAY);
  gl().EnableClientState(GL_EDGE_FLAG_ARRAY);
  auto between = program.colors_between.begin();
  for (size_t i = 0; i < program.primitives.size(); ++i) {
    for (; between != program.colors_between.end() && between->first == i; ++between)
      gl().Color4fv(between->second.data());
    const expanded_program::primitive& p = program.primitives[i];
    gl().VertexPointer(2, GL_FLOAT, 0, p.positions.data());
    gl().ColorPointer(4, GL_FLOAT, 0, p.colors.data());
    gl().SecondaryColorPointer(3, GL_FLOAT, 0, p.secondaries.data());
    gl().EdgeFlagPointer(0, p.edge_flags.data());
    gl().DrawArrays(p.mode, 0, GLsizei(p.positions.size() / 2));
  }
  gl().DisableClientState(GL_VERTEX_ARRAY);
  gl().DisableClientState(GL_COLOR_ARRAY);
  gl().DisableClientState(GL_SECONDARY_COLOR_ARRAY);
  gl().DisableClientState(GL_EDGE_FLAG_ARRAY);
  gl().EdgeFlag(program.edge_flag);
  gl().Color4fv(program.color.data());
  gl().SecondaryColor3fv(program.secondary.data());
}

struct drawn_programs : testing::TestWithParam<unsigned> {
  drawn_programs() {
    // Draws whatever it can whenever a few dozen vertices are stored.
    c.ctx.consts.immediate_buffer_size = 64;
    // Cuts the primitives of a list every few vertices, so that they go on in the next vertex list many times.
    c.ctx.consts.list_vertex_store_size = 256;
    bind_drawing_window(window_size);
    gl().MatrixMode(GL_PROJECTION);
    gl().Ortho(0, window_size, 0, window_size, -1, 1);
    gl().Enable(GL_COLOR_SUM);
    gl().Enable(GL_BLEND);
    gl().BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }

  struct outcome {
    std::vector<uint32_t> pixels;
    std::vector<GLfloat> feedback;  // in GL_FEEDBACK mode, where nothing is drawn
    rgba color, secondary;
    GLboolean edge_flag = GL_TRUE;
    bool operator==(const outcome&) const = default;
  };

  outcome drawn(const auto& draw) {
    gl().ClearColor(0, 0, 0, 0);
    gl().Clear(GL_COLOR_BUFFER_BIT);
    gl().Color4f(1, 1, 1, 1);
    gl().SecondaryColor3f(0, 0, 0);
    gl().EdgeFlag(GL_TRUE);
    std::vector<GLfloat> feedback(feedback_mode ? 1 << 16 : 0);
    if (feedback_mode) {
      gl().FeedbackBuffer(GLsizei(feedback.size()), GL_3D_COLOR, feedback.data());
      gl().RenderMode(GL_FEEDBACK);
    }
    draw();
    if (feedback_mode) {
      const GLint values = gl().RenderMode(GL_RENDER);
      EXPECT_GE(values, 0);
      feedback.resize(size_t(std::max(values, 0)));
    }
    outcome result{std::vector<uint32_t>(window_size * window_size), std::move(feedback), {}, {}};
    gl().ReadPixels(0, 0, window_size, window_size, GL_RGBA, GL_UNSIGNED_BYTE, result.pixels.data());
    gl().GetFloatv(GL_CURRENT_COLOR, result.color.data());
    gl().GetFloatv(GL_CURRENT_SECONDARY_COLOR, result.secondary.data());
    gl().GetBooleanv(GL_EDGE_FLAG, &result.edge_flag);
    EXPECT_EQ(c.take_error(), GL_NO_ERROR);
    return result;
  }

  bool feedback_mode = false;
  test_context c;
};

// Where two outcomes differ, for a readable failure.
std::string differences(const drawn_programs::outcome& a, const drawn_programs::outcome& b) {
  std::ostringstream out;
  unsigned count = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    if (a.pixels[i] != b.pixels[i] && count++ < 4)
      out << "pixel (" << i % window_size << ", " << i / window_size << "): " << std::hex << a.pixels[i] << " vs "
          << b.pixels[i] << std::dec << "; ";
  out << count << " pixels differ";
  if (a.feedback != b.feedback) {
    out << "; feedback differs: " << a.feedback.size() << " vs " << b.feedback.size() << " values";
    const size_t common = std::min(a.feedback.size(), b.feedback.size());
    const size_t first = std::ranges::mismatch(a.feedback, b.feedback).in1 - a.feedback.begin();
    out << ", from " << first << ":";
    for (size_t i = first; i < std::min(common, first + 8); ++i) out << " " << a.feedback[i] << "/" << b.feedback[i];
  }
  if (a.color != b.color) out << "; current colours differ";
  if (a.secondary != b.secondary) out << "; current secondary colours differ";
  if (a.edge_flag != b.edge_flag) out << "; current edge flags differ";
  return out.str();
}

TEST_P(drawn_programs, give_the_same_pixels_however_they_are_drawn) {
  const std::vector<command> program = program_maker(GetParam()).make();
  const expanded_program expanded = expand(program);
  for (GLenum shading : {GL_SMOOTH, GL_FLAT}) {
    for (GLenum polygon_mode : {GL_FILL, GL_LINE}) {
      // Feedback shows each primitive as assembled, so a join or cut in the wrong place cannot hide.
      for (bool feedback : {false, true}) {
        SCOPED_TRACE(testing::Message() << "shading " << shading << ", polygon mode " << polygon_mode
                                        << (feedback ? ", feedback" : ""));
        gl().ShadeModel(shading);
        gl().PolygonMode(GL_FRONT_AND_BACK, polygon_mode);
        feedback_mode = feedback;
        const outcome arrays = drawn([&] { draw_from_arrays(expanded); });
        if (feedback)
          ASSERT_FALSE(arrays.feedback.empty());
        else
          ASSERT_TRUE(std::ranges::any_of(arrays.pixels, [](uint32_t pixel) { return pixel != 0; }));
        const auto expect_same = [&](const outcome& other, const char* how) {
          EXPECT_TRUE(other == arrays) << how << ": " << differences(other, arrays);
        };
        expect_same(drawn([&] { run(program); }), "directly");
        expect_same(drawn([&] {
                      gl().NewList(1, GL_COMPILE);
                      run(program);
                      gl().EndList();
                      gl().CallList(1);
                    }),
                    "from a list");
        expect_same(drawn([&] {
                      gl().NewList(2, GL_COMPILE_AND_EXECUTE);
                      run(program);
                      gl().EndList();
                    }),
                    "while compiling");
        expect_same(drawn([&] {
                      // The commands that take pointers must copy what they point to.
                      std::vector<command> to_overwrite = program;
                      gl().NewList(4, GL_COMPILE);
                      run(to_overwrite);
                      gl().EndList();
                      program_maker(GetParam() + 1000).overwrite(to_overwrite);
                      gl().CallList(4);
                    }),
                    "from a list whose commands were overwritten");
        expect_same(drawn([&] {
                      // A glBegin in one list, its glEnd in the next, and both called from a third.
                      const auto middle = program.begin() + std::ptrdiff_t(program.size() / 2);
                      gl().NewList(5, GL_COMPILE);
                      run({program.begin(), middle});
                      gl().EndList();
                      gl().NewList(6, GL_COMPILE);
                      run({middle, program.end()});
                      gl().EndList();
                      gl().NewList(7, GL_COMPILE);
                      gl().CallList(5);
                      gl().CallList(6);
                      gl().EndList();
                      gl().CallList(7);
                    }),
                    "from lists that split a primitive");
        expect_same(drawn([&] {
                      expanded_program arrays_to_overwrite = expanded;
                      gl().NewList(3, GL_COMPILE);
                      draw_from_arrays(arrays_to_overwrite);
                      gl().EndList();
                      for (expanded_program::primitive& p : arrays_to_overwrite.primitives)
                        for (std::vector<float>* values : {&p.positions, &p.colors, &p.secondaries})
                          std::ranges::fill(*values, -7.0f);
                      gl().CallList(3);
                    }),
                    "from a list of array draws");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(seeds, drawn_programs, testing::Range(1u, 41u));

}  // namespace
}  // namespace brelind
