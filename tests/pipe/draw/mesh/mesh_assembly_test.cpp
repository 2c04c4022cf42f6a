/*
 * Checks how the vertices and per-primitive outputs of a mesh workgroup are joined into plain,
 * unindexed primitives. Each test fills a workgroup with numbered data, hands it to the assembler
 * with indices, lengths and perhaps a cull slot, and reads the result back as pairs of numbers.
 * The pairs show which vertex was copied and which primitive's record was attached to it.
 * Primitives that are culled, incomplete or out of bounds have to vanish without shifting the
 * records of those after them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "pipe/draw/context.h"

namespace brelind {
namespace {

// Vertices with one output, whose x names the vertex. Primitives have outputs whose y is their slot; the x of the
// first names the primitive, that of the others is 0, so that any of them can serve as the cull slot.
struct mesh_workgroup {
  static constexpr unsigned vertex_slots = 1;
  static constexpr unsigned vertex_size = draw_vertex_size(vertex_slots);
  // With two outputs, primitive 1 starts 1 * 8 * 2 = 16 vectors into the data, and the 14 vectors
  // between the two records stay zero. Reading the records as if they were packed would therefore
  // give wrong names.
  static constexpr unsigned record_stride = 8;  // times the bytes of a primitive's outputs

  mesh_workgroup(unsigned vertex_count, unsigned primitive_count, unsigned per_primitive_outputs)
      : outputs(per_primitive_outputs),
        vertex_bytes(vertex_count * vertex_size),
        primitive_bytes(primitive_count * record_stride * outputs * sizeof(draw_vec4)) {
    for (unsigned v = 0; v < vertex_count; ++v) vertex(v)[0] = {float(v), 0, 0, 1};
    // Names start at 100 so that a primitive cannot be mistaken for a vertex, whose names start at
    // 0.
    for (unsigned p = 0; p < primitive_count; ++p)
      for (unsigned slot = 0; slot < outputs; ++slot) output(p, slot) = {slot ? 0 : float(100 + p), float(slot), 0, 0};
  }

  draw_vertex_header& vertex(unsigned v) {
    return *reinterpret_cast<draw_vertex_header*>(&vertex_bytes[v * vertex_size]);
  }
  draw_vec4& output(unsigned p, unsigned slot) {
    return reinterpret_cast<draw_vec4*>(&primitive_bytes[p * record_stride * outputs * sizeof(draw_vec4)])[slot];
  }
  // The flag is the integer 1 stored in the bits of a float, not 1.0f. Culling in slot 1 leaves
  // slot 0 alone, so the primitive keeps its name.
  void cull(unsigned p, unsigned slot) { output(p, slot)[0] = std::bit_cast<float>(1u); }

  draw_vertex_info vertices() {
    return {.verts = vertex_bytes.data(), .stride = vertex_size, .count = unsigned(vertex_bytes.size() / vertex_size)};
  }

  // Has to be declared before `primitive_bytes`, whose size the constructor computes from it;
  // members are initialized in the order of their declaration.
  unsigned outputs;
  std::vector<std::byte> vertex_bytes, primitive_bytes;
};

// Each output primitive as the pairs (vertex, primitive) that its vertices carry.
using assembled = std::vector<std::vector<std::pair<int, int>>>;

// Walks the vertices once, with `v` running on from one primitive to the next, so the lengths must
// add up to the vertex count. Slot 0 is the vertex's own output and the primitive's outputs follow
// from slot 1. Without such outputs the second number is -1.
assembled read(const draw_mesh_primitives& out, unsigned per_primitive_outputs) {
  assembled prims;
  unsigned v = 0;
  for (const uint32_t length : out.prims.primitive_lengths) {
    auto& prim = prims.emplace_back();
    for (unsigned c = 0; c < length; ++c, ++v) {
      const draw_vertex_header& vertex = out.vertices[v];
      prim.emplace_back(int(vertex[0][0]), per_primitive_outputs ? int(vertex[1][0]) : -1);
      for (unsigned slot = 1; slot < per_primitive_outputs; ++slot) EXPECT_EQ(vertex[1 + slot][1], float(slot));
    }
  }
  EXPECT_EQ(v, out.vertices.count);
  EXPECT_EQ(out.prims.count, out.vertices.count);
  EXPECT_EQ(out.prims.elts, nullptr);
  return prims;
}

TEST(mesh_assembly, primitives_take_their_own_outputs_and_copies_of_their_vertices) {
  struct assembly_case {
    const char* what;
    vorl_prim prim;
    std::vector<uint16_t> indices;  // empty: in order
    std::vector<uint32_t> lengths;
    int cull_slot;
    std::vector<unsigned> culled;
    assembled expected;
  };
  const assembly_case cases[] = {
      {"shared vertices",
       VORL_PRIM_TRIANGLES,
       {0, 1, 2, 2, 1, 3},
       {3, 3},
       -1,
       {},
       {{{0, 100}, {1, 100}, {2, 100}}, {{2, 101}, {1, 101}, {3, 101}}}},
      {"a culled triangle uses up its record",
       VORL_PRIM_TRIANGLES,
       {0, 1, 2, 1, 2, 3, 2, 3, 0},
       {3, 3, 3},
       1,
       {0},
       {{{1, 101}, {2, 101}, {3, 101}}, {{2, 102}, {3, 102}, {0, 102}}}},
      {"a culled flag with no cull slot",
       VORL_PRIM_TRIANGLES,
       {0, 1, 2},
       {3},
       -1,
       {0},
       {{{0, 100}, {1, 100}, {2, 100}}}},
      {"five vertices of lines make two",
       VORL_PRIM_LINES,
       {},
       {5},
       -1,
       {},
       {{{0, 100}, {1, 100}}, {{2, 101}, {3, 101}}}},
      {"points", VORL_PRIM_POINTS, {3, 1}, {1, 1}, -1, {}, {{{3, 100}}, {{1, 101}}}},
      {"a vertex beyond the workgroup's drops its primitive",
       VORL_PRIM_TRIANGLES,
       {0, 1, 9, 1, 2, 3},
       {3, 3},
       -1,
       {},
       {{{1, 101}, {2, 101}, {3, 101}}}},
      {"a strip yields nothing", VORL_PRIM_TRIANGLE_STRIP, {}, {4}, -1, {}, {}},
  };
  for (const assembly_case& c : cases) {
    // Four vertices and three records suffice for the cases: index 9 is meant to miss the
    // vertices, and no case has more than three primitives.
    mesh_workgroup group(4, 3, 2);
    for (const unsigned p : c.culled) group.cull(p, 1);
    // Cases without indices pass a count of 0 along with a length of 4 or 5. The two lines
    // expected from a length of 5 show that the lengths decide how much is assembled.
    const draw_prim_info prims = {.prim = c.prim,
                                  .elts = c.indices.empty() ? nullptr : c.indices.data(),
                                  .count = unsigned(c.indices.size()),
                                  .primitive_lengths = c.lengths};
    draw_mesh_primitives out;
    ASSERT_TRUE(draw_mesh_assemble(group.outputs, group.primitive_bytes, c.cull_slot, prims, group.vertices(),
                                   mesh_workgroup::vertex_size, out))
        << c.what;
    EXPECT_EQ(out.prims.prim, c.prim) << c.what;
    // Each copied vertex grows by one vector for each of the primitive's two outputs.
    EXPECT_EQ(out.vertices.stride, mesh_workgroup::vertex_size + 2 * sizeof(draw_vec4)) << c.what;
    EXPECT_EQ(read(out, group.outputs), c.expected) << c.what;
  }
}

// No record data is given here, yet the triangle is kept: with zero outputs there is nothing to
// read, so nothing lies beyond the data.
TEST(mesh_assembly, without_per_primitive_outputs_vertices_are_copied_alone) {
  mesh_workgroup group(3, 1, 0);
  const std::vector<uint32_t> lengths = {3};
  draw_mesh_primitives out;
  ASSERT_TRUE(draw_mesh_assemble(0, {}, -1, {.prim = VORL_PRIM_TRIANGLES, .count = 3, .primitive_lengths = lengths},
                                 group.vertices(), mesh_workgroup::vertex_size, out));
  EXPECT_EQ(out.vertices.stride, mesh_workgroup::vertex_size);
  EXPECT_EQ(read(out, 0), (assembled{{{0, -1}, {1, -1}, {2, -1}}}));
}

TEST(mesh_assembly, records_beyond_the_data_drop_their_primitives) {
  mesh_workgroup group(4, 1, 1);
  const std::vector<uint16_t> indices = {0, 1, 2, 1, 2, 3};
  // One length of 6 covers both triangles. Their indices are all valid, but the data holds one
  // record, so the second triangle has none to take.
  const std::vector<uint32_t> lengths = {6};
  draw_mesh_primitives out;
  ASSERT_TRUE(draw_mesh_assemble(
      1, group.primitive_bytes, -1,
      {.prim = VORL_PRIM_TRIANGLES, .elts = indices.data(), .count = 6, .primitive_lengths = lengths}, group.vertices(),
      mesh_workgroup::vertex_size, out));
  EXPECT_EQ(read(out, 1), (assembled{{{0, 100}, {1, 100}, {2, 100}}}));
}

TEST(mesh_assembly, no_primitives_give_no_vertices) {
  mesh_workgroup group(3, 0, 1);
  draw_mesh_primitives out;
  ASSERT_TRUE(
      draw_mesh_assemble(1, {}, -1, {.prim = VORL_PRIM_TRIANGLES}, group.vertices(), mesh_workgroup::vertex_size, out));
  EXPECT_EQ(out.vertices.count, 0u);
  EXPECT_TRUE(out.prims.primitive_lengths.empty());
}

}  // namespace
}  // namespace brelind
