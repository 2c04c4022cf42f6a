// The clipper against OpenGL's clipping rules: which cut edges an outline shows, what a cut vertex takes from the
// provoking vertex, distances that are not numbers, the guard band, the viewport of a cut primitive and when the
// viewport transform is skipped.
#include <cmath>

#include "draw_rig.h"

namespace brelind {
namespace {

struct clipping : testing::TestWithParam<bool> {
  // Lines of the last draw whose two ends both lie on the vertical line at window x.
  int lines_along(float x) const {
    int count = 0;
    for (const recorded_prim& prim : rig.prims)
      count += prim.vertices.size() == 2 && std::abs(prim.vertices[0].position[0] - x) < 1e-3f &&
               std::abs(prim.vertices[1].position[0] - x) < 1e-3f;
    return count;
  }

  draw_rig rig{GetParam()};
};

// The clip distance is the second component of the vertex's value, its label the first.
const std::string distance_shader =
    "PROPERTY NUM_CLIPDIST_ENABLED 1\nDCL IN[0..1]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
    "DCL OUT[2], CLIPDIST[0]\nMOV OUT[0], IN[0]\nMOV OUT[1], IN[1]\nMOV OUT[2], IN[1].yyyy\n";
const std::string flat_fragment_shader = "DCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\nMOV OUT[0], IN[0]\n";

test_vertex at(float x, float y, float label, float distance) {
  test_vertex vertex = draw_rig::at_pixel(x, y, label);
  vertex.value[1] = distance;
  return vertex;
}

TEST_P(clipping, an_outline_shows_the_cuts_of_user_planes_but_not_those_of_the_view_volume) {
  rig.rasterizer.fill_front = rig.rasterizer.fill_back = PIPE_POLYGON_MODE_LINE;
  draw_set_clip_state(rig.module(), {.ucp = {{-1, 0, 0, 0}}});  // keeps x <= 50 in the window
  for (bool first : {false, true}) {
    SCOPED_TRACE(first);
    rig.rasterizer.flatshade_first = first;
    rig.rasterizer.clip_plane_enable = 1;
    rig.set_vertices({rig.at_pixel(10, 10), rig.at_pixel(90, 10), rig.at_pixel(10, 90)});
    rig.run(VORL_PRIM_TRIANGLES, 3);
    EXPECT_EQ(rig.prims.size(), 4u);
    EXPECT_EQ(lines_along(50), 1);

    rig.rasterizer.clip_plane_enable = 0;
    rig.set_vertices({rig.at_pixel(10, 10), rig.at_pixel(190, 10), rig.at_pixel(10, 90)});
    rig.run(VORL_PRIM_TRIANGLES, 3);
    EXPECT_EQ(rig.prims.size(), 3u);
    EXPECT_EQ(lines_along(100), 0);
  }
}

TEST_P(clipping, a_cut_line_end_takes_the_flat_values_of_the_provoking_vertex) {
  rig.use_vertex_shader(distance_shader);
  rig.use_fragment_shader(flat_fragment_shader);
  rig.rasterizer.clip_plane_enable = 1;
  rig.set_vertices({at(0, 50, 1, -1), at(100, 50, 2, 1)});
  for (bool first : {false, true}) {
    rig.rasterizer.flatshade_first = first;
    rig.run(VORL_PRIM_LINES, 2);
    ASSERT_EQ(rig.prims.size(), 1u);
    EXPECT_EQ(rig.prims[0].vertices[0].position[0], 50);
    EXPECT_EQ(rig.prims[0].vertices[1].position[0], 100);
    EXPECT_EQ(rig.labels(), (prim_labels{{first ? 1 : 2, 2}})) << first;
  }
}

TEST_P(clipping, a_distance_that_is_not_a_number_drops_the_whole_primitive) {
  rig.use_vertex_shader(distance_shader);
  rig.rasterizer.clip_plane_enable = 1;
  rig.set_vertices({at(0, 50, 0, -1), at(100, 50, 1, 1), at(20, 20, 2, NAN), at(80, 20, 3, 1), at(20, 80, 4, 1)});
  rig.run_indexed({.mode = VORL_PRIM_LINES, .index_size = 1}, {0, 1, 2, 3});
  EXPECT_EQ(rig.prims.size(), 1u);
  rig.run_indexed({.mode = VORL_PRIM_TRIANGLES, .index_size = 1}, {2, 3, 4, 1, 3, 4});
  EXPECT_EQ(rig.labels(), (prim_labels{{1, 3, 4}}));
}

// Within the guard band a point outside the viewport is still drawn, unless it lies behind the eye.
TEST_P(clipping, the_guard_band_keeps_points_in_front_of_the_eye) {
  rig.rasterizer.depth_clip_near = false;
  rig.set_vertices({{{3, 0, 0, 1}, {0}}, {{3, 0, 0, -1}, {1}}, {{0, 0, 0, 1}, {2}}, {{0, 0, 0, -1}, {3}}});
  rig.run(VORL_PRIM_POINTS, 4);
  EXPECT_EQ(rig.labels(), (prim_labels{{2}}));
  draw_set_driver_clipping(rig.module(), {.guard_band_xy = true});
  rig.run(VORL_PRIM_POINTS, 4);
  EXPECT_EQ(rig.labels(), (prim_labels{{0}, {2}}));
}

// A viewport index of 16 or more means viewport 0, also for the vertices that clipping makes.
TEST_P(clipping, a_cut_primitive_is_projected_through_its_viewport) {
  const pipe_viewport_state second = {{1, 1, 1}, {500, 0, 0}};
  draw_set_viewport_states(rig.module(), 1, {&second, 1});
  rig.use_vertex_shader(
      "DCL IN[0..1]\nDCL OUT[0], POSITION\nDCL OUT[1], VIEWPORT_INDEX\nMOV OUT[0], IN[0]\nF2U OUT[1].x, IN[1].xxxx\n");
  for (const auto [index, cut_end] : {std::pair{1.0f, 499.0f}, {20.0f, 0.0f}}) {
    rig.set_vertices({rig.at_pixel(-100, 50, index), rig.at_pixel(50, 50, index)});
    rig.run(VORL_PRIM_LINES, 2);
    ASSERT_EQ(rig.prims.size(), 1u);
    EXPECT_EQ(rig.prims[0].vertices[0].position[0], cut_end) << index;
  }
}

// Only an identity transform in viewport 0, which primitives without a viewport index take, lets positions pass as
// they are; one in another slot changes nothing for them.
TEST_P(clipping, only_an_identity_first_viewport_skips_the_transform) {
  const pipe_viewport_state identity = {{1, 1, 1}, {0, 0, 0}};
  rig.set_vertices({{{0.5f, -0.5f, 0.25f, 1}, {0}}});
  for (const auto [slot, expected] :
       {std::pair{2u, draw_vec4{75, 25, 0.625f, 1}}, {0u, draw_vec4{0.5f, -0.5f, 0.25f, 1}}}) {
    draw_set_viewport_states(rig.module(), slot, {&identity, 1});
    rig.run(VORL_PRIM_POINTS, 1);
    ASSERT_EQ(rig.prims.size(), 1u);
    EXPECT_EQ(rig.prims[0].vertices[0].position, expected) << slot;
  }
}

// The visible part of a line that reaches far beyond the view is kept, whichever end is the far one: each cut end
// is found from the end nearer to it.
TEST_P(clipping, a_line_to_a_far_point_keeps_its_visible_part) {
  for (const float far : {1e6f, 1e9f, 1e12f})
    for (const bool far_first : {false, true}) {
      SCOPED_TRACE(testing::Message() << far << (far_first ? ", far end first" : ""));
      const test_vertex near = rig.at_pixel(10, 50), distant = rig.at_pixel(far, 50);
      rig.set_vertices(far_first ? std::vector{distant, near} : std::vector{near, distant});
      rig.run(VORL_PRIM_LINES, 2);
      ASSERT_EQ(rig.prims.size(), 1u);
      const auto& ends = rig.prims[0].vertices;
      EXPECT_NEAR(ends[far_first ? 1 : 0].position[0], 10, 1e-3);
      EXPECT_NEAR(ends[far_first ? 0 : 1].position[0], draw_rig::size, 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(paths, clipping, testing::Values(false, true));

}  // namespace
}  // namespace brelind
