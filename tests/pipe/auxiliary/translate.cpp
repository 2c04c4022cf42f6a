/*
 * Checks how primitives are turned into index lists and how vertex attributes change format,
 * against values worked out by hand or by a simpler reference. An index conversion is built from a
 * primitive, a count and two provoking-vertex conventions; the tests size a buffer from
 * out_count() and fill it with generate(), translate() or translate_with_restart(). Tables fix
 * exact orders, while a sweep over small counts compares with reference_decomposition() and
 * placed(). Vertex translators are created from a key, bound to a source and then run, in that
 * order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "pipe/auxiliary/translate/index_conversion.h"
#include "pipe/auxiliary/translate/vertex_translator.h"

namespace brelind {
namespace {

using indices = std::vector<uint16_t>;
// Both values also serve as array indices, in provoking[in] and in the places that placed()
// computes, which needs INDEX_PV_FIRST to be 0 and INDEX_PV_LAST to be 1.
constexpr index_provoking_vertex first = INDEX_PV_FIRST, last = INDEX_PV_LAST;

// These lists fix one exact order, also for quads, where the sweep below accepts several. In the
// strip of 5, triangle 1 has the winding 2, 1, 3 and provoking vertex 1, so it is turned to 1, 3,
// 2. Left-over vertices are dropped: 7 vertices of quads give one quad.
TEST(index_conversion, decomposes_with_the_provoking_vertex_in_place) {
  const struct {
    vorl_prim prim;
    uint32_t count;
    index_provoking_vertex in, out;
    indices expected;
  } cases[] = {
      {VORL_PRIM_TRIANGLE_STRIP, 5, first, first, {0, 1, 2, 1, 3, 2, 2, 3, 4}},
      {VORL_PRIM_TRIANGLE_STRIP, 4, last, last, {0, 1, 2, 2, 1, 3}},
      {VORL_PRIM_TRIANGLE_STRIP, 2, last, last, {}},
      {VORL_PRIM_LINE_LOOP, 3, last, last, {0, 1, 1, 2, 2, 0}},
      {VORL_PRIM_LINES, 3, first, last, {1, 0}},
      {VORL_PRIM_TRIANGLE_FAN, 4, first, last, {2, 0, 1, 3, 0, 2}},
      {VORL_PRIM_QUADS, 7, last, first, {3, 0, 1, 3, 1, 2}},
      {VORL_PRIM_TRIANGLE_STRIP_ADJACENCY, 6, last, last, {0, 1, 2, 5, 4, 3}},
      {VORL_PRIM_TRIANGLE_STRIP_ADJACENCY, 8, last, last, {0, 1, 2, 6, 4, 3, 4, 0, 2, 5, 6, 7}},
      {VORL_PRIM_TRIANGLE_STRIP_ADJACENCY, 8, first, first, {0, 1, 2, 6, 4, 3, 2, 5, 6, 7, 4, 0}},
  };
  for (const auto& each : cases) {
    const index_conversion conversion(0, each.prim, each.count, each.in, each.out);
    indices out(conversion.out_count());
    conversion.generate(0, out.data());
    EXPECT_EQ(out, each.expected) << prim_name(each.prim);
  }
}

// One primitive as OpenGL defines it (4.6, sections 10.1 and 13.6): its vertices in winding order, with adjacent
// vertices between the corners they flank, and its provoking vertex under each convention.
struct reference_primitive {
  std::vector<uint32_t> vertices;
  // Holds vertex numbers, not positions in `vertices`: for the strip triangle {2, 1, 3} the first
  // convention gives 1, which stands in the middle.
  uint32_t provoking[2];  // by index_provoking_vertex
};

// Apart from the adjacency strip, the loop conditions ask whether the last vertex of primitive i
// exists, so an incomplete primitive at the end is left out. They add to i instead of subtracting
// from n, because n is unsigned and n - 2 would wrap for 0 or 1 vertices.
std::vector<reference_primitive> reference_decomposition(vorl_prim prim, uint32_t n) {
  std::vector<reference_primitive> result;
  const auto add = [&](std::vector<uint32_t> vertices, uint32_t first, uint32_t last) {
    result.push_back({std::move(vertices), {first, last}});
  };
  switch (prim) {
    case VORL_PRIM_POINTS:
      for (uint32_t i = 0; i < n; ++i) add({i}, i, i);
      break;
    case VORL_PRIM_LINES:
      for (uint32_t i = 0; 2 * i + 1 < n; ++i) add({2 * i, 2 * i + 1}, 2 * i, 2 * i + 1);
      break;
    case VORL_PRIM_LINE_STRIP:
    case VORL_PRIM_LINE_LOOP:
      for (uint32_t i = 0; i + 1 < n; ++i) add({i, i + 1}, i, i + 1);
      // The closing line makes 2 vertices give both 0-1 and 1-0. The test for n >= 2 also keeps n
      // - 1 from wrapping at zero.
      if (prim == VORL_PRIM_LINE_LOOP && n >= 2) add({n - 1, 0}, n - 1, 0);
      break;
    case VORL_PRIM_TRIANGLES:
      for (uint32_t i = 0; 3 * i + 2 < n; ++i) add({3 * i, 3 * i + 1, 3 * i + 2}, 3 * i, 3 * i + 2);
      break;
    case VORL_PRIM_TRIANGLE_STRIP:
      // Odd triangles swap their first two corners to keep the winding of the even ones. The
      // provoking vertices stay i and i + 2 regardless of that swap.
      for (uint32_t i = 0; i + 2 < n; ++i)
        add(i % 2 ? std::vector{i + 1, i, i + 2} : std::vector{i, i + 1, i + 2}, i, i + 2);
      break;
    case VORL_PRIM_TRIANGLE_FAN:
      for (uint32_t i = 0; i + 2 < n; ++i) add({0, i + 1, i + 2}, i + 1, i + 2);
      break;
    case VORL_PRIM_POLYGON:
      for (uint32_t i = 0; i + 2 < n; ++i) add({0, i + 1, i + 2}, 0, 0);
      break;
    case VORL_PRIM_QUADS:
      for (uint32_t i = 0; 4 * i + 3 < n; ++i) add({4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3}, 4 * i, 4 * i + 3);
      break;
    case VORL_PRIM_QUAD_STRIP:
      // The second pair is listed backwards to walk around the quad: 0, 1, 3, 2 for the first one.
      // Its last provoking vertex, 2 * i + 3, is therefore third in the list, not fourth.
      for (uint32_t i = 0; 2 * i + 3 < n; ++i) add({2 * i, 2 * i + 1, 2 * i + 3, 2 * i + 2}, 2 * i, 2 * i + 3);
      break;
    case VORL_PRIM_LINES_ADJACENCY:
      for (uint32_t i = 0; 4 * i + 3 < n; ++i) add({4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3}, 4 * i + 1, 4 * i + 2);
      break;
    case VORL_PRIM_LINE_STRIP_ADJACENCY:
      for (uint32_t i = 0; i + 3 < n; ++i) add({i, i + 1, i + 2, i + 3}, i + 1, i + 2);
      break;
    case VORL_PRIM_TRIANGLES_ADJACENCY:
      for (uint32_t i = 0; 6 * i + 5 < n; ++i) {
        const uint32_t b = 6 * i;
        add({b, b + 1, b + 2, b + 3, b + 4, b + 5}, b, b + 4);
      }
      break;
    case VORL_PRIM_TRIANGLE_STRIP_ADJACENCY: {
      // Gives one triangle for 6 or 7 vertices and two for 8. The guard keeps n - 4 from wrapping
      // below 4 vertices.
      const uint32_t triangles = n >= 6 ? (n - 4) / 2 : 0;
      for (uint32_t i = 0; i < triangles; ++i) {
        const uint32_t v = 2 * i;
        // Table 10.1: corners, then the vertices adjacent to their edges 1-2, 2-3 and 3-1.
        std::array<uint32_t, 3> corner = {v, v + 2, v + 4}, adjacent;
        if (i % 2) corner = {v + 2, v, v + 4};
        // The ends of the strip lack a neighbouring triangle on one side and use the strip's own
        // vertices there. With 8 vertices, triangle 0 takes 1, 6, 3 and becomes 0, 1, 2, 6, 4, 3;
        // triangle 1, odd and last, has corners 4, 2, 6, takes 0, 5, 7 and becomes 4, 0, 2, 5, 6,
        // 7. A lone triangle is first and last at once, so it needs a case of its own.
        if (triangles == 1)
          adjacent = {1, 5, 3};
        else if (i == 0)
          adjacent = {1, 6, 3};
        else if (i + 1 == triangles)
          adjacent = i % 2 ? std::array{v - 2, v + 3, v + 5} : std::array{v - 2, v + 5, v + 3};
        else
          adjacent = i % 2 ? std::array{v - 2, v + 3, v + 6} : std::array{v - 2, v + 6, v + 3};
        add({corner[0], adjacent[0], corner[1], adjacent[1], corner[2], adjacent[2]}, v, v + 4);
      }
      break;
    }
    default: break;
  }
  return result;
}

// The vertices of a primitive, turned without changing its winding so that `provoking` takes the place that the
// convention gives it: the first or last corner, or the inner vertices of a line with adjacency.
std::vector<uint32_t> placed(std::vector<uint32_t> vertices, uint32_t provoking, index_provoking_vertex pv,
                             bool has_adjacency) {
  // A line has no winding, so it is reversed, not rotated. With adjacency the outer vertices move
  // along: 0, 1, 2, 3 becomes 3, 2, 1, 0, and 0 still lies beside 1.
  if (vertices.size() == 2 || (vertices.size() == 4 && has_adjacency)) {
    const size_t at = vertices.size() == 2 ? pv : 1 + pv;
    if (vertices[at] != provoking) std::ranges::reverse(vertices);
    return vertices;
  }
  // With adjacency the final place holds an adjacent vertex, so the last corner of six is at 4.
  // The loop below rotates right by one until the provoking vertex is in place: 2, 1, 3 with
  // vertex 1 first goes through 3, 2, 1 to 1, 3, 2. `provoking` must be among the vertices, or the
  // loop does not end.
  const size_t last = has_adjacency ? vertices.size() - 2 : vertices.size() - 1;
  while (vertices[pv == INDEX_PV_FIRST ? 0 : last] != provoking) std::ranges::rotate(vertices, vertices.end() - 1);
  return vertices;
}

// Every primitive type, for counts 0 to 20, both conventions in and out and any start, against the definitions.
// A quad may be split along either diagonal, in either order, but both triangles keep its provoking vertex and its
// winding.
TEST(index_conversion, every_primitive_agrees_with_the_definitions) {
  constexpr uint16_t guard = 0xBEEF;
  constexpr uint32_t start = 7;
  for (unsigned p = 0; p < VORL_PRIM_PATCHES; ++p)
    for (uint32_t count = 0; count <= 20; ++count)
      for (index_provoking_vertex in : {first, last})
        for (index_provoking_vertex out : {first, last}) {
          const vorl_prim prim = vorl_prim(p);
          SCOPED_TRACE(testing::Message()
                       << prim_name(prim) << ", " << count << " vertices, provoking " << int(in) << " to " << int(out));
          const index_conversion conversion(0, prim, count, in, out);
          // The two extra elements reveal a write past out_count(); the guard value lies far above
          // the highest index here, 7 + 19.
          indices generated(conversion.out_count() + 2, guard);
          conversion.generate(start, generated.data());
          ASSERT_EQ(generated.end()[-1], guard);
          ASSERT_EQ(generated.end()[-2], guard);
          generated.resize(conversion.out_count());

          // Translating the byte indices start, start + 1 and so on must give what generate()
          // gives for that start, widened from 8 to 16 bits.
          std::vector<uint8_t> input(count);
          for (uint32_t i = 0; i < count; ++i) input[i] = uint8_t(start + i);
          indices translated(conversion.out_count());
          conversion.translate(input.data(), translated.data());
          ASSERT_EQ(translated, generated);

          const bool is_quad = prim == VORL_PRIM_QUADS || prim == VORL_PRIM_QUAD_STRIP;
          // Relies on the order of the enumerators: those from lines with adjacency up to, but not
          // including, patches count as having adjacent vertices.
          const bool has_adjacency = prim >= VORL_PRIM_LINES_ADJACENCY;
          const std::vector<reference_primitive> expected = reference_decomposition(prim, count);
          // A quad becomes two triangles, hence 6 indices. With nothing expected there is no first
          // primitive to measure, and the check below then demands an empty output whatever the
          // size.
          const size_t size = is_quad ? 6 : expected.empty() ? 1 : expected[0].vertices.size();
          ASSERT_EQ(generated.size(), expected.size() * size);
          for (size_t k = 0; k < expected.size(); ++k) {
            const reference_primitive& reference = expected[k];
            const uint32_t provoking = reference.provoking[in];
            std::vector<uint32_t> got(generated.begin() + k * size, generated.begin() + (k + 1) * size);
            for (uint32_t& index : got) index -= start;
            if (!is_quad) {
              ASSERT_EQ(got, placed(reference.vertices, provoking, out, has_adjacency)) << "primitive " << k;
              continue;
            }
            const auto& q = reference.vertices;
            const std::vector<std::vector<uint32_t>> splits[] = {{{q[0], q[1], q[2]}, {q[0], q[2], q[3]}},
                                                                 {{q[0], q[1], q[3]}, {q[1], q[2], q[3]}}};
            const std::vector<uint32_t> one(got.begin(), got.begin() + 3), other(got.begin() + 3, got.end());
            bool matches = false;
            for (const auto& split : splits) {
              // A cut counts only if both halves contain the provoking vertex: with q[0]
              // provoking, the second one leaves q[1], q[2], q[3] without it. Skipping it also
              // keeps placed() from rotating without end.
              if (std::ranges::find(split[0], provoking) == split[0].end() ||
                  std::ranges::find(split[1], provoking) == split[1].end())
                continue;
              const std::vector<uint32_t> a = placed(split[0], provoking, out, false),
                                          b = placed(split[1], provoking, out, false);
              matches |= (one == a && other == b) || (one == b && other == a);
            }
            ASSERT_TRUE(matches) << "quad " << k << ": " << testing::PrintToString(got);
          }
        }
}

// The output is sized as for one fan of 8 vertices: 6 triangles, 18 indices. The restart leaves
// fans of 4 and 3 vertices, which fill 9, and the other 9 hold the restart value. The second fan
// turns around 5, the first vertex after the restart.
TEST(index_conversion, a_restart_begins_a_new_fan_and_pads_the_output) {
  constexpr uint16_t r = 0xFF;
  const uint8_t in[] = {0, 1, 2, 3, r, 5, 6, 7};
  const index_conversion conversion(0, VORL_PRIM_TRIANGLE_FAN, std::size(in), first, first);
  indices out(conversion.out_count());
  conversion.translate_with_restart(in, r, out.data());
  EXPECT_EQ(out, (indices{1, 2, 0, 2, 3, 0, 6, 7, 5, r, r, r, r, r, r, r, r, r}));
}

// Each primitive that a restart value interrupts is dropped, the next begins right after it, and what the dropped
// ones would have written is filled with restart values at the end. A loop closes before each restart.
TEST(index_conversion, restarts_cut_strips_loops_polygons_and_quads) {
  constexpr uint16_t r = 0xFFFF;
  // In the first row 12 inputs count as 5 quads, or 30 indices. The restart leaves one quad from 0
  // to 3 and two from 5 to 10, with 11 unpaired, so 18 indices are followed by 12 restart values.
  // In the quads row the leading restart shifts the grouping to 1 to 4 and 5 to 8.
  const struct {
    vorl_prim prim;
    index_provoking_vertex in, out;
    indices input, expected;
  } cases[] = {
      {VORL_PRIM_QUAD_STRIP, first, first, {0, 1, 2, 3, r, 5, 6, 7, 8, 9, 10, 11}, {0, 1, 3, 0, 3,  2, 5,  6, 8, 5,
                                                                                    8, 7, 7, 8, 10, 7, 10, 9, r, r,
                                                                                    r, r, r, r, r,  r, r,  r, r, r}},
      {VORL_PRIM_LINE_LOOP, first, first, {0, 1, r, 3, 4, 5}, {0, 1, 1, 0, 3, 4, 4, 5, 5, 3, r, r}},
      {VORL_PRIM_LINE_LOOP, first, last, {0, 1, 2, r, r}, {1, 0, 2, 1, 0, 2, r, r, r, r}},
      {VORL_PRIM_POLYGON, first, first, {0, 1, 2, 3, r, 5, 6, 7, r, r, 9}, {0, 1, 2, 0, 2, 3, 5, 6, 7, r, r, r, r, r,
                                                                            r, r, r, r, r, r, r, r, r, r, r, r, r}},
      {VORL_PRIM_QUADS, last, first, {r, 1, 2, 3, 4, 5, 6, 7, 8, r}, {4, 1, 2, 4, 2, 3, 8, 5, 6, 8, 6, 7}},
      // Lists take a restart value as an index.
      {VORL_PRIM_TRIANGLES, first, first, {0, r, 2}, {0, r, 2}},
  };
  for (const auto& each : cases) {
    // The constructor is given the number of inputs but not their values, so out_count() cannot
    // allow for restarts.
    const index_conversion conversion(0, each.prim, each.input.size(), each.in, each.out);
    indices out(conversion.out_count());
    conversion.translate_with_restart(each.input.data(), r, out.data());
    EXPECT_EQ(out, each.expected) << prim_name(each.prim);
  }
}

// The mask has one bit per primitive that may be kept, but a set bit is not enough: a fan going
// from first to last is still cut into triangles. With matching conventions a quad strip can
// become quads, turned to place the provoking vertex: 0, 1, 3, 2 becomes 2, 0, 1, 3 under the last
// one. Patches pass through even with an empty mask.
TEST(index_conversion, native_primitives_are_kept_only_with_matching_provoking_vertices) {
  constexpr uint32_t quads = 1u << VORL_PRIM_QUADS;
  const struct {
    uint32_t prim_mask;
    vorl_prim prim;
    uint32_t count;
    index_provoking_vertex in, out;
    vorl_prim out_prim;
    indices expected;
  } cases[] = {
      {1u << VORL_PRIM_TRIANGLE_FAN, VORL_PRIM_TRIANGLE_FAN, 5, first, first, VORL_PRIM_TRIANGLE_FAN, {0, 1, 2, 3, 4}},
      {1u << VORL_PRIM_TRIANGLE_FAN, VORL_PRIM_TRIANGLE_FAN, 4, first, last, VORL_PRIM_TRIANGLES, {2, 0, 1, 3, 0, 2}},
      {quads, VORL_PRIM_TRIANGLE_FAN, 4, first, first, VORL_PRIM_TRIANGLES, {1, 2, 0, 2, 3, 0}},
      {quads, VORL_PRIM_QUAD_STRIP, 6, first, first, VORL_PRIM_QUADS, {0, 1, 3, 2, 2, 3, 5, 4}},
      {quads, VORL_PRIM_QUAD_STRIP, 6, last, last, VORL_PRIM_QUADS, {2, 0, 1, 3, 4, 2, 3, 5}},
      {quads, VORL_PRIM_QUAD_STRIP, 6, first, last, VORL_PRIM_TRIANGLES, {1, 3, 0, 3, 2, 0, 3, 5, 2, 5, 4, 2}},
      {quads, VORL_PRIM_QUADS, 8, last, last, VORL_PRIM_QUADS, {0, 1, 2, 3, 4, 5, 6, 7}},
      {1u << VORL_PRIM_LINE_LOOP, VORL_PRIM_LINE_LOOP, 3, last, last, VORL_PRIM_LINE_LOOP, {0, 1, 2}},
      {0, VORL_PRIM_PATCHES, 3, first, last, VORL_PRIM_PATCHES, {0, 1, 2}},
  };
  for (const auto& each : cases) {
    const index_conversion conversion(each.prim_mask, each.prim, each.count, each.in, each.out);
    EXPECT_EQ(conversion.out_prim(), each.out_prim) << prim_name(each.prim);
    indices out(conversion.out_count());
    conversion.generate(0, out.data());
    EXPECT_EQ(out, each.expected) << prim_name(each.prim);
  }
}

TEST(index_conversion, narrowed_indices_keep_their_low_bits) {
  // 0x10001 is cut to 1 and 0x2FFFE to 0xFFFE. The strip of 3 becomes two lines, so its middle
  // index comes out twice.
  const uint32_t in[] = {0x10001, 0x2FFFE, 7};
  const index_conversion conversion(0, VORL_PRIM_LINE_STRIP, std::size(in), first, first);
  indices out(conversion.out_count());
  conversion.translate(in, out.data());
  EXPECT_EQ(out, (indices{1, 0xFFFE, 0xFFFE, 7}));
}

TEST(index_conversion, generated_indices_never_wrap_into_sixteen_bits) {
  // Four points from 0xFFFA end at 0xFFFD, which fits in 2 bytes; from 0xFFFB they end at 0xFFFE,
  // which already takes 4. From 0xFFFFFFFE, start plus count wraps to 2 in 32 bits, and that must
  // not pass for a small range.
  const index_conversion conversion(0, VORL_PRIM_POINTS, 4, first, first);
  EXPECT_EQ(conversion.generated_index_size(0xFFFA), 2);
  EXPECT_EQ(conversion.generated_index_size(0xFFFB), 4);
  EXPECT_EQ(conversion.generated_index_size(0xFFFFFFFE), 4);
}

TEST(vertex_translator, converts_and_never_reads_beyond_a_source) {
  const auto translator =
      vertex_translator::create({2 * sizeof(float),
                                 {{.in_format = PIPE_FORMAT_R8_UNORM, .out_format = PIPE_FORMAT_R32_FLOAT},
                                  {.in_format = PIPE_FORMAT_R8_USCALED,
                                   .out_format = PIPE_FORMAT_R32_FLOAT,
                                   .divisor = 3,
                                   .out_offset = sizeof(float)}}});
  const std::vector<uint8_t> source = {0, 51, 255};
  translator->bind_source(0, source.data(), source.size(), 1);
  std::array<float, 6> out;
  // Reads vertices 1, 2 and 3 of instance 4. Vertex 3 lies past the three source bytes and repeats
  // element 2, so out[4] is 1. Instance 4 with a divisor of 3 picks element 1, so out[1] is 51.
  translator->run_linear(1, 3, 0, 4, out.data());
  EXPECT_FLOAT_EQ(out[0], 0.2f);
  EXPECT_EQ((std::array{out[1], out[2], out[4]}), (std::array{51.0f, 1.0f, 1.0f}));
  // Index ~0 is clamped to the last element. The first instance ~0 plus 7 / 3 would wrap to
  // element 1 in 32 bits; the expected 255 requires the last element there too.
  translator->run_indexed<uint32_t>(std::array{0u, ~0u}, ~0u, 7, out.data());
  EXPECT_EQ((std::array{out[0], out[1], out[2]}), (std::array{0.0f, 255.0f, 1.0f}));
}

template <class T>
std::vector<uint8_t> bytes_of(const T& value) {
  const auto* first = reinterpret_cast<const uint8_t*>(&value);
  return {first, first + sizeof value};
}

// Both kinds of translator, for one vertex of one attribute.
TEST(vertex_translator, converts_single_attributes_to_the_values_of_the_formats) {
  // A fourth channel that the source lacks is filled with 1. 0xFFFFFFFF has no exact
  // single-precision form and rounds up to 4294967296. In the last row 0.5 * 255 = 127.5 becomes
  // 128.
  const struct {
    pipe_format in, out;
    std::vector<uint8_t> source, expected;
  } cases[] = {
      {PIPE_FORMAT_R8G8B8A8_UNORM,
       PIPE_FORMAT_R32G32B32A32_FLOAT,
       {255, 0, 128, 255},
       bytes_of(std::array{1.0f, 0.0f, 128 / 255.0f, 1.0f})},
      {PIPE_FORMAT_R32G32B32_FLOAT, PIPE_FORMAT_R32G32B32A32_FLOAT, bytes_of(std::array{2.0f, -3.0f, 0.25f}),
       bytes_of(std::array{2.0f, -3.0f, 0.25f, 1.0f})},
      {PIPE_FORMAT_R32_USCALED, PIPE_FORMAT_R32_FLOAT, {0xFF, 0xFF, 0xFF, 0xFF}, bytes_of(4294967296.0f)},
      // Rounded to nearest and saturated.
      {PIPE_FORMAT_R32G32B32A32_FLOAT,
       PIPE_FORMAT_R8G8B8A8_UNORM,
       bytes_of(std::array{0.5f, 1.5f, -1.0f, 1.0f}),
       {128, 255, 0, 255}},
  };
  for (const auto& each : cases)
    for (const vertex_translator_kind kind : {vertex_translator_kind::generic, vertex_translator_kind::fastest}) {
      const auto translator = vertex_translator::create(
          {uint32_t(each.expected.size()), {{.in_format = each.in, .out_format = each.out}}}, kind);
      ASSERT_TRUE(translator);
      translator->bind_source(0, each.source.data(), each.source.size(), 0);
      std::vector<uint8_t> out(each.expected.size());
      translator->run_linear(0, 1, 0, 0, out.data());
      EXPECT_EQ(out, each.expected) << &each - cases << (kind == vertex_translator_kind::generic ? " generic" : "");
    }
}

TEST(vertex_translator, packs_by_rounding_and_refuses_what_it_cannot_write) {
  const auto between = [](pipe_format in, pipe_format out) {
    return vertex_translator::create({4, {{.in_format = in, .out_format = out}}});
  };
  // In the packed signed format -1 becomes -511, which is 0x201 in the low 10 bits, 0.5 becomes
  // 256 at bit 20, and 1 sets bit 30: together 0x50000201. In the other format 0.5 is blue and
  // gives the low byte 0x80, red is clamped to 0 and alpha gives 0xFF.
  const float source[] = {-1, 0, 0.5f, 1};
  for (const auto [format, expected] :
       {std::pair{PIPE_FORMAT_R10G10B10A2_SNORM, 0x50000201u}, {PIPE_FORMAT_B8G8R8A8_UNORM, 0xFF000080u}}) {
    const auto translator = between(PIPE_FORMAT_R32G32B32A32_FLOAT, format);
    translator->bind_source(0, source, sizeof source, 0);
    uint32_t word;
    translator->run_linear(0, 1, 0, 0, &word);
    EXPECT_EQ(word, expected);
  }
  // create() returns a null pointer for pairs it cannot convert, here pure integers that would
  // change size or signedness and floats into the packed 11-11-10 format, so test the result
  // before use.
  EXPECT_FALSE(between(PIPE_FORMAT_R16G16_UINT, PIPE_FORMAT_R8G8_UINT));
  EXPECT_FALSE(between(PIPE_FORMAT_R16G16_UINT, PIPE_FORMAT_R16G16_SINT));
  EXPECT_FALSE(between(PIPE_FORMAT_R32_FLOAT, PIPE_FORMAT_R11G11B10_FLOAT));
}

// A key is looked up by all of it: the same key finds the translator made for it, one that differs in any field finds
// its own, and one that no translator can serve finds none, however often it is asked for.
TEST(translate_cache, makes_one_translator_for_each_key) {
  const auto key = [](pipe_format in, uint32_t offset) {
    return vertex_translator_key{sizeof(float[4]),
                                 {{.in_format = in, .out_format = PIPE_FORMAT_R32_FLOAT, .in_offset = offset}}};
  };
  translate_cache cache;
  vertex_translator* first = cache.find(key(PIPE_FORMAT_R8_UNORM, 0));
  ASSERT_TRUE(first);
  EXPECT_EQ(cache.find(key(PIPE_FORMAT_R8_UNORM, 0)), first);
  vertex_translator* moved = cache.find(key(PIPE_FORMAT_R8_UNORM, 1));
  vertex_translator* other = cache.find(key(PIPE_FORMAT_R8_SNORM, 0));
  EXPECT_TRUE(moved && other);
  EXPECT_NE(moved, first);
  EXPECT_NE(other, first);
  EXPECT_NE(other, moved);
  EXPECT_EQ(cache.find(key(PIPE_FORMAT_R8_UNORM, 1)), moved);

  const vertex_translator_key refused{
      sizeof(uint32_t), {{.in_format = PIPE_FORMAT_R32_FLOAT, .out_format = PIPE_FORMAT_R11G11B10_FLOAT}}};
  // The second call meets whatever the first left in the cache, and that must still read as no
  // translator.
  EXPECT_FALSE(cache.find(refused));
  EXPECT_FALSE(cache.find(refused));
  // The first pointer must remain the answer after other keys were added and one was refused.
  EXPECT_EQ(cache.find(key(PIPE_FORMAT_R8_UNORM, 0)), first);
}

}  // namespace
}  // namespace brelind
