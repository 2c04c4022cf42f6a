// From draws to primitives, with shaders interpreted and compiled.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "compiler/tgsi/names.h"
#include "draw_rig.h"
#include "pipe/draw/decompose.h"

namespace brelind {
namespace {

// The parameter chooses the path: false interprets the shaders and true compiles them. A test gets
// a fresh rig, but within the test its state lasts from draw to draw, while the recorded
// primitives are those of the latest draw.
struct primitives : testing::TestWithParam<bool> {
  draw_rig rig{GetParam()};
};

// Shaders below start from these declarations and number further outputs from 2. Register 1
// carries the label by which the tests recognize a vertex.
const std::string two_outputs = "DCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n";

// The stride of a buffer becomes the sum of the components written to it, in floats. Gaps are not
// counted, so the offsets given by the caller have to be packed: offsets 0 and 1 with one
// component each give a stride of 2.
pipe_stream_output_info capture_of(std::initializer_list<pipe_stream_output> outputs) {
  pipe_stream_output_info info = {uint32_t(outputs.size())};
  std::ranges::copy(outputs, info.output);
  for (const pipe_stream_output& output : outputs) info.stride[output.output_buffer] += output.num_components;
  return info;
}

// The target points into `memory`, which must outlive its use and keep its size meanwhile.
draw_so_target target_in(std::vector<float>& memory) {
  draw_so_target target = {};
  target.mapping = memory.data();
  target.buffer_size = memory.size() * sizeof(float);
  return target;
}

TEST_P(primitives, every_type_survives_being_cut_into_runs) {
  constexpr unsigned longest = 4500;
  rig.set_numbered_vertices(longest);
  for (unsigned type = 0; type < VORL_PRIM_PATCHES; ++type) {
    // Bit 0 of the variation chooses the provoking vertex and bit 1 whether primitives go through
    // the stages, so the four values cover each combination.
    for (unsigned variation = 0; variation < 4; ++variation) {
      const auto prim = vorl_prim(type);
      rig.rasterizer.flatshade_first = variation & 1;
      rig.through_stages = variation & 2;
      for (unsigned count : {1u, 3u, 11u, longest}) {
        SCOPED_TRACE(testing::Message() << prim_name(prim) << " " << variation << " " << count);
        const prim_labels expected = reference_primitives(prim, count, rig.rasterizer.flatshade_first);
        rig.run(prim, count);
        ASSERT_TRUE(rig.labels() == expected);
        std::vector<uint32_t> indices(count);
        // Indices start at 5 and the draw adds -5, so they name the same vertices as the draw
        // without indices and the same labels are expected.
        std::iota(indices.begin(), indices.end(), 5);
        // Short draws use one byte, as their largest index is 10 + 5 = 15. The longest reaches
        // 4504 and uses 2 << 0 = 2 or 2 << 1 = 4 bytes.
        rig.run_indexed({.mode = prim, .index_size = uint8_t(count < 200 ? 1 : 2 << variation % 2)}, indices, -5);
        // Comparing inside ASSERT_TRUE keeps thousands of labels out of a failure's message; the
        // trace already names the case.
        ASSERT_TRUE(rig.labels() == expected);
      }
    }
  }
}

// A draw too long for one run is cut into runs that share vertices; its primitives still count once each, and a
// polygon, which every run of it continues, as one.
TEST_P(primitives, statistics_count_each_primitive_once_however_the_draw_is_cut) {
  constexpr unsigned longest = 4500;
  rig.set_numbered_vertices(longest);
  draw_collect_pipeline_statistics(rig.module(), true);
  std::vector<uint32_t> indices(longest);
  std::iota(indices.begin(), indices.end(), 0);
  for (unsigned type = 0; type < VORL_PRIM_PATCHES; ++type) {
    const auto prim = vorl_prim(type);
    for (const unsigned count : {11u, longest - 1, longest}) {
      for (const bool indexed : {false, true}) {
        SCOPED_TRACE(testing::Message() << prim_name(prim) << " " << count << (indexed ? " indexed" : ""));
        if (indexed)
          rig.run_indexed({.mode = prim, .index_size = 2}, {indices.begin(), indices.begin() + count});
        else
          rig.run(prim, count);
        const unsigned primitives = decomposed_prim_count(prim, count);
        // Vertices at the end that complete no primitive are left out: 11 vertices of a triangle
        // list count as 9, with 3 primitives. The statistics compared are those of the latest
        // draw, not a running sum.
        EXPECT_EQ(rig.statistics.ia_vertices, split_prim_counts(prim).trim(count));
        EXPECT_EQ(rig.statistics.ia_primitives, primitives);
        EXPECT_EQ(rig.statistics.c_invocations, primitives);
      }
    }
  }
}

TEST_P(primitives, indices_restart_repeat_and_may_belie_their_bounds) {
  rig.set_numbered_vertices(600);
  draw_collect_pipeline_statistics(rig.module(), true);
  // The restarts leave empty pieces, the lone vertex 7, which makes no line, and 513 twice, which
  // still makes one. 1, 257 and 513 share their low byte, so telling vertices apart by that byte
  // would mix them up.
  rig.run_indexed({.mode = VORL_PRIM_LINE_STRIP, .index_size = 2, .primitive_restart = true, .restart_index = 0xffff},
                  {0xffff, 1, 257, 1, 0xffff, 0xffff, 7, 0xffff, 513, 513});
  EXPECT_EQ(rig.labels(), (prim_labels{{1, 257}, {257, 1}, {513, 513}}));

  const pipe_draw_info ranged = {
      .mode = VORL_PRIM_TRIANGLES, .index_size = 4, .index_bounds_valid = true, .min_index = 10, .max_index = 13};
  // The bounds apply before the base vertex: 10 to 13 with a base of 2 fetch vertices 12 to 15.
  // Six indices name four different vertices, hence four vertex shader invocations.
  rig.run_indexed(ranged, {10, 11, 12, 12, 11, 13}, 2);
  EXPECT_EQ(rig.labels(), (prim_labels{{12, 13, 14}, {14, 13, 15}}));
  EXPECT_EQ(std::tuple(rig.statistics.ia_vertices, rig.statistics.ia_primitives, rig.statistics.vs_invocations),
            std::tuple(6, 2, 4));
  // Indices 3 and 500 lie outside the stated bounds of 10 to 13 and must still fetch their own
  // vertices.
  rig.run_indexed(ranged, {10, 11, 12, 3, 11, 500});
  EXPECT_EQ(rig.labels(), (prim_labels{{10, 11, 12}, {3, 11, 500}}));
}

TEST_P(primitives, inputs_of_several_formats_and_rates_are_fetched_within_their_buffers) {
  const int16_t per_vertex[] = {0, 0, 1, 2, 3, 4, 5, 6};
  const uint8_t per_instance[] = {0, 0, 0, 0, 10, 0, 0, 0, 20, 0, 0, 0};
  // The first buffer starts 4 bytes in, past the first pair, so vertices 0 to 2 are the pairs (1,
  // 2), (3, 4) and (5, 6).
  const pipe_vertex_buffer buffers[] = {{true, 4, {.user = per_vertex}}, {true, 0, {.user = per_instance}}};
  const pipe_vertex_element elements[] = {{0, 0, false, PIPE_FORMAT_R16G16_SSCALED, 4},
                                          {0, 1, false, PIPE_FORMAT_R8G8B8A8_USCALED, 4, 2}};
  draw_set_vertex_buffers(rig.module(), buffers);
  draw_set_vertex_elements(rig.module(), elements);
  draw_set_vertex_buffer_mapping(rig.module(), 0, per_vertex, sizeof per_vertex);
  draw_set_vertex_buffer_mapping(rig.module(), 1, per_instance, sizeof per_instance);
  rig.use_vertex_shader("DCL IN[0..1]\n" + two_outputs +
                        "MOV OUT[0], IN[0].zzzw\nADD OUT[1], IN[0].yyyy, IN[1].xxxx\n");
  // Vertices 1 and 2 have y of 4 and 6. The divisor of 2 applies to the count of instances and the
  // start is added afterwards, so the three instances read elements 1, 1 and 2, which hold 10, 10
  // and 20. The sums are 14 and 16 twice, then 24 and 26.
  rig.run({.mode = VORL_PRIM_LINES, .start_instance = 1, .instance_count = 3}, {{1, 2, 0}});
  EXPECT_EQ(rig.labels(), (prim_labels{{14, 16}, {14, 16}, {24, 26}}));

  // The interpreted path repeats the last element, and generated code reads zero.
  rig.run_indexed({.mode = VORL_PRIM_POINTS, .index_size = 4}, {3, 0x0fffffff});
  const int beyond = GetParam() ? 0 : 6;
  EXPECT_EQ(rig.labels(), (prim_labels{{beyond}, {beyond}}));
}

// An index that the buffer holds only part of, and those past its end, read as 0.
TEST_P(primitives, indices_past_the_end_of_the_index_buffer_read_as_zero) {
  rig.set_numbered_vertices(6);
  const uint16_t indices[] = {2, 1, 3, 5};
  // Seven bytes hold three whole indices. The fourth, whose value is 5, is cut in half and must
  // not show up as 5, and the fifth lies past the end.
  draw_set_index_buffer(rig.module(), indices, sizeof indices[0], sizeof indices - 1);
  rig.run({.mode = VORL_PRIM_POINTS, .index_size = sizeof indices[0], .instance_count = 1}, {{0, 5, 0}});
  EXPECT_EQ(rig.labels(), (prim_labels{{2}, {1}, {3}, {0}, {0}}));
}

TEST_P(primitives, vertex_ids_count_on_across_runs) {
  // One vertex in the buffer is enough, because the shader declares no inputs and takes its label
  // from the vertex id.
  rig.set_numbered_vertices(1);
  rig.use_vertex_shader("DCL SV[0], VERTEXID\n" + two_outputs +
                        "IMM[0] FLT32 {0, 0, 0, 1}\nMOV OUT[0], IMM[0]\nU2F OUT[1], SV[0].xxxx\n");
  rig.run({.mode = VORL_PRIM_POINTS, .instance_count = 1}, {{7, 5000, 0}});
  ASSERT_EQ(rig.prims.size(), 5000);
  // The last id is 7 + 5000 - 1 = 5006; an id that started again with a run would be smaller.
  EXPECT_EQ(rig.labels().back(), std::vector{5006});
}

TEST_P(primitives, only_indexed_draws_have_a_base_vertex) {
  rig.set_numbered_vertices(12);
  rig.use_vertex_shader("DCL SV[0], VERTEXID\nDCL SV[1], BASEVERTEX\nDCL SV[2], VERTEXID_NOBASE\n" + two_outputs +
                        "IMM[0] FLT32 {0, 0, 0, 1}\nMOV OUT[0], IMM[0]\nU2F OUT[1].x, SV[0].xxxx\n"
                        "U2F OUT[1].y, SV[1].xxxx\nU2F OUT[1].z, SV[2].xxxx\nMOV OUT[1].w, IMM[0].xxxx\n");
  const auto ids = [&] {
    std::vector<draw_vec4> result;
    for (const recorded_prim& prim : rig.prims) result.push_back(prim.vertices[0].value);
    return result;
  };
  // Without indices the start of 7 is part of VERTEXID, but BASEVERTEX stays 0 and VERTEXID_NOBASE
  // counts from 0.
  rig.run({.mode = VORL_PRIM_POINTS, .instance_count = 1}, {{7, 2, 0}});
  EXPECT_EQ(ids(), (std::vector<draw_vec4>{{7, 0, 0, 0}, {8, 0, 1, 0}}));
  // With indices 3 and 1 and a base of 5, VERTEXID is the sum, 8 and 6, and VERTEXID_NOBASE is the
  // bare index.
  rig.run_indexed({.mode = VORL_PRIM_POINTS, .index_size = 2}, {3, 1}, 5);
  EXPECT_EQ(ids(), (std::vector<draw_vec4>{{8, 5, 3, 0}, {6, 5, 1, 0}}));
}

TEST_P(primitives, primitive_ids_restart_with_each_range_and_instance) {
  rig.set_numbered_vertices(8);
  // The vertex shader writes no primitive id. The fragment shader reads one, and so the id becomes
  // part of the vertices that are recorded.
  rig.use_fragment_shader("DCL IN[0], PRIM_ID, CONSTANT\nDCL OUT[0], COLOR\nMOV OUT[0], IN[0]\n");
  rig.recorded_semantic = TGSI_SEMANTIC_PRIM_ID;
  const auto ids = [&] {
    std::vector<uint32_t> result;
    // The id is an integer kept in the bits of a float, so it is read back by its bits and not by
    // conversion.
    for (const recorded_prim& prim : rig.prims) result.push_back(std::bit_cast<uint32_t>(prim.vertices[0].value[0]));
    return result;
  };
  rig.run({.mode = VORL_PRIM_TRIANGLE_STRIP, .instance_count = 2}, {{0, 4, 0}, {4, 3, 0}});
  // Four vertices of a strip make triangles 0 and 1, and the range of three makes triangle 0
  // again. Both ranges are drawn for the first instance before the second begins.
  EXPECT_EQ(ids(), (std::vector<uint32_t>{0, 1, 0, 0, 1, 0}));
  rig.run_indexed({.mode = VORL_PRIM_POLYGON, .index_size = 1, .primitive_restart = true, .restart_index = 9},
                  {0, 1, 2, 3, 9, 4, 5, 6});
  // A restart does not reset the id. The polygon of four vertices is recorded as two triangles
  // that share id 0, and the one after the restart has id 1.
  EXPECT_EQ(ids(), (std::vector<uint32_t>{0, 0, 1}));
}

TEST_P(primitives, each_range_has_a_draw_id_that_its_restarted_pieces_share) {
  rig.set_numbered_vertices(1);
  rig.use_vertex_shader("DCL SV[0], DRAWID\n" + two_outputs +
                        "IMM[0] FLT32 {0, 0, 0, 1}\nMOV OUT[0], IMM[0]\nU2F OUT[1], SV[0].xxxx\n");
  const uint8_t indices[] = {0, 0, 9, 0, 0, 0, 9, 0};
  draw_set_index_buffer(rig.module(), indices, sizeof indices[0], sizeof indices);
  for (bool increments : {false, true}) {
    rig.run({.mode = VORL_PRIM_POINTS,
             .index_size = 1,
             .primitive_restart = true,
             .increment_draw_id = increments,
             .instance_count = 2,
             .restart_index = 9},
            {{0, 4, 0}, {4, 4, 0}});
    const int second = increments;
    // Each range gives three points around its restart. The ids go back to 0 for the second
    // instance, because all ranges are drawn once for each instance.
    EXPECT_EQ(rig.labels(),
              (prim_labels{{0}, {0}, {0}, {second}, {second}, {second}, {0}, {0}, {0}, {second}, {second}, {second}}));
  }
}

TEST_P(primitives, stream_output_captures_whole_primitives_in_clip_space) {
  rig.set_vertices({{{1, 0, 0, 2}, {10}}, {{2, 0, 0, 2}, {11}}, {{3, 0, 0, 2}, {12}}, {{4, 0, 0, 2}, {13}}});
  rig.use_vertex_shader("DCL IN[0..1]\n" + two_outputs + "MOV OUT[0], IN[0]\nMOV OUT[1], IN[1]\n",
                        capture_of({{0, 0, 1, 0, 0}, {1, 0, 1, 0, 1}}));
  // A line takes two vertices of two floats. Two lines fill 8 of the 11 floats, and the third,
  // which needs 12, leaves the last three untouched although one more vertex would fit.
  std::vector<float> memory(11, -1);
  draw_so_target target = target_in(memory);
  draw_set_stream_output_targets(rig.module(), std::array{&target});
  rig.run(VORL_PRIM_LINE_STRIP, 4);
  // The captured x are 1 to 4, not halved, although w is 2: capture comes before the perspective
  // division.
  EXPECT_EQ(memory, (std::vector<float>{1, 10, 2, 11, 2, 11, 3, 12, -1, -1, -1}));
  EXPECT_EQ(std::pair(rig.written[0], rig.generated[0]), std::pair(2u, 3u));

  draw_set_stream_output_targets(rig.module(), {});
  rig.set_numbered_vertices(8);
  const pipe_draw_indirect_info captured = {.count_from_stream_output = ref(&target)};
  // The range is empty and the vertex count comes from the target: 8 floats written at 2 to a
  // vertex make 4 points. Eight vertices are bound, so the count cannot have come from the vertex
  // buffer.
  rig.run({.mode = VORL_PRIM_POINTS, .instance_count = 1}, {{}}, 0, &captured);
  EXPECT_EQ(rig.prims.size(), 4);
}

// A primitive that cannot be written whole is not written at all, though it counts as generated.
TEST_P(primitives, a_missing_target_keeps_every_primitive_out_of_the_others) {
  rig.set_numbered_vertices(3);
  rig.use_vertex_shader("DCL IN[0..1]\n" + two_outputs + "MOV OUT[0], IN[0]\nMOV OUT[1], IN[1]\n",
                        capture_of({{1, 0, 1, 0, 0}, {1, 0, 1, 1, 0}}));
  // Room for both lines in the first buffer, so it is the null target alone that keeps them from
  // being written.
  std::vector<float> memory(4, -1);
  draw_so_target target = target_in(memory);
  draw_set_stream_output_targets(rig.module(), std::array<draw_so_target*, 2>{&target, nullptr});
  rig.run(VORL_PRIM_LINE_STRIP, 3);
  EXPECT_EQ(memory, std::vector<float>(4, -1));
  EXPECT_EQ(std::pair(rig.written[0], rig.generated[0]), std::pair(0u, 2u));
}

TEST_P(primitives, a_geometry_shader_gets_adjacency_and_may_leave_the_first_stream_empty) {
  std::string body =
      "PROPERTY GS_INPUT_PRIMITIVE TRIANGLES_ADJACENCY\nPROPERTY GS_OUTPUT_PRIMITIVE POINTS\nPROPERTY "
      "GS_MAX_OUTPUT_VERTICES 6\n"
      "DCL IN[][0], GENERIC[0]\nDCL OUT[0], GENERIC[0]\nIMM[0] UINT32 {1, 0, 0, 0}\n";
  // Emits the six input vertices in order as points on stream 1, so that the captured memory lists
  // the inputs just as the shader received them. Nothing is emitted on stream 0.
  for (char vertex : std::string("012345"))
    body += std::string("MOV OUT[0], IN[") + vertex + "][0]\nEMIT IMM[0].xxxx\nENDPRIM IMM[0].xxxx\n";
  rig.use_geometry_shader(body, capture_of({{0, 0, 1, 1, 0, 1}}));
  std::vector<float> memory(12);
  draw_so_target target = target_in(memory);
  draw_set_stream_output_targets(rig.module(), std::array<draw_so_target*, 2>{nullptr, &target});
  rig.set_numbered_vertices(8);
  rig.run(VORL_PRIM_TRIANGLE_STRIP_ADJACENCY, 8);
  // Eight vertices make two triangles. Entries 0, 2 and 4 of each six are the corners and the
  // others lie across the edges. The second triangle is turned to 4, 2, 6, which keeps the winding
  // and leaves the newest vertex last.
  EXPECT_EQ(memory, (std::vector<float>{0, 1, 2, 6, 4, 3, 4, 0, 2, 5, 6, 7}));
  EXPECT_EQ(std::pair(rig.generated[0], rig.written[1]), std::pair(0u, 12u));
}

// A strip with adjacency too long for one run is cut into runs; the triangles on either side of a cut still get the
// vertices beyond their edges, which lie in the other run, and no triangle is lost or drawn twice.
TEST_P(primitives, a_geometry_shader_gets_the_adjacency_of_a_strip_where_it_is_cut) {
  std::string body =
      "PROPERTY GS_INPUT_PRIMITIVE TRIANGLES_ADJACENCY\nPROPERTY GS_OUTPUT_PRIMITIVE POINTS\nPROPERTY "
      "GS_MAX_OUTPUT_VERTICES 6\nDCL IN[][0], POSITION\nDCL IN[][1], GENERIC[0]\nDCL OUT[0], POSITION\n"
      "DCL OUT[1], GENERIC[0]\nIMM[0] UINT32 {0, 0, 0, 0}\n";
  for (char vertex : std::string("012345"))
    body += std::string("MOV OUT[0], IN[0][0]\nMOV OUT[1], IN[") + vertex + "][1]\nEMIT IMM[0].xxxx\n";
  rig.use_geometry_shader(body);
  constexpr int count = 4500;
  rig.set_numbered_vertices(count);
  std::vector<uint32_t> indices(count);
  std::iota(indices.begin(), indices.end(), 0);
  for (const bool first : {false, true}) {
    rig.rasterizer.flatshade_first = first;
    prim_labels expected;
    for (int p = 0; p + 5 < count; p += 2) {
      // The neighbour across the edge shared with the triangle before is p - 2, and across the
      // edge shared with the next one it is p + 6. The ends of the strip have no such triangle and
      // use vertex 1 and p + 5 instead.
      const int before = p ? p - 2 : 1, opposite = p + 7 < count ? p + 6 : p + 5;
      // Every second triangle is reversed, and the provoking vertex decides how it is turned: p
      // comes first if the first vertex provokes, and p + 4 is the last corner otherwise. For p =
      // 2 the corners are 2, 6, 4 or 4, 2, 6.
      const std::vector<int> corners = p % 4 == 0 ? std::vector{p, before, p + 2, opposite, p + 4, p + 3}
                                       : first    ? std::vector{p, p + 3, p + 4, opposite, p + 2, before}
                                                  : std::vector{p + 2, before, p, p + 3, p + 4, opposite};
      for (const int corner : corners) expected.push_back({corner});
    }
    for (const bool indexed : {false, true}) {
      SCOPED_TRACE(testing::Message() << first << indexed);
      if (indexed)
        rig.run_indexed({.mode = VORL_PRIM_TRIANGLE_STRIP_ADJACENCY, .index_size = 2}, indices);
      else
        rig.run(VORL_PRIM_TRIANGLE_STRIP_ADJACENCY, count);
      const prim_labels points = rig.labels();
      ASSERT_EQ(points.size(), expected.size());
      const auto [got, wanted] = std::ranges::mismatch(points, expected);
      // Equal sizes were asserted above, so when `got` is not at the end, `wanted` is not either
      // and both can be read for the message.
      EXPECT_TRUE(got == points.end()) << "corner " << got - points.begin() << ": " << (*got)[0] << " for "
                                       << (*wanted)[0];
    }
  }
}

// A stream that captures nothing has nothing that could overflow: each of its primitives counts as written, so that
// the overflow queries, which compare the two counts, do not report one.
TEST_P(primitives, a_stream_without_captured_outputs_writes_every_primitive) {
  // Each input point is emitted twice, on stream 0 and on stream 1, but the capture names stream 0
  // alone. Its three floats fit into the four of the buffer, so neither stream has an overflow to
  // report.
  rig.use_geometry_shader(
      "PROPERTY GS_INPUT_PRIMITIVE POINTS\nPROPERTY GS_OUTPUT_PRIMITIVE POINTS\nPROPERTY GS_MAX_OUTPUT_VERTICES 2\n"
      "DCL IN[][0], GENERIC[0]\nDCL OUT[0], GENERIC[0]\nIMM[0] UINT32 {0, 1, 0, 0}\n"
      "MOV OUT[0], IN[0][0]\nEMIT IMM[0].xxxx\nENDPRIM IMM[0].xxxx\n"
      "MOV OUT[0], IN[0][0]\nEMIT IMM[0].yyyy\nENDPRIM IMM[0].yyyy\n",
      capture_of({{0, 0, 1, 0, 0, 1}}));
  std::vector<float> memory(4, -1);
  draw_so_target target = target_in(memory);
  draw_set_stream_output_targets(rig.module(), std::array{&target});
  rig.set_numbered_vertices(3);
  rig.run(VORL_PRIM_POINTS, 3);
  EXPECT_EQ(memory, (std::vector<float>{0, 1, 2, -1}));
  EXPECT_EQ(std::pair(rig.written[0], rig.generated[0]), std::pair(3u, 3u));
  EXPECT_EQ(std::pair(rig.written[1], rig.generated[1]), std::pair(3u, 3u));
}

TEST_P(primitives, only_enabled_planes_and_distances_clip) {
  rig.set_vertices({{{0, 0, 0, 1}, {0, -1, 1, 1}},
                    {{0, 0, 0, 1}, {1, 1, -1, 1}},
                    {{0, 0, -0.5, 1}, {2, 1, 1, 1}},
                    {{0.5, 0, 0, 1}, {3, 1, 1, -1}},
                    {{NAN, 0, 0, 1}, {4, 1, 1, 1}}});
  const auto survivors = [&](uint8_t planes) {
    rig.rasterizer.clip_plane_enable = planes;
    rig.run(VORL_PRIM_POINTS, 5);
    return rig.labels();
  };
  draw_set_clip_state(rig.module(), {.ucp = {{}, {-1, 0, 0, 0.25}}});
  // Plane 1 keeps x up to 0.25 and drops point 3 at 0.5. The point with a NaN position is dropped
  // in every draw here.
  EXPECT_EQ(survivors(2), (prim_labels{{0}, {1}, {2}}));
  rig.rasterizer.clip_halfz = true;
  // With a depth range that starts at 0, point 2 at z = -0.5 goes. Point 3 returns, since no plane
  // is enabled.
  EXPECT_EQ(survivors(0), (prim_labels{{0}, {1}, {3}}));

  rig.rasterizer.clip_halfz = false;
  rig.use_vertex_shader("PROPERTY NUM_CLIPDIST_ENABLED 2\nPROPERTY NUM_CULLDIST_ENABLED 1\nDCL IN[0..1]\n" +
                        two_outputs +
                        "DCL OUT[2], CLIPDIST[0]\nMOV OUT[0], IN[0]\nMOV OUT[1], IN[1]\nMOV OUT[2].xyz, IN[1].yzww\n");
  // The shader writes y and z of the value as clip distances 0 and 1 and w as a cull distance.
  // With no plane enabled the clip distances are ignored, but the cull distance of -1 still
  // removes point 3.
  EXPECT_EQ(survivors(0), (prim_labels{{0}, {1}, {2}}));
  // Bit 1 enables clip distance 1, which is -1 at point 1. Point 0 has -1 in distance 0 and stays,
  // because bit 0 is clear.
  EXPECT_EQ(survivors(2), (prim_labels{{0}, {2}}));
}

TEST_P(primitives, a_primitive_takes_the_viewport_of_its_first_vertex) {
  const pipe_viewport_state second = {{1, 1, 1}, {500, 0, 0}};
  draw_set_viewport_states(rig.module(), 1, {&second, 1});
  rig.use_vertex_shader(
      "DCL IN[0..1]\nDCL OUT[0], POSITION\nDCL OUT[1], VIEWPORT_INDEX\nMOV OUT[0], IN[0]\nF2U OUT[1].x, IN[1].xxxx\n");
  rig.set_vertices({{{0, 0, 0, 1}, {1}}, {{0, 0, 0, 1}, {20}}, {{0, 0, 0, 1}, {1}}});
  rig.run(VORL_PRIM_LINE_STRIP, 3);
  ASSERT_EQ(rig.prims.size(), 2);
  // The second vertex asks for viewport 20, but its line starts at a vertex with viewport 1, whose
  // translation puts x = 0 at 500.
  EXPECT_EQ(rig.prims[0].vertices[1].position[0], 500);
  // This line starts at the vertex asking for viewport 20, which does not exist, and falls back to
  // viewport 0.
  EXPECT_EQ(rig.prims[1].vertices[1].position[0], 50);
}

// Front and back colours of the last vertex stage are clamped to [0, 1], a NaN to 0; other outputs are not.
TEST_P(primitives, clamping_vertex_colours_takes_front_and_back_colours_alone) {
  rig.set_vertices({{{0, 0, 0, 1}, {1.5, -0.25, NAN, 0.5}}});
  rig.rasterizer.clamp_vertex_color = true;
  for (const tgsi_semantic colour : {TGSI_SEMANTIC_COLOR, TGSI_SEMANTIC_BCOLOR}) {
    SCOPED_TRACE(colour);
    rig.use_vertex_shader("DCL IN[0..1]\n" + two_outputs + "DCL OUT[2], " + std::string(tgsi_semantic_names[colour]) +
                          "[0]\nMOV OUT[0], IN[0]\nMOV OUT[1], IN[1]\nMOV OUT[2], IN[1]\n");
    rig.recorded_semantic = colour;
    rig.run(VORL_PRIM_POINTS, 1);
    EXPECT_EQ(rig.prims.at(0).vertices[0].value, (draw_vec4{1, 0, 0, 0.5}));
    rig.recorded_semantic = TGSI_SEMANTIC_GENERIC;
    rig.run(VORL_PRIM_POINTS, 1);
    // Just x is compared: the whole value holds a NaN, which is not equal to itself.
    EXPECT_EQ(rig.prims.at(0).vertices[0].value[0], 1.5f);
  }
}

TEST_P(primitives, edge_flags_hide_edges_of_unfilled_polygons) {
  rig.use_vertex_shader("DCL IN[0..1]\n" + two_outputs +
                        "DCL OUT[2], EDGEFLAG\nMOV OUT[0], IN[0]\nMOV OUT[1], IN[1]\nMOV OUT[2], IN[1].yyyy\n");
  rig.set_vertices({{{0, 0, 0, 1}, {0, 1}}, {{1, 0, 0, 1}, {1, 0}}, {{1, 1, 0, 1}, {2, 1}}, {{0, 1, 0, 1}, {3, 1}}});
  rig.rasterizer.fill_front = rig.rasterizer.fill_back = PIPE_POLYGON_MODE_LINE;
  for (vorl_prim prim : {VORL_PRIM_QUADS, VORL_PRIM_POLYGON}) {
    for (bool first : {false, true}) {
      rig.rasterizer.flatshade_first = first;
      rig.run(prim, 4);
      prim_labels edges = rig.labels();
      // The provoking vertex may change the order in which edges arrive, so they are sorted. The
      // flag of a vertex governs the edge that starts there: vertex 1 has 0, and 1-2 is missing.
      // The diagonal that splits the shape into triangles must not appear either.
      std::ranges::sort(edges);
      EXPECT_EQ(edges, (prim_labels{{0, 1}, {2, 3}, {3, 0}}));
    }
  }
}

TEST_P(primitives, window_space_positions_are_neither_clipped_nor_transformed) {
  rig.use_vertex_shader("PROPERTY VS_WINDOW_SPACE_POSITION 1\nDCL IN[0]\nDCL OUT[0], POSITION\nMOV OUT[0], IN[0]\n");
  // An x of 300 with a w of 2 lies far outside the clip volume, and a division would halve it; the
  // position has to arrive as it was written.
  rig.set_vertices({{{300, 7, 0.25, 2}}});
  rig.run(VORL_PRIM_POINTS, 1);
  EXPECT_EQ(rig.prims.at(0).vertices[0].position, (draw_vec4{300, 7, 0.25, 2}));
}

INSTANTIATE_TEST_SUITE_P(paths, primitives, testing::Values(false, true));

}  // namespace
}  // namespace brelind
