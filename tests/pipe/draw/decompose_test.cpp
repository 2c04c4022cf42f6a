// How lists of vertices fall apart into the points, lines and triangles that the stages receive.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "pipe/draw/decompose.h"

namespace brelind {
namespace {

// A primitive as the positions of its vertices in the array, and its flags.
struct emitted {
  uint16_t flags;
  std::vector<unsigned> vertices;
  // Flags and vertex order both count in the comparison, so a rotated triangle with the same
  // corners is a mismatch.
  bool operator==(const emitted&) const = default;
  // GoogleTest finds this by argument-dependent lookup and prints readable primitives when an
  // expectation fails.
  friend std::ostream& operator<<(std::ostream& out, const emitted& primitive) {
    out << "flags " << primitive.flags << ":";
    for (unsigned vertex : primitive.vertices) out << " " << vertex;
    return out;
  }
};

// Bare vertex headers with no attribute data behind them, so the stride is the size of one header.
// What info() returns points into the vector, which must neither be resized nor destroyed while it
// is in use.
struct vertex_array {
  std::vector<draw_vertex_header> headers;
  draw_vertex_info info() { return {reinterpret_cast<std::byte*>(headers.data()), sizeof(draw_vertex_header), size()}; }
  unsigned size() const { return unsigned(headers.size()); }
};

// Runs the decomposition and turns each vertex pointer it hands out back into an index by
// subtracting the start of the array. This holds only while the pointers refer to elements of that
// same array.
std::vector<emitted> decomposed(vertex_array& array, const draw_prim_info& prims, provoking_rule provoking = {}) {
  std::vector<emitted> result;
  // The callback is a template because N, the number of vertices in a primitive, is fixed at
  // compile time and differs between lines and triangles.
  decompose(array.info(), prims, provoking, [&]<size_t N>(uint16_t flags, const std::array<draw_vertex_header*, N>& v) {
    emitted& primitive = result.emplace_back(emitted{flags, {}});
    for (const draw_vertex_header* vertex : v) primitive.vertices.push_back(unsigned(vertex - array.headers.data()));
  });
  return result;
}

// Edge n of a triangle runs from its vertex n to the next one, and edge 2 closes it. In {0, 1, 3}
// with e0 and e2, the missing e1 is the side from 1 to 3, the diagonal of the quad.
constexpr uint16_t restart = DRAW_PRIM_RESET_STIPPLE, e0 = DRAW_PRIM_EDGE_0, e1 = DRAW_PRIM_EDGE_1,
                   e2 = DRAW_PRIM_EDGE_2;

TEST(decompose, an_index_past_the_vertex_array_stands_for_its_last_vertex) {
  vertex_array array{std::vector<draw_vertex_header>(3)};
  // With three vertices the last index is 2, so 7 and 65535 both become 2. The second triangle is
  // then {2, 2, 0}, which is still emitted although two corners coincide.
  const uint16_t elts[] = {0, 7, 1, 2, 65535, 0};
  const uint32_t length = std::size(elts);
  const draw_prim_info prims = {
      .prim = VORL_PRIM_TRIANGLES, .elts = elts, .count = length, .primitive_lengths = {&length, 1}};
  const std::vector<emitted> expected = {{restart | e0 | e1 | e2, {0, 2, 1}}, {restart | e0 | e1 | e2, {2, 2, 0}}};
  EXPECT_EQ(decomposed(array, prims), expected);
}

TEST(decompose, short_lists_outlines_and_quads_under_either_provoking_vertex) {
  const struct {
    const char* what;
    vorl_prim prim;
    unsigned count, split;
    provoking_rule provoking;
    std::vector<emitted> expected;
  } cases[] = {
      {"a seventh vertex is left over",
       VORL_PRIM_TRIANGLES,
       7,
       0,
       {},
       {{restart | e0 | e1 | e2, {0, 1, 2}}, {restart | e0 | e1 | e2, {3, 4, 5}}}},
      {"three vertices make no quad", VORL_PRIM_QUADS, 3, 0, {}, {}},
      {"one vertex makes no loop", VORL_PRIM_LINE_LOOP, 1, 0, {}, {}},
      {"a loop closes", VORL_PRIM_LINE_LOOP, 3, 0, {}, {{restart, {0, 1}}, {0, {1, 2}}, {0, {2, 0}}}},
      {"a loop cut into runs is not closed here",
       VORL_PRIM_LINE_LOOP,
       3,
       DRAW_SPLIT_AFTER,
       {},
       {{restart, {0, 1}}, {0, {1, 2}}}},
      {"a continued strip keeps its stipple pattern",
       VORL_PRIM_LINE_STRIP,
       3,
       DRAW_SPLIT_BEFORE,
       {},
       {{0, {0, 1}}, {0, {1, 2}}}},
      {"a quad provoked last", VORL_PRIM_QUADS, 4, 0, {}, {{restart | e0 | e2, {0, 1, 3}}, {e0 | e1, {1, 2, 3}}}},
      {"a quad provoked first",
       VORL_PRIM_QUADS,
       4,
       0,
       {.first = true},
       {{restart | e0 | e1, {0, 1, 2}}, {e1 | e2, {0, 2, 3}}}},
      {"a quad provoked first but flat-shaded last",
       VORL_PRIM_QUADS,
       4,
       0,
       {.first = true, .last_of_quads = true},
       {{restart | e0 | e1, {3, 0, 1}}, {e1 | e2, {3, 1, 2}}}},
      {"a polygon's outline",
       VORL_PRIM_POLYGON,
       5,
       0,
       {},
       {{restart | e0 | e2, {1, 2, 0}}, {e0, {2, 3, 0}}, {e0 | e1, {3, 4, 0}}}},
  };
  // No case sets elts, so the vertices are taken in array order.
  for (const auto& c : cases) {
    vertex_array array{std::vector<draw_vertex_header>(c.count)};
    const uint32_t length = c.count;
    const draw_prim_info prims = {.prim = c.prim, .flags = c.split, .count = length, .primitive_lengths = {&length, 1}};
    EXPECT_EQ(decomposed(array, prims, c.provoking), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace brelind
