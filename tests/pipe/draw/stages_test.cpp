/*
 * Draws small scenes through the draw module and checks the primitives its pipeline stages hand on
 * after clipping, culling, offsetting, stippling and widening. A test puts shaders, rasterizer
 * state and vertices on the rig and starts a run; the rig then holds the resulting primitives with
 * the state bound for them, in place of those of the run before. The viewport maps -1..1 to 0..100
 * pixels on both axes, and expected positions are given in those pixels. Labels carried in a
 * vertex attribute tell which corner went where. State stays set between the runs of one test, so
 * later steps build on earlier ones.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <random>

#include "compiler/tgsi/exec/machine.h"
#include "draw_rig.h"

namespace brelind {
namespace {

// The parameter goes straight to the rig, and gtest builds a new fixture for each test, so state
// left on one rig cannot reach the next test.
struct stages : testing::TestWithParam<bool> {
  // Left, top, right and bottom of all that was drawn.
  draw_vec4 bounds() const {
    // The box starts inside out, so the first vertex sets all four sides. With nothing drawn it
    // stays infinite, which is why some tests first assert that there are primitives.
    draw_vec4 box = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const recorded_prim& prim : rig.prims)
      for (const test_vertex& vertex : prim.vertices)
        for (unsigned axis : {0, 1}) {
          // Rounding to 1/1024 of a pixel hides float noise, so tests can compare boxes exactly;
          // expected sides such as 7.875 are multiples of that step.
          const float value = std::round(vertex.position[axis] * 1024) / 1024;
          box[axis] = std::min(box[axis], value), box[axis + 2] = std::max(box[axis + 2], value);
        }
    return box;
  }

  draw_rig rig{GetParam()};
};

using point = std::array<double, 4>;

// Signed area after the division by w, by the shoelace formula: each edge adds half the cross
// product of its ends. Reversing the corners flips the sign, so comparing two areas also compares
// windings. An empty polygon has area 0; no corner may have a w of 0.
double area(const std::vector<point>& polygon) {
  double sum = 0;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const point &a = polygon[i], &b = polygon[(i + 1) % polygon.size()];
    sum += (a[0] * b[1] - a[1] * b[0]) / (a[3] * b[3]) / 2;
  }
  return sum;
}

// Cuts a convex polygon by one plane and keeps the side where the dot product with the plane is
// not negative. It works on homogeneous points, before any division by w, so corners with a
// negative w are handled too.
std::vector<point> cut(const std::vector<point>& polygon, const point& plane) {
  std::vector<point> result;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const point &a = polygon[i], &b = polygon[(i + 1) % polygon.size()];
    double da = 0, db = 0;
    for (unsigned k = 0; k < 4; ++k) da += a[k] * plane[k], db += b[k] * plane[k];
    // A corner exactly on the plane is kept. If the next one is outside, the crossing found below
    // falls on the same point, and such a double corner adds no area.
    if (da >= 0) result.push_back(a);
    if ((da < 0) == (db < 0)) continue;
    point& crossing = result.emplace_back();
    // The distances have different signs here, so the divisor is not 0. With da = 1 and db = -3
    // the crossing lies at 1 / 4 of the way from a to b.
    for (unsigned k = 0; k < 4; ++k) crossing[k] = std::lerp(a[k], b[k], da / (da - db));
  }
  return result;
}

// Random triangles are clipped twice, by the pipeline and by cut(), and the areas must agree. A
// gap, an overlap or a flipped piece would change the sum of the drawn areas.
TEST_P(stages, clipping_keeps_the_area_and_each_kind_of_interpolation) {
  // The fixed seed gives the same triangles on every run, so a failure can be repeated.
  std::mt19937 random(1);
  std::uniform_real_distribution<float> coordinate(-3, 3);
  // This plane keeps x + y + w >= 0. It must match the last plane in the list given to cut()
  // below, and bit 0 of the enable mask switches it on.
  draw_set_clip_state(rig.module(), {.ucp = {{1, 1, 0, 1}}});
  rig.rasterizer.clip_plane_enable = 1;
  for (const std::string mode : {"PERSPECTIVE", "LINEAR", "CONSTANT"}) {
    rig.use_fragment_shader("DCL IN[0], GENERIC[0], " + mode + "\nDCL OUT[0], COLOR\nMOV OUT[0], IN[0]\n");
    for (int round = 0; round < 300; ++round) {
      std::vector<test_vertex> vertices(3);
      std::vector<point> expected;
      for (auto& [p, value] : vertices) {
        // For LINEAR, w lies between 0.5 and 3.5, since the value below is divided by it. In the
        // other modes it runs from -0.5 to 2.5, so some triangles reach behind the eye.
        p = {coordinate(random), coordinate(random), coordinate(random),
             coordinate(random) / 2 + (mode == "LINEAR" ? 2 : 1)};
        // The attribute is chosen so that its right value can be told from the position alone: x /
        // w changes evenly across the window, x itself evenly in clip space.
        value = {mode == "LINEAR" ? p[0] / p[3] : p[0]};
        expected.push_back({p[0], p[1], p[2], p[3]});
      }
      // The six sides of the view volume, with z from -w to w, and then the user plane.
      for (const point& plane :
           {point{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 1}, {0, 0, -1, 1}, {1, 1, 0, 1}})
        expected = cut(expected, plane);
      // Rounds alternate between the first and the last vertex as the provoking one, so flat
      // values are checked under both conventions.
      rig.rasterizer.flatshade_first = round % 2;
      const unsigned provoking = round % 2 ? 0 : 2;
      rig.set_vertices(vertices);
      rig.run(VORL_PRIM_TRIANGLES, 3);

      double drawn = 0;
      for (const recorded_prim& prim : rig.prims) {
        std::vector<point> triangle;
        for (const auto& [window, value] : prim.vertices) {
          // Undoes the viewport: pixel 0 becomes -1, 50 becomes 0 and 100 becomes 1. Since w is
          // already divided out, area() gets a w of 1.
          const point& p = triangle.emplace_back(point{window[0] / 50 - 1, window[1] / 50 - 1, 0, 1});
          // The fourth window component is 1 / w, so dividing x / w by it gives back the clip
          // space x that the attribute started with. Vertices made by the clipper are held to this
          // as well as the original ones.
          if (mode != "CONSTANT") ASSERT_NEAR(value[0], mode == "LINEAR" ? p[0] : p[0] / window[3], 1e-3) << mode;
        }
        // Flat values are compared exactly, because they must be copied and not interpolated. Each
        // piece of a clipped triangle must still have the original's value at its own provoking
        // corner.
        if (mode == "CONSTANT") ASSERT_EQ(prim.vertices[provoking].value, vertices[provoking].value);
        drawn += area(triangle);
      }
      ASSERT_NEAR(drawn, area(expected), 1e-3);
    }
  }
}

// A driver that clips lines itself still gets them cut at the guard band, twice the viewport's size, so that no end
// lies far out; within the band they are left whole.
TEST_P(stages, lines_are_cut_at_the_viewport_unless_the_driver_does_that) {
  // The line climbs 30 pixels over 300, a tenth of a pixel per pixel. Cut at x = 0 and x = 100 it
  // has y = 20 and y = 30; cut at the guard band's -50 and 150 it has 15 and 35.
  rig.set_vertices({rig.at_pixel(-100, 10, 0), rig.at_pixel(200, 40, 30)});
  rig.run(VORL_PRIM_LINES, 2);
  EXPECT_EQ(bounds(), (draw_vec4{0, 20, 100, 30}));
  draw_set_driver_clipping(rig.module(), {.bypass_clip_points_lines = true});
  rig.rasterizer.point_line_tri_clip = true;
  rig.run(VORL_PRIM_LINES, 2);
  EXPECT_EQ(bounds(), (draw_vec4{-50, 15, 150, 35}));
  // Both ends lie outside the viewport but inside -50..150, so the line must come through uncut.
  rig.set_vertices({rig.at_pixel(-40, 10, 0), rig.at_pixel(140, 40, 30)});
  rig.run(VORL_PRIM_LINES, 2);
  EXPECT_EQ(bounds(), (draw_vec4{-40, 10, 140, 40}));
}

// A primitive is culled when all its vertices are out by the same cull distance, which follows the clip distances in
// the combined outputs; out by different distances, or by none, it stays.
TEST_P(stages, cull_distances_drop_what_all_vertices_are_out_by) {
  // The x component of the combined output is the one clip distance, set to 1 so that nothing is
  // clipped; y and z are the two cull distances, read from the vertex's second and third values.
  rig.use_vertex_shader(
      "PROPERTY NUM_CLIPDIST_ENABLED 1\nPROPERTY NUM_CULLDIST_ENABLED 2\nDCL IN[0..1]\nDCL OUT[0], POSITION\n"
      "DCL OUT[1], GENERIC[0]\nDCL OUT[2], CLIPDIST[0]\nIMM[0] FLT32 {1, 0, 0, 0}\nMOV OUT[0], IN[0]\n"
      "MOV OUT[1], IN[1]\nMOV OUT[2], IN[1].wyzw\nMOV OUT[2].x, IMM[0].xxxx\n");
  const auto vertex = [](float label, float first, float second) {
    test_vertex v = draw_rig::at_pixel(10 + label, 10, label);
    v.value[1] = first, v.value[2] = second;
    return v;
  };
  rig.set_vertices({vertex(0, -1, -1), vertex(1, -1, -1), vertex(2, 2, -1), vertex(3, -1, 2), vertex(4, 2, -1),
                    vertex(5, -1, -1), vertex(6, INFINITY, 1), vertex(7, 1, NAN)});
  // Vertices 0, 1 and 2 are all out by the second distance, so that triangle goes. Of 3, 4 and 5,
  // vertex 4 is in by the first distance and vertex 3 by the second, so it stays.
  rig.run_indexed({.mode = VORL_PRIM_TRIANGLES, .index_size = 1}, {0, 1, 2, 3, 4, 5});
  EXPECT_EQ(rig.labels(), (prim_labels{{3, 4, 5}}));
  rig.run_indexed({.mode = VORL_PRIM_LINES, .index_size = 1}, {0, 2, 3, 4, 0, 1, 2, 5});
  EXPECT_EQ(rig.labels(), (prim_labels{{3, 4}}));
  // Infinity and NaN count as out: points 6 and 7 vanish although their other distance is 1. For a
  // point, one bad distance is enough, as vertex 3 shows.
  rig.run_indexed({.mode = VORL_PRIM_POINTS, .index_size = 1}, {6, 7, 3});
  EXPECT_EQ(rig.labels(), (prim_labels{}));
}

TEST_P(stages, facing_chooses_colour_fill_mode_and_offset_for_each_triangle) {
  // The back colour is the negated front colour, so the sign of a label tells which side was
  // taken.
  rig.use_vertex_shader(
      "DCL IN[0..1]\nDCL OUT[0], POSITION\nDCL OUT[1], COLOR\nDCL OUT[2], BCOLOR\nMOV OUT[0], IN[0]\nMOV OUT[1], "
      "IN[1]\nMOV OUT[2], -IN[1]\n");
  rig.recorded_semantic = TGSI_SEMANTIC_COLOR;
  rig.set_vertices({{{0, 0, 0, 1}, {1}}, {{1, 0, 0.2, 1}, {2}}, {{0, 1, 0, 1}, {3}}});
  draw_set_zs_format(rig.module(), PIPE_FORMAT_Z16_UNORM);
  rig.rasterizer.light_twoside = rig.rasterizer.offset_point = rig.rasterizer.flatshade = true;
  rig.rasterizer.fill_back = PIPE_POLYGON_MODE_POINT;
  rig.rasterizer.offset_scale = 10, rig.rasterizer.offset_units = 100;
  // The second triangle is the first one reversed, hence a back face. Flat shading takes the last
  // vertex: 3 for the front, and vertex 1 with its colour 2, negated, for the three points of the
  // back.
  rig.run_indexed({.mode = VORL_PRIM_TRIANGLES, .index_size = 1}, {0, 1, 2, 0, 2, 1});
  ASSERT_EQ(rig.labels(), (prim_labels{{3, 3, 3}, {-2}, {-2}, {-2}}));
  // Only points have an offset enabled, so the filled triangle keeps its depth of 0.5.
  EXPECT_EQ(rig.prims[0].vertices[0].position[2], 0.5f);
  // A z of 0.2 is 0.1 in window depth, gained over 50 pixels; times the scale of 10 that is 0.02.
  // The 100 units count double for this format, 200 steps of 1 / 65535.
  EXPECT_NEAR(rig.prims[1].vertices[0].position[2], 0.5 + 10 * 0.1 / 50 + 200.0 / 65535, 1e-6);

  rig.rasterizer.cull_face = PIPE_FACE_BACK;
  rig.run_indexed({.mode = VORL_PRIM_TRIANGLES, .index_size = 1}, {0, 1, 2, 0, 2, 1});
  EXPECT_EQ(rig.prims.size(), 1);
}

// A float depth buffer steps by its precision at the largest depth, which vanishes at 0; a clamp bounds the offset.
TEST_P(stages, polygon_offset_steps_by_the_depth_formats_precision_and_is_clamped) {
  rig.rasterizer.offset_tri = true;
  struct scene {
    pipe_format format;
    float depth, units, clamp, expected;
  };
  // The first case has a largest depth of 0.5, whose step is 2^-24, so four units add 2^-22. In
  // the third, about -0.0305 is held to the negative clamp of -0.001; the last shows that a clamp
  // of 0 means no limit.
  for (const auto [format, depth, units, clamp, expected] : {
           scene{PIPE_FORMAT_Z32_FLOAT, 0, 4, 0, 0.5f + std::ldexp(4.0f, -24)},
           scene{PIPE_FORMAT_Z32_FLOAT, -1, 4, 0, 0},
           scene{PIPE_FORMAT_Z16_UNORM, 0, -1000, -0.001f, 0.5f - 0.001f},
           scene{PIPE_FORMAT_Z16_UNORM, 0, -1000, 0, float(0.5 - 2000.0 / 65535)},
       }) {
    SCOPED_TRACE(testing::Message() << depth << " " << units << " " << clamp);
    draw_set_zs_format(rig.module(), format);
    rig.rasterizer.offset_units = units, rig.rasterizer.offset_clamp = clamp;
    rig.set_vertices({{{0, 0, depth, 1}}, {{1, 0, depth, 1}}, {{0, 1, depth, 1}}});
    rig.run(VORL_PRIM_TRIANGLES, 3);
    ASSERT_EQ(rig.prims.size(), 1u);
    // The tolerance has to stay below 2.4e-7, the offset of the first case, or that case would
    // pass without any offset.
    for (const test_vertex& vertex : rig.prims[0].vertices) EXPECT_NEAR(vertex.position[2], expected, 1e-7);
  }
}

// The edge flag of a corner hides the edge that starts there, or the corner itself.
TEST_P(stages, edge_flags_hide_outline_edges_and_corners) {
  rig.use_vertex_shader(
      "DCL IN[0..1]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL OUT[2], EDGEFLAG\n"
      "MOV OUT[0], IN[0]\nMOV OUT[1], IN[1]\nMOV OUT[2], IN[1].yyyy\n");
  // The second attribute component is the edge flag, and only vertex 1 has it clear. That hides
  // the edge from 1 to 2 in line mode and corner 1 in point mode.
  rig.set_vertices({{{0, 0, 0, 1}, {0, 1}}, {{0.5, 0, 0, 1}, {1, 0}}, {{0, 0.5, 0, 1}, {2, 1}}});
  for (const auto& [mode, expected] : {std::pair{PIPE_POLYGON_MODE_LINE, prim_labels{{2, 0}, {0, 1}}},
                                       {PIPE_POLYGON_MODE_POINT, prim_labels{{0}, {2}}}}) {
    rig.rasterizer.fill_front = rig.rasterizer.fill_back = mode;
    rig.run(VORL_PRIM_TRIANGLES, 3);
    EXPECT_EQ(rig.labels(), expected) << mode;
  }
}

// Outlines and corners of a polygon tell a fragment shader that reads the facing which face they came from: 1 for the
// front, 0 for the back, in every component. Which face is the front also chooses the polygon mode. Filled faces carry
// it too, since a rasteriser that reads it for outlines reads it for every polygon.
TEST_P(stages, outlines_and_corners_carry_the_facing_of_their_polygon) {
  rig.use_fragment_shader("DCL IN[0], FACE, CONSTANT\nDCL OUT[0], COLOR\nMOV OUT[0], IN[0]\n");
  rig.recorded_semantic = TGSI_SEMANTIC_FACE;
  rig.set_vertices({{{0, 0, 0, 1}}, {{1, 0, 0, 1}}, {{0, 1, 0, 1}}});
  rig.rasterizer.fill_front = PIPE_POLYGON_MODE_LINE, rig.rasterizer.fill_back = PIPE_POLYGON_MODE_POINT;
  const prim_labels front_lines = {{1, 1}, {1, 1}, {1, 1}}, back_points = {{0}, {0}, {0}};
  for (const bool front_ccw : {false, true}) {
    rig.rasterizer.front_ccw = front_ccw;
    // Changing front_ccw swaps which of the two triangles is the front. The order of drawing
    // stays, so the expected lists swap places: lines first when the first triangle is the front,
    // otherwise points first.
    prim_labels expected = front_ccw ? back_points : front_lines;
    for (const std::vector<int>& prim : front_ccw ? front_lines : back_points) expected.push_back(prim);
    rig.run_indexed({.mode = VORL_PRIM_TRIANGLES, .index_size = 1}, {0, 1, 2, 0, 2, 1});
    EXPECT_EQ(rig.labels(), expected) << front_ccw;
    for (const recorded_prim& prim : rig.prims)
      for (const test_vertex& vertex : prim.vertices)
        EXPECT_EQ(std::ranges::count(vertex.value, vertex.value[0]), 4) << front_ccw;
  }
  // With front_ccw false again the first triangle is the front and is filled, and it must carry 1
  // at its three corners.
  rig.rasterizer.fill_front = PIPE_POLYGON_MODE_FILL, rig.rasterizer.front_ccw = false;
  rig.run_indexed({.mode = VORL_PRIM_TRIANGLES, .index_size = 1}, {0, 1, 2, 0, 2, 1});
  EXPECT_EQ(rig.labels(), (prim_labels{{1, 1, 1}, {0}, {0}, {0}}));
}

// A line of no length draws nothing and leaves the pattern where it was; a factor of 256 spreads each bit that far.
TEST_P(stages, the_stipple_pattern_skips_empty_lines_and_stretches_by_up_to_256) {
  const auto dashes = [&] {
    std::vector<std::pair<float, float>> result;
    for (const recorded_prim& prim : rig.prims)
      result.emplace_back(prim.vertices[0].position[0], prim.vertices[1].position[0]);
    return result;
  };
  rig.rasterizer.line_stipple_enable = true;
  // A factor of 0 gives each bit one pixel. Bits 4 to 7 and 12 to 15 are set, so the dashes are
  // 4..8 and 12..16; the empty first segment must not shift them.
  rig.rasterizer.line_stipple_pattern = 0xf0f0, rig.rasterizer.line_stipple_factor = 0;
  rig.set_vertices({rig.at_pixel(0, 50), rig.at_pixel(0, 50), rig.at_pixel(16, 50)});
  rig.run(VORL_PRIM_LINE_STRIP, 3);
  EXPECT_EQ(dashes(), (std::vector<std::pair<float, float>>{{4, 8}, {12, 16}}));

  // Each bit now covers 256 pixels, more than the line's 100, so bit 0 alone decides: pattern 2
  // hides the whole line and pattern 1 shows it whole.
  rig.rasterizer.line_stipple_factor = 255;
  rig.set_vertices({rig.at_pixel(0, 50), rig.at_pixel(100, 50)});
  rig.rasterizer.line_stipple_pattern = 2;
  rig.run(VORL_PRIM_LINES, 2);
  EXPECT_TRUE(rig.prims.empty());
  rig.rasterizer.line_stipple_pattern = 1;
  rig.run(VORL_PRIM_LINES, 2);
  EXPECT_EQ(dashes(), (std::vector<std::pair<float, float>>{{0, 100}}));
}

TEST_P(stages, the_stipple_pattern_runs_on_along_a_strip) {
  // Labels are x plus a half and lose their fraction when read, so a label names the pixel even if
  // interpolation is slightly off.
  rig.set_vertices({rig.at_pixel(0, 0, 0.5), rig.at_pixel(25, 0, 25.5), rig.at_pixel(50, 0, 50.5)});
  rig.rasterizer.line_stipple_enable = true;
  rig.rasterizer.line_stipple_pattern = 0xf0f0, rig.rasterizer.line_stipple_factor = 1;
  rig.run(VORL_PRIM_LINE_STRIP, 3);
  // Two pixels per bit give dashes at 8..16, 24..32 and 40..48. The middle one is split at the
  // strip's vertex at 25; if the pattern restarted there, the next dash would start at 33.
  EXPECT_EQ(rig.labels(), (prim_labels{{8, 16}, {24, 25}, {25, 32}, {40, 48}}));
}

// A polygon with more vertices than one run takes is drawn as runs that continue it; its outline is one, and the
// pattern restarts only where the outline begins. Each edge is four pixels long, so edge k is drawn when k % 4 < 2.
TEST_P(stages, the_stipple_pattern_runs_on_round_an_outline_cut_into_runs) {
  constexpr int count = 2000;
  std::vector<test_vertex> vertices;
  std::vector<uint32_t> indices;
  for (int i = 0; i < count; ++i) {
    // The edges measure 3.9 pixels but must count as four in the pattern. Were the fraction
    // carried along, the dashes would slip by 0.1 pixel per edge and soon miss the expected edges.
    vertices.push_back(rig.at_pixel(i % 2 ? 13.9f : 10, 10 + i * 0.01f, i));
    indices.push_back(i);
  }
  rig.set_vertices(vertices);
  rig.rasterizer.fill_front = rig.rasterizer.fill_back = PIPE_POLYGON_MODE_LINE;
  rig.rasterizer.line_stipple_enable = true;
  rig.rasterizer.line_stipple_pattern = 0x00ff;
  std::vector<int> expected;
  for (int edge = 0; edge + 1 < count; ++edge)
    if (edge % 4 < 2) expected.push_back(edge);
  for (const bool first : {false, true}) {
    rig.rasterizer.flatshade_first = first;
    rig.run_indexed({.mode = VORL_PRIM_POLYGON, .index_size = 2}, indices);
    std::vector<int> edges;  // those drawn whole; the closing edge is cut into dashes
    // An edge drawn whole joins consecutive labels. The closing edge runs from 1999 back to 0, so
    // the labels of its dashes fall and it drops out here.
    for (const std::vector<int>& ends : rig.labels())
      if (ends[1] == ends[0] + 1) edges.push_back(ends[0]);
    // Sorting leaves the order of drawing open; only the set of edges is checked, under both
    // provoking conventions.
    std::ranges::sort(edges);
    EXPECT_EQ(edges, expected) << first;
  }
}

// Denormals are flushed while drawing, so integers in flat slots survive a cut only if they are copied.
TEST_P(stages, stipple_dashes_keep_flat_integers_whole) {
  rig.use_fragment_shader("DCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\nMOV OUT[0], IN[0]\n");
  // The integers 7 and 9, read as floats, are denormals, so arithmetic under flushing would turn
  // them into 0.
  rig.set_vertices({rig.at_pixel(0, 0, std::bit_cast<float>(7)), rig.at_pixel(50, 0, std::bit_cast<float>(9))});
  rig.rasterizer.line_stipple_enable = true;
  rig.rasterizer.line_stipple_pattern = 0xf0f0, rig.rasterizer.line_stipple_factor = 1;
  rig.run(VORL_PRIM_LINES, 2);
  ASSERT_EQ(rig.prims.size(), 3);
  for (const recorded_prim& prim : rig.prims) {
    // A vertex made by a cut takes the flat value of the provoking vertex, here the line's last,
    // which holds 9. Only the line's own start could still hold 7.
    EXPECT_EQ(std::bit_cast<uint32_t>(prim.vertices[0].value[0]), prim.vertices[0].position[0] < 1 ? 7u : 9u);
    EXPECT_EQ(std::bit_cast<uint32_t>(prim.vertices[1].value[0]), 9u);
  }
}

// Back colours come from the stage that feeds the rasteriser, whose slots differ from the vertex shader's.
TEST_P(stages, two_sided_colour_follows_the_last_stage) {
  rig.use_vertex_shader(
      "DCL IN[0..1]\nDCL OUT[0], POSITION\nDCL OUT[1], COLOR\nDCL OUT[2], BCOLOR\nMOV OUT[0], IN[0]\nMOV OUT[1], "
      "IN[1]\nMOV OUT[2], -IN[1]\n");
  // The geometry shader passes the triangle on but swaps the two colour slots. If the stage used
  // the vertex shader's slots, the signs of the labels would come out reversed.
  rig.use_geometry_shader(
      "PROPERTY GS_INPUT_PRIMITIVE TRIANGLES\nPROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP\nPROPERTY "
      "GS_MAX_OUTPUT_VERTICES 3\nDCL IN[][0], POSITION\nDCL IN[][1], COLOR\nDCL IN[][2], BCOLOR\n"
      "DCL OUT[0], POSITION\nDCL OUT[1], BCOLOR\nDCL OUT[2], COLOR\nIMM[0] UINT32 {0, 0, 0, 0}\n"
      "MOV OUT[0], IN[0][0]\nMOV OUT[1], IN[0][2]\nMOV OUT[2], IN[0][1]\nEMIT IMM[0].xxxx\n"
      "MOV OUT[0], IN[1][0]\nMOV OUT[1], IN[1][2]\nMOV OUT[2], IN[1][1]\nEMIT IMM[0].xxxx\n"
      "MOV OUT[0], IN[2][0]\nMOV OUT[1], IN[2][2]\nMOV OUT[2], IN[2][1]\nEMIT IMM[0].xxxx\n");
  rig.recorded_semantic = TGSI_SEMANTIC_COLOR;
  rig.set_vertices({{{0, 0, 0, 1}, {1}}, {{1, 0, 0, 1}, {2}}, {{0, 1, 0, 1}, {3}}});
  rig.rasterizer.light_twoside = true;
  rig.run_indexed({.mode = VORL_PRIM_TRIANGLES, .index_size = 1}, {0, 1, 2, 0, 2, 1});
  EXPECT_EQ(rig.labels(), (prim_labels{{1, 2, 3}, {-1, -3, -2}}));
}

// Only a triangle that really faces away takes its back colours: one without area keeps the front ones.
TEST_P(stages, a_triangle_without_area_keeps_its_front_colours) {
  rig.use_vertex_shader(
      "DCL IN[0..1]\nDCL OUT[0], POSITION\nDCL OUT[1], COLOR\nDCL OUT[2], BCOLOR\nMOV OUT[0], IN[0]\nMOV OUT[1], "
      "IN[1]\nMOV OUT[2], -IN[1]\n");
  rig.recorded_semantic = TGSI_SEMANTIC_COLOR;
  // The three corners lie on one line, so neither winding makes the triangle a back face; both
  // settings of front_ccw are tried.
  rig.set_vertices({{{0, 0, 0, 1}, {1}}, {{0.5, 0, 0, 1}, {2}}, {{1, 0, 0, 1}, {3}}});
  rig.rasterizer.light_twoside = true;
  for (bool ccw : {false, true}) {
    rig.rasterizer.front_ccw = ccw;
    rig.run(VORL_PRIM_TRIANGLES, 3);
    EXPECT_EQ(rig.labels(), (prim_labels{{1, 2, 3}})) << ccw;
  }
}

TEST_P(stages, wide_lines_and_sprites_become_quads_that_are_not_culled) {
  rig.set_vertices({rig.at_pixel(10, 10), rig.at_pixel(20, 12)});
  rig.rasterizer.line_width = 4, rig.rasterizer.cull_face = PIPE_FACE_FRONT_AND_BACK;
  rig.run(VORL_PRIM_LINES, 2);
  // The line is mostly horizontal, so its width of 4 is laid out vertically, two pixels to each
  // side. The quad is also shifted by half a pixel in x and an eighth in y: 10 - 2 - 0.125 =
  // 7.875.
  EXPECT_EQ(bounds(), (draw_vec4{9.5, 7.875, 19.5, 13.875}));
  // The application culls both faces, but that holds for polygons. The quads that stand for a line
  // are drawn with a state of their own that culls nothing.
  EXPECT_EQ(driver_cast<pipe_rasterizer_state>(rig.prims.at(1).rasterizer)->cull_face, PIPE_FACE_NONE);
  // What decides which fragments and samples the quads shade stays the application's.
  rig.rasterizer.no_ms_sample_mask_out = rig.rasterizer.force_persample_interp = true;
  rig.run(VORL_PRIM_LINES, 2);
  const pipe_rasterizer_state& quads = *driver_cast<pipe_rasterizer_state>(rig.prims.at(1).rasterizer);
  EXPECT_TRUE(quads.no_ms_sample_mask_out && quads.force_persample_interp);
  // After the draw the application's own state must be bound again.
  EXPECT_EQ(driver_cast<pipe_rasterizer_state>(rig.bound_rasterizer), &rig.rasterizer);
  // A multisampled or antialiased line is the rectangle about the segment, its short sides through the ends.
  rig.set_vertices({rig.at_pixel(10, 10), rig.at_pixel(18, 16)});
  rig.rasterizer.line_width = 5, rig.rasterizer.line_rectangular = true;
  rig.run(VORL_PRIM_LINES, 2);
  // The segment has length 10 and direction (0.8, 0.6). Half the width, 2.5, across it is (1.5,
  // 2), so the box runs from 10 - 1.5 and 10 - 2 to 18 + 1.5 and 16 + 2.
  EXPECT_EQ(bounds(), (draw_vec4{8.5, 8, 19.5, 18}));
  rig.rasterizer.line_rectangular = false;

  rig.use_fragment_shader("DCL IN[0], TEXCOORD[1], PERSPECTIVE\nDCL OUT[0], COLOR\nMOV OUT[0], IN[0]\n");
  rig.recorded_semantic = TGSI_SEMANTIC_TEXCOORD, rig.recorded_index = 1;
  // Bit 1 of the enable mask selects TEXCOORD[1], the input the fragment shader reads and the rig
  // records.
  rig.rasterizer.point_size = 6, rig.rasterizer.point_quad_rasterization = true, rig.rasterizer.sprite_coord_enable = 2;
  rig.rasterizer.sprite_coord_mode = PIPE_SPRITE_COORD_LOWER_LEFT, rig.rasterizer.half_pixel_center = false;
  rig.run(VORL_PRIM_POINTS, 1);
  EXPECT_EQ(bounds(), (draw_vec4{7, 7, 13, 13}));
  EXPECT_FALSE(driver_cast<pipe_rasterizer_state>(rig.prims.at(1).rasterizer)->half_pixel_center);
  // With the lower left origin the second coordinate is 1 at the smaller window y and 0 at the
  // larger.
  for (const auto& [position, coordinate] : rig.prims[0].vertices)
    EXPECT_EQ(coordinate, (draw_vec4{float(position[0] > 10), float(position[1] < 10), 0, 1}));
}

// Lines wider than the driver's threshold, which is rounded to a whole width, and points larger than its own, which
// is not, become triangles.
TEST_P(stages, thresholds_decide_which_lines_and_points_become_triangles) {
  draw_set_wide_line_threshold(rig.module(), 2.5f);
  draw_set_wide_point_threshold(rig.module(), 2.5f);
  rig.set_vertices({rig.at_pixel(10, 10), rig.at_pixel(20, 12)});
  const auto corners = [&] { return rig.prims.at(0).vertices.size(); };
  // The line threshold of 2.5 acts as 3, so a width of 3 is still a line with two corners. The
  // point threshold stays 2.5, so 2.625 already gives triangles.
  for (const auto [width, expected] : {std::pair{3.0f, 2u}, {3.5f, 3u}}) {
    rig.rasterizer.line_width = width;
    rig.run(VORL_PRIM_LINES, 2);
    EXPECT_EQ(corners(), expected) << width;
  }
  for (const auto [size, expected] : {std::pair{2.5f, 1u}, {2.625f, 3u}}) {
    rig.rasterizer.point_size = size;
    rig.run(VORL_PRIM_POINTS, 1);
    EXPECT_EQ(corners(), expected) << size;
  }
}

// A point's own size is held to the driver's range for its kind, as the rasterizer state's size already is.
TEST_P(stages, a_points_own_size_is_held_to_the_drivers_range) {
  rig.use_vertex_shader(
      "DCL IN[0..1]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL OUT[2], PSIZE\nMOV OUT[0], IN[0]\n"
      "MOV OUT[1], IN[1]\nMOV OUT[2], IN[1].yyyy\n");
  rig.use_fragment_shader("DCL OUT[0], COLOR\nIMM[0] FLT32 {1, 1, 1, 1}\nMOV OUT[0], IMM[0]\n");
  rig.rasterizer.point_size_per_vertex = rig.rasterizer.point_quad_rasterization = true;
  draw_set_wide_point_sprites(rig.module(), true);
  for (const bool smooth : {false, true}) {
    rig.rasterizer.point_smooth = smooth;
    const float largest = smooth ? draw_rig::largest_smooth_point : draw_rig::largest_point;
    const float smallest = 1;
    // Sizes below one pixel, negative ones and NaN end at 1; 1000 ends at the limit for smooth or
    // plain points. The size is read off the box of the triangles that replace the point.
    for (const auto [size, width] :
         {std::pair{6.0f, 6.0f}, {1000.0f, largest}, {0.25f, smallest}, {-3.0f, smallest}, {NAN, smallest}}) {
      SCOPED_TRACE(testing::Message() << smooth << " " << size);
      rig.set_vertices({{{0, 0, 0, 1}, {0, size}}});
      rig.run(VORL_PRIM_POINTS, 1);
      ASSERT_FALSE(rig.prims.empty());
      const draw_vec4 box = bounds();
      EXPECT_EQ(box[2] - box[0], width);
      EXPECT_EQ(box[3] - box[1], width);
    }
  }
}

// Runs a rewritten shader, whose one input has that value. Negative if the fragment is discarded.
float alpha_for(fs_handle shader, const draw_vec4& input, unsigned output = 0) {
  const auto machine = tgsi_exec_create(VORL_SHADER_FRAGMENT);
  EXPECT_TRUE(tgsi_exec_bind(machine.get(), driver_cast<tgsi_tokens>(shader)->data(), nullptr, nullptr, nullptr));
  // Only the constant term is filled in and the slopes stay 0, so the input has the same value at
  // each fragment of the quad.
  tgsi_interp_coefficients plane = {};
  std::ranges::copy(input, plane.a0);
  machine->interp_coefficients = &plane;
  // Bit 0 of the mask stands for the first fragment, whose alpha is returned. Real alphas in these
  // tests are not negative, so -1 can only mean discarded.
  return tgsi_exec_run(machine.get()) & 1 ? machine->outputs[output][3].f[0] : -1;
}

TEST_P(stages, smooth_points_and_lines_fade_towards_their_rims) {
  const fs_handle original =
      rig.use_fragment_shader("DCL OUT[0], COLOR\nIMM[0] FLT32 {1, 1, 1, 0.5}\nMOV OUT[0], IMM[0]\n");
  rig.use_vertex_shader("DCL IN[0]\nDCL OUT[0], POSITION\nMOV OUT[0], IN[0]\n");
  rig.set_vertices({rig.at_pixel(10, 10), rig.at_pixel(20, 10), rig.at_pixel(20, 10)});
  rig.rasterizer.point_smooth = rig.rasterizer.line_smooth = true;
  rig.rasterizer.point_size = 8;

  rig.run(VORL_PRIM_POINTS, 1);
  EXPECT_EQ(bounds(), (draw_vec4{6, 6, 14, 14}));
  // Positions are in units of the radius, 4 pixels. The disc one pixel smaller is fully covered,
  // and its squared radius is (3 / 4)^2 = 0.5625.
  ASSERT_EQ(rig.prims.at(0).vertices[0].value, (draw_vec4{-1, -1, 0.5625, 1}));
  EXPECT_EQ(alpha_for(rig.prims[0].fs, {0.5, 0, 0.5625, 1}), 0.5f);
  // Beyond that disc coverage falls with the squared distance: 0.9^2 = 0.81 gives (1 - 0.81) / (1
  // - 0.5625). It scales the shader's own alpha of 0.5. At (0.8, 0.8) the square is 1.28, outside
  // the circle.
  EXPECT_NEAR(alpha_for(rig.prims[0].fs, {0.9, 0, 0.5625, 1}), 0.5 * 0.19 / 0.4375, 1e-5);
  EXPECT_LT(alpha_for(rig.prims[0].fs, {0.8, 0.8, 0.5625, 1}), 0);

  rig.run(VORL_PRIM_LINE_STRIP, 3);
  // One quad of two triangles: the strip's second segment has no length and adds nothing.
  ASSERT_EQ(rig.prims.size(), 2);
  EXPECT_EQ(bounds(), (draw_vec4{9.5, 9, 20.5, 11}));
  EXPECT_EQ(alpha_for(rig.prims[0].fs, {0, 1, 0, 5.5}), 0.5f);
  // Half a pixel inside the side and half a pixel inside the end each give 0.5, so the alpha is
  // 0.5 * 0.5 * 0.5.
  EXPECT_EQ(alpha_for(rig.prims[0].fs, {-0.5, 1, 5, 5.5}), 0.125f);

  EXPECT_EQ(rig.bound_fs, original);
  rig.bind_fs_state(&rig, nullptr);
  rig.delete_fs_state(&rig, original);
  // Deleting the application's shader must also delete the versions rewritten from it for points
  // and lines.
  EXPECT_EQ(rig.live_fragment_shaders, 0);
}

// The state's point size of two or less is a radius of one pixel; a vertex's own size is its diameter, and one of a
// pixel covers its pixel fully.
TEST_P(stages, a_smooth_points_own_size_is_its_diameter) {
  rig.use_vertex_shader(
      "DCL IN[0..1]\nDCL OUT[0], POSITION\nDCL OUT[1], PSIZE\nMOV OUT[0], IN[0]\nMOV OUT[1], IN[1].yyyy\n");
  rig.use_fragment_shader("DCL OUT[0], COLOR\nIMM[0] FLT32 {1, 1, 1, 0.5}\nMOV OUT[0], IMM[0]\n");
  rig.rasterizer.point_smooth = true, rig.rasterizer.point_size = 1;
  const draw_vec4 centre = rig.at_pixel(10, 10).position;
  // The first two cases differ only in where the size of 1 comes from: the state's gives a radius
  // of 1 pixel and no full disc, the vertex's a radius of 0.5 and full coverage. With size 10 the
  // radius is 5 and the inner disc (4 / 5)^2 = 0.64.
  const struct {
    bool own_size;
    float size;
    draw_vec4 box;
    float inner, alpha;  // the fully covered disc's squared radius; alpha at (0.6, 0.6)
  } cases[] = {
      {false, 1, {9, 9, 11, 11}, 0, 0.5f * 0.28f},
      {true, 1, {9.5, 9.5, 10.5, 10.5}, 1, 0.5f},
      {true, 10, {5, 5, 15, 15}, 0.64f, 0.5f * 0.28f / 0.36f},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(testing::Message() << each.own_size << " " << each.size);
    rig.rasterizer.point_size_per_vertex = each.own_size;
    rig.set_vertices({{centre, {0, each.size}}});
    rig.run(VORL_PRIM_POINTS, 1);
    ASSERT_FALSE(rig.prims.empty());
    EXPECT_EQ(bounds(), each.box);
    const draw_vec4 corner = rig.prims[0].vertices[0].value;
    EXPECT_NEAR(corner[2], each.inner, 1e-6);
    EXPECT_NEAR(alpha_for(rig.prims[0].fs, {0.6f, 0.6f, corner[2], 1}), each.alpha, 1e-6);
  }
}

TEST_P(stages, smooth_lines_scale_every_colour_output_and_points_colour_0) {
  // The second colour reads back what the shader wrote to it.
  rig.use_fragment_shader(
      "DCL OUT[0], COLOR\nDCL OUT[1], COLOR[1]\nIMM[0] FLT32 {1, 1, 1, 0.5}\n"
      "MOV OUT[1], IMM[0]\nMUL OUT[1].w, OUT[1].wwww, IMM[0].wwww\nMOV OUT[0], IMM[0]\n");
  rig.use_vertex_shader("DCL IN[0]\nDCL OUT[0], POSITION\nMOV OUT[0], IN[0]\n");
  rig.set_vertices({rig.at_pixel(10, 10), rig.at_pixel(20, 10)});
  rig.rasterizer.point_smooth = rig.rasterizer.line_smooth = true;
  rig.rasterizer.point_size = 8;
  for (const auto [mode, input, coverage] : {std::tuple{VORL_PRIM_POINTS, draw_vec4{0.9, 0, 0.5625, 1}, 0.19 / 0.4375},
                                             {VORL_PRIM_LINES, draw_vec4{-0.5, 1, 5, 5.5}, 0.25}}) {
    SCOPED_TRACE(mode);
    rig.run(mode, 2);
    ASSERT_FALSE(rig.prims.empty());
    EXPECT_NEAR(alpha_for(rig.prims[0].fs, input, 0), 0.5 * coverage, 1e-5);
    // The shader leaves 0.5 * 0.5 = 0.25 in the second colour's alpha. Lines scale that by their
    // coverage, points leave it alone.
    EXPECT_NEAR(alpha_for(rig.prims[0].fs, input, 1), mode == VORL_PRIM_LINES ? 0.25 * coverage : 0.25, 1e-5);
  }
}

TEST_P(stages, a_filled_face_after_smooth_outlines_has_the_applications_state) {
  const fs_handle original =
      rig.use_fragment_shader("DCL OUT[0], COLOR\nIMM[0] FLT32 {1, 1, 1, 1}\nMOV OUT[0], IMM[0]\n");
  rig.set_vertices({rig.at_pixel(10, 10), rig.at_pixel(20, 10), rig.at_pixel(10, 20)});
  rig.rasterizer.line_smooth = true, rig.rasterizer.fill_front = PIPE_POLYGON_MODE_LINE;
  rig.run_indexed({.mode = VORL_PRIM_TRIANGLES, .index_size = 1}, {0, 1, 2, 0, 2, 1});
  // The front triangle gives three edges of two triangles each, primitives 0 to 5; the filled back
  // face is the seventh. It must not inherit the shader or the rasterizer state used for the
  // edges.
  ASSERT_EQ(rig.prims.size(), 7);
  EXPECT_NE(rig.prims[5].fs, original);
  EXPECT_EQ(rig.prims[6].fs, original);
  EXPECT_EQ(driver_cast<pipe_rasterizer_state>(rig.prims[6].rasterizer), &rig.rasterizer);
}

INSTANTIATE_TEST_SUITE_P(paths, stages, testing::Values(false, true));

}  // namespace
}  // namespace brelind
